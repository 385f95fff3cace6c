// The part-kind table against the game's own lists: every name, key, slot,
// offset and order that scene files, templates, preference entries and wire
// bytes depend on. Each block below is one of those lists written out as the
// game documents it, so a changed spelling or a swapped row fails here first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "car/car_dresser.h"
#include "car/car_parts.h"
#include "car/part_kinds.h"
#include "engine/fields.h"

namespace {

using car::kPartKinds;
using car::UpgradingType;

// Names a component describes, in order ("group/name" inside nested groups).
class NameRecorder final : public engine::Fields {
 public:
  // Both lists grow in the order the component makes its calls, so comparing one with a
  // written-out list checks order as well as spelling.
  std::vector<std::string> fields, operations;
  // The value overloads leave the reference unnamed and untouched, so describing a component to
  // this recorder changes nothing in it. The type of a field is not recorded either: a float that
  // became an int would leave the same trace.
  void value(std::string_view n, bool&) override { add(n); }
  void value(std::string_view n, int32_t&) override { add(n); }
  void value(std::string_view n, int64_t&) override { add(n); }
  void value(std::string_view n, float&) override { add(n); }
  void value(std::string_view n, double&) override { add(n); }
  void value(std::string_view n, std::string&) override { add(n); }
  void value(std::string_view n, engine::Vec3&) override { add(n); }
  void value(std::string_view n, engine::Quat&) override { add(n); }
  void value(std::string_view n, engine::Color&) override { add(n); }
  void value(std::string_view n, engine::Gradient&) override { add(n); }
  void reference(std::string_view n, engine::RefSlot&) override { add(n); }
  void materials(std::string_view n, std::vector<std::shared_ptr<engine::Material>>&) override { add(n); }
  // A list is recorded by its name alone. Its ListAccess is not used, so the elements add no
  // names.
  void list(std::string_view n, engine::ListAccess&) override { add(n); }
  // The group's own name is not recorded as a field; it only goes in front of the names its body
  // describes. With n "_position", a field "Wheelsposition" inside becomes
  // "_position/Wheelsposition". The old prefix is kept as a copy and put back afterwards, so
  // groups can nest to any depth and the fields that follow the group are bare again.
  void nested(std::string_view n, const std::function<void(Fields&)>& body) override {
    std::string outer = prefix_;
    prefix_ += std::string(n) + "/";
    body(*this);
    prefix_ = outer;
  }
  // Only the name is kept. The operation is dropped without being run, and its name gets no group
  // prefix, unlike a field's.
  void operation(std::string_view n, engine::Operation) override { operations.emplace_back(n); }

 private:
  void add(std::string_view n) { fields.push_back(prefix_ + std::string(n)); }
  // Empty outside any group, so top-level fields are recorded by their bare names.
  std::string prefix_;
};

// Builds expected lists in the form the recorder writes them: "_model/" and "WheelModel" give
// "_model/WheelModel".
std::vector<std::string> withPrefix(const std::string& prefix, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(prefix + n);
  return out;
}

// Keeps the names that begin with prefix, in their recorded order and with the prefix still on. A
// group that was never described gives an empty list, which then fails against the expected one.
std::vector<std::string> slice(const std::vector<std::string>& all, const std::string& prefix) {
  std::vector<std::string> out;
  // rfind with position 0 can match only at the very start, so this asks "starts with" and not
  // "contains".
  for (const auto& n : all)
    if (n.rfind(prefix, 0) == 0) out.push_back(n);
  return out;
}

// Reads one column of the table in the order given by rows, which holds row numbers of kPartKinds
// and not UpgradingType values: row 3 is Farman, whose value is 7. The array's length is part of
// its type, so an order that leaves out a kind does not compile here.
template <class Column>
std::vector<std::string> inOrder(const std::array<size_t, car::kPartKindCount>& rows, Column column) {
  std::vector<std::string> out;
  for (size_t r : rows) out.emplace_back(column(kPartKinds[r]));
  return out;
}

TEST(PartKinds, RowsMatchTheGamesTables) {
  // Kind and value; the profile's keys; the parts model's names; the record
  // slot (-1: none) and whether the packed colours are recorded too.
  struct Row {
    // The expected rows hold literals only, so an edit to the table cannot change what it is
    // compared with.
    UpgradingType kind;
    // Written beside the enumerator because kind alone would follow a renumbered enum without
    // failing. The number is what a stored or sent value would carry.
    int32_t value;
    const char *word, *fitted, *bought, *preview;
    const char *position, *model, *price, *activation, *argument, *camera;
    bool listMount;
    // Slots 0 to 4 belong to Wheel, Police, Antn, Egzoz and Abr, one each. The paint flag does not
    // depend on having a slot: Plack has slot -1 and still records its colours.
    int slot;
    bool paint;
  };
  // Row order is part of what is tested, and it is not the order of the values: Farman (7),
  // Barband (6) and Plack (5) stand in falling order.
  const Row rows[] = {
      {UpgradingType::Wheeel, 1, "Wheel", "SelectedCarWheel", "WheelBought", "saveCarWheel", "Wheelsposition",
       "WheelModel", "WheelPrice", "ActiveWheelOnThisCar", "wheelNumber", "WheelCamera", true, 0, false},
      {UpgradingType::Abr, 2, "Abr", "SelectedCarAbr", "AbrBought", "saveCarAbr", "Abrsposition", "AbrModel",
       "AbrPrice", "ActiveAbrOnThisCar", "AbrNumber", "AbrCamera", true, 4, true},
      {UpgradingType::Egzoz, 4, "Egzoz", "SelectedCarEgzoz", "EgzozBought", "saveCarEgzoz", "Egzozposition",
       "EgzozModel", "EgzozPrice", "ActiveEgzozOnThisCar", "EgzozNumber", "EgzozCamera", false, 3, false},
      {UpgradingType::Farman, 7, "Farman", "SelectedCarFarman", "FarmanBought", "saveCarFarman", "Farmanposition",
       "FarmanModel", "FarmanPrice", "ActiveFarmanOnThisCar", "FarmanNumber", "FarmanCamera", false, -1, false},
      {UpgradingType::Barband, 6, "Barband", "SelectedCarBarband", "BarbandBought", "saveCarBarband", "Barbandposition",
       "BarbandModel", "BarbandPrice", "ActiveBarbandOnThisCar", "BarbandNumber", "BarbandCamera", false, -1, false},
      {UpgradingType::Plack, 5, "Plack", "SelectedCarPlack", "PlackBought", "saveCarPlack", "Placksposition",
       "PlackModel", "PlackPrice", "ActivePlackOnThisCar", "PlackNumber", "PlackCamera", true, -1, true},
      {UpgradingType::Antn, 9, "Antn", "SelectedCarAntn", "AntnBought", "saveCarAntn", "Antnposition", "AntnModel",
       "AntnPrice", "ActiveAntnOnThisCar", "AntnNumber", "AntnCamera", false, 2, false},
      {UpgradingType::light, 10, "light", "SelectedCarlight", "lightBought", "saveCarlight", "lightposition",
       "lightModel", "lightPrice", "ActivelightOnThisCar", "lightNumber", "lightCamera", false, -1, false},
      {UpgradingType::Meh, 11, "Meh", "SelectedCarMeh", "MehBought", "saveCarMeh", "Mehposition", "MehModel",
       "MehPrice", "ActiveMehOnThisCar", "MehNumber", "MehCamera", false, -1, false},
      {UpgradingType::Police, 12, "Police", "SelectedCarPolice", "PoliceBought", "saveCarPolice", "Policeposition",
       "PoliceModel", "PolicePrice", "ActivePoliceOnThisCar", "PoliceNumber", "PoliceCamera", false, 1, false},
  };
  // Stops the test before the loop could read past the shorter table. A kind added to kPartKinds
  // without a row here ends up at this line.
  ASSERT_EQ(std::size(rows), kPartKinds.size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& e = rows[i];
    const car::PartKind& k = kPartKinds[i];
    // Adds the kind's word to each failure below, since the bare messages would not tell which row
    // is wrong.
    SCOPED_TRACE(e.word);
    EXPECT_EQ(k.kind, e.kind);
    EXPECT_EQ(static_cast<int32_t>(k.kind), e.value);
    // rowOf must be the inverse of the table: looking up the kind of row i gives i again. Moving a
    // row without its lookup breaks this.
    EXPECT_EQ(car::rowOf(e.kind), static_cast<int>(i));
    EXPECT_EQ(k.word, e.word);
    EXPECT_EQ(k.fittedKey, e.fitted);
    EXPECT_EQ(k.boughtKey, e.bought);
    EXPECT_EQ(k.previewKey, e.preview);
    EXPECT_EQ(k.positionField, e.position);
    EXPECT_EQ(k.modelField, e.model);
    EXPECT_EQ(k.priceField, e.price);
    EXPECT_EQ(k.activation, e.activation);
    EXPECT_EQ(k.activationArg, e.argument);
    EXPECT_EQ(k.cameraField, e.camera);
    EXPECT_EQ(k.listMount, e.listMount);
    EXPECT_EQ(k.recordSlot, e.slot);
    EXPECT_EQ(k.recordsPaint, e.paint);
  }
  // These three kinds have no row in the table. Callers that may hold one of them can test rowOf
  // for -1 or take the empty name from kindName, while partKind throws because it has no row to
  // return.
  for (UpgradingType paint : {UpgradingType::None, UpgradingType::Color, UpgradingType::Glass}) {
    EXPECT_EQ(car::rowOf(paint), -1);
    EXPECT_THROW((void)car::partKind(paint), std::invalid_argument);
    // EXPECT_STREQ tells a null pointer from an empty string, so kindName has to return a real,
    // empty string for these kinds.
    EXPECT_STREQ(car::kindName(paint), "");
  }
}

TEST(PartKinds, GarageNamesAndLinesMatchTheGamesTables) {
  struct Row {
    UpgradingType kind;
    // The names are spelled out in full because they do not all follow from the kind's word: the
    // wheel's button is "wheelBuyBtn" with a small w, and the panels of Wheel and Abr have an
    // extra s ("upgradeAbrsSections") which the others lack.
    const char *start, *preview, *buy, *panel, *button, *text, *previewed, *previewLine, *boughtLine;
  };
  const Row rows[] = {
      {UpgradingType::Wheeel, "StartWheelCustomization", "ChangeWheelPreview", "BuyThisWheel", "upgradeWheelsSections",
       "wheelBuyBtn", "wheelBuyText", "SelectedWheelToBuy", "SavedWheel", "SavedWheelBuy"},
      {UpgradingType::Abr, "StartAbrCustomization", "ChangeAbrPreview", "BuyThisAbr", "upgradeAbrsSections",
       "AbrBuyBtn", "AbrBuyText", "SelectedAbrToBuy", "SavedAbr", "SavedAbrBuy"},
      {UpgradingType::Egzoz, "StartEgzozCustomization", "ChangeEgzozPreview", "BuyThisEgzoz", "upgradeEgzozSections",
       "EgzozBuyBtn", "EgzozBuyText", "SelectedEgzozToBuy", "SavedEgzoz", "SavedEgzozBuy"},
      {UpgradingType::Plack, "StartPlackCustomization", "ChangePlackPreview", "BuyThisPlack", "upgradePlackSections",
       "PlackBuyBtn", "PlackBuyText", "SelectedPlackToBuy", "SavedPlack", "SavedPlackBuy"},
      {UpgradingType::Barband, "StartBarbandCustomization", "ChangeBarbandPreview", "BuyThisBarband",
       "upgradeBarbandSections", "BarbandBuyBtn", "BarbandBuyText", "SelectedBarbandToBuy", "SavedBarband",
       "SavedBarbandBuy"},
      {UpgradingType::Farman, "StartFarmanCustomization", "ChangeFarmanPreview", "BuyThisFarman",
       "upgradeFarmanSections", "FarmanBuyBtn", "FarmanBuyText", "SelectedFarmanToBuy", "SavedFarman",
       "SavedFarmanBuy"},
      {UpgradingType::Antn, "StartAntnCustomization", "ChangeAntnPreview", "BuyThisAntn", "upgradeAntnSections",
       "AntnBuyBtn", "AntnBuyText", "SelectedAntnToBuy", "SavedAntn", "SavedAntnBuy"},
      {UpgradingType::light, "StartlightCustomization", "ChangelightPreview", "BuyThislight", "upgradelightSections",
       "lightBuyBtn", "lightBuyText", "SelectedlightToBuy", "Savedlight", "SavedlightBuy"},
      {UpgradingType::Meh, "StartMehCustomization", "ChangeMehPreview", "BuyThisMeh", "upgradeMehSections", "MehBuyBtn",
       "MehBuyText", "SelectedMehToBuy", "SavedMeh", "SavedMehBuy"},
      {UpgradingType::Police, "StartPoliceCustomization", "ChangePolicePreview", "BuyThisPolice",
       "upgradePoliceSections", "PoliceBuyBtn", "PoliceBuyText", "SelectedPoliceToBuy", "SavedPolice",
       "SavedPoliceBuy"},
  };
  // The rows above stand in the garage's own order.
  ASSERT_EQ(std::size(rows), car::kGarageOrder.size());
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& e = rows[i];
    // kGarageOrder gives row numbers, so i is a place in the garage and not a row. The fourth
    // entry here is Plack, which is row 5 of kPartKinds, so kGarageOrder[3] has to be 5. Plack and
    // Farman have changed places against the table, and the other rows stand where they did.
    const car::PartKind& k = kPartKinds[car::kGarageOrder[i]];
    SCOPED_TRACE(e.start);
    EXPECT_EQ(k.kind, e.kind);
    EXPECT_EQ(k.startOp, e.start);
    EXPECT_EQ(k.previewOp, e.preview);
    EXPECT_EQ(k.buyOp, e.buy);
    EXPECT_EQ(k.choicePanel, e.panel);
    EXPECT_EQ(k.buyButton, e.button);
    EXPECT_EQ(k.buyText, e.text);
    EXPECT_EQ(k.previewedField, e.previewed);
    EXPECT_EQ(k.previewLine, e.previewLine);
    EXPECT_EQ(k.boughtLine, e.boughtLine);
  }
}

TEST(PartKinds, OrdersMatchTheGamesLists) {
  // The column handed to inOrder below, so that the two orders read as words and not as row
  // numbers.
  auto words = [](const car::PartKind& k) { return k.word; };
  // The car description: selections from byte 36, four bytes each, in this order.
  const std::vector<std::string> description = {"Egzoz", "Farman", "Plack",  "Barband", "Antn",
                                                "light", "Meh",    "Police", "Wheel",   "Abr"};
  EXPECT_EQ(inOrder(car::kDescriptionOrder, words), description);
  // Ties each kind's own offset to its place in the order, since the two are stored apart and
  // could drift. From byte 36, Egzoz lies at 36, Farman at 40 and Abr, the tenth, at 72.
  for (size_t i = 0; i < car::kDescriptionOrder.size(); ++i)
    EXPECT_EQ(kPartKinds[car::kDescriptionOrder[i]].descriptionOffset, car::kDescriptionSelections + 4 * int(i));
  // The selections are the last thing in the description: ten of them take 40 bytes, so from byte
  // 36 it ends at 76. Another part kind makes the description longer.
  EXPECT_EQ(car::kDescriptionSelections + 4 * int(car::kPartKindCount), car::kDescriptionSize);

  // The garage's re-fit of the saved look.
  const std::vector<std::string> refit = {"Egzoz", "Plack", "Farman", "Barband", "Antn",
                                          "light", "Meh",   "Police", "Wheel",   "Abr"};
  // Differs from the description's order only in that Plack comes before Farman, so one list
  // cannot stand in for the other.
  EXPECT_EQ(inOrder(car::kRefitOrder, words), refit);

  // The garage's field groups, in their declaration order (colour entries included).
  auto sorted = [](int car::PartKind::*column, int paintAt, const char* paint, std::string_view car::PartKind::*name) {
    // One place for each part kind, and one more when a colour entry is given: eleven with paint,
    // ten without. A place that nothing fills stays an empty string and fails the comparison.
    std::vector<std::string> out(car::kPartKindCount + (paint ? 1 : 0));
    // Each kind puts its name at the position it claims. A position past the end makes at() throw,
    // and so does a negative one, which turns into a huge size_t. Two kinds with the same position
    // leave another place empty.
    for (const auto& k : kPartKinds) out.at(static_cast<size_t>(k.*column)) = std::string(k.*name);
    // Written last, so a part kind that claimed the colour's position would lose its name here and
    // be missed in the comparison.
    if (paint) out.at(static_cast<size_t>(paintAt)) = paint;
    return out;
  };
  // The colour panel stands fourth, so kColorPanelPosition has to be 3 and no part kind may use 3.
  EXPECT_EQ(sorted(&car::PartKind::choicePanelPosition, car::kColorPanelPosition, "upgradeColorSections",
                   &car::PartKind::choicePanel),
            (std::vector<std::string>{"upgradeWheelsSections", "upgradePlackSections", "upgradeAbrsSections",
                                      "upgradeColorSections", "upgradeEgzozSections", "upgradeAntnSections",
                                      "upgradelightSections", "upgradeMehSections", "upgradePoliceSections",
                                      "upgradeFarmanSections", "upgradeBarbandSections"}));
  // There is no colour entry among the buy buttons. With a null paint the 0 passed as its position
  // is not used.
  EXPECT_EQ(sorted(&car::PartKind::buyButtonPosition, 0, nullptr, &car::PartKind::buyButton),
            (std::vector<std::string>{"wheelBuyBtn", "AbrBuyBtn", "EgzozBuyBtn", "PlackBuyBtn", "FarmanBuyBtn",
                                      "BarbandBuyBtn", "AntnBuyBtn", "lightBuyBtn", "MehBuyBtn", "PoliceBuyBtn"}));
  // Colour takes place 0 here, which moves the parts up by one: Wheel is 1 and Police is 10.
  EXPECT_EQ(
      sorted(&car::PartKind::previewedPosition, car::kColorPreviewedPosition, "SelectedColorToBuy",
             &car::PartKind::previewedField),
      (std::vector<std::string>{"SelectedColorToBuy", "SelectedWheelToBuy", "SelectedAbrToBuy", "SelectedEgzozToBuy",
                                "SelectedPlackToBuy", "SelectedBarbandToBuy", "SelectedFarmanToBuy",
                                "SelectedAntnToBuy", "SelectedlightToBuy", "SelectedMehToBuy", "SelectedPoliceToBuy"}));
}

TEST(PartKinds, ComponentsDescribeTheirFieldsInTheGamesOrder) {
  car::CarParts code;
  NameRecorder names;
  // One describe call fills the recorder for the position, model, price, camera and activation
  // checks below.
  code.describe(names);
  EXPECT_EQ(
      slice(names.fields, "_position/"),
      withPrefix("_position/", {"Wheelsposition", "Abrsposition", "Egzozposition", "Farmanposition", "Barbandposition",
                                "Placksposition", "Antnposition", "lightposition", "Mehposition", "Policeposition"}));
  // Models and prices follow the row order of kPartKinds, as the positions do.
  EXPECT_EQ(slice(names.fields, "_model/"),
            withPrefix("_model/", {"WheelModel", "AbrModel", "EgzozModel", "FarmanModel", "BarbandModel", "PlackModel",
                                   "AntnModel", "lightModel", "MehModel", "PoliceModel"}));
  EXPECT_EQ(slice(names.fields, "_price/"),
            withPrefix("_price/", {"WheelPrice", "AbrPrice", "EgzozPrice", "FarmanPrice", "BarbandPrice", "PlackPrice",
                                   "AntnPrice", "lightPrice", "MehPrice", "PolicePrice"}));
  std::vector<std::string> cameras;
  // Picks names that end in "Camera". The size test comes first because size() - 6 would wrap
  // round for a shorter name.
  for (const auto& n : names.fields)
    if (n.size() > 6 && n.compare(n.size() - 6, 6, "Camera") == 0) cameras.push_back(n);
  // The cameras do not follow the table: Abr comes last, after BodyCamera, which belongs to no
  // part kind. They carry no prefix, so they have to be described outside any group.
  EXPECT_EQ(cameras, (std::vector<std::string>{"WheelCamera", "EgzozCamera", "FarmanCamera", "BarbandCamera",
                                               "PlackCamera", "AntnCamera", "lightCamera", "MehCamera", "PoliceCamera",
                                               "BodyCamera", "AbrCamera"}));
  // The whole field list keeps the editor's order around the groups.
  EXPECT_EQ(names.fields.front(), "BodyMat");
  EXPECT_EQ(names.fields.back(), "_lensFlare");
  std::vector<std::string> activations;
  // Other operations of the component are passed over; only the order of the activations among
  // themselves is checked.
  for (const auto& n : names.operations)
    if (n.rfind("Active", 0) == 0) activations.push_back(n);
  EXPECT_EQ(activations,
            (std::vector<std::string>{"ActiveWheelOnThisCar", "ActiveAbrOnThisCar", "ActiveEgzozOnThisCar",
                                      "ActiveFarmanOnThisCar", "ActiveBarbandOnThisCar", "ActivePlackOnThisCar",
                                      "ActiveAntnOnThisCar", "ActivelightOnThisCar", "ActiveMehOnThisCar",
                                      "ActivePoliceOnThisCar"}));

  // Showcase scenes name a dresser's choices by the kind's word.
  car::CarDresser dresser;
  // A fresh recorder, as the first one still holds the names from CarParts.
  NameRecorder dressed;
  dresser.describe(dressed);
  // The whole list is compared, so a field added to the dresser fails here too. The ten choices
  // stand in the description's order, not the table's, with the paint entries after them.
  EXPECT_EQ(dressed.fields, (std::vector<std::string>{"Egzoz", "Farman", "Plack", "Barband", "Antn", "light", "Meh",
                                                      "Police", "Wheel", "Abr", "paint", "bodyColor"}));
}

}  // namespace
