// The game's cars on the driving scene: each reaches 100 km/h in a
// believable time, stops straight, and they differ from one another; on an
// open pad all five coast down in gear, lean in a turn, and handle each in
// their own way (the pickup heavy and soft, the roadster sharp).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "driving_fixture.h"
#include "vehicle/car_damage.h"
#include "vehicle/mesh_deformation.h"

namespace scene_test {
namespace {

struct Figures {
  float to100 = -1;       // seconds
  float stopMetres = -1;  // from 100 km/h
  float topSpeed = 0;
  float torque = 0;
};

Figures measure(int carId) {
  DrivingFixture fx;
  fx.prefs().setInt("CarID", carId);
  fx.load();
  vehicle::CarController* car = fx.car();
  Figures f;
  f.topSpeed = car->tuning.topSpeed;
  f.torque = car->tuning.maxEngineTorque;
  // East along the street at z = 150, in its lane, clear of buildings.
  car->node().setPositionAndRotation(Vec3(-230, 0.05f, 147), engine::fromEuler(Vec3(0, 90, 0)));
  fx.seconds(1);
  car->throttleInput = 1;
  for (int i = 0; i < 50 * 20 && f.to100 < 0; ++i) {
    fx.steps(1);
    if (car->speed >= 100) f.to100 = static_cast<float>(i + 1) * 0.02f;
  }
  car->throttleInput = 0;
  car->brakeInput = 1;
  Vec3 from = car->node().position();
  for (int i = 0; i < 50 * 10 && car->speed > 0.3f; ++i) fx.steps(1);
  f.stopMetres = glm::length(car->node().position() - from);
  EXPECT_NEAR(car->node().position().z, from.z, 0.5f) << "brakes pull to one side";
  EXPECT_GT(car->node().up().y, 0.99f);
  return f;
}

TEST(ContentCars, EachCarAcceleratesBelievablyAndTheyDiffer) {
  std::set<float> tops, torques, times;
  for (int id = 0; id < 3; ++id) {
    SCOPED_TRACE("car " + std::to_string(id));
    Figures f = measure(id);
    std::printf("car %d: 0-100 km/h %.2f s, 100-0 in %.1f m, top %.0f km/h, %.0f N m\n", id, f.to100, f.stopMetres,
                f.topSpeed, f.torque);
    EXPECT_GE(f.to100, 6.f);
    EXPECT_LE(f.to100, 12.f);
    EXPECT_GT(f.stopMetres, 25.f);
    EXPECT_LT(f.stopMetres, 60.f);
    tops.insert(f.topSpeed);
    torques.insert(f.torque);
    times.insert(std::round(f.to100 * 2));
  }
  EXPECT_EQ(tops.size(), 3u);
  EXPECT_EQ(torques.size(), 3u);
  EXPECT_GE(times.size(), 2u);  // they feel different, not only on paper
}

TEST(ContentCars, GarageFiguresReadFromTheTemplates) {
  DrivingFixture fx;
  fx.load();
  for (const char* ref : {"@templates/car_sedan", "@templates/car_pickup", "@templates/car_coupe"}) {
    SCOPED_TRACE(ref);
    engine::Template* t = fx.engine->assets().templ(ref);
    ASSERT_NE(t, nullptr);
    auto& o = fx.engine->scene().instantiate(*t, Vec3(0, -50, 0), engine::Quat(1, 0, 0, 0));
    auto* c = o.getComponent<vehicle::CarController>();
    ASSERT_NE(c, nullptr);
    EXPECT_GT(std::stof(engine::readField(*c, "topSpeed")), 100.f);
    EXPECT_GT(std::stof(engine::readField(*c, "brakeTorque")), 500.f);
    EXPECT_GT(std::stof(engine::readField(*c, "maxEngineTorque")), 100.f);
    EXPECT_EQ(c->wheels().size(), 4u);
    for (engine::Node* w : c->wheels()) EXPECT_NE(w, nullptr);
    EXPECT_NE(o.getComponent<physics::PhysicsBody>(), nullptr);
    fx.engine->scene().destroyImmediate(o);
  }
}

struct Handling {
  float coastSeconds = -1;  // 50 -> 30 km/h off the throttle
  float roll = 0;           // degrees, deepest in a steady turn
  float lateralG = 0;       // the most the tyres held in that turn
};

Handling handle(const std::string& ref) {
  DrivingFixture fx;  // no scene: a flat pad with the car alone on it
  auto& pad = fx.engine->scene().createObject("Pad");
  pad.node().setPosition(Vec3(0, -0.5f, 0));
  pad.addComponent<physics::BoxCollider>().size = Vec3(3000, 1, 3000);
  engine::Template* t = fx.engine->assets().templ(ref);
  EXPECT_NE(t, nullptr);
  if (!t) return {};
  auto& o = fx.engine->scene().instantiate(*t, Vec3(0, 0.2f, 0), engine::Quat(1, 0, 0, 0));
  auto* car = o.getComponent<vehicle::CarController>();
  Handling h;
  fx.seconds(1);
  car->throttleInput = 1;
  for (int i = 0; i < 50 * 20 && car->speed < 50; ++i) fx.steps(1);
  car->throttleInput = 0;
  for (int i = 0; i < 50 * 10 && h.coastSeconds < 0; ++i) {
    fx.steps(1);
    if (car->speed < 30) h.coastSeconds = static_cast<float>(i + 1) * 0.02f;
  }
  car->throttleInput = 1;
  for (int i = 0; i < 50 * 20 && car->speed < 45; ++i) fx.steps(1);
  car->throttleInput = 0.4f;
  car->steerInput = 1;
  float flat = 0;
  for (int i = 0; i < 50 * 4; ++i) {
    fx.steps(1);
    float lean = glm::degrees(std::asin(std::abs(car->node().right().y)));
    h.roll = std::max(h.roll, lean - flat);
    float yawRate = std::abs(car->body()->angularVelocity().y);
    h.lateralG = std::max(h.lateralG, yawRate * car->speed / 3.6f / 9.81f);
    EXPECT_GT(car->node().up().y, 0.9f) << "stays on its wheels";
  }
  return h;
}

TEST(ContentCars, FiveCarsCoastLeanAndHandleEachInTheirOwnWay) {
  std::map<std::string, Handling> cars;
  for (const char* name : {"sedan", "pickup", "coupe", "hatch", "roadster"}) {
    SCOPED_TRACE(name);
    Handling h = handle(std::string("@templates/car_") + name);
    std::printf("%-8s coasts 50-30 km/h in %.1f s, leans %.1f deg, holds %.2f g\n", name, h.coastSeconds, h.roll,
                h.lateralG);
    EXPECT_GE(h.coastSeconds, 2.f);
    EXPECT_LE(h.coastSeconds, 10.f);
    EXPECT_GT(h.roll, 1.f) << "a lean the player can see";
    EXPECT_LT(h.roll, 9.f);
    cars[name] = h;
  }
  EXPECT_GT(cars["pickup"].roll, 1.5f * cars["roadster"].roll) << "the pickup is the soft one";
  EXPECT_GT(cars["roadster"].lateralG, cars["pickup"].lateralG + 0.1f) << "the roadster is the sharp one";
}

// Each car driven head on into a wall at 50 km/h: the front crumples and the
// back does not, and the car's meshes, wherever they were made to meet, still
// meet.
TEST(ContentCars, AFrontalCrashDentsTheFrontAndNeverTheRear) {
  for (const char* name : {"sedan", "pickup", "coupe", "hatch", "roadster"}) {
    SCOPED_TRACE(name);
    DrivingFixture fx;
    auto& pad = fx.engine->scene().createObject("Pad");
    pad.node().setPosition(Vec3(0, -0.5f, 0));
    pad.addComponent<physics::BoxCollider>().size = Vec3(3000, 1, 3000);
    auto& wall = fx.engine->scene().createObject("Wall");
    wall.node().setPosition(Vec3(0, 1.5f, 60));
    wall.addComponent<physics::BoxCollider>().size = Vec3(30, 3, 2);
    engine::Template* t = fx.engine->assets().templ(std::string("@templates/car_") + name);
    ASSERT_NE(t, nullptr);
    auto& o = fx.engine->scene().instantiate(*t, Vec3(0, 0.2f, 0), engine::Quat(1, 0, 0, 0));
    auto* car = o.getComponent<vehicle::CarController>();
    auto* damage = o.getComponent<vehicle::CarDamage>();
    ASSERT_NE(damage, nullptr);
    fx.seconds(1);
    // Where every vertex of every dented mesh was made, in the car's frame.
    struct Made {
      vehicle::MeshDeformation* part;
      size_t vertex;
      Vec3 inCar;
    };
    std::vector<Made> made;
    for (vehicle::MeshDeformation* d : damage->deformations())
      for (size_t i = 0; i < d->original().size(); ++i)
        made.push_back({d, i, o.node().inverseTransformPoint(d->node().transformPoint(d->original()[i]))});
    ASSERT_FALSE(made.empty());
    car->throttleInput = 1;
    for (int i = 0; i < 50 * 15 && car->speed < 50; ++i) fx.steps(1);
    ASSERT_GE(car->speed, 50.f);
    car->throttleInput = 0.3f;
    for (int i = 0; i < 50 * 10 && o.node().position().z < 52; ++i) fx.steps(1);
    car->throttleInput = 0;
    fx.seconds(2);
    float front = 0, rear = 0;
    std::map<std::tuple<int, int, int>, Vec3> meet;
    for (const Made& m : made) {
      if (m.part->lost) continue;
      Vec3 now =
          o.node().inverseTransformPoint(m.part->node().transformPoint(m.part->renderer()->mesh().vertices[m.vertex]));
      float moved = glm::length(now - m.inCar);
      if (m.inCar.z > 0.8f) front = std::max(front, moved);
      if (m.inCar.z < -0.8f) rear = std::max(rear, moved);
      auto key = std::make_tuple(static_cast<int>(std::lround(m.inCar.x * 1e3f)),
                                 static_cast<int>(std::lround(m.inCar.y * 1e3f)),
                                 static_cast<int>(std::lround(m.inCar.z * 1e3f)));
      auto [it, fresh] = meet.emplace(key, now);
      if (!fresh) {
        ASSERT_LT(glm::length(it->second - now), 2e-3f) << "meshes made to meet came apart";
      }
    }
    EXPECT_GT(front, 0.04f) << "the nose crumpled";
    EXPECT_LT(rear, 1e-3f) << "the back took none of it";
  }
}

// Nosed hard into an inside corner of two walls, each car backs out under
// reverse: nothing wedges it.
TEST(ContentCars, ACarNosedIntoACornerReversesOut) {
  for (const char* name : {"sedan", "pickup", "coupe", "hatch", "roadster"}) {
    SCOPED_TRACE(name);
    DrivingFixture fx;
    auto& pad = fx.engine->scene().createObject("Pad");
    pad.node().setPosition(Vec3(0, -0.5f, 0));
    pad.addComponent<physics::BoxCollider>().size = Vec3(3000, 1, 3000);
    // A corner ahead and to the right: walls along x at z = 30 and along z at x = 3.
    auto& north = fx.engine->scene().createObject("North");
    north.node().setPosition(Vec3(-10, 1.5f, 31));
    north.addComponent<physics::BoxCollider>().size = Vec3(26, 3, 2);
    auto& east = fx.engine->scene().createObject("East");
    east.node().setPosition(Vec3(4, 1.5f, 18));
    east.addComponent<physics::BoxCollider>().size = Vec3(2, 3, 28);
    engine::Template* t = fx.engine->assets().templ(std::string("@templates/car_") + name);
    ASSERT_NE(t, nullptr);
    // Aimed at the corner from 33 m away.
    auto& o = fx.engine->scene().instantiate(*t, Vec3(-12, 0.2f, 0), engine::fromEuler(Vec3(0, 26, 0)));
    auto* car = o.getComponent<vehicle::CarController>();
    fx.seconds(1);
    car->throttleInput = 1;
    fx.seconds(6);  // into the corner and pushing on
    car->throttleInput = 0;
    Vec3 stuck = o.node().position();
    EXPECT_GT(stuck.z, 22.f) << "reached the corner";
    car->brakeInput = 1;  // the automatic box: brake to a stop, then reverse
    fx.seconds(5);
    car->brakeInput = 0;
    EXPECT_GT(glm::length(o.node().position() - stuck), 3.f) << "backed out of the corner";
    EXPECT_GT(o.node().up().y, 0.9f);
  }
}

}  // namespace
}  // namespace scene_test
