/*
 * Compares the scene's night flag with the state last applied and walks the car's projectors only
 * on the first update or when the flag changes.
 */
#include "driving/auto_headlamps.h"

#include "driving/day_night.h"
#include "driving/vehicle_lights.h"
#include "engine/scene.h"

namespace driving {

void AutoHeadlamps::describe(engine::Fields& f) { f.field("lit", lit_); }

void AutoHeadlamps::update() {
  if (!dayNight_) dayNight_ = scene().findObjectOfType<DayNight>();
  const bool night = dayNight_ && dayNight_->night;
  if (!applied_ || night != lit_) apply(night);
}

void AutoHeadlamps::apply(bool on) {
  using Beam = BeamProjector::Typeofp;
  // Light is a bit mask, so a projector serving several groups still counts as low beam.
  const auto low = static_cast<int32_t>(Beam::frontLow);
  for (BeamProjector* p : sceneObject().getComponentsInChildren<BeamProjector>(true))
    if (!p->players()) p->turnon(on && (static_cast<int32_t>(p->Light) & low) != 0);
  applied_ = true;
  lit_ = on;
}

}  // namespace driving
