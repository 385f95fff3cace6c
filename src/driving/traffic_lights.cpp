/*
 * Works out signal colours from one running clock and shows them on roadside lamps. start()
 * collects the crossings and the ways into each, puts up the posts and runs a first update().
 * After that, update() moves the clock on and repaints lamps, while ahead() answers a driver's
 * question about the next stop line. Both get their colour from lightFor(), which stores no phase,
 * so setting the clock moves every signal together.
 */
#include "driving/traffic_lights.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driving/road_graph.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/collider.h"

namespace driving {

using engine::Vec3;

namespace {

Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z); }

// Indexed by the number of a Light value, so the order must stay green, amber, red.
const char* const kLampMaterial[] = {"@materials/signal_green", "@materials/signal_amber", "@materials/signal_red"};

}  // namespace

void TrafficLights::describe(engine::Fields& f) {
  f.field("Roads", Roads);
  f.field("junctions", junctions);
  f.field("greenSeconds", greenSeconds);
  f.field("amberSeconds", amberSeconds);
  f.field("clearSeconds", clearSeconds);
  f.field("stopBack", stopBack);
  f.field("postSide", postSide);
  f.field("posts", posts);
  f.field("clock", clock);
}

void TrafficLights::start() {
  // Runs parallel to points_: ways[j] holds the directions leading out of crossing j, so each push
  // to one needs a push to the other.
  std::vector<std::vector<Vec3>> ways;
  if (!junctions.empty()) {
    for (const Vec3& j : junctions) {
      points_.push_back(flat(j));
      ways.push_back({Vec3(0, 0, 1), Vec3(0, 0, -1), Vec3(1, 0, 0), Vec3(-1, 0, 0)});
    }
  } else if (engine::SceneObject* roads = Roads ? Roads.get() : scene().find("Roads")) {
    for (const RoadGraph::Crossing& c : RoadGraph::fromRoads(*roads).crossings()) {
      points_.push_back(c.position);
      ways.push_back(c.ways);
    }
  }
  if (posts) putUpPosts(ways);
  update();
}

void TrafficLights::putUpPosts(const std::vector<std::vector<Vec3>>& ways) {
  std::shared_ptr<engine::Material> pole = engine().assets().material("@materials/rim_black");
  for (size_t j = 0; j < points_.size(); ++j)
    for (const Vec3& way : ways[j]) {
      Vec3 travel = -way;  // coming in along that way
      Vec3 right(travel.z, 0, -travel.x);
      // For a way of (0, 0, 1) travel is (0, 0, -1) and right is (-1, 0, 0); with the default
      // distances the post stands at (-7.5, 0, 9) from the centre.
      Vec3 at = points_[j] - travel * stopBack + right * postSide;
      engine::SceneObject& post = scene().createObject("SignalPost", &node());
      post.node().setPositionAndRotation(at,
                                         engine::fromEuler(Vec3(0, glm::degrees(std::atan2(travel.x, travel.z)), 0)));
      auto& col = post.addComponent<physics::BoxCollider>();
      col.size = Vec3(0.3f, 4.2f, 0.3f);
      col.center = Vec3(0, 2.1f, 0);
      auto& r = post.addComponent<engine::MeshRenderer>();
      r.shape = "box";
      r.size = Vec3(0.18f, 4.2f, 0.18f);
      r.offset = Vec3(0, 2.1f, 0);
      if (pole) r.sharedMaterials = {pole};
      engine::SceneObject& head = scene().createObject("Lamp", &post.node());
      // The post is turned so that its +Z is the travel direction, which puts the lamp at -Z,
      // facing the cars that arrive.
      head.node().localPosition = Vec3(0, 3.7f, -0.2f);
      auto& h = head.addComponent<engine::MeshRenderer>();
      h.shape = "box";
      h.size = Vec3(0.45f, 0.45f, 0.2f);
      lamps_.push_back({j, travel, &h, -1});
    }
}

TrafficLights::Light TrafficLights::lightFor(size_t junction, const Vec3& travel) const {
  const float g = std::max(greenSeconds, 0.5f), a = std::max(amberSeconds, 0.f), c = std::max(clearSeconds, 0.f);
  const float half = g + a + c, cycle = 2 * half;
  // With the defaults half is 14 s and the cycle 28 s. At clock 11 an even crossing has
  // north-south amber (10 to 12.5) and east-west at 25, red; at 14 east-west wraps to 0 and turns
  // green. The floor on green keeps the cycle above zero for fmod, whose negative result for a
  // negative clock is lifted below.
  float t = std::fmod(clock + (junction % 2 == 1 ? half : 0.f), cycle);
  if (t < 0) t += cycle;
  bool northSouth = std::abs(travel.z) >= std::abs(travel.x);
  float mine = northSouth ? t : std::fmod(t + half, cycle);  // the east-west ways run half a cycle on
  if (mine < g) return Light::Green;
  if (mine < g + a) return Light::Amber;
  return Light::Red;
}

std::optional<TrafficLights::Ahead> TrafficLights::ahead(const Vec3& pos, const Vec3& travel, float within) const {
  Vec3 dir = flat(travel);
  if (glm::length(dir) < 1e-6f) return std::nullopt;
  dir = glm::normalize(dir);
  std::optional<Ahead> best;
  for (size_t j = 0; j < points_.size(); ++j) {
    Vec3 d = points_[j] - flat(pos);
    float along = glm::dot(d, dir);
    float side = std::abs(d.x * dir.z - d.z * dir.x);
    float toLine = along - stopBack;
    // side is the distance from the car's line of travel to the crossing's centre. A line up to
    // 1.5 m behind still counts, so a car that stops slightly over it still sees its signal.
    if (side > 6.5f || toLine < -1.5f || toLine > within) continue;
    if (!best || toLine < best->toStopLine) best = Ahead{j, toLine, lightFor(j, dir)};
  }
  return best;
}

void TrafficLights::update() {
  clock += static_cast<float>(engine().time().deltaTime);
  for (Lamp& l : lamps_) {
    int now = static_cast<int>(lightFor(l.junction, l.travel));
    if (now == l.shown || !l.head) continue;
    if (auto mat = engine().assets().material(kLampMaterial[now])) l.head->sharedMaterials = {mat};
    l.shown = now;
  }
}

}  // namespace driving
