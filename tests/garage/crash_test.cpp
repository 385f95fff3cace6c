// Purchases survive a crash at any instant: the game buys cars and parts in a
// loop and is killed with SIGKILL at random moments; every profile it leaves
// opens, its balance agrees with its guarded copy, and the balance is the
// starting amount less exactly the prices of what the store says was bought.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "car/car_parts.h"
#include "car/car_shop_info.h"
#include "car/part_kinds.h"
#include "car/template_fields.h"
#include "engine/assets.h"
#include "engine/preferences.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "support/child_process.h"
#include "support/engine_fixture.h"

namespace {

using car::kPartKinds;

constexpr int32_t kStart = 10'000'000;

// What each car of the garage's list costs, read from the templates.
struct CarPrices {
  std::string S;
  int32_t price = 0;
  std::array<std::vector<int32_t>, car::kPartKindCount> parts;
};

std::vector<CarPrices> garagePrices(testing_support::EngineFixture& fx) {
  std::vector<CarPrices> out;
  for (const char* name : {"car_sedan", "car_pickup", "car_coupe", "car_hatch", "car_roadster"}) {
    const engine::Template* tpl = fx.engine->assets().templ(std::string("@templates/") + name);
    if (!tpl) throw std::runtime_error(std::string("no template ") + name);
    CarPrices c;
    auto info = car::carInfo(*tpl);
    c.S = profile::suffixOf(info->NameLogo);
    c.price = info->Price;
    car::CarParts code;
    car::readTemplateComponent(*tpl, code);
    for (size_t r = 0; r < car::kPartKindCount; ++r) c.parts[r] = code._price.lists[r];
    out.push_back(std::move(c));
  }
  return out;
}

// A script that walks the whole list buying every car and every part.
std::string buyingScript(size_t cars) {
  std::string s = "scene Garage\nframes 1\n";
  for (size_t i = 0; i < cars; ++i) s += "call GarageManager.PrevCar\n";
  for (size_t i = 0; i < cars; ++i) {
    s += "call GarageManager.BuyButton\ncall GarageManager.ShowPanelCustomization\n";
    for (size_t gi : car::kGarageOrder) {
      const auto& row = kPartKinds[gi];
      for (int v : {1, 2})
        s += "call GarageManager." + std::string(row.startOp) + "\ncall GarageManager." + std::string(row.previewOp) +
             " " + std::to_string(v) + "\ncall GarageManager." + std::string(row.buyOp) + "\n";
    }
    s += "call GarageManager.dontShowPanelCustomization\ncall GarageManager.NextCar\nframes 1\n";
  }
  return s;
}

// Opens the profile as the game does and checks it; returns what is bought, or fails.
int checkProfile(const std::filesystem::path& dir, const std::vector<CarPrices>& prices) {
  auto prefs = engine::Preferences::open(dir);
  auto opened = profile::openGoldKey(*prefs, dir, "");
  EXPECT_EQ(opened.key.source, profile::GoldKeySource::Stored);
  auto gold = profile::readGold(*prefs, opened.key);
  EXPECT_EQ(gold.state, profile::GoldState::Agreed) << "the balance agrees with its guarded copy";
  int64_t paid = 0;
  int items = 0;
  for (const auto& c : prices) {
    if (c.price > 0 && prefs->getInt(profile::carBoughtKey(c.S), 0) != 0) {
      paid += c.price;
      ++items;
    }
    for (size_t r = 0; r < car::kPartKindCount; ++r)
      for (size_t i = 0; i < c.parts[r].size(); ++i)
        if (prefs->getInt(profile::boughtKey(kPartKinds[r].kind, c.S, static_cast<int32_t>(i)), 0) != 0) {
          paid += c.parts[r][i];
          ++items;
          EXPECT_EQ(prefs->getInt(profile::fittedKey(kPartKinds[r].kind, c.S), -1) >= 0, true);
        }
  }
  EXPECT_EQ(int64_t{kStart} - gold.value, paid) << "every item paid for, nothing paid for without its item";
  return items;
}

void newProfile(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  auto prefs = engine::Preferences::open(dir);
  auto opened = profile::openGoldKey(*prefs, dir, "");
  prefs->setInt(profile::kBasicValuesGiven, 1);
  profile::SetFakeGold(*prefs, opened.key, kStart);
}

void killLoop(int kills) {
  testing_support::EngineFixture fx(testing_support::sourceAssets());
  auto prices = garagePrices(fx);
  testing_support::TempDir dir;
  auto profileDir = dir.path() / "profile";
  auto script = dir.path() / "buy.vts";
  std::ofstream(script) << buyingScript(prices.size());
  std::string exe = testsupport::builtBinary("src/app/vantorel");
  std::mt19937 rng(20261224);
  std::uniform_int_distribution<int> delayMs(30, 400);
  newProfile(profileDir);
  int done = 0, completed = 0, lastItems = 0, mostItems = 0;
  while (done < kills) {
    testsupport::ChildProcess child;
    child.start(
        {exe, "--headless", "--assets", testing_support::sourceAssets().string(), "--profile", profileDir.string(),
         "--settings", (dir.path() / "settings.toml").string(), "--script", script.string()},
        false);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs(rng));
    while (std::chrono::steady_clock::now() < until && child.running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool killed = child.running();
    child.stop(SIGKILL, std::chrono::seconds(10));
    SCOPED_TRACE("run " + std::to_string(done + completed));
    int items = checkProfile(profileDir, prices);
    if (::testing::Test::HasFailure()) return;
    EXPECT_GE(items, lastItems) << "nothing bought is lost";
    lastItems = items;
    mostItems = std::max(mostItems, items);
    if (killed) {
      ++done;
    } else {
      ++completed;  // the whole list was bought: start again with a new player
      newProfile(profileDir);
      lastItems = 0;
    }
  }
  EXPECT_GT(mostItems + completed, 5) << "the runs got as far as buying";
  std::printf("%d kills, %d runs that bought the whole list, at most %d items bought\n", done, completed, mostItems);
}

TEST(GarageCrash, PurchasesSurviveTwentyKills) { killLoop(20); }

TEST(GarageCrashLong, PurchasesSurviveTwoHundredKills) { killLoop(200); }

}  // namespace
