// Car effects: skid trails laid while sliding, left on the road to fade and go
// after persistTime; dust off the grass; the traffic follow camera's places
// and easing.
#include <gtest/gtest.h>

#include "driving/follow_player_ai.h"
#include "driving_fixture.h"
#include "engine/camera_rig.h"
#include "engine/input.h"
#include "vehicle/skid_marks.h"

namespace scene_test {
namespace {

// Tests the skid trails, the wheel dust and the traffic camera on a bare flat ground instead of in
// the game's scene. This is a plain struct and not a test fixture, so each test, and each case of
// the dust test, builds a fresh world of its own. Cars come from the sedan template and are driven
// through their inputs; drawn surfaces are added separately from the ground that carries them. The
// camera tests extend this world with three camera places and a target to look at.
struct EffectsWorld : DrivingFixture {
  EffectsWorld() {
    auto& g = engine->scene().createObject("Ground");
    g.node().setPosition(Vec3(0, -0.5f, 0));
    g.addComponent<physics::BoxCollider>().size = Vec3(1000, 1, 1000);
  }
  vehicle::CarController& sedan(Vec3 at = Vec3(0, 0.3f, 0)) {
    auto& o =
        engine->scene().instantiate(*engine->assets().templ("@templates/car_sedan"), at, engine::Quat(1, 0, 0, 0));
    return *o.getComponent<vehicle::CarController>();
  }
  // A drawn ground surface (no collider: the ground's box carries the cars).
  void surface(const std::string& name, Vec3 at, Vec3 size, const std::string& texture) {
    auto& o = engine->scene().createObject(name);
    o.node().setPosition(at);
    auto& r = o.addComponent<engine::MeshRenderer>();
    r.size = size;
    auto m = std::make_shared<engine::Material>();
    m->texture = texture;
    r.sharedMaterials = {m};
  }
  size_t trailsOnTheRoad() {
    engine::SceneObject* root = engine->scene().find("SkidTrails");
    // With no SkidTrails object in the scene there are no trails on the road, so a missing root
    // counts as zero.
    return root ? root->node().childCount() : 0;
  }
};

TEST(SkidMarks, ASlideLaysTrailsThatStayOnTheRoadThenFadeAndGo) {
  EffectsWorld w;
  vehicle::CarController& car = w.sedan();
  auto* marks = car.getComponent<vehicle::SkidMarks>();
  ASSERT_NE(marks, nullptr) << "the game's cars leave skid marks";
  // The car is placed 0.3 m up and gets a second to settle on its wheels before it is driven.
  w.seconds(1);
  car.throttleInput = 1;
  w.seconds(4);  // straight ahead on full grip: no marks
  EXPECT_EQ(marks->activeTrails(), 0);
  EXPECT_EQ(w.trailsOnTheRoad(), 0u);
  // Handbrake and full steering at speed break the grip. The trails are then counted on each of 60
  // frames and the highest count is kept, since they may start and end at different moments.
  car.throttleInput = 0;
  car.handbrakeInput = true;
  car.steerInput = 1;
  int most = 0;
  for (int i = 0; i < 60; ++i) {
    w.steps(1);
    most = std::max(most, marks->activeTrails());
  }
  EXPECT_GE(most, 2) << "both rear wheels mark the road";
  // Straightening up and braking to a stop ends the slide. No trail is being laid any more, but
  // those already laid must remain under SkidTrails.
  car.steerInput = 0;
  car.brakeInput = 1;
  w.seconds(4);
  EXPECT_EQ(marks->activeTrails(), 0);
  size_t left = w.trailsOnTheRoad();
  ASSERT_GE(left, 2u);
  // These pointers are good only while the trail exists; they must not be used after the wait for
  // persistTime below.
  auto* first = &w.engine->scene().find("SkidTrails")->node().child(0)->sceneObject();
  auto* ai = first->getComponent<vehicle::SkidTrailAI>();
  ASSERT_NE(ai, nullptr);
  EXPECT_TRUE(ai->scheduled());
  float alpha = first->getComponent<engine::MeshRenderer>()->sharedMaterials[0]->color.a;
  // Six indices make one quad of two triangles, so more than six means that the trail was extended
  // as the car slid.
  EXPECT_GT(first->getComponent<engine::MeshRenderer>()->mesh().indices.size(), 6u);
  w.seconds(2);
  EXPECT_LT(first->getComponent<engine::MeshRenderer>()->sharedMaterials[0]->color.a, alpha) << "fades";
  // The two seconds above come on top of this wait, so the time of the trails left while braking
  // has run out as well.
  w.seconds(marks->persistTime);
  EXPECT_EQ(w.trailsOnTheRoad(), 0u) << "removed after persistTime";
}

// A car driven straight at speed over grass throws up dust from its wheels;
// on a road laid over that grass it throws up none, and slower than
// dustSpeed none either.
TEST(SkidMarks, DustRisesFromTheWheelsOnGrassAtSpeedAndNotOnTheRoad) {
  struct Case {
    const char* where;
    float x;  // where the car drives along z: the road is 12 m wide about x = 0
    float throttle;
    bool dust;
  } cases[] = {
      {"on the road", 0, 1, false},
      {"on the grass", 30, 1, true},
      {"on the grass, slowly", 30, 0.05f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // A new world for each case keeps dust and trails from the previous one out of the counts.
    EffectsWorld w;
    w.surface("Grass", {0, -0.5f, 0}, {1000, 1, 1000}, "gen/grass");
    // The top of the road is at 0.01 and the top of the grass at 0, so within 6 m of x = 0 the
    // road is the upper surface. Neither has a collider: the car rolls on the same ground in all
    // three cases, and what is drawn there makes the difference.
    w.surface("Road", {0, 0.005f, 0}, {12, 0.01f, 1000}, "gen/asphalt");
    vehicle::CarController& car = w.sedan({c.x, 0.3f, 0});
    auto* marks = car.getComponent<vehicle::SkidMarks>();
    ASSERT_NE(marks, nullptr);
    w.seconds(1);
    car.throttleInput = c.throttle;
    size_t most = 0;
    bool anyDusty = false;
    for (int i = 0; i < 200; ++i) {
      w.steps(1);
      ASSERT_NE(marks->dust(), nullptr);
      most = std::max(most, marks->dust()->particles().size());
      for (int k = 0; k < 4; ++k) anyDusty = anyDusty || marks->dusty(k);
    }
    // Checks that the case is what it claims to be: full throttle must have passed dustSpeed and
    // the light one must not. Otherwise a missing dust cloud would prove nothing.
    ASSERT_EQ(car.speed > marks->dustSpeed, c.throttle == 1) << car.speed << " km/h";
    EXPECT_EQ(anyDusty, c.dust);
    EXPECT_EQ(most > 0, c.dust) << most << " dust particles at most, at " << car.speed << " km/h";
    if (c.dust) {
      EXPECT_GE(most, 10u) << "a stream, not a puff";
      for (const auto& p : marks->dust()->particles()) EXPECT_NEAR(p.position.x, c.x, 3) << "from the car's wheels";
    }
    EXPECT_EQ(marks->activeTrails(), 0) << "straight ahead: no slide";
  }
}

TEST(SkidMarks, ATrailIsRemovedPersistTimeAfterItIsLeftBehindNotBefore) {
  EffectsWorld w;
  auto& carRoot = w.engine->scene().createObject("Car");
  auto& wheel = w.engine->scene().createObject("Wheel", &carRoot.node());
  auto& trail = w.engine->scene().createObject("Trail", &wheel.node());
  trail.addComponent<engine::MeshRenderer>().sharedMaterials = {std::make_shared<engine::Material>()};
  auto& ai = trail.addComponent<vehicle::SkidTrailAI>();
  ai.persistTime = 2;
  // The reference turns false when the object is destroyed, so the test can ask whether the trail
  // is gone without touching it. After that, trail and ai must not be used.
  engine::Ref<engine::SceneObject> alive(&trail);
  // Five seconds is well over the persistTime of 2, so the clock cannot have been running while
  // the trail hung under a wheel that has a parent.
  w.seconds(5);  // still under the wheel: stays
  EXPECT_TRUE(alive);
  EXPECT_FALSE(ai.scheduled());
  auto& road = w.engine->scene().createObject("Road");
  trail.node().setParent(&road.node(), true);  // left behind: its parent now has no parent
  w.seconds(1.5f);
  EXPECT_TRUE(alive);
  EXPECT_TRUE(ai.scheduled());
  // 1.5 s and 0.6 s make 2.1 s since the trail was left behind, just past its 2 s.
  w.seconds(0.6f);
  EXPECT_FALSE(alive);
}

struct FollowWorld : EffectsWorld {
  // Members are set up after the base class, so the engine already exists when the camera object
  // is created here.
  engine::SceneObject& cam = engine->scene().createObject("TrafficCamera");
  driving::FollowPlayerAI* follow = nullptr;
  std::vector<engine::SceneObject*> places;
  FollowWorld() {
    cam.addComponent<engine::Camera>();
    cam.addComponent<engine::FollowCameraRig>();
    follow = &cam.addComponent<driving::FollowPlayerAI>();
    for (int k = 0; k < 3; ++k) {
      auto& p = engine->scene().createObject("Place" + std::to_string(k));
      // The places stand at x = 10, 20 and 30, so the three goals are distinct.
      p.node().setPosition(Vec3(10.f * static_cast<float>(k + 1), 2, 0));
      places.push_back(&p);
      follow->camerasPlaces.emplace_back(&p.node());
    }
    auto& look = engine->scene().createObject("Look");
    look.node().setPosition(Vec3(0, 0, 50));
    follow->lookTarget = &look.node();
  }
  void pressC() {
    // One frame down and one frame up, so that each call counts as a single new press.
    engine->input().pressKey(engine::Key::C);
    steps(1);
    engine->input().releaseKey(engine::Key::C);
    steps(1);
  }
};

TEST(FollowPlayerAI, TheCKeyStepsThroughTheCameraPlacesAndWrapsAround) {
  FollowWorld w;
  w.steps(1);
  EXPECT_FLOAT_EQ(w.cam.getComponent<engine::Camera>()->nearClipPlane, 0.2f);
  EXPECT_EQ(w.follow->cameraTarget.get(), &w.places[0]->node());
  int expected[] = {1, 2, 0, 1};  // after the third press back to the first, the fourth shows the second
  for (int want : expected) {
    w.pressC();
    EXPECT_EQ(w.follow->i, want);
    EXPECT_EQ(w.follow->cameraTarget.get(), &w.places[static_cast<size_t>(want)]->node());
  }
}

TEST(FollowPlayerAI, EachStepCoversAFifthOfTheWayAndLooksAtTheTarget) {
  FollowWorld w;
  w.follow->dist = Vec3(0, 1, 0);
  w.cam.node().setPosition(Vec3(0, 0, 0));
  w.steps(1);  // the rig's first update starts from where the camera stands
  // The camera heads for the place plus the offset dist, here (10, 3, 0), and not for the place
  // itself.
  Vec3 goal = w.places[0]->node().position() + Vec3(0, 1, 0);
  for (int k = 0; k < 3; ++k) {
    float before = glm::length(goal - w.cam.node().position());
    w.steps(1);  // one physics step of 0.02 s, sSpeed 10
    float after = glm::length(goal - w.cam.node().position());
    // 0.02 * 10 is 0.2 of the remaining way for each step, so a distance of 10 m would become 8,
    // then 6.4, then 5.12. The ratio is the same wherever the camera stands.
    EXPECT_NEAR(after / before, 0.8f, 1e-3f);
  }
  Vec3 toLook = glm::normalize(Vec3(0, 0, 50) - w.cam.node().position());
  // A dot product above 0.9999 means the view is less than one degree off the target.
  EXPECT_GT(glm::dot(w.cam.node().forward(), toLook), 0.9999f);
}

}  // namespace
}  // namespace scene_test
