// The engine's service registry and its mailbox for work from other threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::EngineFixture;

// An interface with a replaceable implementation, used to show that a service is filed under the
// type it is set as.
struct Greeter {
  virtual ~Greeter() = default;
  [[nodiscard]] virtual std::string hello() const { return "hello"; }
};
struct LoudGreeter : Greeter {
  [[nodiscard]] std::string hello() const override { return "HELLO"; }
};
struct Key {
  std::string text;
};

// The registry and the scene belong to the main thread: a call from another
// thread is a broken contract, caught at the call (here by a handler that
// throws; in the game it aborts).
TEST(Services, TheRegistryAndTheSceneRefuseOtherThreads) {
  struct Refused {
    std::string what;
  };
  // The handler is global to the process, so the old one is kept and put back once the thread has
  // finished.
  auto before = base::setAssertHandler([](const base::AssertFailure& f) { throw Refused{f.message}; });
  EngineFixture f;
  std::vector<std::string> refused;
  // Joined at once, so the captured locals outlive the thread and refused is not used by two
  // threads at the same time.
  std::thread([&] {
    for (auto call : std::vector<std::function<void()>>{
             [&] { (void)f.engine->services().find<Key>(); },
             [&] { f.engine->services().set(std::make_shared<Key>()); },
             [&] { (void)f.engine->scene().createObject("from another thread"); },
         }) {
      // The exception has to be caught on this thread: one that leaves a thread's function ends
      // the whole process.
      try {
        call();
      } catch (const Refused& r) {
        refused.push_back(r.what);
      }
    }
  }).join();
  base::setAssertHandler(before);
  // One refusal for each of find, set and createObject.
  EXPECT_EQ(refused.size(), 3u);
  EXPECT_EQ(f.engine->services().find<Key>(), nullptr) << "nothing was set";
  EXPECT_EQ(f.engine->scene().find("from another thread"), nullptr);
}

// A handler that turns a broken contract into an exception while it lives.
struct ThrowingAsserts {
  struct Broken {
    std::string message;
  };
  // Swaps the handler in and remembers the old one, which the destructor restores even when a test
  // returns early. Nested use must end in reverse order, as local variables do.
  ThrowingAsserts() : before(base::setAssertHandler([](const base::AssertFailure& f) { throw Broken{f.message}; })) {}
  ~ThrowingAsserts() { base::setAssertHandler(before); }
  base::AssertHandler before;
};

TEST(Services, SetFindGetReplaceAndRemoveByType) {
  ThrowingAsserts asserts;
  engine::Services s;
  EXPECT_EQ(s.find<Greeter>(), nullptr);
  // A missing service is null from find but a broken contract from get, so get is for services
  // that must be there.
  EXPECT_THROW((void)s.get<Greeter>(), ThrowingAsserts::Broken);

  // The explicit type makes Greeter the key; with the type left to deduction it would be filed
  // under LoudGreeter.
  s.set<Greeter>(std::make_shared<LoudGreeter>());  // an interface filled by a fake
  s.set(std::make_shared<Key>(Key{"k1"}));
  EXPECT_EQ(s.get<Greeter>().hello(), "HELLO");
  EXPECT_EQ(s.get<Key>().text, "k1");
  EXPECT_EQ(s.find<LoudGreeter>(), nullptr) << "looked up by the type it was set as, not its dynamic type";

  // Takes a share in the ownership, so the old Key can still be read after the next line replaces
  // it.
  auto kept = s.shared<Key>();
  s.set(std::make_shared<Key>(Key{"k2"}));
  EXPECT_EQ(s.get<Key>().text, "k2");
  EXPECT_EQ(kept->text, "k1") << "a holder keeps the replaced service alive";

  // Setting null removes the entry, and only the one for that type.
  s.set<Key>(nullptr);
  EXPECT_EQ(s.find<Key>(), nullptr);
  EXPECT_NE(s.find<Greeter>(), nullptr);
}

TEST(Services, AMissingServiceIsABrokenContractNamingTheType) {
  ThrowingAsserts asserts;
  engine::Services s;
  try {
    (void)s.get<Key>();
    FAIL() << "no assert";
  } catch (const ThrowingAsserts::Broken& e) {
    EXPECT_NE(e.message.find("Key"), std::string::npos) << e.message;
  }
}

// Records when, relative to its own fixed steps, posted work ran.
struct Stages : engine::Component {
  // The test must set log before the first frame, since both callbacks use it without a check.
  VANTOREL_COMPONENT(Stages)
  std::vector<std::string>* log = nullptr;
  void fixedUpdate() override { log->push_back("fixed"); }
  void update() override { log->push_back("update"); }
};

TEST(Mailbox, WorkRunsAtTheStartOfTheNextFrameInOrder) {
  EngineFixture f;
  std::vector<std::string> log;
  f.engine->scene().createObject("S").addComponent<Stages>().log = &log;
  // Gets the object's first frame out of the way, so the log checked below starts with the frame
  // after the posts.
  f.engine->runFrames(1);
  log.clear();

  EXPECT_TRUE(f.engine->post([&] { log.push_back("a"); }));
  EXPECT_TRUE(f.engine->post([&] {
    log.push_back("b");
    // Posted from within a running piece, this must wait for the next frame; otherwise a piece
    // that posts itself again would keep the frame from ending.
    f.engine->post([&] { log.push_back("posted while draining"); });
  }));
  EXPECT_TRUE(log.empty()) << "nothing runs at post time";
  f.engine->runFrames(1);
  // Guards the indexing below, as a shorter log would be read out of bounds.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "a");
  EXPECT_EQ(log[1], "b");
  EXPECT_EQ(log[2], "fixed") << "posted work runs before the frame's fixed steps";
  EXPECT_EQ(std::count(log.begin(), log.end(), "posted while draining"), 0) << "waits for the next frame";
  log.clear();
  f.engine->runFrames(1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "posted while draining");
}

TEST(Mailbox, AThrowingPieceIsLoggedAndTheRestStillRun) {
  EngineFixture f;
  bool after = false;
  // The exception must be caught around each piece, not around the whole batch, or the second
  // piece would be lost.
  f.engine->post([] { throw std::runtime_error("lost the lobby"); });
  f.engine->post([&] { after = true; });
  f.engine->runFrames(1);
  EXPECT_TRUE(after);
  EXPECT_TRUE(f.engine->console().contains("Exception in posted work: lost the lobby"));
}

TEST(Mailbox, OutlivesTheEngineAndRefusesWorkOnceItHasGone) {
  std::shared_ptr<engine::Mailbox> box;
  int ran = 0;
  {
    EngineFixture f;
    // A shared pointer keeps the mailbox itself alive after the engine, so other threads can hold
    // it and learn from post's false that the engine has gone.
    box = f.engine->mailbox();
    EXPECT_TRUE(box->post([&] { ++ran; }));
    f.engine.reset();  // the engine goes with work still waiting
  }
  EXPECT_EQ(ran, 0) << "waiting work is dropped, not run during destruction";
  EXPECT_FALSE(box->post([&] { ++ran; }));
  // Counts both the piece dropped with the engine and the one refused afterwards: neither may stay
  // queued.
  EXPECT_EQ(box->pending(), 0u);
  EXPECT_FALSE(box->post(nullptr));
}

// Many threads post while the main thread runs frames: every piece runs once,
// on the main thread, and each thread's pieces in the order it posted them.
TEST(Mailbox, ManyThreadsPostingWhileFramesRun) {
  EngineFixture f;
  constexpr int kThreads = 8, kEach = 2000;
  const auto mainThread = std::this_thread::get_id();
  // Needs no lock, because only posted work writes to it and that runs on the main thread. There
  // is one list per posting thread, so order is checked per thread and not between threads.
  std::vector<std::vector<int>> seen(kThreads);
  // Atomic because, if the rule were broken, it would be raised from other threads.
  std::atomic<int> offMain{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        f.engine->post([&, t, i] {
          if (std::this_thread::get_id() != mainThread) ++offMain;
          seen[t].push_back(i);
        });
      ++finished;
    });
  auto total = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  // A lost piece would keep the total below 8 * 2000 = 16000 for good; the deadline ends the loop,
  // and the size checks then report it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((finished.load() < kThreads || total() < size_t{kThreads} * kEach) &&
         std::chrono::steady_clock::now() < deadline)
    f.engine->runFrames(1);
  // The threads use locals of this test by reference, so they must end before it returns.
  for (auto& th : threads) th.join();
  // Runs what was posted after the last frame of the loop, in case the deadline ended it.
  f.engine->runFrames(1);

  EXPECT_EQ(offMain.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t{kEach}) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
