// CarParts: packed colour words, part activation and its recording, paint, and
// the lights collected at creation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "car/material_lookup.h"
#include "car_fixture.h"
#include "engine/fields.h"

namespace {

using car::CarParts;
using car::UpgradingType;
using car_test::CarFixture;
using car_test::kindTable;

// ---------------------------------------------------------------- packing

struct PackCase {
  engine::Color color;
  // The colour fills the upper 32 bits, with alpha in the top byte, then blue, green and red. The
  // lower half is zero here, since ulongcolor leaves it for a material identity that callers OR
  // in.
  uint64_t word;
  // A round trip loses a little. A channel of 1 is stored as 254 and read back as 254/256 =
  // 0.9921875; 0.25 is stored as 63 and comes back as 63/256 = 0.24609375. The expected values are
  // these exact fractions, so plain equality works.
  engine::Color unpacked;
};

TEST(PackedColour, PacksAndUnpacks) {
  // NaN fails every ordered comparison, so a clamp has to deal with it on purpose. The last case
  // expects it to pack as 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PackCase cases[] = {
      {{1, 1, 1, 1}, 0xFEFEFEFE00000000ull, {0.9921875f, 0.9921875f, 0.9921875f, 0.9921875f}},
      {{0.5f, 0.25f, 0, 1}, 0xFE003F7F00000000ull, {0.49609375f, 0.24609375f, 0, 0.9921875f}},
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      // Out-of-range channels are clamped instead of spilling into their neighbours.
      {{1.5f, -1, nan, 0.5f}, 0x7F0000FE00000000ull, {0.9921875f, 0, 0, 0.49609375f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.word);
    EXPECT_EQ(CarParts::ulongcolor(c.color), c.word);
    EXPECT_EQ(CarParts::colorulong(c.word), c.unpacked);
    // The identity bits do not change the colour.
    EXPECT_EQ(CarParts::colorulong(c.word | 0x7FFFFFFFu), c.unpacked);
  }
}

// ---------------------------------------------------------------- activation

class Activation : public ::testing::Test, public CarFixture {};

// An empty mount gives a readable placeholder instead of reaching for a child that is not there,
// so a failed comparison prints "(empty)" rather than crashing the run.
std::string mountedName(engine::Node& mount) {
  return mount.childCount() ? mount.child(0)->sceneObject().name() : std::string("(empty)");
}

// Each row gets a fresh car, so the record starts at zero and any byte or word written for the
// wrong kind shows up. The checks run twice, right after the call and again after one frame,
// because replacement takes effect in two stages.
TEST_F(Activation, EveryKindMountsTheVariantAndRecordsItsSlot) {
  for (const auto& row : kindTable()) {
    SCOPED_TRACE(car::kindName(row.kind));
    auto& carObj = spawn();
    auto* code = carObj.getComponent<CarParts>();
    auto* rec = carObj.getComponent<lan::ReplicatedObject>();
    // These references go false once their object is destroyed, which lets the test follow the old
    // parts after they have left their mounts. Raw pointers could not be asked that.
    std::vector<engine::Ref<engine::SceneObject>> old;
    for (auto& m : row.mounts) old.emplace_back(&at(carObj, m).child(0)->sceneObject());

    code->activate(row.kind, 2);

    std::vector<engine::Node*> mounted;
    for (auto& m : row.mounts) {
      engine::Node& mount = at(carObj, m);
      // The old part must leave the mount at once, even though its object lives until the frame
      // ends. Otherwise the count would be 2 here.
      ASSERT_EQ(mount.childCount(), 1u) << m;
      EXPECT_EQ(mountedName(mount), "V2") << m;
      // The template's local pose is kept under the mount point.
      EXPECT_FLOAT_EQ(mount.child(0)->localPosition.y, 0.2f);
      mounted.push_back(mount.child(0));
    }
    for (auto& o : old) EXPECT_TRUE(o) << "a replaced part stays until the end of the frame";
    // Comparing the whole array checks the slot that should change and also that the other slots
    // stayed 0. A kind with a negative slot has no byte in the record, so all ten must be 0.
    std::array<uint8_t, 10> expected{};
    if (row.slot >= 0) expected[static_cast<size_t>(row.slot)] = 2;
    EXPECT_EQ(rec->activeinds, expected);
    // Wheels are the one kind that also fills rots, in the order of the mounts. The entries must
    // point at the new wheels, since the old ones are about to be destroyed.
    if (row.kind == UpgradingType::Wheeel) {
      ASSERT_EQ(rec->rots.size(), 4u);
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rec->rots[i].get(), mounted[i]);
    } else {
      EXPECT_TRUE(rec->rots.empty());
    }
    // Only these two kinds also write the paint words when activated; for the others both words
    // stay 0. Each word is the packed colour of the shared material with its identity in the low
    // half. The cast to uint32_t keeps a negative identity from sign-extending over the colour
    // bytes.
    bool paints = row.kind == UpgradingType::Abr || row.kind == UpgradingType::Plack;
    EXPECT_EQ(rec->mat,
              paints ? CarParts::ulongcolor(code->BodyMat->color) | static_cast<uint32_t>(code->BodyMat->id()) : 0u);
    EXPECT_EQ(rec->colorGlass,
              paints ? CarParts::ulongcolor(code->GlassMat->color) | static_cast<uint32_t>(code->GlassMat->id()) : 0u);

    engine->runFrames(1);
    for (auto& o : old) EXPECT_FALSE(o) << "the replaced part is gone after the frame";
    for (auto& m : row.mounts) EXPECT_EQ(mountedName(at(carObj, m)), "V2");
    engine->scene().destroyImmediate(carObj);
  }
}

// The second call comes before the frame has destroyed what the first one replaced. Each mount
// must still end with just the last part asked for: V2 on the wheels, and V0 on the exhaust mount
// after going to 1 and back.
TEST_F(Activation, TwiceInOneFrameLeavesOnePartPerMount) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  code->activate(UpgradingType::Wheeel, 1);
  code->activate(UpgradingType::Wheeel, 2);
  code->activate(UpgradingType::Egzoz, 1);
  code->activate(UpgradingType::Egzoz, 0);
  engine->runFrames(1);
  for (const char* m : {"M/W0", "M/W1", "M/W2", "M/W3"}) {
    ASSERT_EQ(at(carObj, m).childCount(), 1u) << m;
    EXPECT_EQ(mountedName(at(carObj, m)), "V2");
  }
  EXPECT_EQ(mountedName(at(carObj, "M/E")), "V0");
  EXPECT_EQ(at(carObj, "M/E").childCount(), 1u);
  // The wheel list has to follow the second activation as well. Entries kept from the first would
  // refer to wheels that are gone after the frame.
  ASSERT_EQ(code->mountedWheels().size(), 4u);
  EXPECT_EQ(code->mountedWheels()[0].get(), at(carObj, "M/W0").child(0));
}

// A single mount without a part is a valid state, unlike a list mount, where a missing part makes
// the call throw. The chosen index is still recorded if the kind has a slot.
TEST_F(Activation, EmptySingleMountStaysEmptyButRecords) {
  struct Case {
    UpgradingType kind;
    const char* mount;
    // 257 would be out of range on a filled mount. Here it is accepted and stored in one byte, 257
    // mod 256 = 1.
    int32_t variant;
    // A slot of -1 marks a kind the record does not carry, so all ten bytes are expected to stay
    // 0.
    int slot;
    uint8_t recorded;
  } cases[] = {
      {UpgradingType::Egzoz, "M/E", 1, 3, 1},
      {UpgradingType::Police, "M/Po", 2, 1, 2},
      // Nothing is mounted, so the index is not looked up; the byte is n mod 256.
      {UpgradingType::Antn, "M/An", 257, 2, 1},
      {UpgradingType::Barband, "M/B", 1, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mount);
    auto& carObj = spawn();
    engine->scene().destroyImmediate(at(carObj, c.mount).child(0)->sceneObject());
    engine->runFrames(1);
    ASSERT_EQ(at(carObj, c.mount).childCount(), 0u);
    auto* rec = carObj.getComponent<lan::ReplicatedObject>();
    EXPECT_NO_THROW(carObj.getComponent<CarParts>()->activate(c.kind, c.variant));
    EXPECT_EQ(at(carObj, c.mount).childCount(), 0u);
    std::array<uint8_t, 10> expected{};
    if (c.slot >= 0) expected[static_cast<size_t>(c.slot)] = c.recorded;
    EXPECT_EQ(rec->activeinds, expected);
    engine->scene().destroyImmediate(carObj);
  }
}

TEST_F(Activation, RecordsOnlyIntoTheCarsOwnReplicatedObject) {
  // No replicated-object component: parts mount, nothing to record into.
  auto& plain = spawn(false);
  auto* code = plain.getComponent<CarParts>();
  code->activate(UpgradingType::Wheeel, 1);
  code->activate(UpgradingType::Abr, 1);
  code->activate(UpgradingType::Police, 1);
  EXPECT_EQ(mountedName(at(plain, "M/W3")), "V1");
  EXPECT_EQ(mountedName(at(plain, "M/A1")), "V1");
  EXPECT_EQ(mountedName(at(plain, "M/Po")), "V1");

  // One on a child object is not the car's: it is left alone.
  auto& other = spawn(false);
  auto& onChild = at(other, "M").sceneObject().addComponent<lan::ReplicatedObject>();
  other.getComponent<CarParts>()->activate(UpgradingType::Wheeel, 1);
  other.getComponent<CarParts>()->activate(UpgradingType::Abr, 1);
  EXPECT_TRUE(onChild.rots.empty());
  EXPECT_EQ(onChild.activeinds, (std::array<uint8_t, 10>{}));
  EXPECT_EQ(onChild.mat, 0u);
}

// Activation is all or nothing: the index and each mount are checked before a part is replaced.
// The test makes a series of failing calls, then compares every mount and the record with what
// they held before.
TEST_F(Activation, FailuresChangeNothing) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  auto* rec = carObj.getComponent<lan::ReplicatedObject>();
  code->activate(UpgradingType::Wheeel, 1);
  engine->runFrames(1);
  // The successful activation above filled the record. Clearing it means that anything found there
  // at the end was written by a failing call.
  rec->activeinds = {};
  rec->rots.clear();
  // Filled in table order, then mount order. The loop at the end walks the same order with one
  // running index, so the two must be kept in step.
  std::vector<engine::Node*> before;
  for (auto& row : kindTable())
    for (auto& m : row.mounts) before.push_back(at(carObj, m).child(0));

  for (const auto& row : kindTable()) {
    SCOPED_TRACE(car::kindName(row.kind));
    // The mountable variants are 0 to 2, so 3 is the first index past the end and -1 the first
    // below it.
    EXPECT_THROW(code->activate(row.kind, 3), std::out_of_range);
    EXPECT_THROW(code->activate(row.kind, -1), std::out_of_range);
  }
  // A list mount point without its part.
  engine->scene().destroyImmediate(at(carObj, "M/P1").child(0)->sceneObject());
  // Index 1 is valid, so the failure comes from the missing plate alone. M/P0 still has its part
  // and must keep it, which shows that the mounts are checked before the first replacement.
  EXPECT_THROW(code->activate(UpgradingType::Plack, 1), std::runtime_error);
  // Color is a kind without parts to mount, so it is refused as an argument whatever the index.
  EXPECT_THROW(code->activate(UpgradingType::Color, 0), std::invalid_argument);
  // An operation bound for scripts reports the same failure.
  EXPECT_THROW(engine::callOperation(*code, "ActiveWheelOnThisCar", "7"), std::out_of_range);

  engine->runFrames(1);
  size_t i = 0;
  for (auto& row : kindTable())
    for (auto& m : row.mounts) {
      engine::Node& mount = at(carObj, m);
      if (m == "M/P1") {
        EXPECT_EQ(mount.childCount(), 0u);
        // The entry for the destroyed plate is a dangling pointer and is never compared, but it
        // must still be stepped over or later mounts would be checked against the wrong part.
        ++i;
        continue;
      }
      ASSERT_EQ(mount.childCount(), 1u) << m;
      EXPECT_EQ(mount.child(0), before[i++]) << m << ": the mounted part was not touched";
    }
  EXPECT_EQ(mountedName(at(carObj, "M/P0")), "V0") << "the other plate was not replaced either";
  EXPECT_EQ(rec->activeinds, (std::array<uint8_t, 10>{}));
  EXPECT_TRUE(rec->rots.empty());
}

TEST_F(Activation, BoundOperationsAndRecordFields) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  // Bound operations take their argument as text. Wheels land in slot 0 of the record and Abr in
  // slot 4.
  engine::callOperation(*code, "ActiveWheelOnThisCar", "1");
  engine::callOperation(*code, "ActiveAbrOnThisCar", "2");
  EXPECT_EQ(mountedName(at(carObj, "M/W0")), "V1");
  auto* rec = carObj.getComponent<lan::ReplicatedObject>();
  EXPECT_EQ(engine::readField(*rec, "activeinds.0"), "1");
  EXPECT_EQ(engine::readField(*rec, "activeinds.4"), "2");
  // The packed words keep their top bit through the field visitor.
  rec->mat = 0xFEFEFEFE00000123ull;
  std::string text = engine::readField(*rec, "mat");
  // Zeroing the field first means the final check can only pass if writeField really restored the
  // value from the text.
  rec->mat = 0;
  engine::writeField(*rec, "mat", text);
  EXPECT_EQ(rec->mat, 0xFEFEFEFE00000123ull);
}

// ---------------------------------------------------------------- paint

class Paint : public ::testing::Test, public CarFixture {};

// Painting swaps in a recoloured copy of the material on this car's renderers and leaves the
// shared one alone. The twin comes from the same template, so it would change too if the shared
// material were edited in place.
TEST_F(Paint, ChangeRecoloursOnlyThisCarsUsesOfItsMaterial) {
  struct Case {
    const char* op;
    bool body;
  } cases[] = {{"changec", true}, {"changed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto& carObj = spawn();
    auto& twin = spawn();
    auto* code = carObj.getComponent<CarParts>();
    engine::Material* original = (c.body ? code->BodyMat : code->GlassMat).get();
    ASSERT_NE(original, nullptr);
    engine::Color before = original->color;
    engine::Color paint{0.1f, 0.6f, 0.3f, 1};
    if (c.body)
      code->changec(paint);
    else
      code->changed(paint);

    EXPECT_EQ(original->color, before) << "the shared material keeps its colour";
    auto renderer = [](engine::SceneObject& o, const char* path) {
      return o.node().find(path)->sceneObject().getComponent<engine::MeshRenderer>();
    };
    const char* own = c.body ? "Body" : "Glass";
    auto& mats = renderer(carObj, own)->sharedMaterials;
    ASSERT_EQ(mats.size(), 1u);
    EXPECT_NE(mats[0].get(), original);
    EXPECT_EQ(mats[0]->color, paint);
    EXPECT_NE(mats[0]->id(), original->id()) << "a copy has an identity of its own";
    if (c.body) {
      // The second slot held the body material: it changes, the first slot stays.
      auto& trimmed = renderer(carObj, "Trimmed")->sharedMaterials;
      ASSERT_EQ(trimmed.size(), 2u);
      EXPECT_EQ(trimmed[0]->name(), "trim");
      EXPECT_EQ(trimmed[0]->color, (engine::Color{0.1f, 0.1f, 0.1f, 1}));
      // One copy serves all the slots changed by a call, so both renderers hold the same pointer
      // rather than two equal materials.
      EXPECT_EQ(trimmed[1].get(), mats[0].get());
      // An inactive renderer is left alone.
      EXPECT_EQ(renderer(carObj, "Hidden")->sharedMaterials[0].get(), original);
    } else {
      EXPECT_EQ(renderer(carObj, "Body")->sharedMaterials[0].get(), code->BodyMat.get());
    }
    EXPECT_EQ(renderer(twin, own)->sharedMaterials[0].get(), original) << "another car of the template is untouched";
    // After painting, these getters still return the old colour, because they read BodyMat and
    // GlassMat and not what the renderers show.
    EXPECT_EQ(c.body ? code->getvc() : code->getvd(), before) << "getvc/getvd read the shared material";
    engine->scene().destroyImmediate(carObj);
    engine->scene().destroyImmediate(twin);
  }
}

TEST_F(Paint, SetMatFromAPackedWord) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  auto* body = carObj.node().find("Body")->sceneObject().getComponent<engine::MeshRenderer>();
  auto* glass = carObj.node().find("Glass")->sceneObject().getComponent<engine::MeshRenderer>();
  engine::Material* bodyMat = code->BodyMat.get();

  // The identity in the low half tells setmat which loaded material to copy, and the upper half
  // gives the copy its colour.
  uint64_t word = CarParts::ulongcolor({0.5f, 0.25f, 0, 1}) | static_cast<uint32_t>(bodyMat->id());
  code->setmat(word);
  ASSERT_EQ(body->sharedMaterials.size(), 1u);
  EXPECT_NE(body->sharedMaterials[0].get(), bodyMat);
  // The colour shown is the unpacked one, so 0.5 arrives as 127/256 = 0.49609375. Comparing with
  // the colour passed in would fail.
  EXPECT_EQ(body->sharedMaterials[0]->color, (engine::Color{0.49609375f, 0.24609375f, 0, 0.9921875f}));
  EXPECT_EQ(glass->sharedMaterials[0].get(), code->GlassMat.get()) << "only the renderers in bodymat change";
  EXPECT_EQ(bodyMat->color, (engine::Color{0.8f, 0.1f, 0.1f, 1}));

  // Bit 31 is not part of the identity.
  code->setglassmat(CarParts::ulongcolor({1, 1, 1, 1}) | 0x80000000u | static_cast<uint32_t>(code->GlassMat->id()));
  EXPECT_EQ(glass->sharedMaterials[0]->color, (engine::Color{0.9921875f, 0.9921875f, 0.9921875f, 0.9921875f}));

  // An identity that no loaded material has: an error, and nothing changes.
  engine::Material* shown = body->sharedMaterials[0].get();
  int32_t unused = 0x7FFFFFF0;
  // Checks the premise of the next step: if some material did have this identity, setmat would
  // have no reason to throw.
  ASSERT_EQ(car::materialg(unused), nullptr);
  EXPECT_THROW(code->setmat(CarParts::ulongcolor({0, 0, 1, 1}) | static_cast<uint32_t>(unused)), std::runtime_error);
  EXPECT_EQ(body->sharedMaterials[0].get(), shown);
}

// The colour and packed-word operations take text from buttons and scripts:
// only whole, finite numbers reach the paint.
TEST_F(Paint, ColourOperationsTakeOnlyWholeFiniteNumbers) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  // Spaces around the numbers are accepted, and with three channels given alpha becomes 1.
  engine::callOperation(*code, "changec", " 0.5, 0.25 ,0");
  auto* body = carObj.node().find("Body")->sceneObject().getComponent<engine::MeshRenderer>();
  EXPECT_EQ(body->sharedMaterials[0]->color, (engine::Color{0.5f, 0.25f, 0, 1}));
  // The list covers non-finite values, trailing text, too few and too many channels, empty items,
  // and 1e39, which is finite as text but exceeds the largest float, about 3.4e38.
  for (const char* bad : {"nan,0,0", "1junk,0,0", "0,inf,0", "1,0", "1,0,0,1,1", "", "1,,0", "1e39,0,0"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(engine::callOperation(*code, "changec", bad));
    EXPECT_ANY_THROW(engine::callOperation(*code, "changed", bad));
  }
  EXPECT_EQ(body->sharedMaterials[0]->color, (engine::Color{0.5f, 0.25f, 0, 1})) << "a refused colour changes nothing";
  // Packed words are parsed more strictly than colours: a leading space is refused here, as are a
  // sign, a fraction and a hex prefix without digits.
  for (const char* bad : {"12junk", "-1", "0x", " 5", "1.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_ANY_THROW(engine::callOperation(*code, "setmat", bad));
  }
}

TEST_F(Paint, MaterialLookupByIdentity) {
  auto mat = engine->assets().material("@materials/trim");
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(car::materialg(mat->id()), mat.get());
  // The lookup also finds copies made at run time, but only while something owns them, so the test
  // holds on to this one during the check.
  auto copy = mat->copy();
  EXPECT_EQ(car::materialg(copy->id()), copy.get());
  // Only the number outlives the block. Once the last owner of the copy is gone, its identity must
  // find nothing rather than a stale pointer.
  int32_t gone;
  {
    auto temp = mat->copy();
    gone = temp->id();
  }
  EXPECT_EQ(car::materialg(gone), nullptr);
  EXPECT_EQ(car::materialg(-1), nullptr);
}

// ---------------------------------------------------------------- lights

TEST_F(Activation, CollectsActiveLightsAndTintsTheirFlares) {
  auto& carObj = spawn();
  auto* code = carObj.getComponent<CarParts>();
  std::vector<std::string> names;
  for (auto& l : code->_lensFlare) names.push_back(l->sceneObject().name());
  // The comparison is exact in order and content: LampOff is missing because it is inactive, and
  // Bulb is collected although a light need not have a flare.
  EXPECT_EQ(names, (std::vector<std::string>{"LampL", "LampR", "Bulb"}));
  for (auto& l : code->_lensFlare)
    if (auto* flare = l->getComponent<engine::LensFlare>()) {
      EXPECT_EQ(flare->color, l->color) << l->sceneObject().name();
    }
  auto* offFlare = carObj.node().find("LampOff")->sceneObject().getComponent<engine::LensFlare>();
  EXPECT_EQ(offFlare->color, engine::Color{}) << "an inactive light's flare is left as it was";
}

}  // namespace
