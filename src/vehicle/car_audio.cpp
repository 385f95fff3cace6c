/*
 * Drives three audio sources from the state of the car's controller. start() creates them, and
 * update() then sets pitch and volume of the engine and skid loops and starts or stops them as
 * conditions change. The crash sound is separate: it is played once from the collision callback.
 */
#include "vehicle/car_audio.h"

#include <algorithm>
#include <cmath>

#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace vehicle {

void CarAudio::describe(engine::Fields& f) {
  f.field("engineClip", engineClip);
  f.field("skidClip", skidClip);
  f.field("crashClip", crashClip);
  f.field("engineVolume", engineVolume);
  f.field("idlePitch", idlePitch);
  f.field("maxPitch", maxPitch);
  f.field("skidVolume", skidVolume);
  f.field("slideSpeed", slideSpeed);
  f.field("collisionVolume", collisionVolume);
  f.field("minCrashSpeed", minCrashSpeed);
  f.field("maxDistance", maxDistance);
  f.field("crashSounds", crashSounds);
  f.field("slide", slide);
  f.field("lastCrashVolume", lastCrashVolume);
}

engine::AudioSource& CarAudio::makeSource(const char* name, const std::string& clip, bool loop) {
  engine::SceneObject& o = scene().createObject(name, &node());
  auto& s = o.addComponent<engine::AudioSource>();
  s.clip = clip;
  s.loop = loop;
  s.minDistance = 5;
  // Kept above the minimum distance of 5 even if maxDistance is set lower.
  s.maxDistance = std::max(maxDistance, 6.f);
  s.dopplerLevel = 1;
  return s;
}

void CarAudio::start() {
  car_ = getComponent<CarController>();
  engine_ = &makeSource("EngineSound", engineClip, true);
  skid_ = &makeSource("SkidSound", skidClip, true);
  crash_ = &makeSource("CrashSound", crashClip, false);
  crash_->reverbZoneMix = 1.5f;
  crash_->maxDistance = std::max(maxDistance * 4, 6.f);
  crash_->dopplerLevel = 2;
  // Sets the loops' pitch and volume at once instead of waiting for the next frame.
  update();
}

void CarAudio::onDisable() {
  if (auto* s = engine_.get()) s->stop();
  if (auto* s = skid_.get()) s->stop();
}

// An impact of 50 at a collisionVolume of 1 gives 0.5. A result that is not finite gives silence.
float CarAudio::crashVolumeFor(float impactSpeed) const {
  float v = impactSpeed / 100.f * collisionVolume;
  return std::isfinite(v) ? std::clamp(v, 0.f, 1.f) : 0.f;
}

void CarAudio::update() {
  CarController* car = car_.get();
  if (!car) return;
  const CarSettings& t = car->tune();

  if (engine::AudioSource* s = engine_.get()) {
    // With idle at 1000 and maximum at 6000, 3500 rpm gives 0.5, the middle of the pitch range.
    // The floor of 1 prevents a division by zero when both are equal.
    float rev = std::clamp((car->engineRpm - t.idleRpm) / std::max(t.maxRpm - t.idleRpm, 1.f), 0.f, 1.f);
    s->pitch = idlePitch + (maxPitch - idlePitch) * rev;
    s->volume = engineVolume * (0.4f + 0.6f * std::clamp(car->throttle, 0.f, 1.f));
    bool running = car->fuel > 0 && car->isActiveAndEnabled();
    if (running && !s->isPlaying()) s->play();
    if (!running && s->isPlaying()) s->stop();
  }

  // Sliding: a grounded wheel that has lost grip, or the body moving sideways.
  float lost = 0;
  bool grounded = false;
  for (int i = 0; i < 4; ++i) {
    if (!car->wheelOnGround(i)) continue;
    grounded = true;
    lost = std::max(lost, 1 - car->wheelGrip(i));
  }
  float sideways = 0;
  if (physics::PhysicsBody* b = car->body()) sideways = std::abs(glm::dot(b->velocity(), car->node().right()));
  // With slideSpeed 2.5 this starts at 2.5 m/s sideways, is 0.5 at 5 and reaches 1 at 7.5.
  float bySide = std::clamp((sideways - slideSpeed) / std::max(slideSpeed * 2, 0.1f), 0.f, 1.f);
  // The stronger of the two signs wins. A loss of grip up to 0.2 is ignored, 0.5 counts as half a
  // slide, and 0.8 as a full one. At 8 km/h or less, or with no wheel on the ground, there is no
  // slide.
  slide = grounded && car->speed > 8 ? std::max(bySide, std::clamp((lost - 0.2f) / 0.6f, 0.f, 1.f)) : 0.f;
  if (engine::AudioSource* s = skid_.get()) {
    s->volume = skidVolume * slide;
    s->pitch = 0.9f + 0.2f * slide;
    if (slide > 0.05f && !s->isPlaying()) s->play();
    if (slide <= 0.05f && s->isPlaying()) s->stop();
  }
}

void CarAudio::onCollisionEnter(const physics::Collision& c) {
  float impact = glm::length(c.relativeVelocity);
  // Written as a negated comparison so that a NaN impact is rejected as well.
  if (!crashSounds || !(impact >= minCrashSpeed)) return;
  engine::AudioSource* s = crash_.get();
  if (!s) return;
  lastCrashVolume = crashVolumeFor(impact);
  s->volume = lastCrashVolume;
  s->play();
}

}  // namespace vehicle
