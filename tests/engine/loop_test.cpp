// The frame loop: fixed steps, time scale, routines and repeating invocations.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

namespace {

using testing_support::EngineFixture;

// Holds one routine that waits on flag and one that fails, so a single owner can show that the
// second's exception leaves the first running.
struct R : engine::Component {
  VANTOREL_COMPONENT(R)
  bool flag = false, passed = false;
  engine::Routine untilFlag() {
    co_await engine::WaitUntil{[this] { return flag; }};
    passed = true;
  }
  engine::Routine throws() {
    // Starting a routine runs it to its first wait, so this wait puts the throw in a later frame,
    // where the engine resumes it, instead of inside startRoutine.
    co_await engine::NextFrame{};
    throw std::runtime_error("boom");
  }
};

struct Bad : engine::Component {
  VANTOREL_COMPONENT(Bad)
  void update() override { throw std::runtime_error("bad update"); }
};

struct Counter : engine::Component {
  VANTOREL_COMPONENT(Counter)
  int fixed = 0, updates = 0;
  void fixedUpdate() override { ++fixed; }
  void update() override { ++updates; }
};

TEST(FrameLoop, FixedStepsFollowScaledTime) {
  // Expected steps are timeScale * seconds * 50: half speed for one second gives 25, and a paused
  // game gives none.
  struct Case {
    double timeScale;
    double seconds;
    int expectedSteps;
  } cases[] = {{1, 1, 50}, {0.5, 1, 25}, {0, 1, 0}, {2, 1, 100}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.timeScale);
    EngineFixture f;
    auto& counter = f.engine->scene().createObject("C").addComponent<Counter>();
    f.engine->time().timeScale = c.timeScale;
    f.engine->runSeconds(c.seconds);
    EXPECT_NEAR(counter.fixed, c.expectedSteps, 1);
    EXPECT_EQ(counter.updates, 60);  // frames go on while paused
  }
}

// A stall (a scene load, the machine busy elsewhere) is not made up with a
// burst of fixed steps: the stalled frame runs at most a quarter second's
// worth, and the frames after it step at the usual rate.
TEST(FrameLoop, FixedStepsDoNotBurstAfterAStall) {
  for (double stall : {0.5, 3.0, 60.0}) {
    SCOPED_TRACE(stall);
    EngineFixture f;
    auto& counter = f.engine->scene().createObject("C").addComponent<Counter>();
    f.engine->runSeconds(1);
    const int before = counter.fixed;
    // Moves the clock without running a frame, so the next frame() finds the whole stall as
    // elapsed time.
    f.clock.advance(stall);
    f.engine->frame();
    const int inStall = counter.fixed - before;
    // With a quarter-second cap and 50 steps a second this is 0.25 / 0.02 = 12.5, cut to 12, plus
    // one for time left over from earlier frames: 13. Even the shortest stall, 0.5 s, would give
    // about 25 steps uncapped.
    const int most = static_cast<int>(f.engine->time().maximumDeltaTime / f.engine->time().fixedDeltaTime) + 1;
    EXPECT_LE(inStall, most) << "a burst of fixed steps after the stall";
    EXPECT_GE(inStall, 1);
    const int after = counter.fixed;
    f.engine->runSeconds(1);
    // A backlog carried over from the stall would show here as extra steps.
    EXPECT_NEAR(counter.fixed - after, 50, 1) << "the next second steps at the usual rate";
  }
}

// stage tells how far the routine got: 1 before the timed wait, 2 after it, 3 one frame later.
struct Waiter : engine::Component {
  VANTOREL_COMPONENT(Waiter)
  int stage = 0;
  engine::Routine wait2s() {
    stage = 1;
    co_await engine::WaitSeconds{2};
    stage = 2;
    co_await engine::NextFrame{};
    stage = 3;
  }
};

TEST(Routines, ScaledWaitDoesNotAdvanceWhilePaused) {
  EngineFixture f;
  auto& w = f.engine->scene().createObject("W").addComponent<Waiter>();
  f.engine->startRoutine(w, w.wait2s());
  EXPECT_EQ(w.stage, 1);  // runs to its first wait at once
  f.engine->time().timeScale = 0;
  f.engine->runSeconds(5);
  EXPECT_EQ(w.stage, 1);
  f.engine->time().timeScale = 1;
  // Leaves 0.1 s of the two-second wait, so with the 0.2 s limit below the routine must resume
  // between 1.9 and 2.1 scaled seconds.
  f.engine->runSeconds(1.9);
  EXPECT_EQ(w.stage, 1);
  // Stops as soon as the timed wait ends, so that the NextFrame step can be checked on its own.
  EXPECT_TRUE(f.engine->runUntil([&] { return w.stage >= 2; }, 0.2));
  EXPECT_EQ(w.stage, 2);
  f.engine->runFrames(1);
  EXPECT_EQ(w.stage, 3);
  EXPECT_EQ(f.engine->routineCount(), 0u);
}

TEST(Routines, EndWithTheirOwnerAndSideBySide) {
  EngineFixture f;
  auto& o = f.engine->scene().createObject("W");
  auto& w = o.addComponent<Waiter>();
  f.engine->startRoutine(w, w.wait2s());
  f.engine->startRoutine(w, w.wait2s());
  EXPECT_EQ(f.engine->routineCount(), 2u);
  // Both routines are still in their two-second wait, so only the owner's end can remove them. The
  // destruction is deferred, hence the frames run before counting.
  f.engine->scene().destroy(o);
  f.engine->runFrames(2);
  EXPECT_EQ(f.engine->routineCount(), 0u);
}

TEST(Routines, WaitUntilAndExceptionsAreContained) {
  EngineFixture f;
  auto& r = f.engine->scene().createObject("R").addComponent<R>();
  f.engine->startRoutine(r, r.untilFlag());
  f.engine->startRoutine(r, r.throws());
  f.engine->runFrames(3);
  EXPECT_FALSE(r.passed);
  EXPECT_TRUE(f.engine->console().contains("boom"));
  r.flag = true;
  f.engine->runFrames(1);
  EXPECT_TRUE(r.passed);
}

TEST(Invocations, OneMillisecondRepeatsEveryMillisecondOnTheVirtualClock) {
  EngineFixture f;
  auto& o = f.engine->scene().createObject("Pump");
  int calls = 0;
  // A 60 Hz frame spans about 16.7 ms, so some 17 calls fall due per frame; one call a frame would
  // give only 60.
  f.engine->invokeRepeating(
      o, [&] { ++calls; }, 0, 0.001);
  f.engine->time().timeScale = 0;  // a paused game does not stop them
  f.engine->runSeconds(1.0);
  EXPECT_NEAR(calls, 1000, 20);
}

TEST(Invocations, OneMillisecondRepeatsAboutAThousandTimesInARealSecond) {
  engine::EngineOptions o;  // real clock
  engine::Engine e(o);
  auto& obj = e.scene().createObject("Pump");
  int calls = 0;
  e.invokeRepeating(
      obj, [&] { ++calls; }, 0, 0.001);
  e.runSeconds(1.0);
  // The bounds are loose because real sleeps depend on the machine.
  EXPECT_GT(calls, 800);
  EXPECT_LT(calls, 1100);
}

TEST(Invocations, StopWithTheirOwnerOrWhenCancelled) {
  EngineFixture f;
  auto& a = f.engine->scene().createObject("A");
  auto& b = f.engine->scene().createObject("B");
  int ca = 0, cb = 0;
  f.engine->invokeRepeating(
      a, [&] { ++ca; }, 0, 0.01);
  int hb = f.engine->invokeRepeating(
      b, [&] { ++cb; }, 0, 0.01);
  f.engine->runSeconds(0.1);
  f.engine->scene().destroy(a);
  f.engine->cancelInvoke(hb);
  // Lets the deferred destruction take effect before the baseline counts are read.
  f.engine->runFrames(1);
  int ca0 = ca, cb0 = cb;
  f.engine->runSeconds(0.5);
  EXPECT_EQ(ca, ca0);
  EXPECT_EQ(cb, cb0);
  // Keeps the test from passing on a callback that never ran: 0.1 s at 10 ms gives about 10 calls.
  EXPECT_GT(ca0, 5);
}

TEST(Exceptions, AThrowingComponentDoesNotStopTheFrame) {
  EngineFixture f;
  // Created before the counter, so its update comes first in the walk and an escaping exception
  // would cost the counter its frames.
  f.engine->scene().createObject("Bad").addComponent<Bad>();
  auto& c = f.engine->scene().createObject("C").addComponent<Counter>();
  f.engine->runFrames(3);
  EXPECT_EQ(c.updates, 3);
  EXPECT_TRUE(f.engine->console().contains("Exception in Bad.update: bad update"));
}

// A real-time clock as a test can drive it: each wait ends late by a fixed
// overshoot, as a real sleep does, and a frame's work moves it on.
class LateWakingClock final : public engine::Clock {
 public:
  explicit LateWakingClock(double overshoot) : overshoot_(overshoot) {}
  [[nodiscard]] double now() const override { return now_; }
  void sleepUntil(double t) override {
    // A time already past returns at once with no overshoot, so only real waits end late.
    if (t > now_) now_ = t + overshoot_;
  }
  [[nodiscard]] bool isVirtual() const override { return false; }
  void advance(double s) { now_ += s; }

 private:
  double now_ = 0;
  double overshoot_;
};

// Stands for a frame's work by moving the clock on. clock must be set and costs filled before the
// first frame, as update() uses both unchecked.
struct Work : engine::Component {
  VANTOREL_COMPONENT(Work)
  LateWakingClock* clock = nullptr;
  std::vector<double> costs;  // seconds each frame's work takes, in turn
  size_t next = 0;
  void update() override { clock->advance(costs[next++ % costs.size()]); }
};

TEST(FramePacing, HoldsTheTargetRateWhenEveryWaitEndsLate) {
  // Timing each wait from the end of the last would add the overshoot to every frame: 16.67 + 0.6
  // ms is about 57.9 fps, outside the bounds. In the uneven case the 20 ms frame overruns its beat
  // and the 5 ms one must make up for it.
  struct Case {
    const char* what;
    std::vector<double> costs;
    double overshoot;
  } cases[] = {
      {"steady 10 ms frames", {0.010}, 0.0006},
      {"uneven frames, 12.5 ms on average", {0.020, 0.005}, 0.0006},
      {"frames that just fit", {0.016}, 0.0003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LateWakingClock clock(c.overshoot);
    engine::EngineOptions o;
    o.clock = &clock;
    engine::Engine e(o);
    auto& work = e.scene().createObject("Work").addComponent<Work>();
    work.clock = &clock;
    work.costs = c.costs;
    e.runFrames(10);
    const double start = clock.now();
    e.runFrames(600);
    const double fps = 600 / (clock.now() - start);
    // At 60 Hz the 600 frames take 10 s; these bounds allow about one frame's length either way.
    EXPECT_GT(fps, 59.9);
    EXPECT_LT(fps, 60.1);
  }
}

TEST(FramePacing, AStallRestartsTheBeatInsteadOfRushingFramesToCatchUp) {
  LateWakingClock clock(0.0005);
  engine::EngineOptions o;
  o.clock = &clock;
  engine::Engine e(o);
  auto& work = e.scene().createObject("Work").addComponent<Work>();
  work.clock = &clock;
  work.costs = {0.005};
  e.runFrames(30);
  work.costs = {1.0};  // a scene load, say
  e.runFrames(1);
  work.costs = {0.005};
  const double after = clock.now();
  e.runFrames(60);
  // Back on a 60 Hz beat at once: one second's worth of frames was not rushed through.
  EXPECT_NEAR(clock.now() - after, 1.0, 0.02);
  // Frames that cannot keep up run back to back, without waiting.
  work.costs = {0.020};
  const double slow = clock.now();
  e.runFrames(50);
  // 50 frames of 20 ms are exactly 1 s, so three late wakings of 0.5 ms would already break the
  // tolerance.
  EXPECT_NEAR(clock.now() - slow, 1.0, 0.001);
}

}  // namespace
