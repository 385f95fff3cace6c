// The advert flow against a fake network whose callbacks come from another
// thread: the network start and the advert objects, rewarded videos (reward,
// refusals, panels, the mailbox) and the native banner.
#include <gtest/gtest.h>

#include "ads/ad_player.h"
#include "ads/ad_start.h"
#include "ads/native_banner_scene.h"
#include "ads/register_types.h"
#include "ads/reward_token.h"
#include "ads/rewarded_scene.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "fake_ad_network.h"
#include "profile/credited_views.h"
#include "profile/gold.h"
#include "support/engine_fixture.h"
#include "ui/first_scene.h"
#include "ui/register_types.h"

namespace {

// The advert server's key pair: tokens are signed with the secret half, the
// game is given only the public half.
const ads::RewardKeys& keys() {
  // The function static is built on the first call and shared by every test in the process, so the
  // secret half that signs and the public half given to the game always belong together.
  static const ads::RewardKeys k = ads::newRewardKeys();
  return k;
}
// Being a namespace-scope constant, this is filled before any test runs; it can rely on the pair
// because calling keys() creates it on demand.
const std::string kKey = keys().secretKey;

// Each test plays the network's side by hand: it fires a callback from another thread, then runs
// frames so that the main thread picks the result up. Nothing is checked between a callback and
// its frame unless the test is about that gap.
class Adverts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both registrations come before the scene is loaded, since the scene files name their
    // components by type string.
    ads::registerTypes();
    ui::registerTypes();
    // One object with two holders: the engine calls it as its network service, while the test
    // reads its calls and fires its callbacks.
    network = std::make_shared<FakeAdNetwork>();
    f.engine->services().set<ads::AdNetwork>(network);
    f.engine->services().set(
        std::make_shared<ads::AdConfig>(ads::AdConfig{"app-key", "zone-r", "zone-n", keys().publicKey}));
    // The panels start inactive, so a test that finds one active knows the flow opened it. The two
    // objects tagged "marvix" are the ones whose visibility follows the network start.
    f.writeAsset("scenes/menu.json", R"({"objects": [
      {"name": "Start", "components": [{"type": "FirstScene", "text": "Canvas/Error"}]},
      {"name": "Video", "components": [{"type": "RewardedScene", "panelload": "Canvas/Load",
        "panelreward": "Canvas/Reward", "panelerror": "Canvas/Fail"}]},
      {"name": "Shop", "tag": "marvix"},
      {"name": "Banner", "tag": "marvix"},
      {"name": "Canvas", "children": [
        {"name": "Error", "components": [{"type": "Text"}]},
        {"name": "Load", "active": false}, {"name": "Reward", "active": false},
        {"name": "Fail", "active": false, "children": [{"name": "Why", "components": [{"type": "Text"}]}]}]}]})");
    f.writeAsset("scenes/two.json", R"({"objects": [{"name": "Second"}]})");
    f.writeAsset("scenes/three.json", R"({"objects": [{"name": "Third"}]})");
    f.writeAsset("templates/ad_player.json", R"({"name": "AdPlayer", "components": [{"type": "AdPlayer"}]})");
    // The order here sets the build indices: Menu is 0, Two is 1, Three is 2. Tests that need
    // another scene rewrite scenes/two.json and load index 1.
    f.engine->setSceneList({{"Menu", "scenes/menu.json"}, {"Two", "scenes/two.json"}, {"Three", "scenes/three.json"}});
    f.engine->loadSceneNow(0);
    // Looked up once the menu is loaded; tests that move to another scene do not use this pointer
    // afterwards.
    video = f.engine->scene().find("Video")->getComponent<ads::RewardedScene>();
  }
  // Asks the whole hierarchy, so an object under an inactive parent counts as hidden. The path
  // must exist, because the result of find is used unchecked.
  bool active(const char* path) { return f.engine->scene().find(path)->activeInHierarchy(); }
  int32_t gold() { return profile::FakeGold(*f.engine); }

  // Request, answer, show: the video is on screen with callbacks in network->show.
  void playVideo(const std::string& id) {
    video->Request();
    FakeAdNetwork::fromOtherThread([&] { network->rewardedAnswer(id); });
    // One frame lets the main thread take the answer and open the video. Only after it may a test
    // fire network->show's callbacks.
    f.engine->runFrames(1);
  }

  // Declared first and so destroyed last; the engine's own share keeps the fake network alive
  // until then.
  testing_support::EngineFixture f;
  std::shared_ptr<FakeAdNetwork> network;
  ads::RewardedScene* video = nullptr;
};

TEST_F(Adverts, AdvertObjectsStayHiddenUntilTheNetworkHasStarted) {
  f.engine->runFrames(1);
  ASSERT_EQ(network->calls, std::vector<std::string>{"initialise app-key"});
  EXPECT_FALSE(active("Shop"));
  EXPECT_FALSE(active("Banner"));
  // The start is still unanswered during these frames, so a second call would mean that attempts
  // overlap.
  f.engine->runFrames(5);
  EXPECT_EQ(network->calls.size(), 1u) << "one attempt at a time";
  FakeAdNetwork::fromOtherThread([&] { network->startOk(); });
  f.engine->runFrames(1);
  EXPECT_TRUE(active("Shop"));
  EXPECT_TRUE(active("Banner"));
  EXPECT_TRUE(f.engine->scene().find("Start")->getComponent<FirstScene>()->isiniti);
  // The next scene's advert objects are shown at once: the network has started.
  f.writeAsset("scenes/two.json", R"({"objects": [{"name": "Later", "tag": "marvix"}]})");
  // The scene file was rewritten just above, so index 1 now brings in a tagged object. No start
  // callback is fired for this scene.
  f.engine->loadScene(1);
  f.engine->runFrames(2);
  EXPECT_TRUE(active("Later"));
  EXPECT_EQ(network->calls.size(), 1u) << "started once per run";
}

TEST_F(Adverts, FailedStartsShowTheLastErrorAndRetryAfterABackOff) {
  auto* label = f.engine->scene().find("Canvas/Error")->getComponent<engine::Text>();
  // Three failures: each retry waits longer (1 s, 2 s, 4 s) instead of trying every frame.
  const double waits[] = {1, 2, 4};
  // With i = 1 the wait is 2 s: at 1.8 s there must be no new call, then another 0.4 s brings the
  // clock to 2.2 s and the next pass's first frame makes the attempt.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    f.engine->runFrames(1);
    ASSERT_EQ(network->calls.size(), static_cast<size_t>(i + 1));
    FakeAdNetwork::fromOtherThread([&] { network->startFailed({"no network " + std::to_string(i)}); });
    f.engine->runFrames(1);
    EXPECT_EQ(label->text, "no network " + std::to_string(i));
    f.clock.advance(waits[i] * 0.9);
    f.engine->runFrames(1);
    EXPECT_EQ(network->calls.size(), static_cast<size_t>(i + 1)) << "too early for another attempt";
    // 0.9 and 0.2 add up to 1.1 of the wait, just past its end.
    f.clock.advance(waits[i] * 0.2);
  }
  f.engine->runFrames(1);
  EXPECT_EQ(network->calls.size(), 4u) << "a fourth attempt follows";
  EXPECT_FALSE(active("Shop"));
  FakeAdNetwork::fromOtherThread([&] { network->startOk(); });
  f.engine->runFrames(1);
  EXPECT_TRUE(active("Shop"));
  EXPECT_EQ(label->text, "no network 2") << "success leaves the last error";
}

TEST_F(Adverts, AWatchedVideoCreditsExactly200Once) {
  // A start of 150 makes the outcomes distinct: 150 is unpaid, 350 is paid once and 550 would be
  // paid twice.
  profile::SetFakeGold(*f.engine, 150);
  playVideo("r-1");
  EXPECT_EQ(network->shownId, "r-1");
  EXPECT_FALSE(active("Canvas/Load"));
  FakeAdNetwork::fromOtherThread([&] {
    network->show.rewarded(ads::signReward(kKey, "r-1"));
    network->show.rewarded(ads::signReward(kKey, "r-1"));  // the same view rewarded twice
    network->show.closed();
  });
  // Both rewards and the close were queued before this first frame, so the main thread meets the
  // duplicate with no frame in between.
  f.engine->runFrames(3);
  EXPECT_TRUE(active("Canvas/Reward"));
  EXPECT_EQ(gold(), 350);
  EXPECT_EQ(f.engine->scene().name(), "Menu");
  EXPECT_EQ(f.engine->prefs().getString(profile::kCreditedViews), "r-1")
      << "the profile says it was paid, for later runs";
}

TEST_F(Adverts, AViewPaidInAnEarlierRunPaysNothing) {
  // Asserted, because the test means nothing unless the view was really recorded first. The token
  // below is properly signed, so only this record can refuse it.
  ASSERT_TRUE(profile::creditViewOnce(f.engine->prefs(), "r-old"));  // as a run before this one left it
  profile::SetFakeGold(*f.engine, 150);
  playVideo("r-old");
  FakeAdNetwork::fromOtherThread([&] {
    network->show.rewarded(ads::signReward(kKey, "r-old"));  // the real token, served again
    network->show.closed();
  });
  f.engine->runFrames(3);
  EXPECT_EQ(gold(), 150);
  EXPECT_FALSE(active("Canvas/Reward"));
}

// A reward near the top of the balance's range stops at the top; it never wraps round to a debt.
TEST_F(Adverts, ARewardAtTheTopOfTheBalanceStaysThere) {
  // Adding 200 to INT32_MAX - 50 would overshoot by 150, and INT32_MAX leaves no room at all; both
  // must end at exactly INT32_MAX.
  for (int32_t start : {INT32_MAX - 50, INT32_MAX}) {
    SCOPED_TRACE(start);
    profile::SetFakeGold(*f.engine, start);
    // Each pass needs its own identifier: a view pays once, so a repeated one would be refused and
    // the second pass would hold its balance without testing the limit.
    const std::string id = "top-" + std::to_string(start);
    playVideo(id);
    FakeAdNetwork::fromOtherThread([&] {
      network->show.rewarded(ads::signReward(kKey, id));
      network->show.closed();
    });
    f.engine->runFrames(3);
    EXPECT_EQ(gold(), INT32_MAX);
  }
}

TEST_F(Adverts, RewardsThatMustNotPay) {
  struct Case {
    const char* what;
    bool riward;
    // A nullptr row gives an empty std::function, which tests false below, so that case only
    // closes the video.
    std::function<std::string(const std::string& id)> token;  // empty: no reward callback (closed early)
  } cases[] = {
      {"closed early", true, nullptr},
      {"forged token", true, [](const std::string& id) { return id + "." + std::string(64, 'a'); }},
      {"token of another video", true, [](const std::string&) { return ads::signReward(kKey, "other"); }},
      {"token under another key", true,
       [](const std::string& id) { return ads::signReward(ads::newRewardKeys().secretKey, id); }},
      {"signed with the public key as if it were secret", true,
       [](const std::string& id) { return ads::signReward(keys().publicKey, id); }},
      {"riward off", false, [](const std::string& id) { return ads::signReward(kKey, id); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    profile::SetFakeGold(*f.engine, 100);
    // Set on every pass, as the component is shared by all the cases. The last row's token is
    // valid, so the flag alone must stop the payment.
    video->riward = c.riward;
    const std::string id = "no-pay-" + std::to_string(n++);
    playVideo(id);
    FakeAdNetwork::fromOtherThread([&] {
      if (c.token) network->show.rewarded(c.token(id));
      network->show.closed();
    });
    f.engine->runFrames(2);
    EXPECT_EQ(gold(), 100);
  }
}

TEST_F(Adverts, ARewardWithLoadoLoadsBuildIndexTwo) {
  video->loado = true;
  playVideo("r-load");
  // No closed callback is sent: the scene change must follow from the reward itself.
  FakeAdNetwork::fromOtherThread([&] { network->show.rewarded(ads::signReward(kKey, "r-load")); });
  f.engine->runFrames(2);
  EXPECT_EQ(f.engine->scene().name(), "Three");
}

TEST_F(Adverts, AFailedRequestShowsTheErrorPanelWithItsMessageAndNoVideo) {
  // Calls Request directly because no answer will come. The loading panel has to be up at once,
  // before any frame has run.
  video->Request();
  EXPECT_TRUE(active("Canvas/Load"));
  FakeAdNetwork::fromOtherThread([&] { network->rewardedError({"No fill"}); });
  f.engine->runFrames(1);
  EXPECT_FALSE(active("Canvas/Load"));
  EXPECT_TRUE(active("Canvas/Fail"));
  EXPECT_EQ(f.engine->scene().find("Canvas/Fail/Why")->getComponent<engine::Text>()->text, "No fill");
  f.engine->runFrames(1);  // the start-up component's label follows on its next step
  EXPECT_EQ(f.engine->scene().find("Canvas/Error")->getComponent<engine::Text>()->text, "No fill");
  EXPECT_TRUE(network->shownId.empty());
}

TEST_F(Adverts, EachShowUsesItsOwnAnswer) {
  playVideo("first");
  FakeAdNetwork::fromOtherThread([&] { network->show.closed(); });  // closed without a reward
  playVideo("second");
  EXPECT_EQ(network->shownId, "second") << "the first identifier does not linger";
}

// The callbacks' table keeps the first value of each key whatever the threads.
TEST_F(Adverts, MailboxKeepsTheFirstWriteOfEachKeyAcrossThreads) {
  video->Request();
  // Eight threads write 200 errors each, 1600 in all under one key, while the main thread runs no
  // frame that could empty the table.
  std::vector<testing_support::BoundedThread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) network->rewardedError({"error " + std::to_string(t)});
    });
  // All writers are joined before the table's size is read, so the count is final.
  for (auto& t : threads) t.join();
  EXPECT_EQ(video->sc.size(), 2u) << "one \"show\" and one \"error\"";
  f.engine->runFrames(1);
  EXPECT_EQ(video->sc.size(), 0u);
  EXPECT_TRUE(active("Canvas/Fail"));
}

TEST_F(Adverts, NativeBannerFillsItsPanelOnce) {
  f.writeAsset("scenes/two.json", R"({"objects": [
    {"name": "Panel", "active": false, "components": [{"type": "NativeBannerScene", "raw": "Panel/Picture",
      "AdIcon": "Panel/Icon", "tex": "Panel/Text"}],
     "children": [{"name": "Picture", "components": [{"type": "RawImage"}]},
                  {"name": "Icon", "components": [{"type": "RawImage"}]},
                  {"name": "Text", "components": [{"type": "Text"}]}]},
    {"name": "Bare", "active": false, "components": [{"type": "NativeBannerScene", "raw": "Bare/Picture"}],
     "children": [{"name": "Picture", "components": [{"type": "RawImage"}]}]}]})");
  f.engine->loadSceneNow(1);
  auto& scene = f.engine->scene();
  // The panel was loaded inactive, so its component asks for an advert only now, and does so
  // within this call: the next line checks it without a frame.
  scene.find("Panel")->setActive(true);
  ASSERT_EQ(network->calls.back(), "native zone-n");
  f.engine->console().setDebug(true);  // the answer's arrival is a debug line
  FakeAdNetwork::fromOtherThread([&] { network->nativeAnswer("n-1"); });
  f.engine->runFrames(2);
  EXPECT_TRUE(f.engine->console().contains("on response"));
  ASSERT_EQ(network->calls.back(), "open n-1");
  f.engine->runFrames(3);
  EXPECT_EQ(network->calls.back(), "open n-1") << "no second open while one waits";
  // The fields are the identifier, the text, the icon and the picture, as the checks below show.
  // The text mixes Persian with Latin digits to exercise the conversion.
  FakeAdNetwork::fromOtherThread([&] { network->nativeOpened({"n-1", "با 20 درصد", "icon", "banner"}); });
  f.engine->runFrames(2);
  auto* banner = scene.find("Panel")->getComponent<ads::NativeBannerScene>();
  EXPECT_TRUE(banner->show);
  EXPECT_EQ(scene.find("Panel/Text")->getComponent<engine::Text>()->text, "با \u0662\u0660 درصد");
  EXPECT_EQ(scene.find("Panel/Text")->getComponent<engine::Text>()->alignment, 2)
      << "right-to-left starts at the right";
  EXPECT_EQ(scene.find("Panel/Picture")->getComponent<engine::RawImage>()->texture, "banner");
  EXPECT_EQ(scene.find("Panel/Icon")->getComponent<engine::RawImage>()->texture, "icon");
  banner->click();
  EXPECT_EQ(network->clicks, 1);
  // Without a text label the picture is still set.
  scene.find("Bare")->setActive(true);
  FakeAdNetwork::fromOtherThread([&] { network->nativeAnswer("n-2"); });
  f.engine->runFrames(2);
  FakeAdNetwork::fromOtherThread([&] { network->nativeOpened({"n-2", "Text", "i", "wide"}); });
  f.engine->runFrames(2);
  EXPECT_EQ(scene.find("Bare/Picture")->getComponent<engine::RawImage>()->texture, "wide");
}

TEST(BannerText, RightToLeftTextGetsArabicIndicDigitsAndLosesDiacritics) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"20% off", "20% off"},                  // Latin stays as it is, digits too
      {"با 20 درصد", "با \u0662\u0660 درصد"},  // Persian: Arabic-Indic digits
      {"تَخفیف", "تخفیف"},                      // the fatha goes
      {"\xff\xfe", "\uFFFD\uFFFD"},            // broken UTF-8 never passes through
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Invalid input is replaced byte by byte: the two bad bytes of the last row give two
    // replacement characters.
    EXPECT_EQ(ads::bannerText(c.in), c.out);
  }
}

TEST(RewardTokens, OnlyTheRightTokenForTheRightViewChecksOut) {
  const ads::RewardKeys k = ads::newRewardKeys();
  EXPECT_EQ(k.publicKey.size(), 64u);
  // The public half can be derived again from the secret one, so the two cannot drift apart.
  EXPECT_EQ(ads::rewardPublicKey(k.secretKey), k.publicKey);
  const std::string token = ads::signReward(k.secretKey, "view-1");
  EXPECT_TRUE(ads::rewardTokenValid(k.publicKey, token, "view-1"));
  EXPECT_FALSE(ads::rewardTokenValid(k.publicKey, token, "view-2"));
  EXPECT_FALSE(ads::rewardTokenValid(ads::newRewardKeys().publicKey, token, "view-1"));
  EXPECT_FALSE(ads::rewardTokenValid("", token, "view-1")) << "no key, no reward";
  EXPECT_FALSE(ads::rewardTokenValid(k.publicKey, token.substr(0, token.size() - 1), "view-1"));
  std::string flipped = token;
  // Picks a character that surely differs from the last one: '0' becomes '1' and anything else
  // becomes '0'. The length stays the same, unlike in the truncated case above.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  EXPECT_FALSE(ads::rewardTokenValid(k.publicKey, flipped, "view-1"));
  EXPECT_EQ(ads::signReward("not hex", "view-1"), "") << "a malformed secret key signs nothing";
}

// The credited views live in the profile: once ever, across runs, bounded.
TEST(CreditedViews, AViewPaysOnceEverAndTheRecordStaysBounded) {
  // Outlives both stores, so the second one opens the directory the first one wrote. The inner
  // block closes the first store before that.
  testing_support::TempDir dir;
  {
    auto store = engine::Preferences::open(dir.path());
    engine::Preferences& prefs = *store;
    EXPECT_TRUE(profile::creditViewOnce(prefs, "view-a"));
    EXPECT_FALSE(profile::creditViewOnce(prefs, "view-a"));
    // An empty identifier, or one holding a space or a line break, is refused outright, as is the
    // 65-character one below.
    for (const char* bad : {"", "two words", "line\nbreak"}) EXPECT_FALSE(profile::creditViewOnce(prefs, bad)) << bad;
    EXPECT_FALSE(profile::creditViewOnce(prefs, std::string(65, 'x')));
  }
  auto reopened = engine::Preferences::open(dir.path());  // the next run
  engine::Preferences& again = *reopened;
  EXPECT_FALSE(profile::creditViewOnce(again, "view-a"));
  // With "view-a" already recorded, this many new views exceed the limit by one, which pushes the
  // oldest out.
  for (std::size_t i = 0; i < profile::kMaxCreditedViews; ++i)
    ASSERT_TRUE(profile::creditViewOnce(again, "v" + std::to_string(i)));
  // An identifier such as "v4095" takes 5 characters, which leaves one to separate it from the
  // next: 6 for each view at most.
  EXPECT_LE(again.getString(profile::kCreditedViews).size(), profile::kMaxCreditedViews * 6);
  EXPECT_FALSE(profile::creditViewOnce(again, "v4095")) << "the newest are kept";
  // Checked last because it succeeds, and so adds an entry to a full record. An identifier that
  // has been pushed out counts as new again.
  EXPECT_TRUE(profile::creditViewOnce(again, "view-a")) << "the oldest went first";
}

}  // namespace
