// Replays: the file form, its refusals, and a recorded run played back in a
// fresh game on the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driving/replay.h"
#include "driving_fixture.h"

namespace scene_test {
namespace {

using driving::Replay;
using driving::ReplayError;

// A small valid run. Each step holds throttle, brake, steer and handbrake. The last keyframe's
// step must equal the number of steps, 3 here, because decoding insists that the keyframes reach
// the end of the run.
Replay sample() {
  Replay r;
  r.carId = 3;
  r.steps = {{1.f, 0.f, -0.5f, false}, {0.25f, 0.f, 0.f, true}, {0.f, 1.f, 1.f, false}};
  driving::ReplayKeyframe a;
  a.step = 0;
  a.position = {1, 2, 3};
  a.velocity = {0, 0, 4};
  driving::ReplayKeyframe b;
  b.step = 3;
  b.position = {5, 6, 7};
  b.rotation = glm::normalize(engine::Quat(0.9f, 0, 0.1f, 0));
  b.angularVelocity = {0, 1, 0};
  r.keyframes = {a, b};
  return r;
}

TEST(ReplayFile, EncodesAndDecodesEveryStepAndKeyframe) {
  Replay r = sample();
  base::Bytes bytes = r.encode();
  // A 28-byte header; 13 bytes a step, three floats and the handbrake byte; 56 a keyframe, its
  // step number and 13 floats. Here that is 28 + 39 + 112 = 179.
  EXPECT_EQ(bytes.size(), 28u + 3 * 13 + 2 * 56);
  Replay back = Replay::decode(bytes);
  EXPECT_EQ(back.carId, 3);
  EXPECT_FLOAT_EQ(back.fixedStep, 0.02f);
  ASSERT_EQ(back.steps.size(), 3u);
  EXPECT_FLOAT_EQ(back.steps[0].steer, -0.5f);
  EXPECT_TRUE(back.steps[1].handbrake);
  EXPECT_FLOAT_EQ(back.steps[2].brake, 1.f);
  ASSERT_EQ(back.keyframes.size(), 2u);
  EXPECT_EQ(back.keyframes[1].step, 3u);
  EXPECT_FLOAT_EQ(back.keyframes[1].position.z, 7.f);
  EXPECT_NEAR(back.keyframes[1].rotation.y, r.keyframes[1].rotation.y, 1e-6);
  EXPECT_FLOAT_EQ(back.keyframes[1].angularVelocity.y, 1.f);
  EXPECT_EQ(back.encode(), bytes);  // the same bytes again
}

TEST(ReplayFile, RefusesWhatItCannotPlayWithAClearMessage) {
  const base::Bytes good = sample().encode();
  struct Case {
    const char* what;
    std::function<void(base::Bytes&)> damage;
    const char* message;
  };
  // The offsets follow the layout: format number at byte 8, a count at 20, steps from 28,
  // keyframes from 67. The second keyframe's step number is at 28 + 39 + 56 = 123: 0 no longer
  // comes after the first keyframe, and 2 is in order but stops short of the 3 steps.
  const Case cases[] = {
      {"another file", [](base::Bytes& b) { b[0] = 'X'; }, "not a replay file"},
      {"another version", [](base::Bytes& b) { b[8] = 2; }, "saved in replay format 2; this game plays format 1"},
      {"cut short", [](base::Bytes& b) { b.resize(b.size() - 1); }, "does not match"},
      {"counts past the end", [](base::Bytes& b) { b[20] = 0xff; }, "does not match"},
      {"only a header", [](base::Bytes& b) { b.resize(10); }, "ends early"},
      {"a throttle that is no number",
       [](base::Bytes& b) {
         // The first throttle is stored low byte first; these two bytes turn 1.0, 0x3f800000, into
         // 0x7fc00000, a NaN.
         b[28 + 3] = 0x7f;
         b[28 + 2] = 0xc0;
       },
       "no number"},
      {"keyframes out of order", [](base::Bytes& b) { b[28 + 39 + 56] = 0; }, "out of order"},
      {"no end", [](base::Bytes& b) { b[28 + 39 + 56] = 2; }, "where the run ended"},
  };
  for (const auto& c : cases) {
    base::Bytes bytes = good;
    c.damage(bytes);
    try {
      (void)Replay::decode(bytes);
      // ADD_FAILURE records the accepted file and lets the remaining cases run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ReplayError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

TEST(ReplayFile, SavesWholeOrNotAtAllAndLoadsBack) {
  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("vantorel-replay-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Replay r = sample();
  r.save(dir / "run.vtr");
  // No partial file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir / "run.vtr.part"));
  EXPECT_EQ(Replay::load(dir / "run.vtr").encode(), r.encode());
  EXPECT_THROW(r.save(dir / "no-such-folder" / "run.vtr"), ReplayError);
  EXPECT_THROW((void)Replay::load(dir / "missing.vtr"), ReplayError);
  EXPECT_THROW((void)Replay::load(dir), ReplayError);  // a folder is no replay
  std::filesystem::remove_all(dir);
}

// A scripted run: throttle, a long left-hand bend, a brake.
void drive(DrivingFixture& f) {
  // The throttle stays down through the bend. All keys are up at the end, and the 7 s make about
  // 350 steps, above the 300 the playback test asks for.
  auto& in = f.engine->input();
  in.pressKey(engine::Key::Up);
  f.seconds(3);
  in.pressKey(engine::Key::Left);
  f.seconds(2.5f);
  in.releaseKey(engine::Key::Left);
  in.releaseKey(engine::Key::Up);
  in.pressKey(engine::Key::Down);
  f.seconds(1);
  in.releaseKey(engine::Key::Down);
  f.seconds(0.5f);
}

TEST(ReplayPlayback, ARecordedRunPlaysTheSamePathInAFreshGame) {
  Replay recorded;
  engine::Vec3 end;
  {
    // The block ends the first game before the second is made, so just the recording and the end
    // position carry over.
    DrivingFixture f;
    f.load();
    f.steps(2);
    drive(f);
    auto* recorder = f.engine->scene().findObjectOfType<driving::RunRecorder>();
    ASSERT_NE(recorder, nullptr);
    recorded = Replay::decode(recorder->recording().encode());  // through the file form
    end = f.car()->sceneObject().node().position();
  }
  ASSERT_GT(recorded.steps.size(), 300u);
  EXPECT_GT(glm::length(end - recorded.keyframes.front().position), 30.f) << "the run went somewhere";
  // Exact equality: the last keyframe holds the very position where the car stopped.
  EXPECT_EQ(recorded.endPosition(), end);

  DrivingFixture g;
  // Set before load(), so the replay is there when the scene starts.
  g.engine->services().set(std::make_shared<driving::ReplayToPlay>(driving::ReplayToPlay{recorded, true}));
  g.load();
  // A few steps beyond the recording leave room for the end to be noticed and the quit requested.
  g.steps(static_cast<int>(recorded.steps.size()) + 5);
  EXPECT_TRUE(g.engine->quitRequested());
  EXPECT_TRUE(g.engine->console().contains("Replay ended at " + driving::formatPosition(end)));
  // Between keyframes the controls alone kept the car on the path: the keyframes only mend rounding.
  auto* recorder = g.engine->scene().findObjectOfType<driving::RunRecorder>();
  ASSERT_NE(recorder, nullptr);
  // The largest distance a keyframe had to move the car; a big value would mean the controls alone
  // no longer reproduce the drive.
  EXPECT_LT(recorder->largestCorrection(), 0.05f);
}

TEST(ReplayPlayback, AReplayOfACarThisGameDoesNotHaveIsRefusedAndAHeadlessRunEndsWithIt) {
  // The file names its car; only the driving scene knows the list (5 cars).
  for (int32_t car : {5, 1000, INT32_MAX}) {
    SCOPED_TRACE(car);
    Replay replay = sample();
    replay.carId = car;
    DrivingFixture g;
    g.engine->services().set(std::make_shared<driving::ReplayToPlay>(driving::ReplayToPlay{replay, true}));
    g.load();
    g.steps(2);
    EXPECT_TRUE(g.engine->console().contains("Replay: it was driven in car " + std::to_string(car) +
                                             ", which this game does not have (it has 5)"));
    EXPECT_TRUE(g.engine->quitRequested()) << "a headless run would wait for ever";
    // A refusal ends with code 2, so a script can tell it from a replay that played.
    EXPECT_EQ(g.engine->exitCode(), 2);
    EXPECT_FALSE(g.engine->console().contains("Exception in GameManager.awake"));
    EXPECT_NE(g.car(), nullptr) << "the player's own car is there";
  }
}

}  // namespace
}  // namespace scene_test
