/*
 * Holds two fixed looks, day and night, and copies the chosen one onto the sun, cameras, lamps and
 * lamp material. The work is done on a change, not each frame: update compares night with the
 * state last applied, so code may simply write the flag.
 */
#include "driving/day_night.h"

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/scene.h"

namespace driving {

namespace {

struct Look {
  engine::Color sun;
  float sunIntensity;
  engine::Color sky;
  engine::Color ambient;
  float lampIntensity;
  float lampGlow;
};

constexpr Look kDay{{1, 0.96f, 0.9f, 1}, 1.0f, {0.55f, 0.7f, 0.9f, 1}, {0.28f, 0.29f, 0.32f, 1}, 0.0f, 0.15f};
// Moonlight: enough to see the kerbs and the buildings' shapes, dark enough
// for the headlights to draw their beams on the road.
constexpr Look kNight{{0.55f, 0.62f, 0.9f, 1}, 0.12f, {0.02f, 0.03f, 0.07f, 1}, {0.05f, 0.055f, 0.08f, 1}, 1.6f, 1.0f};

}  // namespace

void DayNight::describe(engine::Fields& f) {
  f.field("night", night);
  f.field("Sun", Sun);
  f.field("Cameras", Cameras);
  f.operation("toggle", [this] { toggle(); });
}

void DayNight::start() {
  if (const auto* s = engine().services().find<DrivingSettings>()) night = s->night;
  apply();
}

void DayNight::update() {
  if (!applied_ || appliedNight_ != night) apply();
}

// Safe to repeat, since it sets absolute values. Unset references are passed over.
void DayNight::apply() {
  const Look& look = night ? kNight : kDay;
  if (Sun) {
    Sun->color = look.sun;
    Sun->intensity = look.sunIntensity;
  }
  for (auto& c : Cameras)
    if (c) {
      c->background = look.sky;
      c->ambient = look.ambient;
    }
  // Lamps are looked up by tag at each apply, so one added later keeps its own intensity until the
  // next apply.
  for (engine::SceneObject* o : scene().findAllWithTag(kLampTag))
    for (engine::Light* l : o->getComponents<engine::Light>()) l->intensity = look.lampIntensity;
  if (auto glow = engine().assets().material("@materials/lamp_glow")) glow->emission = look.lampGlow;
  applied_ = true;
  appliedNight_ = night;
}

}  // namespace driving
