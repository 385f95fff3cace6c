// The house advert adapter: answers and callbacks on its own thread, one play
// per answer, a signed reward only for a video watched to its end.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "ads/reward_token.h"
#include "platform/ads_network.h"
#include "support/bounded_thread.h"
#include "support/engine_fixture.h"

namespace {

// The pair is made on the first call and kept for the rest of the test process, so the secret key
// handed to the adapter and the public key handed to rewardTokenValid belong together. A fresh
// pair on each call would make a good token fail the check.
const ads::RewardKeys& houseKeys() {
  static const ads::RewardKeys k = ads::newRewardKeys();
  return k;
}

using testing_support::waitUntil;

class HouseAdverts : public ::testing::Test {
 protected:
  // The list is written before the adapter is made from its path. failingStarts is how many starts
  // fail before one succeeds, as the start test shows with make(2).
  std::shared_ptr<ads::AdNetwork> make(int failingStarts = 0) {
    testing_support::writeFile(dir.path() / "house.json", R"({
      "rewarded": [{"picture": "ads/p", "description": "Watch", "seconds": 3}],
      "native": [{"description": "Banner", "icon": "ads/i", "banner": "ads/b"}]})");
    return platform::makeHouseAdNetwork({dir.path() / "house.json", houseKeys().secretKey, 0, failingStarts});
  }
  // Requests a video and waits for its answer.
  std::string answer(ads::AdNetwork& n) {
    // The callbacks hold references to these locals, so answer() has to wait until one of the two
    // has run. A refusal also ends the wait, and leaves the id empty.
    std::mutex m;
    std::string id;
    std::atomic<bool> done{false};
    n.requestRewardedVideo(
        "zone",
        [&](const std::string& r) {
          std::lock_guard lock(m);
          id = r;
          done = true;
        },
        [&](const ads::AdError&) { done = true; });
    waitUntil([&] { return done.load(); }, "the house answer");
    // The callback sets done while it still holds the mutex. Taking the lock here waits for it to
    // let go, so the mutex is not destroyed under it when this function returns.
    std::lock_guard lock(m);
    return id;
  }
  testing_support::TempDir dir;
};

TEST_F(HouseAdverts, AWatchedVideoGivesASignedTokenFromTheNetworksThread) {
  auto n = make();
  const std::string id = answer(*n);
  ASSERT_FALSE(id.empty());
  std::atomic<bool> opened{false}, closed{false};
  std::string token;
  std::thread::id from;
  std::mutex m;
  n->showRewardedVideo(id, {.opened = [&] { opened = true; },
                            .rewarded =
                                [&](const std::string& t) {
                                  std::lock_guard lock(m);
                                  token = t;
                                  from = std::this_thread::get_id();
                                },
                            .closed = [&] { closed = true; },
                            .error = [](const ads::AdError&) {}});
  waitUntil([&] { return opened.load(); }, "the video to open");
  ASSERT_TRUE(n->playing());
  EXPECT_EQ(n->playing()->seconds, 3);
  n->videoWatched();
  EXPECT_FALSE(n->playing()) << "off the screen at once";
  waitUntil([&] { return closed.load(); }, "the video to close");
  // The token is read once closed has come, so this relies on rewarded being called before closed;
  // in the other order the token could still be empty here.
  std::lock_guard lock(m);
  EXPECT_TRUE(ads::rewardTokenValid(houseKeys().publicKey, token, id));
  // Had rewarded not run, from would name no thread and differ as well; it is the token check
  // above that shows the callback ran.
  EXPECT_NE(from, std::this_thread::get_id());
}

TEST_F(HouseAdverts, ClosedEarlyOrShownTwiceGivesNoReward) {
  auto n = make();
  const std::string id = answer(*n);
  std::atomic<int> rewards{0}, closes{0}, errors{0};
  // Both shows get a set of their own, but the sets count into the same three counters: one close
  // comes from the first play, one error from the second.
  auto callbacks = [&] {
    return ads::AdNetwork::ShowCallbacks{.opened = [] {},
                                         .rewarded = [&](const std::string&) { ++rewards; },
                                         .closed = [&] { ++closes; },
                                         .error = [&](const ads::AdError&) { ++errors; }};
  };
  n->showRewardedVideo(id, callbacks());
  waitUntil([&] { return n->playing().has_value(); }, "the video to play");
  n->closeVideo();
  waitUntil([&] { return closes.load() == 1; }, "the early close");
  n->showRewardedVideo(id, callbacks());  // the same answer again
  waitUntil([&] { return errors.load() == 1; }, "the refusal of a second play");
  n->videoWatched();  // nothing on screen: nothing happens
  EXPECT_EQ(rewards.load(), 0);
}

TEST_F(HouseAdverts, StartsFailAsToldThenSucceed) {
  auto n = make(2);
  std::atomic<int> ok{0}, failed{0};
  // Each start is answered before the next is asked for, so the sum of both counters steps 1, 2,
  // 3. With make(2) the starts at i = 0 and 1 fail and the one at i = 2 succeeds.
  for (int i = 0; i < 3; ++i) {
    n->initialise(
        "app", [&] { ++ok; }, [&](const ads::AdError&) { ++failed; });
    waitUntil([&] { return ok.load() + failed.load() == i + 1; }, "a start's answer");
  }
  EXPECT_EQ(failed.load(), 2);
  EXPECT_EQ(ok.load(), 1);
  // A list that cannot be read: every start fails with the reason.
  auto broken = platform::makeHouseAdNetwork({dir.path() / "missing.json", houseKeys().secretKey});
  std::string why;
  std::atomic<bool> done{false};
  broken->initialise(
      "app", [] {},
      [&](const ads::AdError& e) {
        why = e.message;
        done = true;
      });
  waitUntil([&] { return done.load(); }, "the broken list's answer");
  EXPECT_NE(why.find("missing.json"), std::string::npos) << why;
}

// The banners served are the ones in the UI's language, the English ones for
// a language the list does not have.
TEST_F(HouseAdverts, BannersSpeakTheUisLanguage) {
  testing_support::writeFile(dir.path() / "house.json", R"({
    "rewarded": [{"picture": "ads/p", "description": "Watch", "seconds": 3}],
    "native": [{"description": "One", "language": "en", "icon": "i", "banner": "b"},
               {"description": "یک", "language": "fa", "icon": "i", "banner": "b"},
               {"description": "Two", "icon": "i", "banner": "b"}]})");
  struct Case {
    const char* language;
    std::set<std::string> served;
  } cases[] = {{"en", {"One", "Two"}}, {"fa", {"یک"}}, {"de", {"One", "Two"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    platform::HouseAdOptions o{dir.path() / "house.json", houseKeys().secretKey};
    o.language = c.language;
    auto n = platform::makeHouseAdNetwork(o);
    std::set<std::string> served;
    // At most two banners fit a language here, and the set drops repeats. Four requests have to
    // bring each fitting banner at least once and no other; for "fa" that is the same one four
    // times.
    for (int i = 0; i < 4; ++i) {
      std::mutex m;
      std::string id, description;
      std::atomic<bool> answered{false}, opened{false};
      n->requestNativeBanner(
          "zone",
          [&](const std::string& r) {
            std::lock_guard lock(m);
            id = r;
            answered = true;
          },
          [&](const ads::AdError&) { answered = true; });
      waitUntil([&] { return answered.load(); }, "the banner's answer");
      std::string responseId;
      {
        // The id is copied out and the lock released before showNativeBanner, because the opening
        // callback takes the same mutex; holding it through the wait would keep that callback from
        // finishing.
        std::lock_guard lock(m);
        responseId = id;
      }
      n->showNativeBanner(
          responseId,
          [&](const ads::NativeAd& ad) {
            std::lock_guard lock(m);
            description = ad.description;
            opened = true;
          },
          [&](const ads::AdError&) { opened = true; });
      waitUntil([&] { return opened.load(); }, "the banner");
      std::lock_guard lock(m);
      served.insert(description);
    }
    EXPECT_EQ(served, c.served);
  }
}

// The banners the game ships: English and Persian ones, and none promising a
// discount (the game has none).
TEST(HouseAdvertList, ShipsBannersInBothLanguagesPromisingNoDiscount) {
  std::ifstream in(testing_support::sourceAssets() / "ads" / "house.json");
  const auto doc = nlohmann::json::parse(in);
  std::set<std::string> languages;
  for (const auto& b : doc.at("native")) {
    const std::string d = b.at("description").get<std::string>();
    // A banner without a language counts as English, as in the test above. The sets are compared
    // whole, so a banner in a third language fails this test too.
    languages.insert(b.value("language", std::string("en")));
    EXPECT_EQ(d.find('%'), std::string::npos) << d;
    EXPECT_EQ(d.find("درصد"), std::string::npos) << d;  // "percent"
    EXPECT_EQ(d.find("off"), std::string::npos) << d;
  }
  EXPECT_EQ(languages, (std::set<std::string>{"en", "fa"}));
}

}  // namespace
