// Settings: defaults, the file, command-line overrides and the gold key file.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// The loads all go into the same Settings object. An absent file counts as success and leaves the
// defaults, so a first run needs no file.
TEST(Settings, FileOverridesDefaultsAndAMissingFileIsFine) {
  TempDir dir;
  app::Settings s;
  std::string error;
  EXPECT_TRUE(app::loadSettings(dir.path() / "none.toml", s, &error));
  EXPECT_EQ(s.windowWidth, 1280);
  // The two keys without a section come first because in TOML a key after a header belongs to that
  // table.
  writeFile(dir.path() / "s.toml",
            "room_service = \"https://rooms.example:8443\"\nrelay_port = 9000\n"
            "[window]\nwidth = 1600\nfullscreen = true\n[audio]\nvolume = 0.5\n[traffic]\ncars = 0\n");
  ASSERT_TRUE(app::loadSettings(dir.path() / "s.toml", s, &error)) << error;
  EXPECT_EQ(s.roomService, "https://rooms.example:8443");
  EXPECT_EQ(s.relayPort, 9000);
  EXPECT_EQ(s.windowWidth, 1600);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FLOAT_EQ(s.volume, 0.5f);
  EXPECT_EQ(s.trafficCars, 0);  // traffic switched off
  // A number is read with every digit the file gives it.
  writeFile(dir.path() / "s.toml", "[audio]\nvolume = 1e-7\n");
  ASSERT_TRUE(app::loadSettings(dir.path() / "s.toml", s, &error)) << error;
  // Written with six fixed decimals this value would be 0.000000, so it shows that small numbers
  // are not rounded away on the way in.
  EXPECT_FLOAT_EQ(s.volume, 1e-7f);
}

TEST(Settings, BadValuesAreRefusedWithTheirName) {
  struct Case {
    const char* file;
    const char* message;
  } cases[] = {
      {"relay_port = 70000\n", "relay_port"},
      {"room_service = \"ftp://x\"\n", "room_service"},
      {"[window]\nwidth = \"wide\"\n", "window.width"},
      {"colour = 3\n", "unknown setting colour"},
      {"relay_port = \n", "s.toml"},
      {"[audio]\nvolume = nan\n", "audio.volume"},
      {"[traffic]\ncars = -3\n", "traffic.cars"},
      {"[audio]\nvolume = 1e308\n", "(got \"1e+308\")"},
      {"[audio]\nvolume = 1.1\n", "(got \"1.1\")"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    writeFile(dir.path() / "s.toml", c.file);
    app::Settings s;
    std::string error;
    EXPECT_FALSE(app::loadSettings(dir.path() / "s.toml", s, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  app::Settings s;
  std::string error;
  // Both trailing slashes are removed, not just one.
  EXPECT_TRUE(s.set("room_service", "http://127.0.0.1:8080//", &error));
  EXPECT_EQ(s.roomService, "http://127.0.0.1:8080");  // the client appends "/room" and the like
  EXPECT_TRUE(s.set("window.height", "900", &error));
  EXPECT_EQ(s.windowHeight, 900);
  EXPECT_FALSE(s.set("audio.volume", "2", &error));
  EXPECT_FALSE(s.set("audio.volume", "nan", &error));  // as from --set audio.volume=nan
  // The two refused values leave the default of 1 in place.
  EXPECT_FLOAT_EQ(s.volume, 1.f);
}

TEST(Settings, OversizedOrTooDeeplyNestedFilesAreRefusedBeforeTheyAreParsed) {
  // 40,000 key parts (about 80 KB) overflowed the TOML reader's stack.
  std::string manyParts = "a";
  // One "a" plus 40,000 times ".a" is 80,001 bytes, so this file is turned away for its size and
  // its parts need not be counted.
  for (int i = 0; i < 40000; ++i) manyParts += ".a";
  std::string parts33 = "a";
  // One part plus 32 more makes 33, the smallest count over the limit of 32. It is used both as a
  // key and as a table header, since either can be dotted.
  for (int i = 0; i < 32; ++i) parts33 += ".a";
  const std::string deepArray = "x = " + std::string(10000, '[') + std::string(10000, ']') + "\n";
  // The 40 braces are left open, so the text is also invalid TOML. The expected message is about
  // nesting, which shows that the depth check comes before the parser.
  const std::string deepTables = "x = " + std::string(40, '{') + "\n";
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {manyParts + " = 1\n", "larger than a settings file may be"},
      {parts33 + " = 1\n", "a key of more than 32 parts"},
      {"[" + parts33 + "]\n", "a key of more than 32 parts"},
      {deepArray, "nests more than 32 deep"},
      {deepTables, "nests more than 32 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    writeFile(dir.path() / "s.toml", c.file);
    app::Settings s;
    std::string error;
    EXPECT_FALSE(app::loadSettings(dir.path() / "s.toml", s, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find("s.toml"), std::string::npos) << error;
  }
  // What looks like nesting inside strings and comments is only text; the
  // game's own file passes.
  const std::string dots(200, '.');
  // The 200 dots would make 201 key parts if they were counted, but here they sit in a quoted
  // string and in a comment. The last two values use single and triple quotes, so the check has to
  // know where each kind of string ends.
  const std::string fine = "room_service = \"http://" + dots + "\"  # [[[[ " + dots + "\n[player]\nname = '{{{{'\n" +
                           "[keys]\nthrottle = \"\"\"W,Up\"\"\"\n";
  EXPECT_EQ(app::settingsTextFault(fine), std::nullopt);
  TempDir dir;
  app::Settings s;
  std::string error;
  ASSERT_TRUE(app::saveSettings(dir.path() / "s.toml", s, &error)) << error;
  EXPECT_TRUE(app::loadSettings(dir.path() / "s.toml", s, &error)) << error;
  // A folder where the file should be.
  std::filesystem::create_directories(dir.path() / "folder.toml");
  // Unlike an absent file, a folder at the path is an error and not a reason to fall back on
  // defaults.
  EXPECT_FALSE(app::loadSettings(dir.path() / "folder.toml", s, &error));
  EXPECT_NE(error.find("is a folder"), std::string::npos) << error;
}

}  // namespace

namespace {

// The written file holds numbers as numbers and text as text, whatever the
// text looks like, and reads back to the same settings.
TEST(Settings, TheWrittenFileKeepsEachSettingsKind) {
  app::Settings s;
  std::string error;
  // Set without a decimal point but expected in the file as 0.0, because TOML would read a bare 0
  // as an integer.
  ASSERT_TRUE(s.set("ads.house_video_seconds", "0", &error)) << error;
  ASSERT_TRUE(s.set("ads.app_key", "12345", &error)) << error;
  ASSERT_TRUE(s.set("player.name", "42", &error)) << error;
  ASSERT_TRUE(s.set("audio.volume", "0.5", &error)) << error;
  const std::string text = s.toToml();
  struct Case {
    // Each expected text ends with the line break, so "volume = 0.5" can't match the start of a
    // longer number such as 0.55.
    const char* line;
  } cases[] = {{"house_video_seconds = 0.0\n"},
               {"app_key = '12345'\n"},
               {"name = '42'\n"},
               {"volume = 0.5\n"},
               {"width = 1280\n"},
               {"automatic_gear = true\n"}};
  for (const Case& c : cases) EXPECT_NE(text.find(c.line), std::string::npos) << c.line << " in\n" << text;
  TempDir dir;
  writeFile(dir.path() / "s.toml", text);
  app::Settings back;
  ASSERT_TRUE(app::loadSettings(dir.path() / "s.toml", back, &error)) << error;
  // Comparing the two texts covers whatever toToml() writes, beyond the six lines picked out
  // above.
  EXPECT_EQ(back.toToml(), text);
}

}  // namespace
