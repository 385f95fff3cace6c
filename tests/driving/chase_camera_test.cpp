// The chase camera keeps the car in view: with a wall or a building between
// the car and where the camera wants to be, the camera comes in front of it
// (a ray from the camera to the car meets no static collider, and the camera
// is never inside one), eases back out when the way is clear, draws back and
// widens its view with speed, and looks ahead along the car's way.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driving/chase_camera.h"
#include "driving_fixture.h"
#include "engine/camera_rig.h"

namespace scene_test {
namespace {

struct Block {
  Vec3 centre, size;
};

class ChaseCameraTest : public DrivingFixture, public ::testing::Test {
 protected:
  ChaseCameraTest() {
    auto& ground = engine->scene().createObject("Ground");
    ground.node().setPosition(Vec3(0, -0.5f, 0));
    ground.addComponent<physics::BoxCollider>().size = Vec3(2000, 1, 2000);
    auto& cam = engine->scene().createObject("Camera");
    cam.addComponent<engine::Camera>();
    auto& rig = cam.addComponent<engine::FollowCameraRig>();
    rig.targetTag = "CarPlayer";
    rig.damping = 0;
    chase = &cam.addComponent<driving::ChaseCamera>();
    camera = &cam;
  }

  vehicle::CarController& spawnCar(Vec3 at, float yaw) {
    engine::Template* t = engine->assets().templ("@templates/car_sedan");
    auto& o = engine->scene().instantiate(*t, at, engine::fromEuler(Vec3(0, yaw, 0)));
    o.tag = "CarPlayer";
    return *o.getComponent<vehicle::CarController>();
  }

  void build(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
      auto& o = engine->scene().createObject("Block");
      o.tag = "Block";
      o.node().setPosition(b.centre);
      o.addComponent<physics::BoxCollider>().size = b.size;
      blocks_.push_back(b);
    }
  }

  /// The car stays in view: nothing static on the line from the camera to
  /// the car's roof, and the camera inside no block.
  void expectCarInView(vehicle::CarController& car) {
    Vec3 eye = camera->node().position();
    Vec3 roof = car.node().position() + Vec3(0, 1.2f, 0);
    for (const Block& b : blocks_) {
      Vec3 d = glm::abs(eye - b.centre) - b.size * 0.5f;
      ASSERT_FALSE(d.x < 0 && d.y < 0 && d.z < 0) << "camera inside a block at " << eye.x << ", " << eye.z;
    }
    auto hit = physics::World::of(*engine).raycast(eye, roof - eye, glm::length(roof - eye));
    if (hit) {
      ASSERT_NE(hit->collider, nullptr);
      EXPECT_EQ(&hit->collider->sceneObject().node().root(), &car.node())
          << "the line to the car meets " << hit->collider->sceneObject().name() << " at " << hit->point.x << ", "
          << hit->point.z;
    }
  }

  driving::ChaseCamera* chase = nullptr;
  engine::SceneObject* camera = nullptr;
  std::vector<Block> blocks_;
};

TEST_F(ChaseCameraTest, AWallBehindTheCarNeverHidesIt) {
  // The car parked with its tail 2 m from a wall: the camera's place (6.5 m
  // back) is behind the wall.
  build({{Vec3(0, 4, -4.5f), Vec3(20, 8, 1)}});
  auto& car = spawnCar(Vec3(0, 0.05f, 0), 0);
  for (int i = 0; i < 100; ++i) {
    steps(1);
    expectCarInView(car);
  }
  EXPECT_TRUE(chase->obstructed);
  float inFront = camera->node().position().z;
  EXPECT_GT(inFront, -4.f + 0.3f) << "on the car's side of the wall";
  // The wall goes: the camera eases back out to its place, not in one jump.
  for (engine::SceneObject* o : engine->scene().findAllWithTag("Block")) engine->scene().destroyImmediate(*o);
  blocks_.clear();
  steps(2);
  EXPECT_GT(camera->node().position().z, -6.f) << "eases out";
  seconds(3);
  EXPECT_NEAR(camera->node().position().z, -6.5f, 0.3f);
  EXPECT_FALSE(chase->obstructed);
}

TEST_F(ChaseCameraTest, TurningOutOfAStreetCanyonTheCornerNeverHidesTheCar) {
  // A 12 m street north between tall blocks, and a side street east at z = 25
  // to 45: the camera lags the turn, so the corner block stands between.
  build({{Vec3(-26, 10, 0), Vec3(40, 20, 140)},     // west side, whole way
         {Vec3(26, 10, -22.5f), Vec3(40, 20, 95)},  // east side, up to the side street
         {Vec3(26, 10, 57.5f), Vec3(40, 20, 25)},   // east side, past the side street
         {Vec3(0, 10, 72), Vec3(20, 20, 4)}});      // the street's end
  auto& car = spawnCar(Vec3(0, 0.05f, -40), 0);
  seconds(1);
  int turnedFrames = 0;
  for (int i = 0; i < 50 * 20; ++i) {
    Vec3 p = car.node().position();
    float heading = engine::yawOf(car.node().rotation());
    if (heading > 180) heading -= 360;
    // Up the street to the side street, then round into it and along it.
    bool round = p.z > 20 || p.x > 3;
    float want = round ? 90.f : 0.f;
    float lane = round ? 35 - p.z : -p.x;
    car.steerInput = std::clamp((want - heading) / 25.f + lane * 0.08f * (want > 0 ? -1.f : 1.f), -1.f, 1.f);
    car.throttleInput = car.speed < 25 ? 0.6f : 0.f;
    steps(1);
    expectCarInView(car);
    if (std::abs(heading - 90) < 10) ++turnedFrames;
    if (p.x > 25) break;
  }
  EXPECT_GT(turnedFrames, 10) << "the car went round the corner";
  EXPECT_GT(car.node().position().x, 20.f);
}

TEST_F(ChaseCameraTest, SwingingRoundInANarrowStreetTheCameraStaysOutOfTheWalls) {
  // A 7 m street between tall blocks; the car is turned across it where it
  // stands, so the camera swinging round behind it would pass through the
  // west block.
  build({{Vec3(-23.5f, 10, 0), Vec3(40, 20, 200)}, {Vec3(23.5f, 10, 0), Vec3(40, 20, 200)}});
  auto& car = spawnCar(Vec3(0, 0.05f, 0), 0);
  seconds(1);
  car.node().setRotation(engine::fromEuler(Vec3(0, 90, 0)));
  bool wasObstructed = false;
  for (int i = 0; i < 150; ++i) {
    steps(1);
    expectCarInView(car);
    wasObstructed = wasObstructed || chase->obstructed;
  }
  EXPECT_TRUE(wasObstructed);
  EXPECT_GT(camera->node().position().x, -3.5f + 0.3f) << "in front of the west wall";
}

// Turned where it stands, the car has the camera swing round behind it:
// gently (not in one jump), and all the way within a few seconds.
TEST_F(ChaseCameraTest, SwingsBackBehindTheCarGently) {
  auto& car = spawnCar(Vec3(0, 0.05f, 0), 0);
  seconds(1);
  car.node().setRotation(engine::fromEuler(Vec3(0, 90, 0)));
  auto behind = [&] {  // degrees between the camera's bearing from the car and straight behind it
    Vec3 d = camera->node().position() - car.node().position();
    float bearing = glm::degrees(std::atan2(-d.x, -d.z));
    return std::abs(std::fmod(bearing - engine::yawOf(car.node().rotation()) + 540.f, 360.f) - 180.f);
  };
  steps(5);
  EXPECT_GT(behind(), 45.f) << "eases round, no jump";
  seconds(4);
  EXPECT_LT(behind(), 3.f) << "back behind the car";
}

TEST_F(ChaseCameraTest, DrawsBackWidensAndLooksAheadWithSpeed) {
  auto& car = spawnCar(Vec3(0, 0.05f, 0), 0);
  auto* cam = camera->getComponent<engine::Camera>();
  seconds(1);
  float restBack = car.node().position().z - camera->node().position().z;
  float restFov = cam->fieldOfView;
  car.throttleInput = 1;
  for (int i = 0; i < 50 * 30 && car.speed < 100; ++i) steps(1);
  ASSERT_GE(car.speed, 100.f);
  car.throttleInput = 0.6f;
  seconds(2);
  float fastBack = glm::dot(car.node().position() - camera->node().position(), car.node().forward());
  EXPECT_GT(fastBack, restBack + 0.8f);
  EXPECT_GT(cam->fieldOfView, restFov + 5);
  const engine::CameraState& s = camera->getComponent<engine::FollowCameraRig>()->state();
  EXPECT_GT(glm::dot(s.lookAtPoint - car.node().position(), car.node().forward()), 2.f) << "looks ahead";
}

}  // namespace
}  // namespace scene_test
