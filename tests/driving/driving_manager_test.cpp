// The driving scene manager: spawning the chosen car at the start, dressing
// it from the profile, the 76-byte car description in its 256-byte block, the
// car names, and the two recovery actions.
#include <gtest/gtest.h>

#include <cmath>

#include "car/car_paints.h"
#include "car/car_parts.h"
#include "car/car_shop_info.h"
#include "driving/cargo_jobs.h"
#include "driving_fixture.h"
#include "profile/gold.h"
#include "profile/keys.h"

namespace scene_test {
namespace {

// Loads the game's real driving scene against a profile in memory and checks what the manager
// leaves behind: the spawned car, the parts on its mounts, the bytes of its description and the
// console messages. Profile keys have to be set before load(), because the car is chosen, dressed
// and described during the load itself. Tests then read the description at fixed byte offsets and
// recognise a mounted part by comparing its renderer size with that of a template. Later tests
// push the car into bad positions and run the recovery operations on it, and the last groups cover
// the byte stream, scene reloads, a car turned into a puppet, and the camera with the HUD.
class GameManagerTest : public DrivingFixture, public ::testing::Test {
 protected:
  /// The size of the first renderer of the part mounted under a mount point.
  Vec3 mountedSize(const char* mountPath) {
    engine::Node* mount = car()->node().find(mountPath);
    // A size of -1 on each axis stands for no mount, an empty mount or a part without a renderer,
    // so a test can compare with Vec3(-1) to say that nothing is mounted.
    if (!mount || mount->childCount() == 0) return Vec3(-1);
    auto* r = mount->child(0)->sceneObject().getComponentInChildren<engine::MeshRenderer>();
    return r ? r->size : Vec3(-1);
  }
  /// The size of the first renderer of a part template.
  Vec3 templateSize(const char* ref) {
    engine::Template* t = engine->assets().templ(ref);
    // A template has to be instantiated before its renderer can be read. The copy is put 100 m
    // below the origin, away from the car and the roads.
    auto& o = engine->scene().instantiate(*t, Vec3(0, -100, 0), engine::Quat(1, 0, 0, 0));
    auto* r = o.getComponentInChildren<engine::MeshRenderer>();
    // The size is copied out before the object is destroyed, since r points into that object.
    Vec3 s = r ? r->size : Vec3(-1);
    engine->scene().destroyImmediate(o);
    return s;
  }
  // Offsets of the selections in the description, in the order of the manager's list.
  static constexpr size_t kEgzoz = 36, kFarman = 40, kPlack = 44, kBarband = 48, kAntn = 52, kLight = 56, kMeh = 60,
                          kPolice = 64, kWheel = 68, kAbr = 72;
};

TEST_F(GameManagerTest, NewProfileSpawnsCarZeroAtTheStartWithEveryPartZero) {
  load();
  driving::DrivingManager* gm = manager();
  ASSERT_NE(gm, nullptr);
  EXPECT_EQ(driving::DrivingManager::instance(*engine), gm);
  EXPECT_FALSE(gm->isonline);
  EXPECT_EQ(gm->ID, 0);
  ASSERT_TRUE(gm->instancet);
  EXPECT_EQ(gm->instancet.get(), &car()->node());
  EXPECT_EQ(gm->carcode->NameLogo, "Sedan");
  EXPECT_EQ(car()->sceneObject().tag, "CarPlayer");
  engine::Node& start = gm->StartPosition->node();
  // Exact equality holds because load() runs no frames: after the first physics steps the car
  // would have settled on its springs.
  EXPECT_EQ(gm->instancet->position(), start.position());
  EXPECT_EQ(gm->Currency->text, std::to_string(profile::FakeGold(*engine)));

  const auto& block = gm->stream.buffer();
  // The buffer is the whole allocated block, while length() counts the bytes written: 4 for the
  // car id, 8 * 4 for two colours and 10 * 4 for the selections, which makes 76.
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(gm->stream.length(), 76u);
  EXPECT_EQ(int32At(block, 0), 0);
  auto* code = car()->getComponent<car::CarParts>();
  engine::Color body = code->getvc(), glass = code->getvd();
  const float colours[8] = {body.r, body.g, body.b, body.a, glass.r, glass.g, glass.b, glass.a};
  // Colour float i sits at 4 + 4 * i, so body red is at 4, glass red at 20 and glass alpha at 32.
  // The selections follow at 36.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(floatAt(block, 4 + 4 * i), colours[i]) << "colour float " << i;
  for (size_t at = 36; at < 76; at += 4) EXPECT_EQ(int32At(block, at), 0) << "selection at " << at;
  for (size_t at = 76; at < 256; ++at) ASSERT_EQ(block[at], 0) << "byte " << at;
  // The zeros above show what was recorded; this shows that variant 0 really hangs on the mount.
  EXPECT_EQ(mountedSize("Mounts/Egzoz"), templateSize("@templates/egzoz_0"));
}

TEST_F(GameManagerTest, SavedChoicesDressTheCarAndAStoredMinusOneTravelsAsMinusOne) {
  prefs().setInt("CarID", 2);  // the coupe
  // Part keys end in the car's name in brackets, so each car keeps its own choices. The -1 must
  // reach the description unchanged, although the mount is still given variant 0.
  prefs().setInt("SelectedCarEgzoz[Coupe]", -1);
  prefs().setInt("SelectedCarPolice[Coupe]", 1);
  prefs().setInt("SelectedCarWheel[Coupe]", 2);
  prefs().setInt("SelectedCarAbr[Coupe]", 1);
  prefs().setInt("SelectedCarBarband[Coupe]", 2);
  prefs().setInt("SelectedCarAntn[Sedan]", 1);  // another car's choice: not this one's
  load();
  driving::DrivingManager* gm = manager();
  EXPECT_EQ(gm->ID, 2);
  EXPECT_EQ(gm->carcode->NameLogo, "Coupe");
  const auto& b = gm->stream.buffer();
  EXPECT_EQ(int32At(b, 0), 2);
  EXPECT_EQ(int32At(b, kEgzoz), -1);
  EXPECT_EQ(int32At(b, kPolice), 1);
  EXPECT_EQ(int32At(b, kWheel), 2);
  EXPECT_EQ(int32At(b, kAbr), 1);
  EXPECT_EQ(int32At(b, kAntn), 0);
  EXPECT_EQ(int32At(b, kBarband), 2);
  for (size_t at : {kFarman, kPlack, kLight, kMeh}) EXPECT_EQ(int32At(b, at), 0);
  EXPECT_EQ(mountedSize("Mounts/Egzoz"), templateSize("@templates/egzoz_0"));  // -1 mounts variant 0
  EXPECT_EQ(mountedSize("Mounts/Police"), Vec3(-1));  // the coupe's light bar mount is empty: stays empty
  EXPECT_EQ(mountedSize("Mounts/Barband"), templateSize("@templates/barband_2"));
  EXPECT_EQ(mountedSize("Mounts/WheelRR"), templateSize("@templates/wheel_2"));
  // The new wheels are still the controller's wheels: they sit under its wheel nodes.
  EXPECT_EQ(car()->rearRightWheel.get(), car()->node().find("Mounts/WheelRR"));
}

// The saved paint is on the car (and in what other players are sent) although
// the garage never ran in this process.
TEST_F(GameManagerTest, TheSavedPaintIsOnTheCarAndInItsDescription) {
  prefs().setInt("CarID", 1);
  prefs().setInt("SelectedCarColor[Pickup]", 0);
  prefs().setInt("carglass[Pickup]", 1);
  load();
  const car::CarPaints& paints = car::CarPaints::of(*engine);
  auto* code = car()->getComponent<car::CarParts>();
  EXPECT_EQ(code->getvc(), paints.bodyColours.at(0));
  EXPECT_EQ(code->getvd(), paints.glassTints.at(1));
  const auto& b = manager()->stream.buffer();
  // Offsets 4 and 32 are the first and the last of the eight colour floats, body red and glass
  // alpha, so a shift of either colour would show.
  EXPECT_EQ(floatAt(b, 4), paints.bodyColours.at(0).r);
  EXPECT_EQ(floatAt(b, 32), paints.glassTints.at(1).a);
}

// A damaged profile (or a car list or variant list that shrank between
// versions) is refused where it is read: the city still gets a car to drive.
TEST_F(GameManagerTest, AStoredPaintOutsideItsListIsRefusedByItsKey) {
  const car::CarPaints& paints = car::CarPaints::of(*engine);
  // Each bad value takes three loads: with list entry 0, with -1 for the car's own paint, and with
  // the bad value. The first two prove that the two colours differ, without which the last
  // comparison could not tell a refusal from a fallback to entry 0.
  for (int32_t bad : {9999, -5, INT32_MIN}) {
    SCOPED_TRACE(bad);
    prefs().setInt("SelectedCarColor[Sedan]", 0);
    load();
    const engine::Color chosen = car()->getComponent<car::CarParts>()->getvc();
    prefs().setInt("SelectedCarColor[Sedan]", -1);
    load();
    const engine::Color own = car()->getComponent<car::CarParts>()->getvc();
    ASSERT_NE(own, chosen);
    prefs().setInt("SelectedCarColor[Sedan]", bad);
    prefs().setInt("carglass[Sedan]", bad);
    prefs().setInt("carlight[Sedan]", bad);
    load();
    const std::string n = std::to_string(bad);
    // The value is part of the message, so a line left in the console by an earlier round cannot
    // satisfy this one.
    EXPECT_TRUE(engine->console().contains("Profile: SelectedCarColor[Sedan] is " + n + ", not one of the"));
    EXPECT_TRUE(engine->console().contains("Profile: carglass[Sedan] is " + n));
    EXPECT_TRUE(engine->console().contains("Profile: carlight[Sedan] is " + n));
    auto* code = car()->getComponent<car::CarParts>();
    // The two fallbacks differ: a refused body colour leaves the car its own paint, while a
    // refused glass tint becomes entry 0 of the tint list.
    EXPECT_EQ(code->getvc(), own);
    EXPECT_EQ(code->getvd(), paints.glassTints.at(0));
  }
}

TEST_F(GameManagerTest, AStoredSelectionOutsideItsListIsRefusedAndTheOtherKindsStillApply) {
  // Valid plates are 0 to 2, and -1 is a legal stored value, so 3 and -2 are the nearest values to
  // be refused. The two extremes would expose a range check that overflows.
  for (int32_t bad : {9, 3, -2, INT32_MIN, INT32_MAX}) {  // the sedan has 3 number plates
    SCOPED_TRACE(bad);
    // Farman comes before the plate in the description (40 against 44) and Antn after it (52).
    // Both must still arrive, which shows that the refused plate neither undid earlier choices nor
    // stopped later ones.
    prefs().setInt("SelectedCarFarman[Sedan]", 1);
    prefs().setInt("SelectedCarPlack[Sedan]", bad);
    prefs().setInt("SelectedCarAntn[Sedan]", 1);  // after the plate
    load();
    driving::DrivingManager* gm = manager();
    EXPECT_FALSE(engine->console().contains("Exception in GameManager.awake"));
    EXPECT_TRUE(engine->console().contains("Profile: SelectedCarPlack[Sedan] is " + std::to_string(bad)));
    ASSERT_TRUE(gm->instancet);
    EXPECT_EQ(int32At(gm->stream.buffer(), kFarman), 1);
    EXPECT_EQ(int32At(gm->stream.buffer(), kPlack), 0) << "peers are sent the stock plate";
    EXPECT_EQ(gm->stream.length(), 76u);
    EXPECT_EQ(mountedSize("Mounts/PlackRear"), templateSize("@templates/plack_0"));
    EXPECT_EQ(mountedSize("Mounts/Antn"), templateSize("@templates/antn_1"));
  }
}

TEST_F(GameManagerTest, AStoredCarIdOutsideTheListIsRefusedAndCarZeroDrives) {
  // With five cars the valid ids are 0 to 4, so 5 and -1 lie just outside. Unlike a part
  // selection, a car id has no special meaning for -1.
  for (int32_t bad : {5, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    prefs().setInt("CarID", bad);
    load();
    driving::DrivingManager* gm = manager();
    EXPECT_TRUE(engine->console().contains("Profile: CarID is " + std::to_string(bad) + ", not one of the 5 cars"));
    EXPECT_EQ(gm->ID, 0);
    ASSERT_TRUE(gm->instancet);
    EXPECT_EQ(gm->carcode->NameLogo, "Sedan");
    EXPECT_EQ(int32At(gm->stream.buffer(), 0), 0);
    // -7 is what getInt returns when the key is missing, so a result of 0 shows that the load
    // wrote 0 over the refused id instead of leaving it or deleting the key.
    EXPECT_EQ(prefs().getInt("CarID", -7), 0) << "the refused id stays in the profile";
  }
}

TEST_F(GameManagerTest, IdTonameGivesTheCarSuffix) {
  load();
  // The result is the bracketed ending used in the profile keys, as in SelectedCarPlack[Sedan]. An
  // id outside the list throws here instead of falling back to car 0, so a caller must check the
  // id first.
  EXPECT_EQ(manager()->IdToname(0), "[Sedan]");
  EXPECT_EQ(manager()->IdToname(1), "[Pickup]");
  EXPECT_EQ(manager()->IdToname(2), "[Coupe]");
  EXPECT_EQ(manager()->IdToname(3), "[Hatch]");
  EXPECT_EQ(manager()->IdToname(4), "[Roadster]");
  EXPECT_THROW((void)manager()->IdToname(5), std::out_of_range);
  EXPECT_THROW((void)manager()->IdToname(-1), std::out_of_range);
}

TEST_F(GameManagerTest, ResetposWhileMovingStopsTheCarAtTheStart) {
  load();
  vehicle::CarController* c = car();
  c->throttleInput = 1;
  // Throttle with a little steering gives the car both speed and spin, so that the zero checks on
  // velocity and angular velocity below have something to prove.
  c->steerInput = 0.3f;
  seconds(4);
  ASSERT_GT(c->speed, 30.f);
  // The inputs are cleared before the reset, or the car would drive away during the two seconds in
  // which it must stay put.
  c->throttleInput = 0;
  c->steerInput = 0;
  manager()->resetpos();
  engine::Node& start = manager()->StartPosition->node();
  auto* body = c->body();
  EXPECT_EQ(c->node().position(), start.position());
  // The inverse of the start rotation times the car's rotation is the identity when both face the
  // same way, so the length of the difference measures how far the heading is off.
  EXPECT_LT(glm::length(glm::inverse(start.rotation()) * c->node().rotation() - engine::Quat(1, 0, 0, 0)), 1e-5f);
  EXPECT_EQ(body->velocity(), Vec3(0));
  EXPECT_EQ(body->angularVelocity(), Vec3(0));
  seconds(2);  // it stays there, settling on its springs
  EXPECT_LT(glm::length(c->node().position() - start.position()), 0.1f);
  EXPECT_LT(c->speed, 0.5f);
  // Bound to the start button of the on-screen controls.
  c->throttleInput = 1;
  seconds(2);
  engine::SceneObject* button = engine->scene().find("Canvas/Controls/StartButton");
  ASSERT_NE(button, nullptr);
  button->getComponent<engine::Button>()->click();
  EXPECT_EQ(c->node().position(), start.position());
}

TEST_F(GameManagerTest, ResetStandsThePlayersCarUpright) {
  load();
  vehicle::CarController* c = car();
  seconds(1);
  // The angles are in degrees: heading 40 and roll 170, which is nearly on the roof. The three
  // seconds that follow let the car come to rest before its height is noted.
  c->node().setRotation(engine::fromEuler(Vec3(0, 40, 170)));
  seconds(3);
  ASSERT_LT(c->node().up().y, 0);
  Vec3 before = c->node().position();
  engine::callOperation(*manager(), "reset", "");
  // The operation lifts the car 3 m from where it lies, removes the roll and keeps the heading.
  // The heading gets a tolerance of one degree because the car may turn a little while it falls
  // and settles.
  EXPECT_NEAR(c->node().position().y, before.y + 3, 1e-4f);
  EXPECT_NEAR(c->node().up().y, 1.f, 1e-5f);
  EXPECT_NEAR(engine::yawOf(c->node().rotation()), 40.f, 1.f);
}

TEST_F(GameManagerTest, FlipLeavesACarOnItsWheelsAsItIs) {
  load();
  vehicle::CarController* c = car();
  seconds(1);
  Vec3 before = c->node().position();
  // This is the same operation as in the test above, but the car stands upright, so it must leave
  // the position alone.
  engine::callOperation(*manager(), "reset", "");
  EXPECT_LT(glm::length(c->node().position() - before), 1e-3f) << "not lifted into the corner it is stuck in";
}

TEST_F(GameManagerTest, RecoverPutsAStuckCarOnTheNearestRoadInItsLaneFacingAlongIt) {
  // The road direction nearest the car's heading is chosen, then the lane 3 m to the right of it.
  // On the south street, centred on z = -300, heading 80 becomes 90 and the lane is z = -303;
  // heading 260 becomes 270, whose right side is z = -297.
  struct Case {
    const char* name;
    Vec3 at;
    float heading;
    Vec3 lane;  // where it should stand: 3 m right of the nearest centre line
    float facing;
  } cases[] = {
      {"nosed into a block by the south street", {-200, 0.05f, -285}, 80, {-200, 0, -303}, 90},
      {"the same, heading the other way", {-200, 0.05f, -285}, 260, {-200, 0, -297}, 270},
      {"by an avenue, heading north", {-228, 0.05f, -60}, 10, {-237, 0, -60}, 0},
      {"in the middle of a block", {-50, 0.05f, 80}, 200, {-3, 0, 80}, 180},
  };
  load();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    vehicle::CarController* c = car();
    c->node().setPositionAndRotation(k.at, engine::fromEuler(Vec3(0, k.heading, 0)));
    steps(2);
    engine::callOperation(*manager(), "Recover", "");
    // Height is left out of the comparison, since the lane points are given at y = 0 while the
    // car's own height depends on how it is set down.
    EXPECT_NEAR(c->node().position().x, k.lane.x, 0.01f);
    EXPECT_NEAR(c->node().position().z, k.lane.z, 0.01f);
    float yaw = engine::yawOf(c->node().rotation());
    // Wraps the difference into -180 to 180, so that headings on either side of north compare as
    // close. A yaw of 359.8 against 0 gives 899.8, then 179.8 after fmod, then -0.2.
    EXPECT_NEAR(std::fmod(yaw - k.facing + 540.f, 360.f) - 180.f, 0.f, 0.5f);
    EXPECT_EQ(c->body()->velocity(), Vec3(0));
    // A car set down inside a wall or above the road would tip or be thrown within this second,
    // and the two checks after it would fail.
    seconds(1);
    EXPECT_GT(c->node().up().y, 0.99f);
    EXPECT_LT(c->speed, 1.f);
  }
}

TEST_F(GameManagerTest, BackToStartAsksFirstWhileACargoJobRuns) {
  load();
  steps(2);
  vehicle::CarController* c = car();
  auto* jobs = engine->scene().findObjectOfType<driving::CargoJobs>();
  ASSERT_NE(jobs, nullptr);
  auto* button = engine->scene().find("Canvas/Controls/StartButton")->getComponent<engine::Button>();
  const std::string label = button->label;
  EXPECT_NE(label, "Start") << "named for what it does";
  Vec3 start = manager()->StartPosition->node().position();
  // 40 m is beyond the 30 m used below to tell that the car has not been moved back.
  Vec3 away = start + Vec3(0, 0, 40);
  c->node().setPosition(away);
  steps(1);
  button->click();  // no job: at once
  EXPECT_LT(glm::length(c->node().position() - start), 0.01f);
  jobs->startJob();
  c->node().setPosition(away);
  steps(1);
  button->click();
  EXPECT_GT(glm::length(c->node().position() - start), 30.f) << "the first press only asks";
  EXPECT_EQ(button->label, "Sure?");
  // Ten frames are 0.2 s, which has to lie inside the confirmation time for the second press to
  // count.
  steps(10);
  button->click();
  EXPECT_LT(glm::length(c->node().position() - start), 0.01f);
  EXPECT_EQ(button->label, label);
  // Asked, but not confirmed in time: the next press asks again.
  c->node().setPosition(away);
  // This press asks again because the job is still running: going back to the start does not end
  // it. If it did, this press would move the car at once and the last check would fail.
  button->click();
  seconds(manager()->confirmSeconds + 1);
  button->click();
  EXPECT_GT(glm::length(c->node().position() - start), 30.f);
}

TEST_F(GameManagerTest, OnlineModeAttachesThroughTheOnlineHook) {
  int calls = 0;
  // The hook counts its calls and checks the state at that moment: the car exists and its
  // description is finished before the online side is told.
  engine->services().set(
      std::make_shared<driving::OnlineAttach>(driving::OnlineAttach{[&](driving::DrivingManager& gm) {
        ++calls;
        EXPECT_TRUE(gm.instancet);
        EXPECT_EQ(gm.stream.length(), 76u);  // the description is complete first
      }}));
  load();  // the driving scene is offline
  EXPECT_EQ(calls, 0);
  // isonline is true by default; a manager without a car list fails before step 6.
  engine->scene().createObject("Broken").addComponent<driving::DrivingManager>();
  EXPECT_EQ(calls, 0);
  engine::SceneObject& second = engine->scene().createObject("Second");
  // The object is switched off so that adding the manager does not wake it before its list and
  // start position are set. Switching it on then wakes it with both in place, and the hook runs
  // once.
  second.setActive(false);
  auto& gm2 = second.addComponent<driving::DrivingManager>();
  gm2.list = manager()->list;
  gm2.StartPosition = manager()->StartPosition;
  second.setActive(true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(driving::DrivingManager::instance(*engine), &gm2);  // a later manager replaces the first
}

TEST(ByteStream, FirstWriteTakesOneBlockOf256ThenDoubles) {
  driving::ByteStream s;
  EXPECT_EQ(s.capacity(), 0u);
  // Integers are stored low byte first: -2 is FFFFFFFE, so byte 0 is FE and byte 3 is FF. The
  // float 1.0 is 3F800000 and takes bytes 4 to 7, which puts 80 at 6 and 3F at 7.
  s.writeInt32(-2);
  EXPECT_EQ(s.capacity(), 256u);
  EXPECT_EQ(s.buffer()[0], 0xFE);
  EXPECT_EQ(s.buffer()[3], 0xFF);
  s.writeFloat(1.0f);
  EXPECT_EQ(s.buffer()[7], 0x3F);
  EXPECT_EQ(s.buffer()[6], 0x80);
  std::vector<uint8_t> big(300, 7);
  // 8 bytes are in use, so 300 more make 308; that exceeds 256, and one doubling to 512 is enough.
  s.write(big.data(), big.size());
  EXPECT_EQ(s.capacity(), 512u);
  EXPECT_EQ(s.length(), 308u);
  // Writing after moving back overwrites in place. The length stays at the furthest byte written,
  // 308, and does not drop to 4.
  s.setPosition(0);
  s.writeInt32(5);
  EXPECT_EQ(s.length(), 308u);
  // The array holds the written bytes, not the 512 of capacity.
  EXPECT_EQ(s.toArray().size(), 308u);
}

}  // namespace
}  // namespace scene_test

namespace scene_test {
namespace {

class DrivingSceneTest : public DrivingFixture, public ::testing::Test {};

TEST_F(DrivingSceneTest, ReloadingTheSceneLeavesOnlyTheNewScenesPhysics) {
  load();
  steps(10);
  physics::World& world = physics::World::of(*engine);
  size_t objects = world.objectCount();
  size_t bodies = world.bodyCount();
  EXPECT_EQ(bodies, 1u);  // the player's car
  // Away to another scene and back. (Loading the same scene over itself
  // is left out: its paths would find the old scene's objects.)
  testing_support::writeFile(dir.path() / "empty.json", R"({"name": "Empty", "objects": []})");
  // The new list replaces the old one, so the driving scene is named again and must stay at index
  // 0, the index load() uses.
  engine->setSceneList({{"Driving", "scenes/driving.json"}, {"Empty", dir.path() / "empty.json"}});
  engine->loadSceneNow(1);
  steps(2);
  EXPECT_EQ(world.objectCount(), 0u);
  EXPECT_EQ(world.bodyCount(), 0u);
  load();
  steps(10);
  EXPECT_EQ(world.objectCount(), objects);
  EXPECT_EQ(world.bodyCount(), bodies);
  // Matching counts do not prove that the new car is connected to the physics, so it also has to
  // drive.
  car()->throttleInput = 1;
  seconds(2);
  EXPECT_GT(car()->speed, 20.f);
}

// What the online car state does to the other players' cars: no controller,
// no gravity, heavy drag, and one box around the whole car.
TEST_F(DrivingSceneTest, ACarCanBeTurnedIntoAPuppet) {
  load();
  seconds(1);
  vehicle::CarController* c = car();
  engine::SceneObject& o = c->sceneObject();
  // The object and its body are fetched while the controller still exists; c must not be used once
  // it is destroyed below.
  auto* body = c->body();
  engine->scene().destroyImmediate(*o.getComponent<vehicle::CarDashboard>());
  engine->scene().destroyImmediate(*c);
  body->angularDrag = 50;
  body->drag = 50;
  for (physics::Collider* col : o.getComponentsInChildren<physics::Collider>()) engine->scene().destroyImmediate(*col);
  body->useGravity = false;
  auto& box = o.addComponent<physics::BoxCollider>();
  EXPECT_EQ(car(), nullptr);
  EXPECT_EQ(o.getComponentsInChildren<physics::Collider>().size(), 1u);
  EXPECT_GT(box.size.y, 1.f);  // the renderers' bounds: wheels to roof
  EXPECT_LT(box.size.y, 2.5f);
  EXPECT_EQ(box.attachedBody(), body);
  Vec3 at = o.node().position() + Vec3(0, 1, 0);
  o.node().setPosition(at);  // lifted: it hangs there
  body->setVelocity(Vec3(10, 0, 0));
  steps(1);
  // Drag divides the speed before the car moves: 10 / (1 + 50 * 0.02) is 5 m/s, and one step of
  // 0.02 s at that speed is 0.1 m.
  EXPECT_NEAR(o.node().position().x, at.x + 10.f / (1 + 50 * 0.02f) * 0.02f, 1e-3f);
  // The speed halves on each step, so after 100 steps nothing measurable is left, and without
  // gravity the height must not have changed.
  seconds(2);
  EXPECT_NEAR(o.node().position().y, at.y, 1e-3f);
  EXPECT_LT(glm::length(body->velocity()), 1e-3f);
}

}  // namespace
}  // namespace scene_test

namespace scene_test {
namespace {

class DrivingHudTest : public DrivingFixture, public ::testing::Test {};

TEST_F(DrivingHudTest, CameraFollowsTheCarAndTheHudShowsItsInstruments) {
  prefs().setInt("currency", 1234);
  load();
  auto text = [&](const char* path) { return engine->scene().find(path)->getComponent<engine::Text>()->text; };
  EXPECT_EQ(text("Canvas/Hud/Gold"), "1234");
  vehicle::CarController* c = car();
  c->throttleInput = 1;
  seconds(4);
  engine::Node& cam = engine->scene().find("Main Camera")->node();
  Vec3 toCar = c->node().position() - cam.position();
  // Positive when the camera is behind the car, and unaffected by its height or by a sideways
  // offset.
  float behind = glm::dot(toCar, c->node().forward());  // along the car's heading
  EXPECT_GT(behind, 3.f);
  EXPECT_LT(behind, 12.f);
  EXPECT_LT(cam.position().y - c->node().position().y, 4.f);
  EXPECT_GT(cam.position().y - c->node().position().y, 1.f);
  EXPECT_GT(glm::dot(cam.forward(), glm::normalize(toCar)), 0.95f);  // looking at it
  // The HUD rounds to the nearest whole number, so 57.6 must read 58 km/h; cutting off the
  // fraction would give 57.
  EXPECT_EQ(text("Canvas/Hud/Speed"), std::to_string(static_cast<int>(std::lround(c->speed))) + " km/h");
  EXPECT_EQ(text("Canvas/Hud/Gear"), std::to_string(c->currentGear));
}

}  // namespace
}  // namespace scene_test
