// Checkpoint races: the offer, gates in order, the clock in fixed steps,
// medals paid once, best times and the ghost of the best run.
#include <gtest/gtest.h>

#include <fstream>

#include <set>
#include <utility>

#include "driving/cargo_jobs.h"
#include "driving/day_night.h"
#include "driving/races.h"
#include "driving/replay_viewer.h"
#include "driving/vehicle_lights.h"
#include "driving_fixture.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "profile/wallet.h"

namespace scene_test {
namespace {

using driving::CheckpointRaces;

// The driving scene at a frame rate of the test's choosing; with a profile
// folder when asked, so the best run's ghost is kept as a file.
struct RaceGame : DrivingFixture {
  // The fixture's own engine exists by now, so this takes a copy of its options, changes the frame
  // rate and perhaps the profile folder, and builds a second engine from them. Scene list,
  // services and prefs belong to an engine and must be set again, before load() brings up the
  // scene.
  explicit RaceGame(int framesPerSecond = 50, bool keepProfile = false) {
    engine::EngineOptions o = engine->options();
    o.targetFrameRate = framesPerSecond;
    if (keepProfile) o.profileDir = dir.path() / "profile";
    // Destroy the old engine first: assigning straight from make_unique would build the new one
    // while the old one was still alive.
    engine.reset();
    engine = std::make_unique<engine::Engine>(o);
    engine->setSceneList({{"Driving", "scenes/driving.json"}});
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{0}));
    engine->prefs().setInt("BasicValuesGiven", 1);
    load();
    steps(2);
  }
  CheckpointRaces& races() { return *engine->scene().findObjectOfType<CheckpointRaces>(); }
  // Index of the first route with this key, the form offer() takes, or -1 when no route has it.
  int routeIndex(const std::string& key) {
    const auto& list = races().routes->routes;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].key == key) return static_cast<int>(i);
    return -1;
  }
  // Places the car through the replay's own placeAt, lifted 0.3 above the point and keeping its
  // present heading. The other keyframe fields stay at their defaults.
  void moveTo(const engine::Vec3& p) {
    driving::ReplayKeyframe k;
    k.position = p + engine::Vec3(0, 0.3f, 0);
    k.rotation = car()->sceneObject().node().rotation();
    driving::placeAt(*car(), k);
  }
  // Offers and takes a route, then waits out the countdown.
  void startRace(const std::string& key) {
    // A failed ASSERT in here returns from this helper, not from the test that called it.
    races().offer(routeIndex(key));
    ASSERT_EQ(races().state(), CheckpointRaces::State::Offered);
    races().accept();
    ASSERT_EQ(races().state(), CheckpointRaces::State::Countdown);
    // The wait is bounded, so the state is asserted again afterwards to tell a finished countdown
    // from one that ran out of time.
    engine->runUntil([&] { return races().state() == CheckpointRaces::State::Running; }, 10);
    ASSERT_EQ(races().state(), CheckpointRaces::State::Running);
  }
  // Puts the car through each gate of the route in turn, `stepsBetween` steps apart.
  void passGates(const std::vector<size_t>& order, int stepsBetween) {
    // Gate numbers count through the whole run, laps included. The car waits stepsBetween - 1
    // steps, is moved, and the last step lets the race notice it, so each gate costs exactly
    // stepsBetween: four gates at 100 take 400 steps, or 8 s at 0.02 s a step.
    const auto& r = *races().route();
    for (size_t n : order) {
      steps(stepsBetween - 1);
      moveTo(r.gate(n));
      steps(1);
    }
  }
  int32_t gold() { return profile::wallet(*engine).balance(); }
};

// Checks the shipped route list itself, so a faulty route added to the data fails here by name.
TEST(Races, EveryRouteInTheCityIsUsable) {
  RaceGame g;
  const auto& list = g.races().routes->routes;
  ASSERT_GE(list.size(), 5u) << "sprints, laps and a route over the ramps";
  std::set<std::string> kinds;
  for (const auto& r : list) {
    EXPECT_EQ(r.fault(), "") << r.name;
    kinds.insert(r.kind);
  }
  EXPECT_TRUE(kinds.count("Sprint") && kinds.count("Laps") && kinds.count("Ramps"));
  // One tagged start object for each route: a route without a marker, or a marker left over,
  // breaks the match.
  EXPECT_EQ(g.engine->scene().findAllWithTag("RaceStart").size(), list.size());
}

// Starts from one valid route and spoils a single field in each case, so the reason reported can
// come from that field alone.
TEST(Races, ARouteThatCannotBeRacedIsLeftOutWithTheReason) {
  driving::RaceRoute ok;
  ok.key = "fine_1";
  ok.gates = {{0, 0, 0}};
  ok.gold = 10;
  ok.silver = 12;
  ok.bronze = 15;
  struct Case {
    const char* why;
    std::function<void(driving::RaceRoute&)> spoil;
    const char* says;
  };
  // The medal case raises gold to 20 while silver stays 12 and bronze 15; the times must grow from
  // gold to bronze.
  const Case cases[] = {
      {"a key that walks out of the ghosts' folder", [](auto& r) { r.key = "../../profile"; }, "is not 1 to 40"},
      {"an empty key", [](auto& r) { r.key = ""; }, "is not 1 to 40"},
      {"no gates", [](auto& r) { r.gates.clear(); }, "no gates"},
      {"no laps", [](auto& r) { r.laps = 0; }, "fewer than 1 lap"},
      {"medals the wrong way round", [](auto& r) { r.gold = 20; }, "medal times"},
      {"a negative pay", [](auto& r) { r.bronzePay = -1; }, "less than nothing"},
  };
  // The unspoiled route has to pass first, or the cases below would prove nothing.
  EXPECT_EQ(ok.fault(), "");
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    driving::RaceRoute r = ok;
    c.spoil(r);
    EXPECT_NE(r.fault().find(c.says), std::string::npos) << c.why << ": " << r.fault();
  }
}

// Standing on the start brings the offer, declining silences it for as long as the car stays, and
// driving off and returning brings it back.
TEST(Races, TheOfferWaitsForAStoppedCarAndADeclineLastsUntilTheCarLeaves) {
  RaceGame g;
  auto& races = g.races();
  const auto& route = races.routes->routes[0];
  g.moveTo(route.start);
  g.steps(30);
  EXPECT_EQ(races.state(), CheckpointRaces::State::Offered);
  EXPECT_TRUE(races.OfferPanel->activeSelf());
  races.decline();
  g.steps(30);
  EXPECT_EQ(races.state(), CheckpointRaces::State::Idle) << "declined: not offered again while standing there";
  // Forty units away is outside the start, and the few steps there let the race see that the car
  // has left before it returns.
  g.moveTo(route.start + engine::Vec3(40, 0, 0));
  g.steps(5);
  g.moveTo(route.start);
  g.steps(30);
  EXPECT_EQ(races.state(), CheckpointRaces::State::Offered) << "offered again after leaving";
}

TEST(Races, TheClockIsTheFixedStepsFromTheStartToTheLastGate) {
  RaceGame g;
  g.startRace("harbour_sprint");
  // Read while the race is running; the expected time is worked out from it after the finish.
  const size_t gates = g.races().route()->gateCount();
  g.passGates({0, 1, 2, 3}, 100);
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  // Each gate is reached 100 steps after the one before, counted from the first step after the count.
  EXPECT_NEAR(g.races().lastTime(), static_cast<float>(gates * 100) * 0.02f, 1e-4f);
}

// At 50 frames a second each frame holds one 0.02 s step; at 30 a frame lasts 33.3 ms and holds
// one or two. A clock that added up frame times would drift apart between the two drives.
TEST(Races, TheTimeDoesNotDependOnTheFrameRate) {
  // The same drive, full throttle east along the harbour street, timed at 50 and at 30 frames a second.
  float times[2];
  int i = 0;
  for (int fps : {50, 30}) {
    // A new game for each rate, so both drives begin from the same state.
    RaceGame g(fps);
    g.startRace("harbour_sprint");
    g.engine->input().pressKey(engine::Key::Up);
    g.engine->runUntil([&] { return g.races().state() == CheckpointRaces::State::Finished; }, 60);
    ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished)
        << fps << " fps: the car got to " << g.car()->sceneObject().node().position().x;
    times[i++] = g.races().lastTime();
  }
  // Rules out an easy pass: two clocks that never ran would also be equal.
  EXPECT_GT(times[0], 10.f);
  EXPECT_FLOAT_EQ(times[0], times[1]);
}

TEST(Races, GatesOutOfOrderDoNotFinishAndTheMissedGateIsShown) {
  RaceGame g;
  g.startRace("harbour_sprint");
  // Gates 1 to 3 are driven through while gate 0 is still due, so none of them counts.
  g.passGates({1, 2, 3}, 20);  // the first gate skipped
  EXPECT_EQ(g.races().state(), CheckpointRaces::State::Running);
  EXPECT_EQ(g.races().gatesPassed(), 0u);
  // The text counts from one: the missing gate 0 is shown as gate 1.
  EXPECT_NE(g.races().RaceText->text.find("Missed gate 1"), std::string::npos) << g.races().RaceText->text;
  // The same run can still be rescued by going back and taking the gates in order.
  g.passGates({0, 1, 2, 3}, 20);
  EXPECT_EQ(g.races().state(), CheckpointRaces::State::Finished);
}

TEST(Races, ALapRouteGoesRoundItsLaps) {
  RaceGame g;
  g.startRace("block_laps");
  const auto& r = *g.races().route();
  ASSERT_EQ(r.laps, 2);
  // The finish line stands at the start: leaving it is no missed gate.
  g.steps(20);
  EXPECT_EQ(g.races().RaceText->text.find("Missed"), std::string::npos) << g.races().RaceText->text;
  // Gate numbers run on from lap to lap. If a lap had four gates, the first list would be 0 to 3
  // and the second 4 to 7, ending at gateCount().
  std::vector<size_t> once;
  for (size_t n = 0; n < r.gates.size(); ++n) once.push_back(n);
  g.passGates(once, 20);
  EXPECT_EQ(g.races().state(), CheckpointRaces::State::Running) << "one lap of two";
  std::vector<size_t> twice;
  for (size_t n = r.gates.size(); n < r.gateCount(); ++n) twice.push_back(n);
  g.passGates(twice, 20);
  EXPECT_EQ(g.races().state(), CheckpointRaces::State::Finished);
}

TEST(Races, AMedalPaysOnceAndTheBestTimeStays) {
  RaceGame g;
  // The balance is noted before the race, so the checks below measure just what the medals add.
  const int32_t before = g.gold();
  g.startRace("harbour_sprint");
  const auto& r = *g.races().route();
  g.passGates({0, 1, 2, 3}, 200);  // about 16 s: a gold time
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  EXPECT_EQ(g.gold(), before + r.goldPay + r.silverPay + r.bronzePay) << "gold at once pays the three medals";
  // Gold is stored as medal 3.
  EXPECT_EQ(g.prefs().getInt("RaceMedal[harbour_sprint]"), 3);
  // The best time is kept in whole milliseconds, about 16000 for this run, hence the tolerance of
  // 1 for rounding against lastTime() in seconds.
  const int32_t best = g.prefs().getInt("RaceBest[harbour_sprint]");
  EXPECT_NEAR(best, g.races().lastTime() * 1000, 1);
  EXPECT_NE(g.races().ResultText->text.find("Gold medal"), std::string::npos);
  // The result is dismissed before startRace offers the same route again.
  g.races().closeResult();

  g.startRace("harbour_sprint");
  // 4 * 220 * 0.02 is 17.6 s against 16 s before: the gold medal is earned again, yet neither the
  // balance nor the best time may move.
  g.passGates({0, 1, 2, 3}, 220);  // slower, still gold
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  EXPECT_EQ(g.gold(), before + r.goldPay + r.silverPay + r.bronzePay) << "paid once ever";
  EXPECT_EQ(g.prefs().getInt("RaceBest[harbour_sprint]"), best) << "a slower run keeps the best";
}

TEST(Races, TheBestRunDrivesBesideThePlayerAsAGhost) {
  // The profile folder is needed here, since the ghost is read back from a file in it.
  RaceGame g(50, true);
  g.startRace("harbour_sprint");
  EXPECT_FALSE(g.races().ghostShown()) << "no best run yet";
  // At 150 steps a gate the best run reaches its first gate 3 s after the start, which the
  // position check further down relies on.
  g.passGates({0, 1, 2, 3}, 150);
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  EXPECT_TRUE(std::filesystem::exists(g.dir.path() / "profile" / "ghosts" / "harbour_sprint.vtr"));
  g.races().closeResult();

  g.startRace("harbour_sprint");
  ASSERT_TRUE(g.races().ghostShown());
  auto* ghost = g.engine->scene().findWithTag("Ghost");
  ASSERT_NE(ghost, nullptr);
  // The ghost is a look without car or body, so it cannot push the player's car or be driven.
  EXPECT_EQ(ghost->getComponentInChildren<vehicle::CarController>(true), nullptr) << "a ghost has no physics";
  EXPECT_EQ(ghost->getComponentInChildren<physics::PhysicsBody>(true), nullptr);
  auto* look = ghost->getComponentInChildren<engine::MeshRenderer>(true);
  ASSERT_NE(look, nullptr);
  EXPECT_TRUE(look->sharedMaterials.front()->transparent);
  // Where the best run was 150 steps after the start (at the first gate), so is the ghost.
  g.steps(150);
  const auto& r = *g.races().route();
  EXPECT_LT(glm::length(ghost->node().position() - r.gate(0)), 3.f);
  g.races().abandon();
  // One step passes before looking for the ghost, so that its removal has taken effect.
  g.steps(1);
  EXPECT_EQ(g.engine->scene().findWithTag("Ghost"), nullptr);
  EXPECT_EQ(g.races().state(), CheckpointRaces::State::Idle);

  // A ghost file that names a car this game does not have shows no ghost, and says why.
  const auto file = g.dir.path() / "profile" / "ghosts" / "harbour_sprint.vtr";
  {
    // Opening for both reading and writing overwrites bytes in place; opening for output alone
    // would empty the file. The enclosing block closes the stream, so the change is on disk before
    // the next race loads it.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(12);  // the car number, after the magic and the format
    const char car99[4] = {99, 0, 0, 0};
    f.write(car99, 4);
  }
  // The race still has to reach Running: an unusable ghost costs the ghost, not the race.
  g.startRace("harbour_sprint");
  EXPECT_FALSE(g.races().ghostShown());
  EXPECT_TRUE(g.engine->console().contains("no ghost: the best run was driven in car 99"));
  g.races().abandon();
}

// This run is driven with the throttle key instead of being moved from gate to gate, so the
// recording is one continuous path for the viewer to follow.
TEST(ReplayViewer, AfterARaceTheRunPlaysAgainWithItsCamerasAndTheHudComesBack) {
  RaceGame g;
  g.startRace("harbour_sprint");
  g.engine->input().pressKey(engine::Key::Up);
  g.engine->runUntil([&] { return g.races().state() == CheckpointRaces::State::Finished; }, 60);
  g.engine->input().releaseKey(engine::Key::Up);
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  auto& viewer = *g.engine->scene().findObjectOfType<driving::ReplayViewer>();
  auto* hud = g.engine->scene().find("Canvas");
  ASSERT_TRUE(hud->activeSelf());

  viewer.watch();
  ASSERT_TRUE(viewer.watching());
  // The tolerance allows one step of 0.02 s between the recording and the race clock, but not two.
  EXPECT_NEAR(viewer.length(), g.races().lastTime(), 0.03) << "the race from the start line to the last gate";
  EXPECT_FALSE(hud->activeSelf()) << "the HUD is put away";
  EXPECT_EQ(engine::Camera::current(*g.engine), viewer.camera.get()) << "the replay's camera is the one on screen";
  auto* look = viewer.look();
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->getComponentInChildren<vehicle::CarController>(true), nullptr);
  const auto& r = *g.races().route();

  // Forward to where the car went through the second gate, then back to the start line.
  viewer.playPause();
  ASSERT_TRUE(viewer.paused());
  // Skipping by the whole race time reaches the end of the run, at gate index 3, the fourth and
  // last.
  viewer.skip(static_cast<float>(g.races().lastTime()));
  EXPECT_LT(glm::length(look->node().position() - r.gate(3)), r.gateRadius) << "the end of the run is at the last gate";
  // A skip far beyond the start stops at zero.
  viewer.skip(-1000);
  EXPECT_EQ(viewer.seconds(), 0);
  EXPECT_LT(glm::length(look->node().position() - r.start), 2.f);
  // Playing moves on with the frames; each camera looks at the car.
  viewer.playPause();
  // Fifty steps of 0.02 s are one second of playback, counted from the start line.
  g.steps(50);
  EXPECT_NEAR(viewer.seconds(), 1.0, 0.05);
  // The step lets the camera settle into the current view before it is measured. Its local +z axis
  // is the viewing direction, and a dot product above 0.95 keeps the car within about 18 degrees
  // of the centre.
  for (int view = 0; view < 3; ++view) {
    g.steps(1);
    engine::Node& eye = viewer.camera->sceneObject().node();
    engine::Vec3 toCar = glm::normalize(look->node().position() - eye.position());
    EXPECT_GT(glm::dot(eye.rotation() * engine::Vec3(0, 0, 1), toCar), 0.95f) << "view " << view;
    viewer.nextView();
  }
  viewer.close();
  g.steps(1);
  EXPECT_FALSE(viewer.watching());
  EXPECT_TRUE(hud->activeSelf());
  EXPECT_EQ(g.engine->scene().findWithTag("Replay"), nullptr);
  EXPECT_TRUE(g.car()->canControl);
}

// A night run watched again is driven with its lamps: the replayed car's low
// beams light the road and its rear lamps glow (it was a dark shape on a dark
// road), by day they are out, and the player's light button never reaches them.
TEST(ReplayViewer, AtNightTheReplayedCarHasItsLowBeamsAndRearLampsOn) {
  RaceGame g;
  g.startRace("harbour_sprint");
  g.engine->input().pressKey(engine::Key::Up);
  g.engine->runUntil([&] { return g.races().state() == CheckpointRaces::State::Finished; }, 60);
  g.engine->input().releaseKey(engine::Key::Up);
  ASSERT_EQ(g.races().state(), CheckpointRaces::State::Finished);
  auto& viewer = *g.engine->scene().findObjectOfType<driving::ReplayViewer>();
  auto& dayNight = *g.engine->scene().findObjectOfType<driving::DayNight>();
  // Night falls before watch(), so the replayed car appears when it is already dark.
  dayNight.night = true;
  g.steps(2);
  viewer.watch();
  g.steps(2);
  engine::SceneObject* look = viewer.look();
  ASSERT_NE(look, nullptr);
  // The button works through the player's beam switches; the replayed car carries none of that
  // type.
  EXPECT_TRUE(look->getComponentsInChildren<driving::BeamProjector>(true).empty()) << "no switch of the player's";
  // Counts enabled projectors as beams. A rear lamp counts when the light's name starts with
  // Taillight and its lens flare is enabled with a brightness above zero, so a flare dimmed to
  // nothing is out.
  auto lampsLit = [&] {
    int beams = 0, rear = 0;
    for (auto* p : look->getComponentsInChildren<engine::Projector>(true)) beams += p->enabled();
    for (auto* l : look->getComponentsInChildren<engine::Light>(true))
      if (auto* f = l->getComponent<engine::LensFlare>();
          f && l->sceneObject().name().starts_with("Taillight") && f->enabled() && f->brightness > 0)
        ++rear;
    return std::pair{beams, rear};
  };
  EXPECT_EQ(lampsLit(), std::pair(2, 2)) << "at night";
  g.engine->scene().find("Canvas/Controls/LightButton")->getComponent<engine::Button>()->click();
  g.engine->scene().find("Canvas/Controls/LightButton")->getComponent<engine::Button>()->click();
  g.steps(1);
  EXPECT_EQ(lampsLit(), std::pair(2, 2)) << "the player's light button leaves them";
  // Changed while the replay is still showing: the lamps must follow the time of day, not just the
  // state at watch().
  dayNight.night = false;
  g.steps(2);
  EXPECT_EQ(lampsLit(), std::pair(0, 0)) << "by day";
  viewer.close();
}

TEST(ReplayViewer, ADeliveryIsARunOfItsOwnToWatchAgain) {
  RaceGame g;
  auto& jobs = *g.engine->scene().findObjectOfType<driving::CargoJobs>();
  auto& recorder = *g.engine->scene().findObjectOfType<driving::RunRecorder>();
  auto* offer = g.engine->scene().find("Races/WatchDelivery");
  ASSERT_NE(offer, nullptr);
  g.steps(100);  // driving about before the job: not part of the delivery's run
  jobs.GoToMarker();
  g.steps(3);
  jobs.startJob();
  g.steps(2);
  // Taken two steps after the job starts, so the check on the first keyframe allows a distance of
  // 1.
  const engine::Vec3 accepted = g.car()->sceneObject().node().position();
  g.engine->input().pressKey(engine::Key::Up);
  g.seconds(3);
  g.engine->input().releaseKey(engine::Key::Up);
  jobs.GoToMarker();
  g.steps(2);
  jobs.deliver();
  g.steps(2);
  ASSERT_TRUE(recorder.lastDelivery().has_value());
  EXPECT_LT(glm::length(recorder.lastDelivery()->keyframes.front().position - accepted), 1.f)
      << "the run begins where the job was taken";
  // Two steps, 3 s of driving (150 steps) and two more give 154 * 0.02 = 3.08 s. Had the 100 steps
  // before the job been kept, it would be over 5 s.
  EXPECT_NEAR(recorder.lastDelivery()->steps.size() * 0.02, 3.1, 0.2);
  EXPECT_TRUE(offer->activeSelf());
  auto& viewer = *g.engine->scene().findObjectOfType<driving::ReplayViewer>();
  viewer.watch();
  ASSERT_TRUE(viewer.watching());
  EXPECT_NEAR(viewer.length(), recorder.lastDelivery()->steps.size() * 0.02, 1e-6);
  EXPECT_FALSE(offer->activeSelf());
  viewer.close();
  // A second delivery brings the offer back, this time to be left alone until it expires.
  jobs.startJob();
  g.steps(2);
  jobs.deliver();
  g.steps(2);
  EXPECT_TRUE(offer->activeSelf());
  g.seconds(recorder.watchOfferSeconds + 0.5f);
  EXPECT_FALSE(offer->activeSelf()) << "the offer goes after a while";
}

}  // namespace
}  // namespace scene_test
