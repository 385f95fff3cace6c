// Profile entries: keys and defaults, the per-car suffix, the gift of starting
// values, and the game's car list as the profile sees it.
#include <gtest/gtest.h>

#include "app/game_types.h"

#include <optional>
#include <set>

#include "car/car_list.h"
#include "car/car_shop_info.h"
#include "car/part_kinds.h"
#include "car/register_types.h"
#include "engine/builtin.h"
#include "engine/preferences.h"
#include "engine/ui.h"
#include "profile/game_start.h"
#include "profile/gold.h"
#include "profile/keys.h"
#include "profile/player_name.h"
#include "profile/register_types.h"
#include "support/engine_fixture.h"

namespace {

using car::UpgradingType;
using testing_support::EngineFixture;

// Every type of the game: the start-up scene uses more than the profile's own.
void registerAll() { app::registerGameTypes(); }

// Checks what the profile stores: the names of its entries, the starting gold, the sharing of
// entries between cars, and the name shown for the player. The tests write through one function
// and read through another, or compare with the literal entry name, so a changed key shows up as a
// failure. The fixture registers the game's types first, because scenes and templates are built
// from type names. The player name test needs only the engine fixture and does without this class.
class Profile : public ::testing::Test {
 protected:
  Profile() { registerAll(); }
};

struct KeyCase {
  UpgradingType kind;
  const char* fitted;
  const char* bought3;
  const char* preview;
};

// The expected names are spelled out in full, not built from the enum, because they are what a
// saved profile holds: a changed spelling would leave existing entries unread.
TEST_F(Profile, PerCarKeysOfEveryPartKind) {
  const KeyCase cases[] = {
      {UpgradingType::Wheeel, "SelectedCarWheel[Sedan]", "WheelBought[Sedan]3", "saveCarWheel[Sedan]"},
      {UpgradingType::Abr, "SelectedCarAbr[Sedan]", "AbrBought[Sedan]3", "saveCarAbr[Sedan]"},
      {UpgradingType::Egzoz, "SelectedCarEgzoz[Sedan]", "EgzozBought[Sedan]3", "saveCarEgzoz[Sedan]"},
      {UpgradingType::Plack, "SelectedCarPlack[Sedan]", "PlackBought[Sedan]3", "saveCarPlack[Sedan]"},
      {UpgradingType::Barband, "SelectedCarBarband[Sedan]", "BarbandBought[Sedan]3", "saveCarBarband[Sedan]"},
      {UpgradingType::Farman, "SelectedCarFarman[Sedan]", "FarmanBought[Sedan]3", "saveCarFarman[Sedan]"},
      {UpgradingType::Antn, "SelectedCarAntn[Sedan]", "AntnBought[Sedan]3", "saveCarAntn[Sedan]"},
      {UpgradingType::light, "SelectedCarlight[Sedan]", "lightBought[Sedan]3", "saveCarlight[Sedan]"},
      {UpgradingType::Meh, "SelectedCarMeh[Sedan]", "MehBought[Sedan]3", "saveCarMeh[Sedan]"},
      {UpgradingType::Police, "SelectedCarPolice[Sedan]", "PoliceBought[Sedan]3", "saveCarPolice[Sedan]"},
  };
  // Compares counts only: a part kind added to the list without a row here fails at once, but a
  // row repeated in place of another would not.
  ASSERT_EQ(car::kPartKinds.size(), std::size(cases));
  std::string S = profile::suffixOf("Sedan");
  EXPECT_EQ(S, "[Sedan]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fitted);
    EXPECT_EQ(profile::fittedKey(c.kind, S), c.fitted);
    EXPECT_EQ(profile::boughtKey(c.kind, S, 3), c.bought3);
    EXPECT_EQ(profile::previewKey(c.kind, S), c.preview);
  }
  // The part number follows the bracket in plain decimal, without separator or padding, so part 10
  // ends in "]10" and cannot be taken for part 1.
  EXPECT_EQ(profile::boughtKey(UpgradingType::Wheeel, S, 10), "WheelBought[Sedan]10");
  EXPECT_EQ(profile::carBoughtKey(S), "CarBought[Sedan]");
  EXPECT_EQ(profile::selectedCarColorKey(S), "SelectedCarColor[Sedan]");
  EXPECT_EQ(profile::carglassKey(S), "carglass[Sedan]");
  // Colour and glass have keys of their own, checked just above. Asking for a fitted part of these
  // kinds throws instead of returning a key that nothing else uses.
  for (UpgradingType paint : {UpgradingType::None, UpgradingType::Color, UpgradingType::Glass})
    EXPECT_THROW((void)profile::fittedKey(paint, S), std::invalid_argument);
}

TEST_F(Profile, FittedPartReadsMinusOneAsPartZero) {
  auto prefs = engine::Preferences::inMemory();
  const std::string S = "[Sedan]";
  struct Case {
    const char* what;
    // An empty optional leaves the entry unwritten, which differs from storing 0 even though both
    // read as 0.
    std::optional<int32_t> stored;
    // The first number is the raw entry, the second the part to show. They differ only for -1:
    // stored -1 reads back as -1, but counts as part 0.
    int32_t stored_read, fitted;
  } cases[] = {
      {"no entry", std::nullopt, 0, 0}, {"nothing chosen", -1, -1, 0}, {"part 0", 0, 0, 0}, {"part 2", 2, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous row's value, so that "no entry" tests a missing entry wherever it
    // stands in the table.
    prefs->deleteAll();
    if (c.stored) prefs->setInt("SelectedCarEgzoz[Sedan]", *c.stored);
    EXPECT_EQ(profile::storedFittedPart(*prefs, UpgradingType::Egzoz, S), c.stored_read);
    EXPECT_EQ(profile::fittedPart(*prefs, UpgradingType::Egzoz, S), c.fitted);
  }
}

TEST_F(Profile, GameStartGivesTheGiftOnceOverRestarts) {
  testing_support::TempDir profileDir;
  int32_t baseGold = 0;
  // Each call builds a new engine over the same directory and destroys it on return, like closing
  // and reopening the game. What the second run knows of the first has come through the profile
  // directory.
  auto run = [&](const std::function<void(engine::Engine&)>& body) {
    // Declared before the engine, which is given a pointer to it, so that it is destroyed after
    // the engine.
    engine::VirtualClock clock;
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = testing_support::sourceAssets();
    o.profileDir = profileDir.path();
    engine::Engine e(o);
    // Set before the scene loads, and the same in both runs, since the guarded copy of the gold
    // depends on the key.
    e.services().set(std::make_shared<profile::GoldKey>(profile::GoldKey{"profile test key 0123456789abcdef"}));
    e.setSceneList({{"Start", "scenes/start.json"}});
    e.loadSceneNow(0);
    body(e);
  };
  run([&](engine::Engine& e) {
    auto* start = e.scene().findObjectOfType<profile::GameStart>();
    // A failed assertion here leaves only the lambda, not the test. The gold then stays 0, and the
    // check between the two runs fails as well.
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->gameData);
    baseGold = start->gameData->baseGold;
    // Loading the scene gives nothing yet; the gift comes with the first frame.
    EXPECT_FALSE(e.prefs().hasKey("BasicValuesGiven"));
    e.runFrames(1);
    EXPECT_EQ(e.prefs().getInt("BasicValuesGiven"), 1);
    EXPECT_EQ(profile::FakeGold(e), baseGold);
    EXPECT_EQ(e.prefs().getInt("currency"), baseGold);
    // A fresh player: car 0 selected, no car bought.
    EXPECT_EQ(e.prefs().getInt("CarID", 0), 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    for (const auto& k : e.prefs().keys()) EXPECT_EQ(k.rfind("CarBought", 0), std::string::npos) << k;
    // Spends everything, so that a second gift in the next run would show as a balance above 0.
    profile::SetFakeGold(e, 0);
  });
  EXPECT_GT(baseGold, 0);
  run([&](engine::Engine& e) {
    e.runFrames(3);
    EXPECT_EQ(profile::FakeGold(e), 0) << "a spent balance must not be topped up again";
    // Calls the gift directly as well, so the stored flag itself must refuse it, not just the
    // order of start-up.
    e.scene().findObjectOfType<profile::GameStart>()->GivePlayerBasicValues();
    EXPECT_EQ(profile::FakeGold(e), 0);
  });
}

TEST_F(Profile, GiftNeedsGameData) {
  EngineFixture fx;
  auto& o = fx.engine->scene().createObject("Start");
  // The component is left without game data, so its first frame must write neither the gold nor
  // the flag. Setting the flag alone would cost the player the gift for good.
  o.addComponent<profile::GameStart>();
  fx.engine->runFrames(1);
  EXPECT_FALSE(fx.engine->prefs().hasKey("BasicValuesGiven")) << "the gift stays due";
  EXPECT_FALSE(fx.engine->prefs().hasKey("currency"));
  EXPECT_FALSE(profile::GivePlayerBasicValues(*fx.engine, nullptr));

  profile::GamesData data;
  data.baseGold = 300;
  // The earlier refusals left the gift due, so this call gives it; the next finds the flag and
  // returns false.
  EXPECT_TRUE(profile::GivePlayerBasicValues(*fx.engine, &data));
  EXPECT_FALSE(profile::GivePlayerBasicValues(*fx.engine, &data));
  engine::Text label;
  // Returns the balance and also writes it to the label as text. The label is optional, as the
  // null call below shows.
  EXPECT_EQ(profile::LoadPlayerBasicValues(*fx.engine, &label), 300);
  EXPECT_EQ(label.text, "300");
  EXPECT_EQ(profile::LoadPlayerBasicValues(*fx.engine, nullptr), 300);
}

TEST_F(Profile, CarsSharingANameLogoShareTheirEntries) {
  EngineFixture fx;
  // The file name also becomes the car's own name, so the two sedans differ in everything but the
  // logo and price.
  auto carTemplate = [&](const std::string& file, const std::string& logo) {
    fx.writeAsset("templates/" + file + ".json", R"({"name": ")" + file + R"(", "components": [
      {"type": "CarManager1", "Price": 100, "Name": ")" +
                                                     file + R"(", "NameLogo": ")" + logo + R"("}]})");
  };
  carTemplate("red_sedan", "Sedan");
  carTemplate("blue_sedan", "Sedan");
  carTemplate("truck", "Truck");
  fx.writeAsset("templates/no_info.json", R"({"name": "Crate"})");
  auto& holder = fx.engine->scene().createObject("Cars");
  auto& list = holder.addComponent<car::CarList>();
  // The order fixes the indexes used below: 0 and 2 are the sedans, 1 the truck, 3 the template
  // without car information. Index 4 is the first past the end.
  for (const char* t : {"red_sedan", "truck", "blue_sedan", "no_info"})
    list.vehicles.emplace_back(fx.engine->assets().templ(std::string("@templates/") + t));

  EXPECT_EQ(profile::IdToname(list, 0), "[Sedan]");
  EXPECT_EQ(profile::IdToname(list, 1), "[Truck]");
  EXPECT_EQ(profile::IdToname(list, 2), "[Sedan]");
  // A listed vehicle without car information and an index outside the list are different errors,
  // with different exception types.
  EXPECT_THROW((void)profile::IdToname(list, 3), std::runtime_error);
  EXPECT_THROW((void)profile::IdToname(list, 4), std::out_of_range);
  EXPECT_THROW((void)profile::IdToname(list, -1), std::out_of_range);

  // Whatever is written for car 0 reads back for car 2, and not for car 1.
  auto& p = fx.engine->prefs();
  std::string red = profile::IdToname(list, 0), blue = profile::IdToname(list, 2), truck = profile::IdToname(list, 1);
  // The values written differ from the defaults, so reading them back through the blue car cannot
  // succeed by chance.
  p.setInt(profile::carBoughtKey(red), 1);
  p.setInt(profile::fittedKey(UpgradingType::Wheeel, red), 2);
  p.setInt(profile::boughtKey(UpgradingType::Wheeel, red, 2), 1);
  p.setInt(profile::selectedCarColorKey(red), 4);
  p.setInt(profile::carglassKey(red), 3);
  EXPECT_EQ(p.getInt(profile::carBoughtKey(blue)), 1);
  EXPECT_EQ(profile::fittedPart(p, UpgradingType::Wheeel, blue), 2);
  EXPECT_EQ(p.getInt(profile::boughtKey(UpgradingType::Wheeel, blue, 2)), 1);
  EXPECT_EQ(p.getInt(profile::selectedCarColorKey(blue), profile::kSelectedCarColorDefault), 4);
  EXPECT_EQ(p.getInt(profile::carglassKey(blue)), 3);
  EXPECT_EQ(p.getInt(profile::carBoughtKey(truck)), 0);
  EXPECT_EQ(p.getInt(profile::selectedCarColorKey(truck), profile::kSelectedCarColorDefault), -1);
}

TEST_F(Profile, GameCarListPricesAgainstTheStartingGold) {
  EngineFixture fx(testing_support::sourceAssets());
  // The cast gives null both for a missing asset and for one of another type.
  auto* data = dynamic_cast<profile::GamesData*>(fx.engine->assets().get("@data/games_data"));
  ASSERT_NE(data, nullptr);
  bool notSold = false, affordable = false, tooDear = false;
  std::set<std::string> logos;
  int affordableCars = 0;
  for (const char* name : {"car_sedan", "car_pickup", "car_hatch", "car_coupe", "car_roadster"}) {
    SCOPED_TRACE(name);
    auto* tpl = fx.engine->assets().templ(std::string("@templates/") + name);
    ASSERT_NE(tpl, nullptr);
    auto info = car::carInfo(*tpl);
    ASSERT_NE(info, nullptr);
    // Five different logos mean that no two of these cars share their profile entries.
    logos.insert(info->NameLogo);
    notSold |= info->Price == -1;
    // The test for a price above 0 matters: -1 marks a car not sold and would otherwise pass as
    // cheaper than the starting gold. A price equal to the gold is affordable.
    affordable |= info->Price > 0 && info->Price <= data->baseGold;
    if (info->Price > 0 && info->Price <= data->baseGold) ++affordableCars;
    tooDear |= info->Price > data->baseGold;
  }
  EXPECT_EQ(logos.size(), 5u);
  EXPECT_EQ(affordableCars, 1) << "the starting gold buys one car; the others take deliveries or adverts";
  EXPECT_TRUE(notSold);
  EXPECT_TRUE(affordable);
  EXPECT_TRUE(tooDear);
}

// The name other players see: the one chosen in the settings, else the
// profile's own, made once and kept (never the machine's host name).
TEST(PlayerName, AChosenNameOrTheProfilesOwnMadeOnceAndKept) {
  testing_support::EngineFixture f;
  engine::Preferences& prefs = f.engine->prefs();
  EXPECT_EQ(profile::shownName(prefs, "Ana"), "Ana");
  EXPECT_EQ(prefs.getString(profile::kPlayerName), "") << "a chosen name makes none";
  // "Player" counts as no choice, as does the empty name below, so both lead to the profile's own
  // name.
  const std::string own = profile::shownName(prefs, "Player");
  ASSERT_EQ(own.rfind("Player ", 0), 0u) << own;
  // Checks the length only: four characters must follow "Player ", whatever they are.
  EXPECT_EQ(own.size(), std::string("Player 1234").size()) << own;
  EXPECT_EQ(profile::shownName(prefs, ""), own) << "the same name every time";
  EXPECT_EQ(prefs.getString(profile::kPlayerName), own) << "kept in the profile";
}

}  // namespace
