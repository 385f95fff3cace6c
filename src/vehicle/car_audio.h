#pragma once
// CarAudio: the sounds of a car, beside its CarController on the root object.
// An engine note that loops with its pitch following the revs and its volume
// the throttle; tyre squeal while the car slides (a wheel losing grip, or the
// car moving sideways); a crash, louder for a harder hit, when the chassis
// collides. The three audio sources live on child objects made at start
// ("EngineSound", "SkidSound", "CrashSound"), so the car's own object keeps
// whatever audio source its template gives it. Main thread only.

#include <string>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "physics/events.h"

namespace engine {
class AudioSource;
}

namespace vehicle {

class CarController;

class CarAudio : public engine::Component, public physics::CollisionListener {
  VANTOREL_COMPONENT(CarAudio)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;
  void onDisable() override;
  void onCollisionEnter(const physics::Collision& c) override;

  std::string engineClip = "@sounds/engine";
  std::string skidClip = "@sounds/squeal";
  std::string crashClip = "@sounds/crash";
  float engineVolume = 0.55f;  ///< at full throttle; idling plays at 40 % of it
  float idlePitch = 0.8f;      ///< engine pitch at idle revs
  float maxPitch = 2.6f;       ///< engine pitch at the top of the rev range
  float skidVolume = 0.6f;     ///< squeal at a full slide
  float slideSpeed = 2.5f;     ///< m/s sideways where the tyres start to squeal
  float collisionVolume = 1;   ///< crash volume = impact speed / 100 x this, at most 1
  float minCrashSpeed = 1.5f;  ///< m/s; softer touches make no sound
  float maxDistance = 150;     ///< metres the sounds carry
  bool crashSounds = true;     ///< false: another component plays this car's crashes

  // --- state, read by tests and the HUD ---
  float slide = 0;            ///< 0 rolling .. 1 a full slide
  float lastCrashVolume = 0;  ///< volume of the last crash played

  /// The crash volume of an impact at this relative speed (m/s).
  [[nodiscard]] float crashVolumeFor(float impactSpeed) const;
  [[nodiscard]] engine::AudioSource* engineSound() const { return engine_.get(); }
  [[nodiscard]] engine::AudioSource* skidSound() const { return skid_.get(); }
  [[nodiscard]] engine::AudioSource* crashSound() const { return crash_.get(); }

 private:
  engine::AudioSource& makeSource(const char* name, const std::string& clip, bool loop);

  engine::Ref<CarController> car_;
  engine::Ref<engine::AudioSource> engine_, skid_, crash_;
};

}  // namespace vehicle
