#pragma once
// SkidMarks: dark trails on the road where a car's tyres slide. Beside a
// CarController (the player's car or a traffic car): while a wheel slides
// (losing grip, or the car moving sideways) a trail is laid from its contact
// point; while being laid a trail hangs under the car ("SkidEmitter"), and
// when the slide ends it is left on the road under the scene's "SkidTrails"
// object, where its SkidTrailAI fades it and removes it after persistTime.
// A sliding wheel puffs tyre smoke; a wheel that rolls or slides over grass
// (the ground drawn with `dustTexture`, not a road or pavement laid over it)
// at speed throws up dust, the more the faster. Both are particles, which the
// quality setting thins out and the effects setting turns off.
// Main thread only.

#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace vehicle {

class CarController;

class SkidMarks : public engine::Component {
  VANTOREL_COMPONENT(SkidMarks)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;
  void onDisable() override;

  float minGripLoss = 0.3f;  ///< a wheel below 1 - this grip slides
  float slideSpeed = 2.5f;   ///< m/s sideways at which every wheel on the road slides
  float width = 0.25f;       ///< metres
  float minStep = 0.3f;      ///< metres between the points of a trail
  int32_t maxPoints = 60;    ///< a longer slide starts a new trail
  float persistTime = 8;     ///< seconds a trail left on the road stays
  engine::Color color{0.05f, 0.05f, 0.05f, 0.8f};
  std::string dustTexture = "gen/grass";  ///< the texture of the ground that throws up dust
  float dustSpeed = 20;                   ///< km/h from which a wheel on it does

  /// Whether a wheel (0..3) throws up dust now.
  [[nodiscard]] bool dusty(int wheel) const { return wheel >= 0 && wheel < 4 && dusty_[wheel]; }
  /// The dust's particles (nullptr before start).
  [[nodiscard]] const engine::ParticleEmitter* dust() const { return dust_.get(); }

  /// Trails being laid now, one per sliding wheel.
  [[nodiscard]] int activeTrails() const;
  /// Whether a wheel (0..3) slides now.
  [[nodiscard]] bool sliding(int wheel) const { return wheel >= 0 && wheel < 4 && sliding_[wheel]; }

 private:
  struct Wheel {
    engine::Ref<engine::SceneObject> trail;
    std::vector<engine::Vec3> points;
  };
  // A wide flat surface of the ground (the ground, a road, a pavement), in
  // the world, and whether it throws up dust.
  struct Surface {
    engine::Vec3 lo, hi;
    bool dusty;
  };
  void findSurfaces();
  [[nodiscard]] bool onDustyGround(const engine::Vec3& contact) const;
  void extend(Wheel& w, const engine::Vec3& at);
  void leave(Wheel& w);
  engine::SceneObject& trailsRoot();

  engine::Ref<CarController> car_;
  engine::Ref<engine::SceneObject> emitter_;
  engine::Ref<engine::ParticleEmitter> smoke_;  // on the emitter: puffs from the sliding wheels
  static constexpr float kSmokePerSecond = 12;  // per sliding wheel
  engine::Ref<engine::ParticleEmitter> dust_;   // on the emitter too: from the wheels on grass
  static constexpr float kDustPerSecond = 14;   // per wheel on grass at full speed
  std::vector<Surface> surfaces_;
  bool surfacesFound_ = false;
  Wheel wheels_[4];
  bool sliding_[4] = {false, false, false, false};
  bool dusty_[4] = {false, false, false, false};
};

/// A skid trail left on the road: it fades and is removed persistTime
/// seconds after it was left behind.
class SkidTrailAI : public engine::Component {
  VANTOREL_COMPONENT(SkidTrailAI)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  float persistTime = 8;  ///< seconds

  [[nodiscard]] bool scheduled() const { return scheduled_; }

 private:
  int frames_ = 0;
  bool scheduled_ = false;
  double leftAt_ = 0;
  float alpha_ = -1;
};

}  // namespace vehicle
