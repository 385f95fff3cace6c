// The scene list asset: the game's own list reads, and a broken one is a clear error.
#include <gtest/gtest.h>

#include "app/scene_list.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Reads scene lists from JSON, first the one in the source assets and then broken ones written to
// a temporary folder. A good read fills the list in an order the game counts on; a refusal returns
// false with the reason in the error text.
TEST(SceneList, TheGamesListStartsWithTheStartUpScene) {
  std::vector<engine::SceneEntry> list;
  std::string error;
  const auto assets = testing_support::sourceAssets();
  ASSERT_TRUE(app::readSceneList(assets / "data/scenes.json", list, &error)) << error;
  // Stops the test here if the list is short, since list[2] below would reach past its end.
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Start");
  EXPECT_EQ(list[2].name, "Driving") << "a reward may load build index 2";
}

TEST(SceneList, BrokenListsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "expected"},
      {R"({"scenes": []})", "no scenes"},
      {R"({"scenes": [{"name": "A"}]})", "scene 0: expected a name and a file"},
      {R"({"scenes": [{"name": "A", "file": "a.json"}, {"name": "A", "file": "b.json"}]})", "scene 1"},
      {R"({"scenes": [{"name": "A", "file": "../outside.json"}]})", "not inside the asset folder"},
      {R"({"scenes": [{"name": "A", "file": "/etc/passwd"}]})", "not inside the asset folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    writeFile(dir.path() / "scenes.json", c.text);
    // The entry already there shows whether a refused read touched the list: emptying it would
    // give 0, and adding the good first scene of the repeated-name case would give 2.
    std::vector<engine::SceneEntry> list{{"Kept", "k.json"}};
    std::string error;
    EXPECT_FALSE(app::readSceneList(dir.path() / "scenes.json", list, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(list.size(), 1u) << "a refused list changes nothing";
  }
}

}  // namespace
