/*
 * Each frame compares the scene's night flag with the state last applied, and switches the car's
 * projectors when they differ or nothing has been applied yet.
 */
#include "scene/auto_headlamps.h"

#include "engine/scene.h"
#include "scene/day_night.h"
#include "scene/vehicle_lights.h"

namespace scene {

void AutoHeadlamps::describe(engine::Fields& f) { f.field("lit", lit_); }

void AutoHeadlamps::update() {
  if (!dayNight_) dayNight_ = scene().findObjectOfType<DayNight>();
  const bool night = dayNight_ && dayNight_->night;
  if (!applied_ || night != lit_) apply(night);
}

void AutoHeadlamps::apply(bool on) {
  using Beam = ProjectorControler::Typeofp;
  const auto low = static_cast<int32_t>(Beam::frontLow);
  for (ProjectorControler* p : sceneObject().getComponentsInChildren<ProjectorControler>(true))
    if (!p->players()) p->turnon(on && (static_cast<int32_t>(p->Light) & low) != 0);
  applied_ = true;
  lit_ = on;
}

}  // namespace scene
