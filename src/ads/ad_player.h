#pragma once
// AdPlayer: the screen a rewarded video plays on. It shows what the advert
// network is playing (its picture, its description and a countdown), tells the
// network when the player has watched it to its end, and closes it early when
// the player presses Close (no reward then). One player lives for the whole
// run, made from the template "@templates/ad_player" the first time a video
// is shown. The countdown runs on unscaled time, so it plays while paused.
//
// Main thread only.

#include <string>

#include "engine/scene_object.h"
#include "engine/ui.h"

namespace engine {
class Engine;
}

namespace ads {

class AdPlayer : public engine::Component {
  VANTOREL_COMPONENT(AdPlayer)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  /// The player closed the video before its end.
  void Close();

  /// The run's advert player, made (and kept across scenes) when there is none.
  static AdPlayer* ensure(engine::Engine& engine);

  engine::Ref<engine::SceneObject> screen;  ///< shown while a video plays
  engine::Ref<engine::RawImage> picture;
  engine::Ref<engine::Text> description;
  engine::Ref<engine::Text> countdown;

  /// Seconds left of the video on screen (0 when none plays).
  [[nodiscard]] double remaining() const { return remaining_; }

 private:
  std::string playing_;  // response id of the video on screen, empty when none
  double remaining_ = 0;
  bool reported_ = false;  // the network was told the video was watched
};

}  // namespace ads
