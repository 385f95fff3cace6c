#pragma once
// The advert network's start, once per run: the start-up component drives it
// from its per-frame step in every scene. Until the network has started, the
// scene objects tagged "marvix" (the advert objects) stay hidden.
//
// Main thread only: the network's callbacks post their result to the engine's
// mailbox, which runs it here on the main thread.

#include <optional>
#include <vector>

#include "ads/ad_network.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace engine {
class Engine;
class Scene;
}  // namespace engine

namespace ads {

inline constexpr const char* kAdvertTag = "marvix";

struct AdStart {
  static inline bool isinit = false;                                ///< the network has started
  static inline bool last = false;                                  ///< the value last applied to the advert objects
  static inline bool requested = true;                              ///< a start attempt may be made
  static inline std::vector<engine::Ref<engine::SceneObject>> all;  ///< the advert objects
  static inline std::optional<AdError> error;                       ///< the last advert error

  /// Failed attempts in a row, and the clock time before which no new attempt
  /// is made: a second after the first failure, doubling up to half a minute.
  static inline int failures = 0;
  static inline double retryAt = 0;

  /// Right after the first scene has loaded: collects the advert objects.
  static void collect(engine::Scene& scene);
  /// The per-frame step: a start attempt when one is due, the advert objects
  /// shown or hidden by the start flag, the error into label. Returns isinit.
  static bool step(engine::Engine& engine, engine::Text* label);
  /// Forgets everything (tests; a run has one start).
  static void reset();
};

}  // namespace ads
