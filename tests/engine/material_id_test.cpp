// Materials loaded from the asset folder are numbered from their names, so
// that a paint word written by one game finds the same material in another.

#include <gtest/gtest.h>

#include "engine/assets.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// "paint_21049" and "paint_542236" hash to the same number.
constexpr const char* kA = "paint_21049";
constexpr const char* kB = "paint_542236";

void writeMaterials(const std::filesystem::path& root) {
  for (const char* n : {kA, kB, "body", "glass"})
    writeFile(root / "materials" / (std::string(n) + ".json"), R"({"color": [1, 0, 0, 1]})");
}

TEST(MaterialId, SameNumbersWhateverTheLoadOrder) {
  ASSERT_EQ(engine::AssetStore::hashedMaterialId(kA), engine::AssetStore::hashedMaterialId(kB));
  TempDir dir;
  writeMaterials(dir.path());
  struct Case {
    std::vector<std::string> order;
  };
  std::map<std::string, int32_t> first;
  for (const Case& c : {Case{{kA, kB, "body", "glass"}}, Case{{"glass", kB, "body", kA}}}) {
    engine::AssetStore store(dir.path());  // a fresh game: nothing of the last one is loaded
    std::map<std::string, int32_t> ids;
    for (const auto& n : c.order) {
      auto m = store.material("@materials/" + n);
      ASSERT_TRUE(m) << n;
      ids[n] = m->id();
      EXPECT_GE(m->id(), engine::Object::kNamedIdBase) << n;
    }
    EXPECT_NE(ids[kA], ids[kB]);
    if (first.empty())
      first = ids;
    else
      EXPECT_EQ(ids, first);
  }
  // The collision goes to the name that sorts first.
  EXPECT_EQ(first[kA], engine::AssetStore::hashedMaterialId(kA));
  EXPECT_EQ(first[kB], engine::AssetStore::hashedMaterialId(kA) + 1);
}

TEST(MaterialId, CopiesAndMadeObjectsStayBelowTheNamedRange) {
  TempDir dir;
  writeMaterials(dir.path());
  engine::AssetStore store(dir.path());
  auto body = store.material("@materials/body");
  ASSERT_TRUE(body);
  auto copy = body->copy();
  EXPECT_LT(copy->id(), engine::Object::kNamedIdBase);
  EXPECT_NE(copy->id(), body->id());
  // A second material asking for a live number gets the next free one.
  engine::Material twin(body->id());
  EXPECT_EQ(twin.id(), body->id() + 1);
}

}  // namespace
