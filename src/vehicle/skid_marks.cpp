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
  f.field("dustTexture", dustTexture);
  f.field("dustSpeed", dustSpeed);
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
  // Dust off the grass: sandy clouds that billow up and out, thrown after
  // the car (see update) so that they trail behind it a while.
  engine::SceneObject& d = scene().createObject("DustEmitter", &node());
  auto& dust = d.addComponent<engine::ParticleEmitter>();
  dust.lifetime = 1.5f;
  dust.startSize = 0.5f;
  dust.endSize = 2.8f;
  dust.color = {0.74f, 0.66f, 0.5f, 0.45f};
  dust.velocity = {0, 0.8f, 0};
  dust.spread = 1.0f;
  dust.drag = 1.2f;
  dust.maxParticles = 40;
  dust_ = &dust;
}

void SkidMarks::findSurfaces() {
  surfacesFound_ = true;
  surfaces_.clear();
  // Wide and flat (at least 3 m across, at most a metre thick), opaque, not
  // part of a car: what a wheel can stand on.
  for (engine::MeshRenderer* r : scene().findObjectsOfType<engine::MeshRenderer>()) {
    if (!r->enabled() || r->sharedMaterials.empty() || !r->sharedMaterials[0]) continue;
    const engine::Material& m = *r->sharedMaterials[0];
    if (m.transparent || m.color.a < 0.999f) continue;
    // Too small by its size and scale to be ground: its mesh is not made for nothing.
    const Vec3 scale = glm::abs(r->node().lossyScale()) * glm::abs(r->size);
    if (std::max({scale.x, scale.y, scale.z}) < 3) continue;
    const engine::Bounds b = r->worldBounds();
    if (b.size.x < 3 || b.size.z < 3 || b.size.y > 1.05f) continue;
    surfaces_.push_back({b.min(), b.max(), !dustTexture.empty() && m.texture == dustTexture});
  }
}

bool SkidMarks::onDustyGround(const Vec3& contact) const {
  // The topmost surface under the wheel decides: a road laid on the grass is a road.
  const Surface* top = nullptr;
  for (const Surface& s : surfaces_)
    if (contact.x >= s.lo.x && contact.x <= s.hi.x && contact.z >= s.lo.z && contact.z <= s.hi.z &&
        s.hi.y <= contact.y + 0.25f && (!top || s.hi.y > top->hi.y))
      top = &s;
  return top && top->dusty;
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
  const bool dustSpeedReached = car->speed > dustSpeed && dust_;
  if (dustSpeedReached && !surfacesFound_) findSurfaces();
  // From a few puffs a second at dustSpeed to the full stream 60 km/h above it.
  const float dustRate = kDustPerSecond * (0.3f + 0.7f * std::clamp((car->speed - dustSpeed) / 60, 0.0f, 1.0f));
  // Thrown up at half the car's speed, so that a cloud falls behind it slowly.
  if (auto* dust = dust_.get(); dust && dustSpeedReached)
    if (physics::PhysicsBody* b = car->body()) dust->velocity = b->velocity() * 0.5f + Vec3(0, 0.8f, 0);
  for (int i = 0; i < 4; ++i) {
    bool on = car->wheelOnGround(i) && moving &&
              (1 - car->wheelGrip(i) > minGripLoss || sideways > slideSpeed ||
               (i >= 2 && car->controls().handbrake && car->speed > 12));
    sliding_[i] = on;
    dusty_[i] = dustSpeedReached && car->wheelOnGround(i) && onDustyGround(car->wheelContactPoint(i));
    if (dusty_[i])
      if (auto* dust = dust_.get()) dust->streamAt(car->wheelContactPoint(i) + Vec3(0, 0.15f, 0), dt, dustRate);
    Wheel& w = wheels_[i];
    if (on) {
      extend(w, car->wheelContactPoint(i) + Vec3(0, 0.02f, 0));
      if (smoke_) smoke_->streamAt(car->wheelContactPoint(i) + Vec3(0, 0.25f, 0), dt, kSmokePerSecond);
    } else if (w.trail) {
      leave(w);
    }
  }
}

// update() is what normally ends a trail, so trails still being laid are handed over here.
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
  m.changed();
  if (static_cast<int32_t>(w.points.size()) >= std::max(maxPoints, 2)) {
    Vec3 last = w.points.back();
    leave(w);
    extend(w, last);  // carry on in a fresh trail from where this one ends
  }
}

void SkidMarks::leave(Wheel& w) {
  if (engine::SceneObject* t = w.trail.get()) {
    // A single point has no triangles, so there is nothing to leave on the road.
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
  // While being laid, the trail's parent is the emitter, which has the car above it. SkidTrails is
  // created without a parent, so a parent at the top level means the trail was left.
  if (!scheduled_ && parent && !parent->parent()) {
    // Left behind on the road: gone persistTime seconds from now.
    scheduled_ = true;
    leftAt_ = now;
    scene().destroy(sceneObject(), std::max(persistTime, 0.f));
  }
  if (!scheduled_) return;
  // With persistTime 8, a trail left 2 s ago keeps 0.75 of its alpha. Zero or less gives 0 instead
  // of a division by it.
  float left = persistTime > 0 ? 1 - static_cast<float>((now - leftAt_) / persistTime) : 0.f;
  if (auto* r = getComponent<engine::MeshRenderer>())
    for (auto& m : r->sharedMaterials) {
      // The starting alpha is read once; scaling the already faded value each frame would compound
      // the fade.
      if (alpha_ < 0) alpha_ = m->color.a;
      m->color.a = alpha_ * std::clamp(left, 0.f, 1.f);
    }
}

}  // namespace vehicle
