#pragma once
// Turntable: the showroom's stand turns slowly with the car on it. Each frame
// it turns every car (an object with a CarController) standing within its
// radius about the stand's vertical axis, while the
// camera it names is showing (the part close-ups, from cameras on the car,
// hold the car still). Main thread only.

#include "engine/scene_object.h"

namespace garage {

class Turntable : public engine::Component {
  VANTOREL_COMPONENT(Turntable)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  float degreesPerSecond = 9;               ///< a turn in 40 seconds
  float radius = 3.2f;                      ///< metres: cars whose centre lies this near its axis turn with it
  engine::Ref<engine::SceneObject> camera;  ///< turns only while this is active (none: always)
};

}  // namespace garage
