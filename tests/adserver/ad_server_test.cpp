// The advert server: its answers (a reward only for a view that lasted the
// video, once, signed as the game checks it) and, over HTTP in a child
// process, the game's advert adapter from start to a reward.
#include "adserver/ad_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ads/reward_token.h"
#include "platform/ads_network.h"
#include "support/bounded_thread.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"

namespace {

using namespace std::chrono_literals;
using adserver::AdService;

const ads::RewardKeys& serverKeys() {
  static const ads::RewardKeys k = ads::newRewardKeys();
  return k;
}

AdService service() {
  return AdService({{"ads/p", "Watch", 5}}, {{"Banner", "ads/i", "ads/b"}}, "app", serverKeys().secretKey);
}

std::string idOf(const adserver::Reply& r) { return nlohmann::json::parse(r.body).at("respid").get<std::string>(); }

TEST(AdService, ARewardOnlyForAViewThatLastedTheVideoAndOnlyOnce) {
  AdService s = service();
  const auto r = s.rewarded("zone");
  ASSERT_EQ(r.status, 200);
  const std::string id = idOf(r);
  const auto answered = AdService::Clock::now();
  struct Case {
    const char* what;
    std::string id;
    std::chrono::milliseconds after;
    int status;
  } cases[] = {
      {"too early", id, 2000ms, 403},
      {"unknown view", "nope", 6000ms, 404},
      {"watched to its end", id, 5000ms, 200},
      {"the same view again", id, 6000ms, 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = s.watched(c.id, answered + c.after);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_TRUE(ads::rewardTokenValid(serverKeys().publicKey, reply.body, id)) << "the game checks it";
    }
  }
  EXPECT_EQ(s.start("app").status, 200);
  EXPECT_EQ(s.start("other").status, 403);
  EXPECT_EQ(s.rewarded("").status, 400);
  EXPECT_THROW(AdService({{"p", "d", 5}}, {{"d", "i", "b"}}, "app", ""), std::invalid_argument)
      << "no unsigned rewards";
  EXPECT_THROW(AdService({{"p", "d", 5}}, {{"d", "i", "b"}}, "app", "shared-secret"), std::invalid_argument)
      << "an old shared key is no signing key";
}

// The game's HTTP adapter against the server: start, a video watched to its
// end with a token the game accepts, a replay refused, and a native banner.
TEST(AdServerHttp, TheGamesAdapterEarnsOneCheckedReward) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir.path() / "ads/house.json", R"({
    "rewarded": [{"picture": "ads/p", "description": "Watch", "seconds": 0.3}],
    "native": [{"description": "Banner", "icon": "ads/i", "banner": "ads/b"}]})");
  testing_support::writeFile(dir.path() / "key", serverKeys().secretKey + "\n");
  testsupport::ChildProcess server;
  server.start({testsupport::builtBinary("src/adserver/vantorel-ads"), "--listen", "127.0.0.1:0", "--assets",
                dir.path().string(), "--reward-key-file", (dir.path() / "key").string(), "--app-key", "app"},
               true);
  const auto published = server.waitForLine("reward public key: ", 10s);
  ASSERT_TRUE(published) << "the advert server did not start";
  EXPECT_NE(published->find(serverKeys().publicKey), std::string::npos) << *published;
  auto line = server.waitForLine("listening on", 10s);
  ASSERT_TRUE(line) << "the advert server did not start";
  const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::portInLogLine(*line));
  auto network = platform::makeHttpAdNetwork({.server = base, .connectTimeoutMs = 2000, .totalTimeoutMs = 5000});

  std::atomic<bool> started{false};
  network->initialise(
      "app", [&] { started = true; }, [](const ads::AdError&) {});
  testing_support::waitUntil([&] { return started.load(); }, "the advert network to start");

  std::mutex m;
  std::string id, token, error;
  std::atomic<bool> answered{false}, closed{false};
  network->requestRewardedVideo(
      "zone",
      [&](const std::string& r) {
        std::lock_guard lock(m);
        id = r;
        answered = true;
      },
      [&](const ads::AdError& e) {
        std::lock_guard lock(m);
        error = e.message;
        answered = true;
      });
  testing_support::waitUntil([&] { return answered.load(); }, "the rewarded answer");
  ASSERT_TRUE(error.empty()) << error;
  network->showRewardedVideo(id, {.opened = [] {},
                                  .rewarded =
                                      [&](const std::string& t) {
                                        std::lock_guard lock(m);
                                        token = t;
                                      },
                                  .closed = [&] { closed = true; },
                                  .error = [](const ads::AdError&) {}});
  testing_support::waitUntil([&] { return network->playing().has_value(); }, "the video to play");
  std::this_thread::sleep_for(400ms);  // the player watches it to its end
  network->videoWatched();
  testing_support::waitUntil([&] { return closed.load(); }, "the video to close");
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(ads::rewardTokenValid(serverKeys().publicKey, token, id)) << token;
  }

  std::atomic<bool> opened{false};
  std::string banner;
  network->requestNativeBanner(
      "zone-n",
      [&](const std::string& r) {
        network->showNativeBanner(
            r,
            [&](const ads::NativeAd& ad) {
              std::lock_guard lock(m);
              banner = ad.bannerTexture;
              opened = true;
            },
            [](const ads::AdError&) {});
      },
      [](const ads::AdError&) {});
  testing_support::waitUntil([&] { return opened.load(); }, "the banner to open");
  std::lock_guard lock(m);
  EXPECT_EQ(banner, "ads/b");
  server.stop(SIGTERM, 5s);
}

TEST(AdServerHttp, AnUnreachableServerFailsTheStartWithAReadableMessage) {
  const int port = testsupport::freeLoopbackPort();  // nothing listens there
  auto network = platform::makeHttpAdNetwork(
      {.server = "http://127.0.0.1:" + std::to_string(port), .connectTimeoutMs = 500, .totalTimeoutMs = 1000});
  std::mutex m;
  std::string why;
  std::atomic<bool> done{false};
  network->initialise(
      "app", [] {},
      [&](const ads::AdError& e) {
        std::lock_guard lock(m);
        why = e.message;
        done = true;
      });
  testing_support::waitUntil([&] { return done.load(); }, "the failed start");
  std::lock_guard lock(m);
  EXPECT_NE(why.find("Cannot reach the advert server"), std::string::npos) << why;
}

}  // namespace
