#pragma once
// The advert network's start, once per run: the start-up component drives it
// from its per-frame step in every scene. Until the network has started, the
// scene objects tagged "marvix" (the advert objects) stay hidden.
//
// The start state is the game's static state of the start-up component, one
// set for the whole run; here the engine holds it (AdStart::of, made on first
// use), so it lasts as long as the run and a new engine starts afresh.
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
  bool isinit = false;                                ///< the network has started
  bool last = false;                                  ///< the value last applied to the advert objects
  bool requested = true;                              ///< a start attempt may be made
  std::vector<engine::Ref<engine::SceneObject>> all;  ///< the advert objects
  std::optional<AdError> error;                       ///< the last advert error

  /// Failed attempts in a row, and the clock time before which no new attempt
  /// is made: a second after the first failure, doubling up to half a minute.
  int failures = 0;
  double retryAt = 0;

  /// The engine's start state (made on first use).
  [[nodiscard]] static AdStart& of(engine::Engine& engine);

  /// Right after the first scene has loaded: collects the advert objects.
  void collect(engine::Scene& scene);
  /// The per-frame step: a start attempt when one is due, the advert objects
  /// shown or hidden by the start flag, the error into label. Returns isinit.
  bool step(engine::Engine& engine, engine::Text* label);
};

}  // namespace ads
