#pragma once
// The ten mounted part kinds, written once. Every place that needs a per-kind
// fact (a field or operation name, a preference key, a slot in the replicated
// record, a place in the car description, a garage name or console line)
// reads it from a row of kPartKinds and loops over the rows; nothing else
// spells a kind out.
//
// The rows stand in the order of the parts model's mount points, models and
// prices (Wheel, Abr, Egzoz, Farman, Barband, Plack, Antn, light, Meh,
// Police); every other order the game uses is a column (a position, 0 first)
// from which the order arrays below are derived. Scene and template files,
// preference keys and wire bytes depend on these spellings and orders: they
// never change.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "car/upgrading_type.h"

namespace car {

inline constexpr size_t kPartKindCount = 10;

struct PartKind {
  UpgradingType kind;
  std::string_view word;  ///< key word, as in the keys and console lines ("Wheel", ..., "light")

  // Preference keys (a per-car suffix follows; the bought key also a part index).
  std::string_view fittedKey;   ///< "SelectedCarWheel": the fitted part
  std::string_view boughtKey;   ///< "WheelBought": part i was bought
  std::string_view previewKey;  ///< "saveCarWheel": last free part previewed

  // The parts model, CarParts.
  std::string_view positionField;  ///< mount point(s) in Position
  bool listMount;                  ///< a list of mount points (each always holds a part), else one
  std::string_view modelField;     ///< variant templates in Model
  std::string_view priceField;     ///< variant prices in Price
  std::string_view activation;     ///< "ActiveWheelOnThisCar"
  std::string_view activationArg;  ///< its parameter's name ("wheelNumber")
  std::string_view cameraField;    ///< close-up camera object
  int cameraPosition;              ///< among CarParts's eleven cameras (BodyCamera is 9)
  int recordSlot;                  ///< byte of the replicated part choices, -1: not recorded
  bool recordsPaint;               ///< the activation also records both packed colours

  // The car description (76 bytes: id, two colours, ten selections).
  int descriptionOffset;  ///< byte offset of the int32 selection

  // The garage (GarageManager).
  int refitPosition;                ///< order of the re-fit of the saved look
  int garagePosition;               ///< order of the garage's per-kind operations and lines
  std::string_view startOp;         ///< opens the kind's view
  std::string_view previewOp;       ///< previews a part (index)
  std::string_view buyOp;           ///< buys the previewed part
  std::string_view choicePanel;     ///< the kind's choice panel field
  int choicePanelPosition;          ///< among the eleven choice panels (the colour one is 3)
  std::string_view buyButton;       ///< buy button field
  std::string_view buyText;         ///< price label field
  int buyButtonPosition;            ///< among the buy button / price label pairs
  std::string_view previewedField;  ///< "SelectedWheelToBuy"
  int previewedPosition;            ///< among the eleven previewed indices (the colour one is 0)
  std::string_view previewLine;     ///< console line of a saved preview, index follows
  std::string_view boughtLine;      ///< console line of a purchase
};

// clang-format off
inline constexpr std::array<PartKind, kPartKindCount> kPartKinds = {{
  // kind, word, fitted, bought, preview,
  // position, list, model, price, activation, argument, camera, camera at, slot, paint,
  // description offset,
  // refit at, garage at, start, preview, buy, panel, panel at, button, text, button at, previewed, previewed at,
  // preview line, bought line
  {UpgradingType::Wheeel, "Wheel", "SelectedCarWheel", "WheelBought", "saveCarWheel",
   "Wheelsposition", true, "WheelModel", "WheelPrice", "ActiveWheelOnThisCar", "wheelNumber", "WheelCamera", 0, 0, false,
   68,
   8, 0, "StartWheelCustomization", "ChangeWheelPreview", "BuyThisWheel", "upgradeWheelsSections", 0,
   "wheelBuyBtn", "wheelBuyText", 0, "SelectedWheelToBuy", 1, "SavedWheel", "SavedWheelBuy"},
  {UpgradingType::Abr, "Abr", "SelectedCarAbr", "AbrBought", "saveCarAbr",
   "Abrsposition", true, "AbrModel", "AbrPrice", "ActiveAbrOnThisCar", "AbrNumber", "AbrCamera", 10, 4, true,
   72,
   9, 1, "StartAbrCustomization", "ChangeAbrPreview", "BuyThisAbr", "upgradeAbrsSections", 2,
   "AbrBuyBtn", "AbrBuyText", 1, "SelectedAbrToBuy", 2, "SavedAbr", "SavedAbrBuy"},
  {UpgradingType::Egzoz, "Egzoz", "SelectedCarEgzoz", "EgzozBought", "saveCarEgzoz",
   "Egzozposition", false, "EgzozModel", "EgzozPrice", "ActiveEgzozOnThisCar", "EgzozNumber", "EgzozCamera", 1, 3, false,
   36,
   0, 2, "StartEgzozCustomization", "ChangeEgzozPreview", "BuyThisEgzoz", "upgradeEgzozSections", 4,
   "EgzozBuyBtn", "EgzozBuyText", 2, "SelectedEgzozToBuy", 3, "SavedEgzoz", "SavedEgzozBuy"},
  {UpgradingType::Farman, "Farman", "SelectedCarFarman", "FarmanBought", "saveCarFarman",
   "Farmanposition", false, "FarmanModel", "FarmanPrice", "ActiveFarmanOnThisCar", "FarmanNumber", "FarmanCamera", 2, -1, false,
   40,
   2, 5, "StartFarmanCustomization", "ChangeFarmanPreview", "BuyThisFarman", "upgradeFarmanSections", 9,
   "FarmanBuyBtn", "FarmanBuyText", 4, "SelectedFarmanToBuy", 6, "SavedFarman", "SavedFarmanBuy"},
  {UpgradingType::Barband, "Barband", "SelectedCarBarband", "BarbandBought", "saveCarBarband",
   "Barbandposition", false, "BarbandModel", "BarbandPrice", "ActiveBarbandOnThisCar", "BarbandNumber", "BarbandCamera", 3, -1, false,
   48,
   3, 4, "StartBarbandCustomization", "ChangeBarbandPreview", "BuyThisBarband", "upgradeBarbandSections", 10,
   "BarbandBuyBtn", "BarbandBuyText", 5, "SelectedBarbandToBuy", 5, "SavedBarband", "SavedBarbandBuy"},
  {UpgradingType::Plack, "Plack", "SelectedCarPlack", "PlackBought", "saveCarPlack",
   "Placksposition", true, "PlackModel", "PlackPrice", "ActivePlackOnThisCar", "PlackNumber", "PlackCamera", 4, -1, true,
   44,
   1, 3, "StartPlackCustomization", "ChangePlackPreview", "BuyThisPlack", "upgradePlackSections", 1,
   "PlackBuyBtn", "PlackBuyText", 3, "SelectedPlackToBuy", 4, "SavedPlack", "SavedPlackBuy"},
  {UpgradingType::Antn, "Antn", "SelectedCarAntn", "AntnBought", "saveCarAntn",
   "Antnposition", false, "AntnModel", "AntnPrice", "ActiveAntnOnThisCar", "AntnNumber", "AntnCamera", 5, 2, false,
   52,
   4, 6, "StartAntnCustomization", "ChangeAntnPreview", "BuyThisAntn", "upgradeAntnSections", 5,
   "AntnBuyBtn", "AntnBuyText", 6, "SelectedAntnToBuy", 7, "SavedAntn", "SavedAntnBuy"},
  {UpgradingType::light, "light", "SelectedCarlight", "lightBought", "saveCarlight",
   "lightposition", false, "lightModel", "lightPrice", "ActivelightOnThisCar", "lightNumber", "lightCamera", 6, -1, false,
   56,
   5, 7, "StartlightCustomization", "ChangelightPreview", "BuyThislight", "upgradelightSections", 6,
   "lightBuyBtn", "lightBuyText", 7, "SelectedlightToBuy", 8, "Savedlight", "SavedlightBuy"},
  {UpgradingType::Meh, "Meh", "SelectedCarMeh", "MehBought", "saveCarMeh",
   "Mehposition", false, "MehModel", "MehPrice", "ActiveMehOnThisCar", "MehNumber", "MehCamera", 7, -1, false,
   60,
   6, 8, "StartMehCustomization", "ChangeMehPreview", "BuyThisMeh", "upgradeMehSections", 7,
   "MehBuyBtn", "MehBuyText", 8, "SelectedMehToBuy", 9, "SavedMeh", "SavedMehBuy"},
  {UpgradingType::Police, "Police", "SelectedCarPolice", "PoliceBought", "saveCarPolice",
   "Policeposition", false, "PoliceModel", "PolicePrice", "ActivePoliceOnThisCar", "PoliceNumber", "PoliceCamera", 8, 1, false,
   64,
   7, 9, "StartPoliceCustomization", "ChangePolicePreview", "BuyThisPolice", "upgradePoliceSections", 8,
   "PoliceBuyBtn", "PoliceBuyText", 9, "SelectedPoliceToBuy", 10, "SavedPolice", "SavedPoliceBuy"},
}};
// clang-format on

/// Body paint has a camera, a choice panel, a confirm button and a previewed
/// index among the per-kind ones above, at these positions.
inline constexpr std::string_view kBodyCameraField = "BodyCamera";
inline constexpr int kBodyCameraPosition = 9;
inline constexpr int kColorPanelPosition = 3;
inline constexpr int kColorPreviewedPosition = 0;
inline constexpr int kCameraCount = 11;
inline constexpr int kChoicePanelCount = 11;

/// Byte offset of the first selection in the car description, and its size.
inline constexpr int kDescriptionSelections = 36;
inline constexpr int kDescriptionSize = 76;

/// The row of a part kind, or -1 for None and the paint kinds.
[[nodiscard]] constexpr int rowOf(UpgradingType kind) {
  for (size_t i = 0; i < kPartKinds.size(); ++i)
    if (kPartKinds[i].kind == kind) return static_cast<int>(i);
  return -1;
}
[[nodiscard]] constexpr bool isPartKind(UpgradingType kind) { return rowOf(kind) >= 0; }

/// The row of a part kind; throws std::invalid_argument for None and the paint kinds.
[[nodiscard]] const PartKind& partKind(UpgradingType kind);

/// The key word of a kind ("Wheel", ..., "light"); empty for None and the paint kinds.
[[nodiscard]] const char* kindName(UpgradingType kind);

/// Row indices sorted by one of the position columns.
[[nodiscard]] constexpr std::array<size_t, kPartKindCount> rowsBy(int PartKind::*column) {
  std::array<size_t, kPartKindCount> rows{};
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  for (size_t i = 1; i < rows.size(); ++i)
    for (size_t j = i; j > 0 && kPartKinds[rows[j]].*column < kPartKinds[rows[j - 1]].*column; --j) {
      size_t t = rows[j];
      rows[j] = rows[j - 1];
      rows[j - 1] = t;
    }
  return rows;
}

/// The kinds in the order of the car description's selections, which is also
/// the order in which the driving scene dresses its car.
inline constexpr auto kDescriptionOrder = rowsBy(&PartKind::descriptionOffset);
/// The kinds in the order of the garage's re-fit of the saved look.
inline constexpr auto kRefitOrder = rowsBy(&PartKind::refitPosition);
/// The kinds in the order of the garage's operations.
inline constexpr auto kGarageOrder = rowsBy(&PartKind::garagePosition);

}  // namespace car
