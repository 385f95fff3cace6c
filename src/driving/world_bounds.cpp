/*
 * Fences a rectangle of ground and returns stray cars to it. start calls measure, which reduces
 * the ground's bounds to the driveable rectangle min_ to max_ and the height groundTop_, and then
 * builds four walls just outside it. fixedUpdate relies on those same values: it stores a pose for
 * each car standing well inside and uses the latest one when that car has to come back. The bounds
 * are read once, so ground moved after start is not followed.
 */
#include "driving/world_bounds.h"

#include <algorithm>
#include <cstdio>

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "vehicle/car_controller.h"

namespace driving {

void WorldBounds::describe(engine::Fields& f) {
  f.field("ground", ground);
  f.field("center", center);
  f.field("size", size);
  f.field("inset", inset);
  f.field("wallHeight", wallHeight);
  f.field("wallThickness", wallThickness);
  f.field("fallDepth", fallDepth);
  f.field("material", material);
  f.field("putBack", putBack);
}

// The rectangle ends at the walls' inner faces. With the defaults (800 m wide, inset 2, thickness
// 1) in is 2.5, so x runs from -397.5 to 397.5 and a wall's middle lies at 398, 2 m inside the
// edge.
void WorldBounds::measure() {
  engine::Bounds b{center, size};
  b.center.y = center.y - 0.5f * size.y;  // without a ground, center.y is the ground's top
  if (engine::SceneObject* g = ground.get())
    if (auto* r = g->getComponent<engine::MeshRenderer>()) b = r->worldBounds();
  groundTop_ = b.max().y;
  float in = std::max(inset, 0.f) + 0.5f * std::max(wallThickness, 0.1f);
  min_ = engine::Vec3(b.min().x + in, groundTop_, b.min().z + in);
  max_ = engine::Vec3(b.max().x - in, groundTop_, b.max().z - in);
}

void WorldBounds::start() {
  measure();
  std::shared_ptr<engine::Material> mat;
  if (!material.empty()) mat = engine().assets().material(material);
  // These lower limits keep the boxes solid when a setting is zero or negative. The one for
  // thickness must match the one in measure, or the inner faces leave the rectangle's edge.
  float t = std::max(wallThickness, 0.1f), h = std::max(wallHeight, 0.1f);
  engine::Vec3 mid = 0.5f * (min_ + max_);
  engine::Vec3 span = max_ - min_;
  // North and south are longer by a thickness at both ends, which closes the corners.
  struct Side {
    const char* name;
    engine::Vec3 at, size;
  } sides[] = {
      {"BarrierNorth", {mid.x, 0, max_.z + 0.5f * t}, {span.x + 2 * t, h, t}},
      {"BarrierSouth", {mid.x, 0, min_.z - 0.5f * t}, {span.x + 2 * t, h, t}},
      {"BarrierEast", {max_.x + 0.5f * t, 0, mid.z}, {t, h, span.z}},
      {"BarrierWest", {min_.x - 0.5f * t, 0, mid.z}, {t, h, span.z}},
  };
  for (const Side& s : sides) {
    engine::SceneObject& o = scene().createObject(s.name, &node());
    o.node().setPosition(engine::Vec3(s.at.x, groundTop_ + 0.5f * h, s.at.z));
    o.node().setRotation(engine::Quat(1, 0, 0, 0));
    o.addComponent<physics::BoxCollider>().size = s.size;
    auto& r = o.addComponent<engine::MeshRenderer>();
    r.shape = "box";
    r.size = s.size;
    if (mat) r.sharedMaterials = {mat};
  }
}

void WorldBounds::fixedUpdate() {
  for (vehicle::CarController* car : scene().findObjectsOfType<vehicle::CarController>()) {
    engine::Node& n = car->node();
    engine::Vec3 p = n.position();
    bool inside = p.x >= min_.x && p.x <= max_.x && p.z >= min_.z && p.z <= max_.z;
    bool fallen = !(p.y >= groundTop_ - fallDepth);  // NaN counts as fallen
    // A car up to 1 m past the edge is left alone, neither stored nor moved. NaN in x or z fails
    // both tests and so counts as outside.
    bool outside = !inside && !(p.x >= min_.x - 1 && p.x <= max_.x + 1 && p.z >= min_.z - 1 && p.z <= max_.z + 1);
    int grounded = 0;
    for (int i = 0; i < 4; ++i) grounded += car->wheelOnGround(i) ? 1 : 0;
    // Three wheels down are enough, so one lifted wheel doesn't stop the pose from being stored.
    if (!fallen && inside && grounded >= 3) {
      safe_[car->id()] = SafePose{p, engine::yawOf(n.rotation())};
      continue;
    }
    if (!fallen && !outside) continue;
    // A car with no stored pose goes to the nearest point of the rectangle with yaw 0; a
    // coordinate that isn't finite becomes 0 before clamping.
    auto it = safe_.find(car->id());
    SafePose back = it != safe_.end()
                        ? it->second
                        : SafePose{engine::Vec3(std::clamp(std::isfinite(p.x) ? p.x : 0.f, min_.x, max_.x), groundTop_,
                                                std::clamp(std::isfinite(p.z) ? p.z : 0.f, min_.z, max_.z)),
                                   0.f};
    n.setPositionAndRotation(back.position + engine::Vec3(0, 1, 0), engine::fromEuler(engine::Vec3(0, back.yaw, 0)));
    // Without this the car would keep the speed of its fall.
    if (physics::PhysicsBody* b = car->body()) {
      b->setVelocity(engine::Vec3(0));
      b->setAngularVelocity(engine::Vec3(0));
    }
    ++putBack;
    engine().console().log("Put " + car->sceneObject().name() + " back on the map");
  }
}

}  // namespace driving
