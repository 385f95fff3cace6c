#include "vehicle/skid_marks.h"

#include <algorithm>
#include <cmath>

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace vehicle {

using engine::Vec3;

void SkidMarks::describe(engine::Fields& f) {
  f.field("minGripLoss", minGripLoss);
  f.field("slideSpeed", slideSpeed);
  f.field("width", width);
  f.field("minStep", minStep);
  f.field("maxPoints", maxPoints);
  f.field("persistTime", persistTime);
  f.field("color", color);
}

void SkidMarks::start() {
  car_ = getComponent<CarController>();
  engine::SceneObject& e = scene().createObject("SkidEmitter", &node());
  emitter_ = &e;
  // Tyre smoke from the sliding wheels: pale puffs that grow, rise a little
  // and thin out.
  auto& smoke = e.addComponent<engine::ParticleEmitter>();
  smoke.lifetime = 1.6f;
  smoke.startSize = 0.5f;
  smoke.endSize = 2.4f;
  smoke.color = {0.86f, 0.86f, 0.84f, 0.32f};
  smoke.velocity = {0, 0.5f, 0};
  smoke.spread = 0.7f;
  smoke.drag = 1.5f;
  smoke.maxParticles = 40;
  smoke_ = &smoke;
}

int SkidMarks::activeTrails() const {
  int n = 0;
  for (const Wheel& w : wheels_) n += w.trail ? 1 : 0;
  return n;
}

engine::SceneObject& SkidMarks::trailsRoot() {
  if (engine::SceneObject* o = scene().find("SkidTrails")) return *o;
  return scene().createObject("SkidTrails");
}

void SkidMarks::update() {
  CarController* car = car_.get();
  if (!car || !emitter_) return;
  float sideways = 0;
  if (physics::PhysicsBody* b = car->body()) sideways = std::abs(glm::dot(b->velocity(), car->node().right()));
  bool moving = car->speed > 8;
  const auto dt = static_cast<float>(engine().time().deltaTime);
  for (int i = 0; i < 4; ++i) {
    bool on = car->wheelOnGround(i) && moving &&
              (1 - car->wheelGrip(i) > minGripLoss || sideways > slideSpeed ||
               (i >= 2 && car->controls().handbrake && car->speed > 12));
    sliding_[i] = on;
    Wheel& w = wheels_[i];
    if (on) {
      extend(w, car->wheelContactPoint(i) + Vec3(0, 0.02f, 0));
      if (smoke_) smoke_->streamAt(car->wheelContactPoint(i) + Vec3(0, 0.25f, 0), dt, kSmokePerSecond);
    } else if (w.trail) {
      leave(w);
    }
  }
}

void SkidMarks::onDisable() {
  for (Wheel& w : wheels_)
    if (w.trail) leave(w);
}

void SkidMarks::extend(Wheel& w, const Vec3& at) {
  if (!w.trail) {
    engine::SceneObject& t = scene().createObject("SkidTrail", &emitter_->node());
    auto& r = t.addComponent<engine::MeshRenderer>();
    r.shape = "plane";
    auto mat = std::make_shared<engine::Material>();
    mat->color = color;
    mat->transparent = true;
    r.sharedMaterials = {mat};
    t.addComponent<SkidTrailAI>().persistTime = persistTime;
    w.trail = &t;
    w.points.clear();
  }
  if (!w.points.empty() && glm::length(at - w.points.back()) < std::max(minStep, 0.05f)) return;
  w.points.push_back(at);
  engine::SceneObject* t = w.trail.get();
  // Vertices in world space: the trail's own pose is kept at the origin.
  t->node().setPositionAndRotation(Vec3(0), engine::Quat(1, 0, 0, 0));
  engine::Mesh& m = t->getComponent<engine::MeshRenderer>()->mesh();
  m.vertices.clear();
  m.normals.clear();
  m.indices.clear();
  if (w.points.size() >= 2) {
    for (size_t k = 0; k < w.points.size(); ++k) {
      Vec3 dir = w.points[std::min(k + 1, w.points.size() - 1)] - w.points[k > 0 ? k - 1 : 0];
      dir.y = 0;
      float l = glm::length(dir);
      dir = l > 1e-5f ? dir / l : Vec3(0, 0, 1);
      Vec3 side(dir.z * width * 0.5f, 0, -dir.x * width * 0.5f);
      m.vertices.push_back(w.points[k] - side);
      m.vertices.push_back(w.points[k] + side);
      m.normals.push_back(Vec3(0, 1, 0));
      m.normals.push_back(Vec3(0, 1, 0));
    }
    for (uint32_t k = 0; k + 1 < w.points.size(); ++k) {
      uint32_t a = 2 * k;
      m.indices.insert(m.indices.end(), {a, a + 2, a + 1, a + 1, a + 2, a + 3});
    }
  }
  if (static_cast<int32_t>(w.points.size()) >= std::max(maxPoints, 2)) {
    Vec3 last = w.points.back();
    leave(w);
    extend(w, last);  // carry on in a fresh trail from where this one ends
  }
}

void SkidMarks::leave(Wheel& w) {
  if (engine::SceneObject* t = w.trail.get()) {
    if (w.points.size() < 2)
      scene().destroy(*t);
    else
      t->node().setParent(&trailsRoot().node(), true);
  }
  w.trail = nullptr;
  w.points.clear();
}

void SkidTrailAI::describe(engine::Fields& f) { f.field("persistTime", persistTime); }

void SkidTrailAI::update() {
  if (frames_++ == 0) return;  // waits one frame
  engine::Node* parent = node().parent();
  double now = engine().time().time;
  if (!scheduled_ && parent && !parent->parent()) {
    // Left behind on the road: gone persistTime seconds from now.
    scheduled_ = true;
    leftAt_ = now;
    scene().destroy(sceneObject(), std::max(persistTime, 0.f));
  }
  if (!scheduled_) return;
  float left = persistTime > 0 ? 1 - static_cast<float>((now - leftAt_) / persistTime) : 0.f;
  if (auto* r = getComponent<engine::MeshRenderer>())
    for (auto& m : r->sharedMaterials) {
      if (alpha_ < 0) alpha_ = m->color.a;
      m->color.a = alpha_ * std::clamp(left, 0.f, 1.f);
    }
}

}  // namespace vehicle
