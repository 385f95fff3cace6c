// Another player's car in a local room: driven by its records alone, gliding
// between them at 60 frames a second whether they come steadily, seldom, late
// or with a jump, its wheels turning and steering as it goes, and never moved
// by this player's keys.

#include "engine/input.h"
#include "lan/puppet_driver.h"
#include "lan_fixture.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "vehicle/car_controller.h"

namespace lan_test {
namespace {

using engine::Quat;
using engine::Vec3;

constexpr int32_t kDriven = 3;
constexpr float kSpeed = 10;  // metres per second, along +z

// What the other player's car does at a moment of its own time.
struct Pose {
  Vec3 position{0};
  Quat rotation{1, 0, 0, 0};
  Vec3 velocity{0};
  float steer = 0;  // front wheels, degrees to the right
};

// The record that car publishes: shown, position, rotation, velocities, car.
Bytes carRecord(const Pose& s) {
  Bytes b = head(kDriven, 1 | 2 | 4 | 16 | 32);
  putVec(b, s.position.x, s.position.y, s.position.z);
  putRot(b, s.rotation.x, s.rotation.y, s.rotation.z, s.rotation.w);
  putVec(b, s.velocity.x / 3, s.velocity.y / 3, s.velocity.z / 3);  // sent divided by 3
  putVec(b, 0, 0, 0);
  b.resize(b.size() + 26, 0);  // parts, paint
  const Vec3 mounts[4] = {{-0.8f, 0.35f, 1.3f}, {0.8f, 0.35f, 1.3f}, {-0.8f, 0.35f, -1.3f}, {0.8f, 0.35f, -1.3f}};
  for (int w = 0; w < 4; ++w) {
    const Vec3 at = s.position + s.rotation * mounts[w];
    const Quat turned = s.rotation * engine::fromEuler(Vec3(37.f * static_cast<float>(w), w < 2 ? s.steer : 0, 0));
    putVec(b, at.x, at.y, at.z);
    putRot(b, turned.x, turned.y, turned.z, turned.w);
  }
  putInt(b, 0);  // lights off
  return b;
}

class PuppetScene : public LanFixture {
 public:
  PuppetScene() {
    // The fixture car with a chassis, a controller on its four wheel mounts,
    // on a flat ground.
    auto doc = nlohmann::json::parse(engine::AssetStore::readText(engine->options().assets / "templates/car.json"));
    doc["components"].push_back({{"type", "PhysicsBody"}, {"mass", 1200}, {"centerOfMass", {0, 0.45, 0}}});
    doc["components"].push_back({{"type", "BoxCollider"}, {"size", {1.8, 0.55, 4.2}}, {"center", {0, 0.85, 0}}});
    doc["components"].push_back({{"type", "CarController"},
                                 {"frontLeftWheel", "M/W0"},
                                 {"frontRightWheel", "M/W1"},
                                 {"rearLeftWheel", "M/W2"},
                                 {"rearRightWheel", "M/W3"}});
    const std::map<std::string, std::vector<float>> at = {{"W0", {-0.8f, 0.35f, 1.3f}},
                                                          {"W1", {0.8f, 0.35f, 1.3f}},
                                                          {"W2", {-0.8f, 0.35f, -1.3f}},
                                                          {"W3", {0.8f, 0.35f, -1.3f}}};
    for (auto& c : doc["children"])
      if (c["name"] == "M")
        for (auto& m : c["children"])
          if (auto it = at.find(m["name"]); it != at.end()) m["position"] = it->second;
    writeAsset("templates/driven.json", doc.dump());
    lobby->basesGs.push_back(engine->assets().templ("@templates/driven"));
    auto& ground = engine->scene().createObject("Ground");
    ground.node().setPosition(Vec3(0, -0.5f, 0));
    ground.addComponent<physics::BoxCollider>().size = Vec3(4000, 1, 4000);
  }

  void send(const Pose& s) { lobby->reciver(merged({{0, table({{1, carRecord(s)}})}})); }
  engine::SceneObject* copy() { return lobby->OnlineObjs[0].count(1) ? lobby->OnlineObjs[0][1].get() : nullptr; }
  lan::PuppetDriver* puppet() { return copy() ? copy()->getComponent<lan::PuppetDriver>() : nullptr; }
  static Pose along(double t, Vec3 shift = Vec3(0)) {
    Pose s;
    s.position = Vec3(0, 0, kSpeed * static_cast<float>(t)) + shift;
    s.velocity = Vec3(0, 0, kSpeed);
    return s;
  }
};

class Puppet : public ::testing::Test, public PuppetScene {};

TEST_F(Puppet, TheCopyGlidesAlongItsPathHoweverTheRecordsComeAndConverges) {
  struct Stream {
    const char* why;
    double period;     // seconds between records
    double holdEvery;  // every this many seconds the network holds the records back ...
    double holdFor;    // ... for this long, then hands them over together (0: never)
    double jumpAt;     // at this time the sender's path moves sideways ...
    float jump;        // ... by this many metres (a correction on the sender's side)
    float maxAlong;    // largest move along the road in one frame, metres
    float maxAcross;   // largest move across it in one frame
  } streams[] = {
      // One fixed step is 0.2 m at 10 m/s; a snap would be metres.
      {"steady, every frame", 1.0 / 60, 0, 0, 0, 0, 0.25f, 0.01f},
      {"a tenth of a second apart", 0.1, 0, 0, 0, 0, 0.25f, 0.01f},
      {"late: held back half a second, then bunched", 1.0 / 60, 1.0, 0.5, 0, 0, 0.45f, 0.01f},
      {"a 2 m jump sideways is eased in, not snapped", 1.0 / 60, 0, 0, 1.0, 2.f, 0.25f, 0.3f},
  };
  for (const Stream& st : streams) {
    SCOPED_TRACE(st.why);
    PuppetScene fx;
    fx.send(along(0));
    ASSERT_NE(fx.puppet(), nullptr) << "a remote car without its puppet";
    Vec3 last = fx.copy()->node().position();
    float worstAlong = 0, worstAcross = 0;
    double nextRecord = st.period;
    const int frames = 4 * 60;
    for (int f = 1; f <= frames; ++f) {
      const double now = f / 60.0;
      const bool held = st.holdFor > 0 && now > 0.5 && now < 3 && std::fmod(now, st.holdEvery) < st.holdFor;
      while (!held && nextRecord <= now + 1e-9) {
        Vec3 shift = st.jump != 0 && nextRecord >= st.jumpAt ? Vec3(st.jump, 0, 0) : Vec3(0);
        fx.send(along(nextRecord, shift));
        nextRecord += st.period;
      }
      fx.engine->runFrames(1);
      const Vec3 shown = fx.copy()->node().position();
      worstAlong = std::max(worstAlong, std::abs(shown.z - last.z));
      worstAcross = std::max(worstAcross, std::abs(shown.x - last.x));
      EXPECT_GE(shown.z - last.z, -0.01f) << "the car went backwards at frame " << f;
      last = shown;
    }
    EXPECT_LE(worstAlong, st.maxAlong);
    EXPECT_LE(worstAcross, st.maxAcross);
    // Converged: shown where the latest record, carried on, puts it, and on the sender's path.
    const Vec3 shown = fx.copy()->node().position();
    EXPECT_LT(glm::length(fx.puppet()->shownPosition() - fx.puppet()->targetPosition()), 0.05f)
        << "the correction never faded";
    const Vec3 path = along(frames / 60.0, Vec3(st.jump, 0, 0)).position;
    EXPECT_NEAR(shown.x, path.x, 0.05f);
    EXPECT_NEAR(shown.z, path.z, 0.25f);  // frames and fixed steps do not meet: within a step's travel
    EXPECT_NEAR(shown.y, 0.f, 0.1f) << "the car rose or sank";
  }
}

TEST_F(Puppet, ATeleportIsShownAtOnceAndACarWhoseRecordsStopHolds) {
  send(along(0));
  for (int f = 1; f <= 30; ++f) {
    send(along(f / 60.0));
    engine->runFrames(1);
  }
  // The sender was reset 40 m away: no glide across the town.
  Pose reset;
  reset.position = Vec3(40, 0, 0);
  send(reset);
  engine->runFrames(2);
  EXPECT_LT(glm::length(copy()->node().position() - reset.position), 0.05f);
  // Records at speed, then none: dead reckoning for a moment, then it holds.
  for (int f = 1; f <= 30; ++f) {
    send(along(f / 60.0, Vec3(40, 0, 0)));
    engine->runFrames(1);
  }
  const Vec3 lastSent = along(30 / 60.0, Vec3(40, 0, 0)).position;
  engine->runFrames(60);
  const Vec3 held = copy()->node().position();
  EXPECT_NEAR(held.z, lastSent.z + kSpeed * lan::PuppetDriver::kMaxAhead, 0.3f);
  engine->runFrames(60);
  EXPECT_LT(glm::length(copy()->node().position() - held), 0.02f) << "a car without records drifted";
}

TEST_F(Puppet, NoLocalControlReachesIt) {
  Pose still;
  send(still);
  auto* car = copy()->getComponent<vehicle::CarController>();
  ASSERT_NE(car, nullptr);
  // The player's keys, and the controls scripts and the on-screen pedals set.
  auto& in = engine->input();
  for (engine::Key k : {engine::Key::W, engine::Key::Up, engine::Key::A, engine::Key::Space}) in.pressKey(k);
  car->throttleInput = 1;
  car->steerInput = -1;
  for (int f = 0; f < 120; ++f) {
    send(still);
    engine->runFrames(1);
  }
  EXPECT_LT(glm::length(copy()->node().position() - still.position), 0.02f);
  EXPECT_EQ(car->controls().throttle, 0.f);
  EXPECT_EQ(car->controls().brake, 0.f);
  EXPECT_EQ(car->controls().steer, 0.f);
  EXPECT_EQ(&car->driver(), puppet());
}

TEST_F(Puppet, WheelsTurnWithTheCarsSpeedAndSteerAsTheRecordsShow) {
  Pose s = along(0);
  s.steer = 12;
  send(s);
  auto* car = copy()->getComponent<vehicle::CarController>();
  ASSERT_NE(car, nullptr);
  auto axleAngle = [&](int wheel) {  // a wheel mount's turn about the car's vertical axis
    return lan::PuppetDriver::steerOf(copy()->node().rotation(), car->wheels()[static_cast<size_t>(wheel)]->rotation(),
                                      Quat(1, 0, 0, 0));
  };
  auto spinAngle = [&](int wheel) {  // its turn about its axle, degrees
    const Vec3 f =
        glm::inverse(copy()->node().rotation()) * car->wheels()[static_cast<size_t>(wheel)]->rotation() * Vec3(0, 0, 1);
    return glm::degrees(std::atan2(-f.y, f.z));
  };
  for (int f = 1; f <= 60; ++f) {
    s = along(f / 60.0);
    s.steer = 12;
    send(s);
    engine->runFrames(1);
  }
  EXPECT_NEAR(axleAngle(0), 12.f, 1.5f);
  EXPECT_NEAR(axleAngle(1), 12.f, 1.5f);
  EXPECT_NEAR(axleAngle(2), 0.f, 0.5f) << "a rear wheel steered";
  // One fixed step at 10 m/s turns a wheel of radius r by 0.2 / r radians.
  const float before = spinAngle(2);
  engine->runFrames(1);
  send(along(61 / 60.0));
  engine->runFrames(1);
  float turned = std::fmod(spinAngle(2) - before + 540.f, 360.f) - 180.f;
  EXPECT_GT(std::abs(turned), 10.f) << "the wheels do not turn with the car";
  EXPECT_GT(car->speed, 30.f) << "the engine sound and the instruments read no speed";
}

}  // namespace
}  // namespace lan_test
