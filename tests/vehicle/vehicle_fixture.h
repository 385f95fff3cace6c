#pragma once
// A car on a large flat ground, stepped on the virtual clock one fixed step per
// frame. The test car is a template like the game's: a root with the chassis
// body, a box collider and the controller, and four wheel mount nodes.

#include <cmath>
#include <string>

#include "engine/assets.h"
#include "engine/builtin.h"
#include "engine/fields.h"
#include "engine/scene.h"
#include "engine/scene_loader.h"
#include "physics/body.h"
#include "physics/collider.h"
#include "physics/register_types.h"
#include "physics/world.h"
#include "support/engine_fixture.h"
#include "vehicle/car_controller.h"
#include "vehicle/register_types.h"
#include "vehicle/settings.h"

namespace vehicle_test {

using engine::Vec3;

inline std::string carTemplate(const std::string& name, const std::string& controllerExtra = "") {
  return R"({"name": ")" + name + R"(", "components": [
      {"type": "PhysicsBody", "mass": 1200, "angularDrag": 0.05, "centerOfMass": [0, 0.45, 0]},
      {"type": "BoxCollider", "size": [1.8, 0.55, 4.2], "center": [0, 0.85, 0]},
      {"type": "CarController", "frontLeftWheel": "Mounts/WheelFL", "frontRightWheel": "Mounts/WheelFR",
       "rearLeftWheel": "Mounts/WheelRL", "rearRightWheel": "Mounts/WheelRR",
       "topSpeed": 180, "maxEngineTorque": 300, "brakeTorque": 1500)" +
         controllerExtra + R"(}],
    "children": [{"name": "Mounts", "children": [
      {"name": "WheelFL", "position": [-0.8, 0.35, 1.3]},
      {"name": "WheelFR", "position": [0.8, 0.35, 1.3]},
      {"name": "WheelRL", "position": [-0.8, 0.35, -1.3]},
      {"name": "WheelRR", "position": [0.8, 0.35, -1.3]}]}]})";
}

class CarFixture : public testing_support::EngineFixture {
 public:
  CarFixture() {
    engine::registerBuiltinTypes();
    physics::registerTypes();
    vehicle::registerTypes();
    engine::EngineOptions o = engine->options();
    o.targetFrameRate = 50;  // one frame, one fixed step
    engine.reset();
    engine = std::make_unique<engine::Engine>(o);
    writeAsset("templates/test_car.json", carTemplate("TestCar"));
    auto& g = scene().createObject("Ground");
    g.node().setPosition(Vec3(0, -0.5f, 0));
    g.addComponent<physics::BoxCollider>().size = Vec3(4000, 1, 4000);
  }

  engine::Scene& scene() { return engine->scene(); }

  vehicle::CarController& spawn(Vec3 at = Vec3(0, 0.2f, 0), float yaw = 0,
                                const std::string& tpl = "@templates/test_car") {
    engine::Template* t = engine->assets().templ(tpl);
    if (!t) throw std::runtime_error("no template " + tpl);
    auto& o = scene().instantiate(*t, at, engine::fromEuler(Vec3(0, yaw, 0)));
    return *o.getComponent<vehicle::CarController>();
  }

  void steps(int n) { engine->runFrames(n); }
  void seconds(float s) { steps(static_cast<int>(std::lround(s / 0.02f))); }

  /// Steps until pred holds, at most maxSeconds; the seconds it took, or -1.
  template <class P>
  float secondsUntil(P pred, float maxSeconds) {
    for (int i = 0; i < static_cast<int>(maxSeconds / 0.02f); ++i) {
      if (pred()) return static_cast<float>(i) * 0.02f;
      steps(1);
    }
    return -1;
  }
};

}  // namespace vehicle_test
