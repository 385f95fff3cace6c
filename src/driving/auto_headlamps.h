#pragma once
// AutoHeadlamps: the headlamps of a car nobody at this device drives
// (traffic). The car's beams follow the time of day by themselves: low beam
// at night, off by day, read from the scene's DayNight each frame (no
// DayNight: always day). The player's light button and key never reach these
// beams (their ProjectorControlers stay out of the player's registry), and
// this component never touches the player's. Main thread only.

#include "engine/fields.h"
#include "engine/scene_object.h"

namespace driving {

class DayNight;

class AutoHeadlamps : public engine::Component {
  VANTOREL_COMPONENT(AutoHeadlamps)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  /// Whether the car's low beams shine now.
  [[nodiscard]] bool lit() const { return lit_; }

 private:
  void apply(bool on);
  engine::Ref<DayNight> dayNight_;
  bool applied_ = false;
  bool lit_ = false;
};

}  // namespace driving
