#pragma once
// GarageManager: the garage scene's car browser and part customisation. It
// shows one car of the car list on the stand, steps through the list with
// the arrows, sells cars for gold, and, for an owned car, opens a view per
// part kind (its close-up camera and choice panel) where parts are previewed
// on the car and bought, plus the body colour. Every time a car is shown its
// saved look (tint, parts, colour, light colour) is fitted again.
//
// Every purchase reads the stored balance (FakeGold), never the cached Gold,
// and is one preference transaction: the debit and what it buys land together
// or not at all, and a price above the balance is refused before anything is
// written. A debit never takes the balance below 0.
//
// The per-kind fields and operations (upgradeWheelsSections, wheelBuyBtn,
// StartWheelCustomization, ChangeWheelPreview, BuyThisWheel, ...) are named by
// the rows of car::kPartKinds and held in arrays by row.
//
// One component in four parts, one file each: the component itself (its
// fields, the balance, start-up and the panel switches: garage_manager.cpp),
// the car browser (car_browser.cpp), the part shop with the ride height
// (part_shop.cpp) and the paint shop (paint_shop.cpp).
//
// Main thread only; the show-car routine resumes on later frames.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "car/car_list.h"
#include "car/car_shop_info.h"
#include "car/part_kinds.h"
#include "car/upgrading_type.h"
#include "engine/routine.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "profile/games_data.h"
#include "profile/wallet.h"
#include "vehicle/car_driver.h"

namespace car {
class CarParts;
}

namespace garage {

class GlassTintShop;
class LightColourShop;

class GarageManager : public engine::Component, public vehicle::CarDriver {
  VANTOREL_COMPONENT(GarageManager)
 public:
  void describe(engine::Fields& f) override;
  /// Garage start: the gift, the balance, the car stored under "CarID" on the stand.
  void start() override;
  void onDestroy() override;

  // --- the balance ---
  /// The balance as stored (the guarded copy wins). The game's static
  /// property, kept through the engine's profile::Wallet, which every
  /// purchase and reward goes through.
  [[nodiscard]] static int32_t FakeGold(engine::Engine& engine);
  /// Writes both stored forms of the balance (through the wallet).
  static void FakeGold(engine::Engine& engine, int32_t value);

  void GivePlayerBasicValues();
  void LoadPlayerBasicValues();
  [[nodiscard]] std::string IdToname(int32_t carid) const;

  // --- the car browser ---
  void NextCar();
  void PrevCar();
  void BuyButton();
  /// The garage's Buy button: asks "Buy the NAME for PRICE gold?" (BuyConfirm),
  /// or, with too little gold, offers the way to the shop at once; a car not
  /// on sale yet (price 0) opens the not-opened notice.
  void AskBuy();
  /// The question's answers: Yes buys the shown car (BuyButton), No closes it.
  void ConfirmBuy();
  void CancelBuy();
  void CheckArrow();
  void getCarInfo();
  /// Re-fit of the saved look: glass tint, the parts, the body colour, the light colour.
  void CheckUpgrades();
  /// The armed balance change: adds (l) or takes a from the stored balance,
  /// once per arming, through the wallet; a debit runs buys in its
  /// transaction. False, and nothing written or bought, when not armed or
  /// when a debit would go below 0.
  bool takeGold(bool l, int32_t a, const std::function<void()>& buys = {});
  engine::Routine panel();

  // --- panel switches ---
  void StartShop();
  void EndShop();
  void GoToShop();
  void BackShop();
  void StartPanelGame();
  void EndPanelGame();
  void StartPanelNot();
  void EndPanelNot();
  void ShowPanelCustomization();
  void dontShowPanelCustomization();

  // --- customisation ---
  /// Opens the view of a kind: a part kind, Color (body colour) or Glass.
  void startKind(car::UpgradingType kind);
  void StartCustomization();
  void EndCustomization();
  /// Previews part index of a part kind on the shown car (saved at once when bought or free).
  void changePreview(car::UpgradingType kind, int32_t index);
  /// Buys the previewed part of a part kind.
  void buyPreviewed(car::UpgradingType kind);
  void ChangeColorPreview(int32_t index);
  void BuyThisColor();
  /// Charges pricceheight for the ride height set in the customiser and saves it, in one transaction.
  void BuyHeight();

  /// The shown car stays on its stand: the garage holds its brakes.
  void drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) override;

  // Fields, in the editor's order (per-kind ones by row of car::kPartKinds).
  engine::Ref<GlassTintShop> glass;
  engine::Ref<engine::Node> point;
  engine::Ref<car::CarList> Cars;
  engine::Ref<engine::SceneObject> NextArrow, PrevArrow;
  engine::Ref<engine::SceneObject> buyButton;
  engine::Ref<engine::SceneObject> GaragePanel, CustomizationPanelMain, MenuItem;
  std::array<engine::Ref<engine::SceneObject>, car::kPartKindCount> upgradeSections;  ///< choice panel per kind
  engine::Ref<engine::SceneObject> upgradeColorSections;
  engine::Ref<engine::SceneObject> customizeButton, upgradeButton, StartButton;
  engine::Ref<engine::SceneObject> StartPanel, Panel_NotOpened, Panel_GoToShop, Panel_Shop;
  engine::Ref<engine::SceneObject> BackButton, CloseButton;
  std::vector<engine::Color> colorUpgradeList;
  std::vector<engine::Ref<engine::Image>> colorPickerImages;
  std::array<engine::Ref<engine::SceneObject>, car::kPartKindCount> buyBtn;  ///< buy button per kind
  std::array<engine::Ref<engine::Text>, car::kPartKindCount> buyText;        ///< price label per kind
  engine::Ref<engine::SceneObject> ColorBuyBtn;
  engine::Ref<engine::SceneObject> MainCamera;
  engine::Ref<car::CarShopInfo> carcode;
  int32_t pricceheight = 0;
  car::UpgradingType upgradingType = car::UpgradingType::None;
  engine::Ref<profile::GamesData> gameData;
  engine::Ref<engine::Text> Speed, Brake, Torque, CarName, currency, price;
  engine::Ref<engine::Image> CarLogo;  ///< shows the shown car's logo (its info's Logo)
  int32_t IDarrow = 0;
  int32_t Gold = 0;
  float Time = 1.5f;
  engine::Ref<engine::Text> TxtPnlShow;
  engine::Ref<engine::SceneObject> Panel_ShowCar;
  int32_t ID = 0;
  /// The last car shown that the player owns: what "CarID" goes back to when
  /// the garage closes on a car not bought (the menu's Drive and the welcome
  /// panel's drive the stored car; browsing must not hand out a car).
  int32_t lastOwned = 0;
  engine::Ref<engine::SceneObject> tempCar;
  bool kajsd = false;
  int32_t SelectedColorToBuy = 0;
  std::array<int32_t, car::kPartKindCount> SelectedToBuy{};  ///< previewed index per kind

  // Our own additions to the scene's wiring.
  engine::Ref<LightColourShop> lights;             ///< the light colour changer, re-applied with the look
  engine::Ref<engine::SceneObject> NotEnoughGold;  ///< a short notice shown when a purchase is refused
  float noticeSeconds = 2;                         ///< how long the notice stays
  engine::Ref<engine::SceneObject> BuyConfirm;     ///< the are-you-sure panel of a car purchase
  engine::Ref<engine::Text> BuyQuestion;           ///< its question

  /// The CarParts of the shown car (nullptr before start).
  [[nodiscard]] car::CarParts* shownCode() const;
  /// Refreshes the gold label (and the cached Gold) from the stored balance.
  void refreshGold();
  /// Shows the too-little-gold notice (and the go-to-shop prompt when asked).
  void refuse(bool goToShop);

 private:
  void show(const engine::Ref<engine::SceneObject>& o, bool on);
  void spawnShown();
  /// Puts car id of the list on the stand in place of the shown one (next and previous car).
  void showCar(int32_t id);
  void clampCarId();
  [[nodiscard]] const engine::Template* templateAt(int32_t id) const;
  [[nodiscard]] int32_t priceOf(int32_t id) const;
  [[nodiscard]] bool owned(int32_t id) const;
  engine::Routine notice();
  /// The camera of the glass-kind panel open now (the body's, or the lamps'
  /// for the light colour panel); nullptr without a car.
  [[nodiscard]] engine::SceneObject* glassKindCamera(car::CarParts* code) const;
  bool lightColourView_ = false;             // the glass-kind panel open is the light colour one
  int noticeRuns_ = 0;                       // the notice hides when its last showing ends
  profile::Wallet::Subscription goldShown_;  // keeps the gold label in step with the wallet
};

}  // namespace garage
