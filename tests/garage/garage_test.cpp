// The garage: the car browser, car purchase, the armed balance change, part
// customisation of every kind, body colour, glass tint and light colour, ride
// height, and the re-fit of the saved look after a restart. Every purchase is
// checked against the stored balance and the store as a whole.
#include <gtest/gtest.h>

#include <chrono>

#include "garage/ride_height_panel.h"
#include "garage_fixture.h"
#include "profile/backup.h"
#include "vehicle/car_controller.h"
#include "vehicle/customizer.h"

namespace {

using car::kPartKinds;
using car::UpgradingType;
using garage_test::GarageFixture;

// Joins the test framework's fixture to the garage one. Each test gets its own profile folder,
// virtual clock and engine. The scene is not loaded until open(), which lets a test prepare the
// store first.
class Garage : public ::testing::Test, public GarageFixture {};

// ---------------------------------------------------------------- browser

TEST_F(Garage, AFreshStoreOpensOnCarZeroWithTheGiftShown) {
  open();
  EXPECT_EQ(gm().ID, 0);
  EXPECT_EQ(prefs().getInt("BasicValuesGiven"), 1);
  EXPECT_EQ(stored(), 2000);
  EXPECT_EQ(gm().Gold, 2000);
  EXPECT_EQ(label("Canvas/Top/GoldBack/Gold"), "2000");
  EXPECT_FALSE(active("Canvas/GaragePanel/PrevArrow"));
  EXPECT_TRUE(active("Canvas/GaragePanel/NextArrow"));
  // Car 0 is not sold for gold (price -1): it is owned without a purchase.
  ASSERT_EQ(carPrice(0), -1);
  EXPECT_FALSE(active("Canvas/GaragePanel/Buy"));
  for (const char* p : {"Canvas/GaragePanel/Drive", "Canvas/GaragePanel/Customize", "Canvas/GaragePanel/Upgrade"})
    EXPECT_TRUE(active(p)) << p;
  for (const auto& k : prefs().keys()) EXPECT_EQ(k.rfind("CarBought", 0), std::string::npos) << k;
  // The shown figures come from the car's controller.
  EXPECT_EQ(label("Canvas/GaragePanel/Info/CarName"), "Sedan");
  EXPECT_EQ(label("Canvas/GaragePanel/Info/Speed"), "195");
  // Each garage start leaves a last-good copy of the profile beside it.
  EXPECT_TRUE(std::filesystem::exists(profile::lastGoodFile(prefs().file())));
  // A store whose guarded gold copy was edited is not copied over the last-good copy.
  {
    const auto copy = profile::lastGoodFile(prefs().file());
    const auto before = std::filesystem::last_write_time(copy);
    const std::string guarded = prefs().getString("FakeGold", "");
    prefs().setString("FakeGold", guarded.substr(0, guarded.size() - 1) + (guarded.back() == '0' ? "1" : "0"));
    std::filesystem::last_write_time(copy, before - std::chrono::hours(1));
    const auto older = std::filesystem::last_write_time(copy);
    restart();
    open();
    EXPECT_EQ(std::filesystem::last_write_time(copy), older) << "the last-good copy was replaced by an edited store";
    EXPECT_TRUE(logged("Garage: no profile copy taken: the gold balance fails its check; the last-good copy is kept"));
    prefs().setString("FakeGold", guarded);
  }
  // A second start gives nothing more, even with the balance spent to 0.
  setGold(0);
  restart();
  open();
  EXPECT_EQ(stored(), 0);
}

TEST_F(Garage, CarPurchase) {
  struct Case {
    const char* what;
    int32_t price;    // given to car 1
    int32_t balance;  // before the press
    bool bought;
    bool shop;  // the go-to-shop prompt
  } cases[] = {
      {"price equal to the balance leaves 0", 1500, 1500, true, false},
      {"price below the balance", 1500, 2000, true, false},
      {"price above the balance is refused", 2001, 2000, false, true},
      {"price 0 is not for sale", 0, 2000, false, false},
      {"price -1 is owned already", -1, 2000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart();  // the last case's garage closes first (it puts back a car not bought)
    prefs().deleteAll();
    prefs().setInt("BasicValuesGiven", 1);
    setGold(c.balance);
    prefs().setInt("CarID", 1);
    open();
    setCarPrice(1, c.price);
    gm().getCarInfo();
    bool ownedBefore = c.price == -1;
    EXPECT_EQ(active("Canvas/GaragePanel/Buy"), !ownedBefore);
    auto before = snapshot();
    gm().BuyButton();
    EXPECT_EQ(active("Canvas/GoToShop"), c.shop);
    std::string S = suffix(1);
    if (c.bought) {
      EXPECT_EQ(stored(), c.balance - c.price);
      EXPECT_EQ(prefs().getInt("CarBought" + S), 1);
      EXPECT_EQ(label("Canvas/Top/GoldBack/Gold"), std::to_string(c.balance - c.price));
      EXPECT_FALSE(active("Canvas/GaragePanel/Buy"));
      EXPECT_TRUE(active("Canvas/GaragePanel/Drive"));
      EXPECT_TRUE(active("Canvas/GaragePanel/Customize"));
      // A second press charges nothing.
      gm().BuyButton();
      EXPECT_EQ(stored(), c.balance - c.price);
    } else {
      EXPECT_EQ(snapshot(), before) << "a refused purchase writes nothing";
    }
    engine->scene().find("Canvas/GoToShop")->setActive(false);
  }
}

TEST_F(Garage, PurchasesReadTheStoredBalanceNotTheCachedOne) {
  open();
  setCarPrice(1, 1500);
  gm().NextCar();
  // Gold credited elsewhere (a delivery) is not yet in the cached Gold.
  setGold(1000);
  // The cached 2000 would cover the price of 1500 but the stored 1000 does not. The purchase must
  // be refused, or gold that is not there would be spent.
  EXPECT_EQ(gm().Gold, 2000);
  gm().BuyButton();
  EXPECT_EQ(prefs().getInt("CarBought" + suffix(1)), 0);
  EXPECT_EQ(stored(), 1000);
  setGold(1600);
  // The opposite case: the cache says 0 while the store holds 1600. The purchase goes through and
  // leaves 1600 - 1500 = 100.
  gm().Gold = 0;
  gm().BuyButton();
  EXPECT_EQ(prefs().getInt("CarBought" + suffix(1)), 1);
  EXPECT_EQ(stored(), 100);
}

TEST_F(Garage, StepsThroughTheListAndStopsAtItsEnds) {
  open();
  int32_t last = static_cast<int32_t>(gm().Cars->vehicles.size()) - 1;
  ASSERT_GE(last, 4) << "five cars at least";
  gm().PrevCar();
  EXPECT_EQ(gm().ID, 0);
  for (int32_t i = 1; i <= last; ++i) {
    gm().NextCar();
    engine->runFrames(1);
    EXPECT_EQ(gm().ID, i);
    EXPECT_EQ(prefs().getInt("CarID"), i);
    EXPECT_EQ(engine->scene().findObjectsOfType<car::CarShopInfo>().size(), 1u) << "one car on the stand";
  }
  EXPECT_FALSE(active("Canvas/GaragePanel/NextArrow")) << "IDarrow is the last index";
  engine::SceneObject* shown = gm().tempCar.get();
  gm().NextCar();
  EXPECT_EQ(gm().ID, last);
  EXPECT_EQ(prefs().getInt("CarID"), last);
  EXPECT_EQ(gm().tempCar.get(), shown);
  gm().PrevCar();
  EXPECT_EQ(gm().ID, last - 1);
  EXPECT_TRUE(active("Canvas/GaragePanel/NextArrow"));
}

TEST_F(Garage, AStoredCarIdOutsideTheListOpensCarZero) {
  // One index past the list and one below it. Both must be caught before they are used to index
  // the cars, and the stored entry is put right as well.
  for (int32_t bad : {99, -3}) {
    SCOPED_TRACE(bad);
    prefs().setInt("CarID", bad);
    open();
    EXPECT_EQ(gm().ID, 0);
    EXPECT_EQ(prefs().getInt("CarID"), 0);
    EXPECT_EQ(label("Canvas/GaragePanel/Info/CarName"), "Sedan");
  }
}

TEST_F(Garage, TwoQuickCarChangesRunTwoShowCarRoutines) {
  open();
  // The time for which ShowCar stays up. The second change comes at 0.5 of it and the check at
  // 1.1, after the first routine ends at 1.0 and before the second would at 1.5.
  float t = gm().Time;
  gm().NextCar();
  EXPECT_TRUE(active("Canvas/ShowCar"));
  engine->runSeconds(t * 0.5);
  gm().NextCar();
  EXPECT_TRUE(active("Canvas/ShowCar"));
  // The second change renews the text at once, although the first routine is still waiting.
  EXPECT_EQ(label("Canvas/ShowCar/Name"), label("Canvas/GaragePanel/Info/CarName"));
  engine->runSeconds(t * 0.6);
  // The first routine's wait is over: it hides the panel while the second still waits.
  EXPECT_FALSE(active("Canvas/ShowCar"));
  // A further change brings the panel up again after the early hide.
  gm().NextCar();
  EXPECT_TRUE(active("Canvas/ShowCar"));
}

TEST_F(Garage, ACarWithNoEntriesShowsPartZeroTintZeroAndItsOwnColour) {
  open();
  car::CarParts* code = gm().shownCode();
  for (const auto& row : kPartKinds) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(mounted(row.kind), variantSignature(row.kind, 0));
  }
  EXPECT_EQ(code->BodyMat->color, materialFileColour("sedan_body")) << "no colour chosen: the car's own";
  auto* glass = gm().glass.get();
  EXPECT_EQ(glass->id, 0);
  EXPECT_EQ(glass->CarMaterial.at(0)->color, glass->CarColor.at(0));
  EXPECT_EQ(gm().tempCar->getComponent<vehicle::CarController>()->driver().shiftsItself(), false);
}

TEST_F(Garage, TheArmedChangeAllowsExactlyOneDebit) {
  open();
  EXPECT_FALSE(gm().takeGold(false, 100)) << "not armed: nothing";
  EXPECT_EQ(stored(), 2000);
  gm().kajsd = true;
  EXPECT_TRUE(gm().takeGold(false, 100));
  EXPECT_FALSE(gm().kajsd);
  EXPECT_FALSE(gm().takeGold(false, 100));
  EXPECT_EQ(stored(), 1900);
  EXPECT_EQ(gm().Gold, 1900);
  EXPECT_EQ(label("Canvas/Top/GoldBack/Gold"), "1900");
  // Never below 0.
  gm().kajsd = true;
  EXPECT_FALSE(gm().takeGold(false, 1901));
  EXPECT_EQ(stored(), 1900);
}

// ---------------------------------------------------------------- parts

TEST_F(Garage, EveryPartKindPreviewBuyAndRefitAfterARestart) {
  open();
  engine->console().setDebug(true);  // the preview lines are debug lines
  ASSERT_EQ(carPrice(0), -1);
  std::string S = suffix(0);
  for (size_t gi : car::kGarageOrder) {
    const car::PartKind& row = kPartKinds[gi];
    SCOPED_TRACE(row.word);
    int32_t cost = gm().shownCode()->pricesOf(row.kind)->at(2);
    ASSERT_GT(cost, 0);
    setGold(cost);  // exactly the price
    gm().ShowPanelCustomization();
    engine::callOperation(gm(), row.startOp, "");
    EXPECT_EQ(gm().upgradingType, row.kind);
    EXPECT_FALSE(active("Main Camera"));
    EXPECT_TRUE(gm().shownCode()->cameraOf(row.kind)->activeSelf());
    EXPECT_TRUE(gm().upgradeSections[gi]->activeInHierarchy());
    engine::callOperation(gm(), row.previewOp, "2");
    EXPECT_TRUE(gm().buyBtn[gi]->activeInHierarchy());
    EXPECT_EQ(gm().buyText[gi]->text, std::to_string(cost));
    EXPECT_EQ(mounted(row.kind), variantSignature(row.kind, 2));
    EXPECT_EQ(prefs().getInt(std::string(row.fittedKey) + S), 0) << "a priced preview is only shown";
    engine::callOperation(gm(), row.buyOp, "");
    EXPECT_TRUE(logged(std::string(row.boughtLine)));
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(prefs().getInt(std::string(row.boughtKey) + S + "2"), 1);
    EXPECT_EQ(prefs().getInt(std::string(row.fittedKey) + S), 2);
    EXPECT_EQ(gm().upgradingType, UpgradingType::None);
    EXPECT_TRUE(active("Main Camera"));
    EXPECT_FALSE(gm().shownCode()->cameraOf(row.kind)->activeSelf());
    // Choosing it again later saves it without a charge.
    engine::callOperation(gm(), row.startOp, "");
    engine::callOperation(gm(), row.previewOp, "2");
    EXPECT_FALSE(gm().buyBtn[gi]->activeInHierarchy());
    EXPECT_TRUE(logged(std::string(row.previewLine) + "2"));
    gm().EndCustomization();
    EXPECT_EQ(stored(), 0);
  }
  restart();
  open();
  for (const auto& row : kPartKinds) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(mounted(row.kind), variantSignature(row.kind, 2)) << "fitted again at the next start";
  }
}

TEST_F(Garage, RefusedPartPurchasesChangeNothing) {
  open();
  for (size_t gi : car::kGarageOrder) {
    const car::PartKind& row = kPartKinds[gi];
    SCOPED_TRACE(row.word);
    int32_t cost = gm().shownCode()->pricesOf(row.kind)->at(1);
    setGold(cost - 1);
    engine->scene().find("Canvas/GoToShop")->setActive(false);
    engine::callOperation(gm(), row.startOp, "");
    engine::callOperation(gm(), row.previewOp, "1");
    auto before = snapshot();
    engine->console().clear();
    engine::callOperation(gm(), row.buyOp, "");
    EXPECT_TRUE(logged("Not Enough Gold"));
    EXPECT_TRUE(active("Canvas/GoToShop")) << "every refused purchase offers the way to the shop";
    EXPECT_TRUE(active("Canvas/NotEnoughGold"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(gm().upgradingType, row.kind) << "the view stays open with the preview fitted";
    EXPECT_EQ(mounted(row.kind), variantSignature(row.kind, 1));
    // Leaving the view brings back the part saved before.
    gm().EndCustomization();
    EXPECT_EQ(mounted(row.kind), variantSignature(row.kind, 0));
  }
}

TEST_F(Garage, AFreePartIsSavedAsFittedByChoosingIt) {
  open();
  std::string S = suffix(0);
  for (size_t gi = 0; gi < kPartKinds.size(); ++gi) {
    const car::PartKind& row = kPartKinds[gi];
    SCOPED_TRACE(row.word);
    ASSERT_EQ(gm().shownCode()->pricesOf(row.kind)->at(0), 0);
    // Starting from 1 makes the write visible. From an absent entry, a saved 0 and no write at all
    // would read the same.
    prefs().setInt(std::string(row.fittedKey) + S, 1);  // something else fitted before
    gm().startKind(row.kind);
    engine::callOperation(gm(), row.previewOp, "0");
    EXPECT_FALSE(gm().buyBtn[gi]->activeInHierarchy());
    EXPECT_EQ(prefs().getInt(std::string(row.fittedKey) + S), 0);
    // The default of -1 tells a stored 0 from a missing entry.
    EXPECT_EQ(prefs().getInt(std::string(row.previewKey) + S, -1), 0);
    gm().EndCustomization();
  }
  EXPECT_EQ(stored(), 2000);
  // An index the car does not have is refused with a line, and nothing is written.
  auto before = snapshot();
  gm().changePreview(UpgradingType::Wheeel, 7);
  EXPECT_EQ(snapshot(), before);
}

// The glass tint and light colour panels show the car through a camera
// (the body's, the lamps'), not a black view; closing them puts it away.
TEST_F(Garage, GlassTintAndLightColourPanelsShowTheCarFromTheirCamera) {
  open();
  car::CarParts* code = gm().shownCode();
  ASSERT_TRUE(code && code->BodyCamera && code->cameras[static_cast<size_t>(car::rowOf(UpgradingType::light))]);
  engine::SceneObject* lamps = code->cameras[static_cast<size_t>(car::rowOf(UpgradingType::light))].get();
  engine::callOperation(gm(), "StartGlassCustomization", "");
  EXPECT_TRUE(code->BodyCamera->activeSelf());
  EXPECT_FALSE(lamps->activeSelf());
  gm().EndCustomization();
  EXPECT_FALSE(code->BodyCamera->activeSelf());
  engine::callOperation(gm(), "StartLightColourCustomization", "");
  EXPECT_TRUE(lamps->activeSelf());
  EXPECT_FALSE(code->BodyCamera->activeSelf());
  gm().EndCustomization();
  EXPECT_FALSE(lamps->activeSelf());
}

TEST_F(Garage, BodyColourPreviewConfirmAndClose) {
  open();
  std::string S = suffix(0);
  car::CarParts* code = gm().shownCode();
  ASSERT_GE(gm().colorUpgradeList.size(), 6u);
  gm().startKind(UpgradingType::Color);
  EXPECT_TRUE(code->BodyCamera->activeSelf());
  for (size_t i = 0; i < gm().colorPickerImages.size(); ++i)
    EXPECT_EQ(gm().colorPickerImages[i]->color, gm().colorUpgradeList[i]);
  gm().ChangeColorPreview(3);
  EXPECT_EQ(code->BodyMat->color, gm().colorUpgradeList[3]);
  EXPECT_TRUE(active("Canvas/ColorBuy"));
  gm().EndCustomization();
  EXPECT_EQ(code->BodyMat->color, materialFileColour("sedan_body")) << "not confirmed: back to its own colour";
  EXPECT_FALSE(prefs().hasKey("SelectedCarColor" + S));
  gm().startKind(UpgradingType::Color);
  gm().ChangeColorPreview(2);
  gm().BuyThisColor();
  EXPECT_EQ(prefs().getInt("SelectedCarColor" + S), 2);
  EXPECT_EQ(stored(), 2000) << "paint is free";
  restart();
  open();
  EXPECT_EQ(gm().shownCode()->BodyMat->color, gm().colorUpgradeList[2]);
}

// Every car, bought or not, painted or not, is shown in the colours it drives
// in: the driving scene, loaded in a run where the garage never opened, puts
// the same body colour, tint and light colour on it.
TEST_F(Garage, EachCarIsShownInTheColoursItDrivesIn) {
  std::string pickup = "[Pickup]";
  prefs().setInt("SelectedCarColor" + pickup, 3);
  prefs().setInt("carglass" + pickup, 2);
  prefs().setInt("carlight" + pickup, 4);
  struct Look {
    engine::Color body, glass, light;
  };
  auto lookOf = [](engine::SceneObject& car) {
    auto* code = car.getComponent<car::CarParts>();
    Look l{code->getvc(), code->getvd(), {}};
    for (engine::Light* light : car.getComponentsInChildren<engine::Light>(true))
      if (light->sceneObject().name().rfind("Headlight", 0) == 0) l.light = light->color;
    return l;
  };
  for (int32_t id = 0; id < 5; ++id) {
    SCOPED_TRACE(id);
    prefs().setInt("CarID", id);
    restart();
    open();
    Look shown = lookOf(*gm().tempCar);
    restart();                    // a new run: the garage has not painted anything in it
    prefs().setInt("CarID", id);  // the car shown, bought or not (the garage put back the one owned)
    engine->loadSceneNow(2);
    engine->runFrames(1);
    auto* driven = engine->scene().findWithTag("CarPlayer");
    ASSERT_NE(driven, nullptr);
    Look drives = lookOf(*driven);
    EXPECT_EQ(shown.body, drives.body);
    EXPECT_EQ(shown.glass, drives.glass);
    EXPECT_EQ(shown.light, drives.light);
    if (id == 1) {
      EXPECT_EQ(drives.body, paints().bodyColours.at(3));
      EXPECT_EQ(drives.glass, paints().glassTints.at(2));
      EXPECT_EQ(drives.light, paints().lightColours.at(4));
    } else {
      EXPECT_NE(drives.body, (engine::Color{1, 1, 1, 1})) << "not a plain white body";
    }
  }
}

// A click in the middle of a swatch, on its colour, picks that colour.
TEST_F(Garage, ClickingASwatchsColourPicksIt) {
  open();
  gm().startKind(UpgradingType::Color);
  for (int i : {0, 3, 7}) {
    SCOPED_TRACE(i);
    auto* colour = gm().colorPickerImages.at(static_cast<size_t>(i)).get();
    engine::Vec2 middle{colour->x + colour->width / 2, colour->y + colour->height / 2};
    engine->input().pointer({engine::PointerEvent::Kind::Down, middle, 0});
    engine->runFrames(1);
    engine->input().pointer({engine::PointerEvent::Kind::Up, middle, 0});
    engine->runFrames(1);
    EXPECT_EQ(gm().SelectedColorToBuy, i);
    EXPECT_EQ(gm().shownCode()->getvc(), gm().colorUpgradeList.at(static_cast<size_t>(i)));
  }
}

// "Show the car" shows the player's own car with its parts and paint, not a fixed one.
TEST_F(Garage, TheShowroomShowsThePlayersOwnCarFittedAndPainted) {
  prefs().setInt("CarID", 1);
  prefs().setInt("SelectedCarPolice[Pickup]", 1);
  prefs().setInt("SelectedCarWheel[Pickup]", 2);
  prefs().setInt("SelectedCarColor[Pickup]", 2);
  prefs().setInt("carglass[Pickup]", 1);
  engine->loadSceneNow(3);
  engine->runFrames(2);
  engine::SceneObject* shown = engine->scene().find("Car");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->getComponent<car::CarShopInfo>()->NameLogo, "Pickup");
  auto* code = shown->getComponent<car::CarParts>();
  engine::Node* police = code->_position.single[static_cast<size_t>(car::rowOf(UpgradingType::Police))].get();
  ASSERT_NE(police, nullptr);
  ASSERT_EQ(police->childCount(), 1u);
  EXPECT_NE(police->child(0)->find("Red"), nullptr) << "the police bar of variant 1";
  for (auto& w : code->_position.lists[0]) {
    ASSERT_EQ(w->childCount(), 1u);
    EXPECT_NEAR(w->child(0)->sceneObject().getComponent<engine::MeshRenderer>()->size.x, 0.74f, 1e-5f) << "wheel 2";
  }
  EXPECT_EQ(code->getvc(), paints().bodyColours.at(2));
  EXPECT_EQ(code->getvd(), paints().glassTints.at(1));
  // A new player (nothing stored) sees the sedan in its own colour.
  prefs().deleteAll();
  restart();
  engine->loadSceneNow(3);
  engine->runFrames(2);
  shown = engine->scene().find("Car");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->getComponent<car::CarShopInfo>()->NameLogo, "Sedan");
  EXPECT_EQ(shown->getComponent<car::CarParts>()->getvc(), materialFileColour("sedan_body"));
}

// ---------------------------------------------------------------- tint and light colour

TEST_F(Garage, GlassTintCharges700ForEachNewTint) {
  open();
  std::string key = "carglass" + suffix(0);
  auto* glass = gm().glass.get();
  // The steps build on each other. Tint 0 is the current one and free, 2 costs 700, 2 again is
  // free, and 3 costs 700 and leaves 600. Going back to 2 would cost 700 again, so only the saved
  // tint is free, not every tint once bought.
  struct Step {
    int32_t tint;
    int32_t balanceAfter;
  } steps[] = {{0, 2000}, {2, 1300}, {2, 1300}, {3, 600}, {2, -1}};  // -1: too little gold for the last
  for (const auto& s : steps) {
    SCOPED_TRACE(s.tint);
    int32_t savedBefore = prefs().getInt(key, 0);
    gm().startKind(UpgradingType::Glass);
    glass->SetColor(s.tint);
    EXPECT_TRUE(active("Canvas/GlassPanel/Confirm") || !active("Canvas/GlassPanel"));
    glass->buy();
    if (s.balanceAfter < 0) {
      // The refusal must raise the error panel and leave both the saved tint and the 600 gold
      // alone.
      EXPECT_TRUE(glass->goldErrorPanel->activeSelf());
      EXPECT_EQ(prefs().getInt(key, 0), savedBefore);
      EXPECT_EQ(stored(), 600);
    } else {
      EXPECT_EQ(stored(), s.balanceAfter);
      EXPECT_EQ(prefs().getInt(key, 0), s.tint);
      EXPECT_EQ(label("Canvas/Top/GoldBack/Gold"), std::to_string(s.balanceAfter)) << "the label follows";
      EXPECT_EQ(glass->CarMaterial.at(0)->color, glass->CarColor.at(static_cast<size_t>(s.tint)));
    }
    // Closing the tint view does not re-fit the car.
    gm().shownCode()->BodyMat->color = engine::Color{0, 1, 0, 1};
    gm().EndCustomization();
    // The green set above is a marker that no saved look contains. A re-fit would have painted
    // over it.
    EXPECT_EQ(gm().shownCode()->BodyMat->color, (engine::Color{0, 1, 0, 1}));
  }
}

TEST_F(Garage, ALightColourHasItsOwnEntryAndIsNotShownAsTheTint) {
  open();
  auto* glass = gm().glass.get();
  auto* lights = gm().lights.get();
  ASSERT_NE(lights, nullptr);
  glass->SetColor(1);
  glass->buy();
  lights->SetColor(3);
  lights->buy();
  // Glass and light each cost 700: 2000 - 1400 = 600. Their separate entries keep one from
  // overwriting the other.
  EXPECT_EQ(stored(), 600);
  EXPECT_EQ(prefs().getInt("carglass" + suffix(0)), 1);
  EXPECT_EQ(prefs().getInt("carlight" + suffix(0)), 3);
  restart();
  open();
  // The restart destroyed the old engine with its scene, so both pointers are fetched again before
  // use.
  glass = gm().glass.get();
  lights = gm().lights.get();
  EXPECT_EQ(glass->CarMaterial.at(0)->color, glass->CarColor.at(1)) << "the glass keeps its own tint";
  // Without this count the loop would pass on a car that has no headlights at all.
  int headlights = 0;
  for (engine::Light* l : gm().tempCar->getComponentsInChildren<engine::Light>(true))
    if (l->sceneObject().name().rfind("Headlight", 0) == 0) {
      ++headlights;
      EXPECT_EQ(l->color, lights->CarColor.at(3));
    }
  EXPECT_GT(headlights, 0);
  EXPECT_EQ(stored(), 600) << "re-applying the saved colours charges nothing";
}

// ---------------------------------------------------------------- ride height

TEST_F(Garage, RideHeightIsChargedAndSavedTogether) {
  open();
  auto* cr = engine->scene().findObjectOfType<vehicle::CarCustomizer>();
  auto* panel = engine->scene().findObjectOfType<garage::RideHeightPanel>();
  ASSERT_NE(cr, nullptr);
  ASSERT_NE(panel, nullptr);
  std::string key = vehicle::rideHeightKey(suffix(0));
  panel->StartHeight();
  EXPECT_TRUE(active("Canvas/Height/PanelHeight"));
  EXPECT_FALSE(active("Canvas/GaragePanel"));
  cr->SetHeight(0.3f);
  setGold(gm().pricceheight - 1);
  gm().BuyHeight();
  EXPECT_FALSE(prefs().hasKey(key)) << "too little gold: nothing saved";
  EXPECT_EQ(stored(), gm().pricceheight - 1);
  setGold(gm().pricceheight);
  gm().BuyHeight();
  EXPECT_EQ(stored(), 0);
  EXPECT_TRUE(prefs().hasKey(key));
  panel->EndHeight();
  EXPECT_TRUE(active("Canvas/GaragePanel"));
}

}  // namespace

namespace garage_test {
namespace {

// The showroom's stand turns the shown car slowly about its own middle (the
// car stays on the stand), and holds it still while the main camera is put
// away for a part's close-up.
TEST_F(Garage, TheTurntableTurnsTheShownCarAndHoldsItForACloseUp) {
  open();
  engine::SceneObject* car = gm().tempCar.get();
  ASSERT_NE(car, nullptr);
  auto heading = [&] {
    const engine::Vec3 f = car->node().forward();
    return glm::degrees(std::atan2(f.x, f.z));
  };
  const engine::Vec3 at = car->node().position();
  const float before = heading();
  engine->runFrames(120);  // two seconds at 9 degrees a second
  float turned = heading() - before;
  if (turned < -180) turned += 360;
  if (turned > 180) turned -= 360;
  EXPECT_NEAR(std::abs(turned), 18, 4);
  const engine::Vec3 now = car->node().position();
  EXPECT_LT(glm::length(engine::Vec3(now.x - at.x, 0, now.z - at.z)), 0.15f) << "it turns in place";
  engine->scene().find("Main Camera")->setActive(false);  // as a close-up does
  const float held = heading();
  engine->runFrames(60);
  EXPECT_NEAR(heading(), held, 0.5f);
}

}  // namespace
}  // namespace garage_test
