// The automation script runner: commands, comparisons and what a failure says.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "app/script.h"
#include "engine/fields.h"
#include "engine/ui.h"
#include "physics/body.h"
#include "physics/register_types.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::EngineFixture;

// The component the scripts act on. Scripts reach only what describe() registers; keyDowns is left
// out of it, so the tests read that one directly from C++ and use it to provoke the unknown field
// error.
struct Probe : engine::Component {
  VANTOREL_COMPONENT(Probe)
  int32_t Gold = 10;
  float speed = 12.5f;
  int keyDowns = 0;
  int32_t ticks = 0;  // frames run
  std::string lastArg;
  // The quoted names are the ones a script writes after "Probe.". Add takes a whole number and Say
  // takes text, so the two cover both a converted argument and one passed through with its spaces.
  void describe(engine::Fields& f) override {
    f.field("Gold", Gold);
    f.field("ticks", ticks);
    f.field("speed", speed);
    f.operation("Add", [this](int32_t n) { Gold += n; });
    f.operation("Say", [this](const std::string& s) {
      lastArg = s;
      // Gives "expect log" a line to find.
      engine().console().log("said " + s);
    });
  }
  void update() override {
    // Adds 1 in a frame where L went down and 0 otherwise, so it counts presses and not the frames
    // a key is held.
    keyDowns += engine().input().getKeyDown(engine::Key::L);
    ++ticks;
  }
};

class Scripts : public ::testing::Test {
 protected:
  // The component types are registered before any script loads the scene that names them. Crate
  // has gravity off, so physics does not pull it away from where a test puts it, and Off starts
  // inactive for the "expect active" checks.
  void SetUp() override {
    engine::TypeRegistry::addComponent<Probe>();
    physics::registerTypes();
    f.writeAsset("scenes/s.json", R"({"objects": [
      {"name": "P", "components": [{"type": "Probe"}]},
      {"name": "Crate", "tag": "Box", "components": [{"type": "PhysicsBody", "useGravity": false},
                                                     {"type": "BoxCollider"}]},
      {"name": "Canvas", "children": [
        {"name": "Label", "components": [{"type": "Text", "text": "Gold: 10"}]},
        {"name": "Add5", "components": [{"type": "Button",
          "onClick": [{"target": "P", "component": "Probe", "operation": "Add", "argument": "5"}]}]},
        {"name": "Off", "active": false}]}]})");
    f.engine->setSceneList({{"S", "scenes/s.json"}});
  }
  // Returns the script's exit code: 0 when it passes, 1 when a command fails on the game's state,
  // 2 when the script itself is wrong. Clearing err first means a message belongs to the latest
  // run. Line numbers restart at 1 for each text, but the engine and its loaded scene carry over,
  // so later scripts can leave out "scene S".
  int run(const std::string& text) {
    err.str("");
    return app::Script::fromText("t.vts", text).run(*f.engine, err);
  }
  EngineFixture f;
  std::ostringstream err;
};

// Gold goes from 10 to 15 by the button, to 20 by the call and to 100 by the set. The ~ comparison
// accepts a speed of 12.5 against 12.6. The tap followed by two frames counts one key press, and
// the later down followed by one frame counts the second.
TEST_F(Scripts, CommandsDriveTheGame) {
  EXPECT_EQ(run("scene S\n"
                "# comment\n"
                "expect Probe.Gold 10\n"
                "press Canvas/Add5\n"
                "expect Probe.Gold 15\n"
                "call Probe.Add 5\n"
                "call Probe.Say two words\n"
                "expect log said two words\n"
                "set Probe.Gold 100\n"
                "expect Probe.Gold >= 100\n"
                "expect Probe.speed ~ 12.6\n"
                "expect Probe.speed < 13\n"
                "expect Probe.Gold != 99\n"
                "key L tap\n"
                "frames 2\n"
                "key L down\n"
                "frames 1\n"
                "key L up\n"
                "expect Probe.keyDowns 2\n"),
            1);  // keyDowns is not a described field: the last line fails clearly
  EXPECT_NE(err.str().find("t.vts:19: Probe has no field keyDowns"), std::string::npos) << err.str();
  auto& probe = *f.engine->scene().find("P")->getComponent<Probe>();
  EXPECT_EQ(probe.keyDowns, 2);
  EXPECT_EQ(probe.Gold, 100);
  EXPECT_EQ(probe.lastArg, "two words");
  // An object that does not exist reads as "missing", which is neither true nor false, so a
  // mistyped path can't pass as an inactive object.
  EXPECT_EQ(run("expect active Canvas/Off false\n"
                "expect active Canvas/Label true\n"
                "expect active Nowhere false\n"),
            1);
  EXPECT_NE(err.str().find("expected false, saw \"missing\""), std::string::npos) << err.str();
  // The expected text is the rest of the line, spaces included. "(no entry)" is what a preference
  // that was not stored reads as. The label still says 10 although Gold is 100, because its text
  // is fixed in the scene and not tied to the field.
  EXPECT_EQ(run("pref CarID 2\npref FakeGold abc\nexpect pref CarID 2\nexpect pref FakeGold abc\n"
                "expect pref Nothing (no entry)\nexpect label Canvas/Label Gold: 10\n"
                "expect position P 0,0,0\n"),
            0)
      << err.str();
}

// Code 1 goes with a well-formed command that the game did not satisfy, and code 2 with a script
// that can't be run as written. Messages are matched as substrings, so a row may give just the
// part it cares about.
TEST_F(Scripts, FailuresSayWhereWhatWasExpectedAndWhatWasSeen) {
  struct Case {
    std::string script;
    int code;
    const char* message;
  } cases[] = {
      {"scene S\nexpect Probe.Gold 11\n", 1, "t.vts:2: expect Probe.Gold 11: expected 11, saw \"10\""},
      {"scene S\nexpect Probe.Gold > 50\n", 1, "expected > 50, saw \"10\""},
      {"scene Nope\n", 2, "t.vts:1: no scene \"Nope\""},
      {"scene S\nfly away\n", 2, "unknown command \"fly\""},
      {"scene S\nframes many\n", 2, "frames needs a whole number"},
      {"scene S\nkey Hyper tap\n", 2, "unknown key \"Hyper\""},
      {"scene S\ncall Probe.Add\n", 1, "needs an argument"},
      {"scene S\ncall Garage.Buy\n", 1, "no Garage in scene"},
      {"scene S\npress Canvas/Label\n", 1, "is not a button"},
      {"scene S\nexpect label Canvas/Label Gold: 11\n", 1, "expected \"Gold: 11\", saw \"Gold: 10\""},
      {"scene S\nexpect log nothing like it\n", 1, "no such line"},
      {"scene S\nexpect position P 1,0,0\n", 1, "expect position P 1,0,0"},
      // Numbers that are no amount of time or distance, which would run for
      // ever or make any position pass.
      {"scene S\nseconds inf\n", 2, "seconds needs a number"},
      {"scene S\nseconds nan\n", 2, "seconds needs a number"},
      {"scene S\nexpect position P 0,0,0 nan\n", 2, "expect position needs x,y,z"},
      {"scene S\nexpect position P 0,0,0 -1\n", 2, "expect position needs x,y,z"},
      {"scene S\nexpect position P nan,0,0 1\n", 2, "expect position needs x,y,z"},
      {"scene S\nplace Nowhere 1 2 3\n", 1, "t.vts:2: place: no object at Nowhere and none tagged so"},
      {"scene S\nplace P 1 2\n", 2, "usage: place OBJECT X Y Z [HEADING]"},
      {"scene S\nplace P 1 2 3 90 7\n", 2, "usage: place OBJECT X Y Z [HEADING]"},
      {"scene S\nplace P 1 two 3\n", 2, "place needs numbers for X Y Z and HEADING, saw \"two\""},
      {"scene S\nplace P 1 2 3 nan\n", 2, "saw \"nan\""},
      {"scene S\nplace P inf 2 3\n", 2, "saw \"inf\""},
      // 10,000 nested waits used to recurse until the stack ran out.
      {[] {
         std::string deep;
         // Alternates the two prefixes, starting with "within 1 ", so that both count towards one
         // nesting limit on a single line.
         for (int i = 0; i < 10000; ++i) deep += i % 2 ? "wait until " : "within 1 ";
         return "scene S\n" + deep + "expect Probe.Gold 10\n";
       }(),
       2, "within and wait until nested more than 32 deep"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script), c.code);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
}

TEST_F(Scripts, WithinRunsFramesUntilACommandPassesAndTaggedCountsActiveObjects) {
  ASSERT_EQ(run("scene S\n"), 0) << err.str();
  // The reference stays usable because none of the later scripts in this test loads a scene again.
  engine::SceneObject& p = *f.engine->scene().find("P");
  p.tag = "Remote";
  // The within line repeats its expect while frames run, so ticks can climb to 20 before the
  // second is over.
  EXPECT_EQ(run("expect tagged Remote 1\nexpect tagged Nobody 0\nwithin 1 expect Probe.ticks >= 20\n"), 0) << err.str();
  EXPECT_GE(p.getComponent<Probe>()->ticks, 20);
  const double before = f.engine->clock().now();
  // ticks only counts up from 0, so this can't become true and the whole half second is used. The
  // time is read from the engine's clock.
  EXPECT_EQ(run("within 0.5 expect Probe.ticks < 0\n"), 1);
  EXPECT_NEAR(f.engine->clock().now() - before, 0.5, 0.05) << "it gives up after the time given";
  EXPECT_NE(err.str().find("t.vts:1: expect Probe.ticks < 0: expected < 0, saw"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("(within 0.5 s)"), std::string::npos) << err.str();
  // The object keeps its tag but is no longer active, so the count drops from 1 to 0.
  p.setActive(false);
  EXPECT_EQ(run("expect tagged Remote 1\n"), 1);
  EXPECT_NE(err.str().find("expected 1 active objects tagged Remote, saw \"0\""), std::string::npos) << err.str();
  // A malformed time, command or count gives 2 even behind a "within", so it is told apart from a
  // condition that ran out of time.
  for (const char* bad : {"within forever expect tagged Remote 0\n", "within 1 fly\n", "expect tagged Remote x\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run(bad), 2);
  }
}

TEST_F(Scripts, PlacePutsAnObjectAtAPointAndAHeadingAtRest) {
  ASSERT_EQ(run("scene S\n"), 0) << err.str();
  engine::SceneObject& crate = *f.engine->scene().find("Crate");
  auto* body = crate.getComponent<physics::PhysicsBody>();
  // Both speeds start away from zero, so the later checks show that place clears them.
  body->setVelocity(engine::Vec3(20, 0, 0));
  body->setAngularVelocity(engine::Vec3(0, 3, 0));
  EXPECT_EQ(run("place Crate 3 4 5 90\nexpect position Crate 3,4,5\n"), 0) << err.str();
  EXPECT_NEAR(engine::yawOf(crate.node().rotation()), 90, 0.01);
  // Compared exactly: the velocity is set to zero, not slowed down over time.
  EXPECT_EQ(glm::length(body->velocity()), 0);
  EXPECT_EQ(glm::length(body->angularVelocity()), 0);
  // By tag, keeping its heading; the body stays where it was put once physics runs.
  EXPECT_EQ(run("place Box -1 2 -3\nframes 5\nexpect position Crate -1,2,-3 0.01\n"), 0) << err.str();
  // The second place gave no heading, so the 90 degrees from the first must still be there.
  EXPECT_NEAR(engine::yawOf(crate.node().rotation()), 90, 0.01);
}

TEST_F(Scripts, APositionThatIsNoNumberFailsItsExpect) {
  // A car thrown out of the world by bad physics reads NaN: no tolerance lets it pass.
  ASSERT_EQ(run("scene S\n"), 0) << err.str();
  // Every ordered comparison with NaN is false, so a test of the form "distance greater than
  // tolerance" would miss it. The tolerance of 1000 below makes sure that the NaN, and not a large
  // distance, is what fails.
  f.engine->scene().find("P")->node().setPosition(engine::Vec3(std::nanf(""), 0, 0));
  EXPECT_EQ(run("expect position P 0,0,0 1000\n"), 1);
  EXPECT_NE(err.str().find("expected 0,0,0 within"), std::string::npos) << err.str();
}

}  // namespace
