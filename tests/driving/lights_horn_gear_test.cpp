// The player's lights, horn and gear switch: the beam cycle from the button
// and the L key, the extra lamps, the horn on its key and its button, and the
// manual-gear toggle against the one global automatic-gear switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driving/auto_headlamps.h"
#include "driving/car_signals.h"
#include "driving/day_night.h"
#include "driving/horn_gear.h"
#include "driving/vehicle_lights.h"
#include "driving_fixture.h"
#include "ui/touch_driving.h"
#include "vehicle/settings.h"

namespace scene_test {
namespace {

using Beam = driving::BeamProjector::Typeofp;

class LightsTest : public DrivingFixture, public ::testing::Test {
 protected:
  driving::BeamProjector& projector(const char* name, Beam groups) {
    engine::SceneObject& o = engine->scene().createObject(name);
    o.addComponent<engine::Projector>();
    auto& p = o.addComponent<driving::BeamProjector>();
    p.Light = groups;
    return p;
  }
  void SetUp() override {
    low = &projector("Low", Beam::frontLow);
    high = &projector("High", Beam::frontHigh);
    both = &projector("Both", Beam::all);
    other = &projector("Other", Beam::others);
    lights = &engine->scene().createObject("Lights").addComponent<driving::BeamSwitch>();
    steps(1);
  }
  /// Which projectors shine: low, high, both-beams and others, as four letters.
  std::string lit() {
    std::string s;
    for (auto* p : {low, high, both, other}) s += p->o->enabled() ? '1' : '0';
    return s;
  }
  void key() {
    engine->input().pressKey(engine::Key::L);
    steps(1);
    engine->input().releaseKey(engine::Key::L);
    steps(1);
  }

  driving::BeamProjector *low, *high, *both, *other;
  driving::BeamSwitch* lights;
};

TEST_F(LightsTest, TheBeamCycleFromTheButtonAndTheKey) {
  struct Case {
    const char* presses;  // b: the light button, k: the L key
    const char* litAfterEach[3];
    int32_t modAtEnd;
  };
  const Case cases[] = {
      {"bbb", {"1010", "0110", "0000"}, 0},  // low, high, off: back to the start
      {"kk", {"1010", "0000"}, 0},           // the key alone: low and off
      {"bk", {"1010", "0110"}, 2},           // button then key: low, then high
      {"bkk", {"1010", "0110", "0000"}, 0},  // and the key again: off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.presses);
    driving::BeamProjector::setactive(*engine, Beam::non);
    lights->mod = 0;
    EXPECT_EQ(lit(), "0000");
    for (size_t i = 0; c.presses[i]; ++i) {
      if (c.presses[i] == 'b')
        lights->light();
      else
        key();
      EXPECT_EQ(lit(), c.litAfterEach[i]) << "after press " << i;
    }
    EXPECT_EQ(lights->mod, c.modAtEnd);
  }
}

TEST_F(LightsTest, ProjectorsStartOffAndLeaveTheRegistryWhenDestroyed) {
  EXPECT_EQ(lit(), "0000");
  EXPECT_EQ(driving::playerLights(*engine).all.size(), 4u);
  engine->scene().destroy(high->sceneObject());
  steps(1);
  EXPECT_EQ(driving::playerLights(*engine).all.size(), 3u);
  lights->light();
  lights->light();  // high beam: only the one in both groups is left to light
  EXPECT_TRUE(both->o->enabled());
  EXPECT_FALSE(low->o->enabled());
}

// The player's car that arrives later (a reset, another car) drives with the
// beams that are on, not dark.
TEST_F(LightsTest, ACarThatArrivesLaterHasTheBeamsOthersHaveOn) {
  lights->light();  // low beam
  driving::BeamProjector& lateLow = projector("LateLow", Beam::frontLow);
  driving::BeamProjector& lateHigh = projector("LateHigh", Beam::frontHigh);
  steps(1);
  EXPECT_TRUE(lateLow.o->enabled());
  EXPECT_FALSE(lateHigh.o->enabled());
  lights->light();
  lights->light();  // off
  driving::BeamProjector& dark = projector("Dark", Beam::frontLow);
  steps(1);
  EXPECT_FALSE(dark.o->enabled());
}

TEST_F(LightsTest, ExtraLampsSwitchTogetherAndADestroyedOneIsSkipped) {
  std::vector<engine::SceneObject*> lamps;
  for (const char* name : {"FogL", "FogR", "Bar"}) {
    lamps.push_back(&engine->scene().createObject(name));
    lamps.back()->addComponent<driving::ExtraLamp>();
  }
  steps(1);
  for (auto* l : lamps) EXPECT_FALSE(l->activeSelf()) << "lamps start off";
  auto* first = lamps[0]->getComponent<driving::ExtraLamp>();
  first->onofff();
  for (auto* l : lamps) EXPECT_TRUE(l->activeSelf());
  engine->scene().destroy(*lamps[1]);
  steps(1);
  EXPECT_EQ(driving::playerLights(*engine).mylamps.size(), 3u);  // the entry stays, empty
  first->onofff();
  EXPECT_FALSE(lamps[0]->activeSelf());
  EXPECT_FALSE(lamps[2]->activeSelf());
}

class DrivingSceneControlsTest : public DrivingFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    load();
    steps(2);
  }
  engine::SceneObject* find(const std::string& path) { return engine->scene().find(path); }
  engine::Button* button(const std::string& path) { return find(path)->getComponent<engine::Button>(); }
  bool hornSounds() {
    for (const char* o : {"Horn", "HornButtonSound"})
      if (find(o)->getComponent<engine::AudioSource>()->isPlaying()) return true;
    return false;
  }
};

TEST_F(DrivingSceneControlsTest, TheHornSoundsWhileItsKeyOrItsButtonIsHeld) {
  engine::Input& in = engine->input();
  engine::Button* horn = button("Canvas/Controls/HornButton");
  EXPECT_FALSE(hornSounds());
  in.pressKey(engine::Key::H);
  steps(5);
  EXPECT_TRUE(hornSounds()) << "key held";
  in.releaseKey(engine::Key::H);
  steps(1);
  EXPECT_FALSE(hornSounds());

  horn->press();
  steps(5);
  EXPECT_TRUE(hornSounds()) << "button held";
  in.pressKey(engine::Key::H);  // both at once, the key let go first
  steps(2);
  in.releaseKey(engine::Key::H);
  steps(2);
  EXPECT_TRUE(hornSounds()) << "the button is still held";
  horn->release();
  steps(1);
  EXPECT_FALSE(hornSounds());
}

TEST_F(DrivingSceneControlsTest, TheManualToggleFlipsTheOneGlobalSwitch) {
  vehicle::VehicleSettings& global = vehicle::VehicleSettings::global(*engine);
  auto* toggle = find("Canvas/Controls/Manual")->getComponent<engine::Toggle>();
  engine::SceneObject* panel = find("Canvas/GearPanel");
  EXPECT_TRUE(global.automaticGear);
  EXPECT_TRUE(car()->automaticGear());
  EXPECT_FALSE(panel->activeSelf());
  toggle->setIsOn(true);
  EXPECT_FALSE(global.automaticGear);
  EXPECT_FALSE(car()->automaticGear());
  EXPECT_TRUE(panel->activeSelf());
  // In manual the panel's buttons shift the player's car.
  int32_t gearBefore = car()->currentGear;
  button("Canvas/GearPanel/GearUp")->click();
  EXPECT_EQ(car()->currentGear, gearBefore + 1);
  toggle->setIsOn(false);
  EXPECT_TRUE(global.automaticGear);
  EXPECT_FALSE(panel->activeSelf());
}

// Manual gears chosen in the settings (or in the last drive) hold when the
// driving scene starts again: the toggle shows it and the gear panel is up.
TEST_F(DrivingSceneControlsTest, ManualGearsHoldAtTheNextSceneStart) {
  vehicle::VehicleSettings::global(*engine).automaticGear = false;
  load();
  steps(2);
  EXPECT_FALSE(vehicle::VehicleSettings::global(*engine).automaticGear);
  EXPECT_FALSE(car()->automaticGear());
  EXPECT_TRUE(find("Canvas/Controls/Manual")->getComponent<engine::Toggle>()->isOn());
  EXPECT_TRUE(find("Canvas/GearPanel")->activeSelf());
}

TEST_F(DrivingSceneControlsTest, TheSceneStartsWithTheBeamsAndLampsOffAndTheButtonsSwitchThem) {
  auto beams = car()->sceneObject().getComponentsInChildren<driving::BeamProjector>(true);
  ASSERT_EQ(beams.size(), 4u);  // low and high, left and right
  for (auto* b : beams) EXPECT_FALSE(b->o->enabled());
  button("Canvas/Controls/LightButton")->click();
  int lowOn = 0;
  for (auto* b : beams) lowOn += b->o->enabled() && b->Light == Beam::frontLow;
  EXPECT_EQ(lowOn, 2);

  auto lamps = car()->sceneObject().getComponentsInChildren<driving::ExtraLamp>(true);
  ASSERT_EQ(lamps.size(), 2u);
  for (auto* l : lamps) EXPECT_FALSE(l->sceneObject().activeSelf());
  button("Canvas/Controls/LampButton")->click();
  for (auto* l : lamps) EXPECT_TRUE(l->sceneObject().activeSelf());
  button("Canvas/Controls/LampButton")->click();
  for (auto* l : lamps) EXPECT_FALSE(l->sceneObject().activeSelf());
}

// Nobody drives into the dark with the lamps off: when night falls (or the
// drive starts at night) and the beams are off, the low beam comes on as one
// press of the light button would; day puts it out again unless the player
// has switched the beams since. Beams the player chose stay as they are.
TEST_F(DrivingSceneControlsTest, TheLowBeamComesOnAtNightfallAndGoesAtDaybreakUnlessThePlayerSwitched) {
  auto beamsOn = [&](Beam beam) {
    int n = 0;
    for (auto* b : car()->sceneObject().getComponentsInChildren<driving::BeamProjector>(true))
      n += b->o->enabled() && b->Light == beam;
    return n;
  };
  auto* dayNight = engine->scene().findObjectOfType<driving::DayNight>();
  struct Case {
    const char* name;
    int pressesByDay;    // light button presses before night falls
    int pressesAtNight;  // and after
    int lowAtNight, highAtNight, lowByDayAgain, highByDayAgain;
  };
  const Case cases[] = {
      {"beams off", 0, 0, 2, 0, 0, 0},
      {"low beam chosen by day", 1, 0, 2, 0, 2, 0},
      {"high beam chosen by day", 2, 0, 0, 2, 0, 2},
      {"switched to high at night", 0, 1, 0, 2, 0, 2},
      {"switched off at night", 0, 2, 0, 0, 0, 0},
  };
  auto* lights = engine->scene().findObjectOfType<driving::BeamSwitch>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driving::BeamProjector::setactive(*engine, Beam::non);
    lights->mod = 0;
    dayNight->night = false;
    steps(2);
    for (int i = 0; i < c.pressesByDay; ++i) button("Canvas/Controls/LightButton")->click();
    dayNight->night = true;
    steps(2);
    for (int i = 0; i < c.pressesAtNight; ++i) button("Canvas/Controls/LightButton")->click();
    EXPECT_EQ(beamsOn(Beam::frontLow), c.lowAtNight);
    EXPECT_EQ(beamsOn(Beam::frontHigh), c.highAtNight);
    dayNight->night = false;
    steps(2);
    EXPECT_EQ(beamsOn(Beam::frontLow), c.lowByDayAgain);
    EXPECT_EQ(beamsOn(Beam::frontHigh), c.highByDayAgain);
  }
  // A drive that starts at night starts with the low beam, and the button
  // goes on from there to the high beam.
  engine->services().set(std::make_shared<driving::DrivingSettings>(driving::DrivingSettings{true}));
  load();
  steps(2);
  EXPECT_EQ(beamsOn(Beam::frontLow), 2);
  button("Canvas/Controls/LightButton")->click();
  EXPECT_EQ(beamsOn(Beam::frontLow), 0);
  EXPECT_EQ(beamsOn(Beam::frontHigh), 2);
}

// Night falls on every view of the world: each camera of the scene that
// draws to the screen (the chase camera, the wide one, the traffic camera;
// not the garage's part cameras that come with the car) gets the same sky
// and ambient light, by day and at night.
TEST_F(DrivingSceneControlsTest, EveryScreenCameraFollowsTheTimeOfDay) {
  auto* dayNight = engine->scene().findObjectOfType<driving::DayNight>();
  engine::Camera* main = find("Main Camera")->getComponent<engine::Camera>();
  for (bool night : {true, false}) {
    dayNight->night = night;
    steps(2);
    int cameras = 0;
    for (auto* o : engine->scene().objects())
      if (auto* c = o->getComponent<engine::Camera>();
          c && c->targetTexture.empty() && !o->node().root().sceneObject().getComponent<vehicle::CarController>()) {
        SCOPED_TRACE(o->path() + (night ? " at night" : " by day"));
        EXPECT_EQ(c->background, main->background);
        EXPECT_EQ(c->ambient, main->ambient);
        ++cameras;
      }
    EXPECT_GE(cameras, 3);
  }
}

// The on-screen pedals and steering, touched as a player does: two thumbs at
// once, through the HUD's hit test (a button covered by another would not
// take the touch).
TEST_F(DrivingSceneControlsTest, TouchPedalsAndSteeringDriveWhileHeldAndStopWhenLetGo) {
  using Kind = engine::PointerEvent::Kind;
  auto touch = [&](Kind kind, const char* name, int finger) {
    engine::Button* b = button(std::string("Canvas/Controls/") + name);
    engine->input().pointer({kind, {b->x + b->width / 2, b->y + b->height / 2}, finger});
  };
  vehicle::CarController* c = car();
  const float heading = engine::yawOf(c->node().rotation());
  // Hidden until the screen is touched (no mouse shows them): the first touch
  // brings them out in time to press the pedal it lands on.
  EXPECT_FALSE(find("Canvas/Controls/Throttle")->activeSelf());
  touch(Kind::Down, "Throttle", 1);
  EXPECT_TRUE(find("Canvas/Controls/Throttle")->activeSelf());
  seconds(3);
  EXPECT_EQ(c->throttleInput, 1);
  EXPECT_GT(c->speed, 15) << "the held pedal drives";
  touch(Kind::Down, "SteerLeft", 2);  // the other thumb, the pedal still held
  seconds(1);
  EXPECT_EQ(c->steerInput, -1);
  EXPECT_EQ(c->throttleInput, 1);
  EXPECT_LT(engine::yawOf(c->node().rotation()), heading - 5) << "turned left";
  touch(Kind::Up, "SteerLeft", 2);
  touch(Kind::Up, "Throttle", 1);
  steps(1);
  EXPECT_EQ(c->steerInput, 0);
  EXPECT_EQ(c->throttleInput, 0) << "letting go takes the throttle off";
  touch(Kind::Down, "Brake", 1);
  seconds(4);
  EXPECT_LT(c->speed, 1) << "the held brake stops the car";
  EXPECT_EQ(c->brakeInput, 1);
  touch(Kind::Up, "Brake", 1);
  steps(1);
  EXPECT_EQ(c->brakeInput, 0);
}

TEST_F(DrivingSceneControlsTest, TouchSteeringBothWaysCancelsOutAndLeavesTheOtherControlsAlone) {
  auto* touch = find("Canvas/Controls")->getComponent<ui::TouchDriving>();
  ASSERT_NE(touch, nullptr);
  vehicle::CarController* c = car();
  c->throttleInput = 0.5f;  // as a script or the keyboard's driving leaves it
  const struct {
    bool hold;
    const char* control;
    float steer;
  } cases[] = {{true, "left", -1}, {true, "right", 0}, {false, "left", 1}, {false, "right", 0}};
  for (const auto& s : cases) {
    SCOPED_TRACE(std::string(s.hold ? "hold " : "let ") + s.control);
    s.hold ? touch->Hold(s.control) : touch->Let(s.control);
    EXPECT_EQ(c->steerInput, s.steer);
    EXPECT_EQ(c->throttleInput, 0.5f);
  }
  touch->Hold("nitro");
  EXPECT_TRUE(engine->console().contains("TouchDriving: no control \"nitro\""));
  // Held when the HUD goes: nothing stays pressed down.
  touch->Hold("throttle");
  EXPECT_EQ(c->throttleInput, 1);
  touch->sceneObject().setActive(false);
  EXPECT_EQ(c->throttleInput, 0);
  EXPECT_FALSE(touch->held("throttle"));
}

// Traffic and remote copies are made from the player's car templates: their
// beams and lamps must not answer the player's buttons, and traffic lights its
// own low beams at night.
class OtherCarsLightsTest : public DrivingFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    engine->services().set(std::make_shared<driving::TrafficSettings>(driving::TrafficSettings{2}));
    load();
    engine::Template* t = engine->assets().templ("@templates/car_coupe");
    ASSERT_NE(t, nullptr);
    remote = &engine->scene().instantiate(*t, Vec3(-180, 0.05f, -290), engine::Quat(1, 0, 0, 0));
    remote->tag = "RemoteCar";  // as the LAN and online receivers tag their copies
    steps(2);
    others = engine->scene().findAllWithTag("Traffic");
    ASSERT_EQ(others.size(), 2u);
    others.push_back(remote);
  }
  /// How many of the car's projectors of that beam shine.
  static int beams(engine::SceneObject& car, Beam beam) {
    int n = 0;
    for (auto* p : car.getComponentsInChildren<driving::BeamProjector>(true))
      n += p->Light == beam && p->o && p->o->enabled();
    return n;
  }
  static int lampsOn(engine::SceneObject& car) {
    int n = 0;
    for (auto* l : car.getComponentsInChildren<driving::ExtraLamp>(true)) n += l->sceneObject().activeSelf();
    return n;
  }
  void click(const char* path) { engine->scene().find(path)->getComponent<engine::Button>()->click(); }
  void setNight(bool night) {
    engine->scene().findObjectOfType<driving::DayNight>()->night = night;
    steps(2);
  }

  engine::SceneObject* remote = nullptr;
  std::vector<engine::SceneObject*> others;  // two traffic cars and a remote copy
};

TEST_F(OtherCarsLightsTest, ThePlayersButtonsSwitchOnlyThePlayersCar) {
  engine::SceneObject& player = car()->sceneObject();
  EXPECT_EQ(driving::playerLights(*engine).all.size(), 4u) << "only the player's four beams";
  click("Canvas/Controls/LightButton");
  EXPECT_EQ(beams(player, Beam::frontLow), 2);
  click("Canvas/Controls/LightButton");
  EXPECT_EQ(beams(player, Beam::frontHigh), 2);
  click("Canvas/Controls/LampButton");
  EXPECT_EQ(lampsOn(player), 2);
  for (auto* other : others) {
    SCOPED_TRACE(other->name());
    EXPECT_EQ(beams(*other, Beam::frontLow) + beams(*other, Beam::frontHigh), 0);
    EXPECT_EQ(lampsOn(*other), 0);
  }
  click("Canvas/Controls/LampButton");
  EXPECT_EQ(lampsOn(player), 0) << "the lamp button still works the player's lamps both ways";
}

TEST_F(OtherCarsLightsTest, TrafficLightsItsLowBeamsAtNightOnItsOwn) {
  engine::SceneObject& player = car()->sceneObject();
  setNight(true);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(others[i]->name());
    EXPECT_EQ(beams(*others[i], Beam::frontLow), 2);
    EXPECT_EQ(beams(*others[i], Beam::frontHigh), 0);
    EXPECT_TRUE(others[i]->getComponent<driving::AutoHeadlamps>()->lit());
  }
  EXPECT_EQ(beams(*remote, Beam::frontLow), 0) << "a remote copy's lights come from its player";
  EXPECT_EQ(beams(player, Beam::frontLow), 2) << "night fell with the player's beams off";
  // The player's beam cycle leaves the traffic's low beams alone.
  for (int press = 0; press < 3; ++press) {
    click("Canvas/Controls/LightButton");
    EXPECT_EQ(beams(*others[0], Beam::frontLow), 2) << "press " << press;
  }
  setNight(false);
  for (auto* other : others) EXPECT_EQ(beams(*other, Beam::frontLow), 0) << other->name();
}

// Every car shows the cars behind it what it does: its rear lamps glow while
// its headlamps shine and burn bright while it brakes, the player's car and
// the traffic alike; the player's braking in the dark also lights the road
// behind (by day it would paint it red). A remote copy's rear lamps stay as
// its own game's signals leave them.
TEST_F(OtherCarsLightsTest, RearLampsGlowWithTheHeadlampsAndBurnWhileTheCarBrakes) {
  auto rear = [](engine::SceneObject& car) {
    std::vector<engine::Light*> lamps;
    for (auto* l : car.getComponentsInChildren<engine::Light>(true))
      if (l->sceneObject().name().starts_with("Taillight")) lamps.push_back(l);
    return lamps;
  };
  auto flare = [](engine::Light* l) { return l->getComponent<engine::LensFlare>()->brightness; };
  engine::SceneObject& player = car()->sceneObject();
  ASSERT_EQ(rear(player).size(), 2u);
  for (auto* l : rear(player)) EXPECT_EQ(flare(l), 0) << "by day, rolling";

  engine->input().pressKey(engine::Key::S);
  steps(3);
  for (auto* l : rear(player)) {
    EXPECT_EQ(flare(l), 1) << "braking";
    EXPECT_EQ(l->intensity, 0) << "by day the road stays its colour";
  }
  engine->input().releaseKey(engine::Key::S);
  steps(3);
  for (auto* l : rear(player)) EXPECT_EQ(flare(l), 0) << "the brake let go";

  setNight(true);
  steps(1);
  for (auto* l : rear(player)) {
    EXPECT_GT(flare(l), 0) << "the low beam is on";
    EXPECT_LT(flare(l), 1);
    EXPECT_EQ(l->intensity, 0);
  }
  engine->input().pressKey(engine::Key::S);
  steps(3);
  for (auto* l : rear(player)) {
    EXPECT_EQ(flare(l), 1) << "braking at night";
    EXPECT_GT(l->intensity, 0) << "the player's brake lights the road in the dark";
  }
  engine->input().releaseKey(engine::Key::S);
  steps(3);
  for (size_t i = 0; i < 2; ++i)
    for (auto* l : rear(*others[i])) {
      SCOPED_TRACE(others[i]->name());
      EXPECT_GT(flare(l), 0) << "traffic with its low beams on";
      EXPECT_EQ(l->intensity, 0) << "traffic lights no road";
    }
  // The copy's rear lamps are its game's: nothing here lights them.
  driving::showSignals(*remote, car::CarSignals{});
  steps(2);
  for (auto* l : rear(*remote)) EXPECT_EQ(flare(l), 0);
  car::CarSignals braking;
  braking.brake = true;
  driving::showSignals(*remote, braking);
  steps(2);
  for (auto* l : rear(*remote)) {
    EXPECT_EQ(flare(l), 1);
    EXPECT_EQ(l->intensity, 0) << "its driver's headlamps are off: the road stays its colour";
  }
  braking.beams = car::CarSignals::Beams::Low;
  driving::showSignals(*remote, braking);
  steps(2);
  for (auto* l : rear(*remote)) EXPECT_GT(l->intensity, 0) << "braking in the dark lights the road";
}

}  // namespace
}  // namespace scene_test
