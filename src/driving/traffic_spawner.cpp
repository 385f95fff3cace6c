/*
 * Fills the roads with computer-driven cars and the parking places with standing ones, and runs
 * the camera that watches them. start() settles the number of cars; Spawn() shares them out over
 * the loops that loopsInUse() accepts, gives each a driver and aims the follow camera at the
 * first. Moving and parked cars both go through dress(), which swaps the player's parts for
 * traffic ones. update() handles the watch key and keeps the label in step with the camera.
 */
#include "driving/traffic_spawner.h"

#include <algorithm>
#include <cmath>

#include "driving/auto_headlamps.h"
#include "driving/damage_system_ai.h"
#include "driving/follow_player_ai.h"
#include "driving/traffic_driver.h"
#include "driving/traffic_path.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "vehicle/car_audio.h"
#include "vehicle/car_controller.h"
#include "vehicle/car_damage.h"
#include "vehicle/dashboard.h"

namespace driving {

using engine::Vec3;

void TrafficSpawner::describe(engine::Fields& f) {
  f.field("cars", cars);
  f.field("paths", paths);
  f.field("count", count);
  f.field("parkingPlaces", parkingPlaces);
  f.field("cruiseSpeed", cruiseSpeed);
  f.field("engineVolume", engineVolume);
  f.field("seed", seed);
  f.field("paints", paints);
  f.field("followCamera", followCamera);
  f.field("watchLabel", watchLabel);
  f.field("roads", roads);
  f.operation("Spawn", [this](int32_t n) { Spawn(n); });
  f.operation("WatchTraffic", [this] { WatchTraffic(); });
}

// References whose car is gone are left out, so the result can be shorter than spawned_.
std::vector<engine::SceneObject*> TrafficSpawner::spawned() const {
  std::vector<engine::SceneObject*> out;
  for (auto& r : spawned_)
    if (auto* o = r.get()) out.push_back(o);
  return out;
}

void TrafficSpawner::start() {
  int32_t n = count;
  // A negative number in the settings means no choice was made, and this component's own count
  // stands; zero is a real choice and switches traffic off.
  if (auto* s = engine().services().find<TrafficSettings>(); s && s->cars >= 0) n = s->cars;
  Spawn(n);
  if (n > 0) park();  // traffic switched off takes the parked cars with it
  if (!watchLabel.empty()) watchPanel_ = scene().find(watchLabel);
}

void TrafficSpawner::update() {
  if (engine().input().actionDown("watch_traffic")) WatchTraffic();
  showWatching();
}

void TrafficSpawner::showWatching() {
  engine::SceneObject* panel = watchPanel_.get();
  if (!panel) return;
  engine::SceneObject* cam = followCamera.get();
  auto* c = cam ? cam->getComponent<engine::Camera>() : nullptr;
  const bool watching = c && c->enabled();
  // The label is touched only when the camera's state changes, so the key names are read afresh
  // each time it appears, not every frame.
  if (watching == watchShown_) return;
  watchShown_ = watching;
  panel->setActive(watching);
  if (!watching) return;
  std::string keys;
  const auto& bound = engine().input().bindings().keys("watch_traffic");
  for (size_t i = 0; i < bound.size(); ++i) {
    if (i > 0) keys += " or ";
    keys += engine::keyName(bound[i]);
  }
  if (engine::Node* n = panel->node().find("Text"))
    if (auto* t = n->sceneObject().getComponent<engine::Text>())
      t->text = keys.empty() ? "Watching the traffic" : "Watching the traffic: " + keys + " to drive again";
}

void TrafficSpawner::WatchTraffic() {
  engine::SceneObject* cam = followCamera.get();
  if (!cam) return;
  if (auto* c = cam->getComponent<engine::Camera>()) {
    // Switching on needs at least one living car to watch; switching off works even when none is
    // left.
    c->setEnabled(!c->enabled() && !spawned().empty());
    engine().console().log(c->enabled() ? "Watching the traffic" : "Back at the wheel");
  }
}

void TrafficSpawner::aimFollowCamera() {
  engine::SceneObject* cam = followCamera.get();
  auto* follow = cam ? cam->getComponent<FollowPlayerAI>() : nullptr;
  std::vector<engine::SceneObject*> onRoad = spawned();
  if (!follow || onRoad.empty()) return;
  engine::SceneObject& car = *onRoad.front();
  // Each Spawn() brings new cars and so new camera places; the old ones belonged to a car that has
  // been removed.
  follow->camerasPlaces.clear();
  const struct {
    const char* name;
    Vec3 at;
  } places[] = {{"CameraBehind", {0, 3, -8}}, {"CameraFront", {0, 1.8f, 9}}, {"CameraAbove", {0, 14, -4}}};
  for (const auto& p : places) {
    // Being children of the car, the places move and turn with it; local +Z is its front, so -8
    // lies behind.
    engine::SceneObject& o = scene().createObject(p.name, &car.node());
    o.node().localPosition = p.at;
    follow->camerasPlaces.emplace_back(&o.node());
  }
  follow->lookTarget = &car.node();
  follow->i = 0;
  follow->cameraTarget = follow->camerasPlaces.front().get();
  // Puts the camera at its first place at once, so it needn't travel there from wherever it was.
  cam->node().setPosition(follow->camerasPlaces.front()->position());
}

std::vector<TrafficPath*> TrafficSpawner::loopsInUse() {
  std::vector<engine::Bounds> surfaces;
  if (engine::SceneObject* root = roads.empty() ? nullptr : scene().find(roads))
    for (engine::MeshRenderer* r : root->getComponentsInChildren<engine::MeshRenderer>())
      surfaces.push_back(r->worldBounds());
  auto onRoad = [&](const Vec3& p) {
    const float margin = 1;  // half a car's width inside the edge
    for (const engine::Bounds& b : surfaces)
      if (p.x >= b.min().x + margin && p.x <= b.max().x - margin && p.z >= b.min().z + margin &&
          p.z <= b.max().z - margin)
        return true;
    return false;
  };
  std::vector<TrafficPath*> out;
  for (auto& r : paths) {
    TrafficPath* p = r.get();
    // Dropping paths of a metre or less also keeps the total length in Spawn() above zero, which
    // it divides by.
    if (!p || p->segmentCount() == 0 || p->length() <= 1) continue;
    bool fits = true;
    // Samples the lane every 2 m and stops at the first point off the roads. With no surfaces
    // found there is nothing to test against, and the path is accepted.
    for (float s = 0; fits && !surfaces.empty() && s < p->length(); s += 2) fits = onRoad(p->pointAt(s));
    if (fits)
      out.push_back(p);
    else
      engine().console().log("TrafficSpawner: " + p->sceneObject().name() + " leaves the roads; no cars on it");
  }
  return out;
}

// index picks the paint, going round the list when there are more cars than paints.
void TrafficSpawner::dress(engine::SceneObject& car, int index) {
  if (auto* dash = car.getComponent<vehicle::CarDashboard>()) scene().destroyImmediate(*dash);
  if (auto* audio = car.getComponent<vehicle::CarAudio>()) {
    audio->engineVolume = engineVolume;
    audio->crashSounds = false;  // DamageSystemAI plays them
  }
  // Removed before DamageSystemAI is added below, so that the car doesn't carry two damage
  // components.
  if (auto* dents = car.getComponent<vehicle::CarDamage>()) scene().destroyImmediate(*dents);
  // A paint of its own: copies of the body material, shared by this car's panels only.
  if (!paints.empty()) {
    engine::Color paint = paints[static_cast<size_t>(index) % paints.size()];
    std::shared_ptr<engine::Material> mine;
    for (engine::MeshRenderer* r : car.getComponentsInChildren<engine::MeshRenderer>())
      for (auto& m : r->sharedMaterials)
        if (m && m->name().size() > 5 && m->name().ends_with("_body")) {
          if (!mine) {
            // The copy is made once, at the first matching panel, and then reused. Colouring the
            // original would repaint every car that shares it.
            mine = m->copy();
            mine->color = paint;
          }
          m = mine;
        }
  }
  car.addComponent<DamageSystemAI>();
}

void TrafficSpawner::park() {
  for (size_t i = 0; i < parkingPlaces.size() && !cars.empty(); ++i) {
    engine::Node* place = parkingPlaces[i].get();
    if (!place) continue;
    // Starts one template further on than the traffic does, so with several templates the first
    // parked car differs from the first moving one.
    const std::string& ref = cars[(i + 1) % cars.size()];
    engine::Template* t = engine().assets().templ(ref);
    if (!t) {
      engine().console().log("TrafficSpawner: no car template " + ref);
      return;
    }
    // Keeps only the place's yaw, so a tilted marker still gives an upright car, which starts 0.3
    // m up and drops onto its wheels.
    engine::SceneObject& car = scene().instantiate(*t, place->position() + Vec3(0, 0.3f, 0),
                                                   engine::fromEuler(Vec3(0, engine::yawOf(place->rotation()), 0)));
    car.setName("Parked" + std::to_string(i));
    car.tag = "Parked";
    dress(car, static_cast<int>(i) + 3);
    if (auto* c = car.getComponent<vehicle::CarController>()) c->canControl = false;  // nobody at the wheel
    // Must come after dress(), which sets the volume meant for moving cars.
    if (auto* audio = car.getComponent<vehicle::CarAudio>()) audio->engineVolume = 0;
  }
}

void TrafficSpawner::Spawn(int32_t n) {
  // The old cars go first, whatever n is, so Spawn(0) clears the traffic.
  for (auto& r : spawned_)
    if (auto* o = r.get()) scene().destroy(*o);
  spawned_.clear();
  std::vector<TrafficPath*> loops = n > 0 ? loopsInUse() : std::vector<TrafficPath*>{};
  float total = 0;
  for (TrafficPath* p : loops) total += p->length();
  if (n <= 0 || loops.empty() || cars.empty()) return;

  // Cars per loop by length, at least one on each while there are cars to give.
  std::vector<int> per(loops.size(), 0);
  int given = 0;
  for (size_t i = 0; i < loops.size(); ++i) {
    // Rounding down leaves cars over, which the loop below hands out one by one from the first
    // path. Five cars on loops of 700 and 300 m get 3 and 1, and the fifth makes it 4 and 1.
    per[i] = static_cast<int>(std::floor(static_cast<float>(n) * loops[i]->length() / total));
    given += per[i];
  }
  for (size_t i = 0; given < n; i = (i + 1) % loops.size(), ++given) ++per[i];

  // Seeded afresh on each call, so the same seed, count and paths give the same starting places
  // and speeds.
  engine::Random random(static_cast<uint64_t>(seed));
  int made = 0;
  for (size_t li = 0; li < loops.size(); ++li) {
    TrafficPath& p = *loops[li];
    float spacing = p.length() / static_cast<float>(std::max(per[li], 1));
    // The first car starts within half a spacing of the loop's start. With 4 cars on 600 m the
    // spacing is 150, so the last starts at 525 m at most and doesn't run past the end onto the
    // first. The divisor above is at least 1 because a loop may get no cars.
    float first = spacing * random.range(0.f, 0.5f);
    for (int k = 0; k < per[li]; ++k, ++made) {
      const std::string& ref = cars[static_cast<size_t>(made) % cars.size()];
      engine::Template* t = engine().assets().templ(ref);
      if (!t) {
        engine().console().log("TrafficSpawner: no car template " + ref);
        return;
      }
      // Moving a car off a corner leaves it on a straight, where the segment's direction is the
      // right heading for it.
      float at = p.straightAt(first + spacing * static_cast<float>(k));
      TrafficPath::Place place = p.project(p.pointAt(at));
      Vec3 spot = p.pointAt(at);
      Vec3 dir = p.direction(place.segment);
      // Yaw 0 faces +Z, hence x before z: a lane towards +X gives 90 degrees.
      float yaw = glm::degrees(std::atan2(dir.x, dir.z));
      engine::SceneObject& car =
          scene().instantiate(*t, Vec3(spot.x, spot.y + 0.3f, spot.z), engine::fromEuler(Vec3(0, yaw, 0)));
      car.setName("Traffic" + std::to_string(made));
      car.tag = "Traffic";
      dress(car, made);
      auto& driver = car.addComponent<TrafficDriver>();
      driver.path = &p;
      // Between 85% and 110% of the set speed, so 50 gives 42.5 to 55 km/h and the cars don't all
      // move in step.
      driver.cruiseSpeed = cruiseSpeed * random.range(0.85f, 1.1f);
      car.addComponent<AutoHeadlamps>();  // its own beams: on at night
      spawned_.emplace_back(&car);
    }
  }
  // Comes last because it takes the first car in spawned_ as its subject.
  aimFollowCamera();
}

}  // namespace driving
