// End to end: two headless games and one vantorel-rooms on loopback. Each
// player sees the other's car dressed as that player dressed it; a car driven
// 50 m in one game is seen at the same place in the other within a second;
// a player who quits is gone from the other game within the service's player
// timeout. The scripts are tests/e2e/online/*.vts.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/engine_fixture.h"
#include "support/redis_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

constexpr double kPlayerTimeoutS = 2;
// Sanitizer builds run the games several times slower: the bounds on how soon
// one game sees the other stretch by this much there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 4;
#else
constexpr double kSlowdown = 1;
#endif

std::string scriptPath(const std::string& name) {
  const char* src = std::getenv("VANTOREL_SOURCE_DIR");
  return (std::filesystem::path(src ? src : ".") / "tests/e2e/online" / name).string();
}

/// The lines one process is expected to print, in order, and when each came.
struct Watch {
  ChildProcess* process;
  std::vector<std::string> lines;
  std::vector<Clock::time_point> at{};
  [[nodiscard]] bool done() const { return at.size() == lines.size(); }
};

/// Reads the processes' lines as they come until every watch is done or the
/// deadline passes; each arrival time is taken within a few milliseconds.
void watchAll(std::vector<Watch*> watches, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    bool all = true;
    for (Watch* w : watches) {
      if (w->done()) continue;
      all = false;
      if (w->process->waitForLine(w->lines[w->at.size()], 3ms)) w->at.push_back(Clock::now());
    }
    if (all || Clock::now() > deadline) return;
  }
}

class TwoPlayers {
 public:
  explicit TwoPlayers(const std::string& redisAddress = {}) {
    std::vector<std::string> args{testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0",
                                  "--player-timeout", std::to_string(kPlayerTimeoutS)};
    if (!redisAddress.empty()) {
      args.push_back("--redis");
      args.push_back(redisAddress);
    }
    service_.start(args, true);
    const auto line = service_.waitForLine("listening on", 10s);
    const int port = line ? testsupport::portInLogLine(*line) : -1;
    if (port > 0) url_ = "http://127.0.0.1:" + std::to_string(port);
  }
  ~TwoPlayers() { service_.stop(SIGTERM, 5s); }

  [[nodiscard]] const std::string& url() const { return url_; }

  /// Fills a player's profile from a seed script (a run of its own).
  [[nodiscard]] bool seed(const std::string& profile, const std::string& script) {
    ChildProcess p;
    p.start(game(profile, script, false), true);
    const auto deadline = Clock::now() + 30s;
    while (p.running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return p.stop(SIGTERM, 1s) == 0;
  }

  [[nodiscard]] std::vector<std::string> game(const std::string& profile, const std::string& script,
                                              bool online) const {
    std::vector<std::string> args{testsupport::builtBinary("src/app/vantorel"),
                                  "--headless",
                                  "--assets",
                                  testing_support::sourceAssets().string(),
                                  "--profile",
                                  (dir_.path() / profile).string(),
                                  "--settings",
                                  (dir_.path() / "settings.toml").string(),
                                  "--script",
                                  scriptPath(script)};
    if (online) {
      for (const char* a : {"--real-time", "--online", "5"}) args.push_back(a);
      args.push_back("--room-service");
      args.push_back(url_);
    }
    return args;
  }

  void play() {
    ASSERT_FALSE(url_.empty()) << "the room service did not start";
    ASSERT_TRUE(seed("a", "seed_a.vts"));
    ASSERT_TRUE(seed("b", "seed_b.vts"));
    // A first, so that A holds seat 0 and B seat 1.
    a_.start(game("a", "player_a.vts", true), true);
    ASSERT_TRUE(a_.waitForLine("Joined room 5 as player 0", 20s));
    b_.start(game("b", "player_b.vts", true), true);

    Watch a{&a_, {"A sees B dressed", "A passes the mark", "A leaves"}};
    Watch b{&b_, {"B sees A dressed", "B sees A at the mark", "B sees A gone"}};
    watchAll({&a, &b}, 90s);
    ASSERT_TRUE(a.done()) << "player A printed " << a.at.size() << " of its lines";
    ASSERT_TRUE(b.done()) << "player B printed " << b.at.size() << " of its lines";

    const double seen = std::chrono::duration<double>(b.at[1] - a.at[1]).count();
    EXPECT_LT(std::abs(seen), 1.0 * kSlowdown) << "B saw A's car at the mark " << seen << " s after A passed it";
    const double gone = std::chrono::duration<double>(b.at[2] - a.at[2]).count();
    EXPECT_LT(gone, kPlayerTimeoutS + 1.5 * kSlowdown) << "A's car went from B's game " << gone << " s after A left";
    EXPECT_EQ(a_.stop(SIGTERM, 10s), 0) << "player A's script failed";
    EXPECT_EQ(b_.stop(SIGTERM, 10s), 0) << "player B's script failed";
  }

 private:
  testing_support::TempDir dir_;
  ChildProcess service_;
  ChildProcess a_, b_;
  std::string url_;
};

TEST(TwoPlayers, SeeEachOthersCarsDrivingAndLeaving) { TwoPlayers().play(); }

TEST(TwoPlayersRedisLong, SeeEachOthersCarsThroughASharedStore) {
  std::unique_ptr<testsupport::RedisServer> redis;
  try {
    redis = std::make_unique<testsupport::RedisServer>();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  TwoPlayers(redis->address()).play();
}

}  // namespace
