// Poses, angles, colours, input edges and the monitor lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/input.h"
#include "engine/monitor.h"
#include "support/bounded_thread.h"
#include "support/engine_fixture.h"

namespace {

// A stick near its centre reads 0 (a worn stick does not steer the car on
// its own); past the dead zone it reads its lean, full travel 1 either way.
TEST(Stick, ReadingsWithinTheDeadZoneAreZero) {
  struct Case {
    int raw;
    float expected;
  } cases[] = {
      {0, 0},
      {1000, 0},
      {-1000, 0},  // resting, a little off centre
      {3800, 0},
      {-3800, 0},  // just inside the dead zone (0.116)
      {4200, 4200 / 32767.0f},
      {-4200, -4200 / 32767.0f},  // just outside (0.128)
      {16384, 16384 / 32767.0f},  // half way
      {32767, 1},
      {-32768, -1},  // full travel, the low end clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_FLOAT_EQ(engine::stickValue(c.raw), c.expected);
  }
}

using testing_support::EngineFixture;

// Counts the frames in which L was seen going down, going up or being held. Each query adds 0 or 1
// per update, so the totals are numbers of frames.
struct Watch : engine::Component {
  VANTOREL_COMPONENT(Watch)
  int downs = 0, ups = 0, held = 0;
  void update() override {
    auto& in = engine().input();
    downs += in.getKeyDown(engine::Key::L);
    ups += in.getKeyUp(engine::Key::L);
    held += in.getKey(engine::Key::L);
  }
};

TEST(Angles, EulerRoundTripsAndYaw) {
  struct Case {
    // Degrees about x, y and z. 350 is included because the way back may return -10 for it, which
    // is the same angle.
    engine::Vec3 euler;
  } cases[] = {{{0, 0, 0}}, {{0, 90, 0}}, {{10, 45, 5}}, {{30, 200, 350}}, {{0, 270, 0}}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.euler.y);
    engine::Quat q = engine::fromEuler(c.euler);
    engine::Vec3 back = engine::toEuler(q);
    for (int i = 0; i < 3; ++i) {
      // Compares angles around the circle. For 350 against -10 the difference is 360, which fmod
      // turns into 0. A tiny error on the other side gives a d near 360, and 360 - d makes that
      // small again.
      float d = std::fmod(std::abs(back[i] - c.euler[i]), 360.0f);
      EXPECT_LT(std::min(d, 360 - d), 0.01f) << i;
    }
  }
  // Yaw 90 turns forward (+Z) to +X, east.
  engine::Vec3 fwd = engine::fromEuler({0, 90, 0}) * engine::Vec3(0, 0, 1);
  EXPECT_NEAR(fwd.x, 1, 1e-5);
  EXPECT_NEAR(engine::yawOf(engine::fromEuler({0, 90, 0})), 90, 1e-3);
  // Pitch and roll must not leak into the yaw that is read back.
  EXPECT_NEAR(engine::yawOf(engine::fromEuler({20, 135, 40})), 135, 1e-3);
}

TEST(Nodes, WorldAndLocalPoseWithOrderedChildren) {
  EngineFixture f;
  auto& s = f.engine->scene();
  auto& p = s.createObject("P");
  // The parent stands at x 10 and is turned by 90 degrees, so a child 1 ahead of it in local space
  // is at world x 10 + 1 = 11.
  p.node().localPosition = {10, 0, 0};
  p.node().localRotation = engine::fromEuler({0, 90, 0});
  auto& a = s.createObject("A", &p.node());
  auto& b = s.createObject("B", &p.node());
  a.node().localPosition = {0, 0, 1};
  EXPECT_EQ(p.node().children(), (std::vector<engine::Node*>{&a.node(), &b.node()}));
  EXPECT_NEAR(a.node().position().x, 11, 1e-5);
  // Sets a world position, from which the local one is worked out. The point is 10 behind the
  // parent along its forward axis, which gives local z -10 and x 0.
  a.node().setPosition({0, 5, 0});
  EXPECT_NEAR(a.node().position().y, 5, 1e-5);
  EXPECT_NEAR(a.node().localPosition.x, 0, 1e-4);
  EXPECT_NEAR(a.node().localPosition.z, -10, 1e-4);  // the parent's +Z points along world +X
  // Re-parenting keeps the world pose unless asked not to.
  engine::Vec3 before = a.node().position();
  // With no parent the local pose becomes the world pose, so it has to be recomputed for the node
  // to stay in place. The old parent is left with B alone.
  a.node().setParent(nullptr);
  EXPECT_NEAR(glm::length(a.node().position() - before), 0, 1e-4);
  EXPECT_EQ(p.node().children().size(), 1u);
  // Passing false gives up keeping the world pose. The chain is now P, B, A from the top, which
  // sets up the next call.
  a.node().setParent(&b.node(), false);
  EXPECT_EQ(&b.node().root(), &p.node());
  // P under A would close the loop P, B, A, P, and a walk up to the root would never end. The call
  // leaves P without a parent.
  p.node().setParent(&a.node());  // a cycle is refused
  EXPECT_EQ(p.node().parent(), nullptr);
  // lookAt turns forward toward the target.
  auto& c = s.createObject("C");
  c.node().lookAt({0, 0, -5});
  EXPECT_NEAR(c.node().forward().z, -1, 1e-4);
}

TEST(Values, GradientAndBounds) {
  // Red at 0 and green at 1. A quarter of the way along, red has fallen to 0.75. A position past
  // the last key, such as 7, gives the last key's colour.
  engine::Gradient g{{{0, {1, 0, 0, 1}}, {1, {0, 1, 0, 1}}}};
  EXPECT_EQ(g.evaluate(0), (engine::Color{1, 0, 0, 1}));
  EXPECT_EQ(g.evaluate(1), (engine::Color{0, 1, 0, 1}));
  EXPECT_NEAR(g.evaluate(0.25f).r, 0.75f, 1e-6);
  EXPECT_EQ(g.evaluate(7), g.evaluate(1));
  // Built from a centre and a size, so this box runs from -1 to 1. Taking in the zero-sized box at
  // x 3 moves the maximum to 3 and leaves the minimum at -1.
  engine::Bounds b{{0, 0, 0}, {2, 2, 2}};
  b.encapsulate({{3, 0, 0}, {0, 0, 0}});
  EXPECT_FLOAT_EQ(b.max().x, 3);
  EXPECT_FLOAT_EQ(b.min().x, -1);
}

TEST(Input, KeyEdgesLastOneFrame) {
  EngineFixture f;
  auto& w = f.engine->scene().createObject("W").addComponent<Watch>();
  f.engine->input().pressKey(engine::Key::L);
  // L is held for three frames but goes down in the first only. The two frames after the release
  // see a single up edge and no hold.
  f.engine->runFrames(3);
  f.engine->input().releaseKey(engine::Key::L);
  f.engine->runFrames(2);
  EXPECT_EQ(w.downs, 1);
  EXPECT_EQ(w.held, 3);
  EXPECT_EQ(w.ups, 1);
  // A tap within one frame is still seen as down.
  f.engine->input().pressKey(engine::Key::L);
  f.engine->input().releaseKey(engine::Key::L);
  f.engine->runFrames(1);
  // The release came before any frame had run, yet the press must still be reported, or quick taps
  // would be lost.
  EXPECT_EQ(w.downs, 2);
  EXPECT_EQ(engine::keyFromName("F11"), engine::Key::F11);
  // Names are matched in lower case too. An unknown name gives an empty optional, not some default
  // key.
  EXPECT_EQ(engine::keyFromName("l"), engine::Key::L);
  EXPECT_FALSE(engine::keyFromName("Hyper").has_value());
}

TEST(Monitor, ReentrantAndExclusive) {
  engine::Monitor m;
  // Entered twice by the same thread, which must not block on itself. Each set(true) adds a level
  // that needs its own set(false).
  m.set(true);
  m.set(true);
  EXPECT_TRUE(m.heldByCurrentThread());
  // Atomic because the second thread writes it while this one reads it.
  std::atomic<bool> otherGotIt{false};
  testing_support::BoundedThread t(
      [&] {
        EXPECT_FALSE(m.heldByCurrentThread());
        m.enter();  // waits until both levels are released
        otherGotIt = true;
        m.exit();
      },
      "the second thread's enter after both levels were released");
  // Gives the second thread time to reach enter(). A slow start cannot fail the check, since the
  // flag stays false either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(otherGotIt.load());
  // Takes off one of the two levels. The monitor is still held, so the second thread must go on
  // waiting.
  m.set(false);
  EXPECT_TRUE(m.heldByCurrentThread());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(otherGotIt.load());
  m.set(false);
  EXPECT_FALSE(m.heldByCurrentThread());
  // Waiting for the thread to finish makes the last read certain: by then it has entered and set
  // the flag.
  t.join();
  EXPECT_TRUE(otherGotIt.load());
  // Unlike exit(), which the next test shows to be fatal here, set(false) first allows for the
  // monitor not being held.
  m.set(false);  // releasing a lock not held does nothing
}

// exit() by a thread that does not hold the monitor would unlock another
// thread's mutex: the contract stops the game in every build.
TEST(MonitorDeathTest, ExitWithoutHoldingStops) {
  // The statement runs in a child process, so the abort does not end the test run. The expected
  // text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH(
      {
        engine::Monitor m;
        m.exit();
      },
      "assertion failed: heldByCurrentThread\\(\\) \\(a monitor released by a thread that does not hold it\\)");
}

}  // namespace
