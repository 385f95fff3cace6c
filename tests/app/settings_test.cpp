// Settings: defaults, the file, command-line overrides and the gold key file.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "support/engine_fixture.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

TEST(Settings, FileOverridesDefaultsAndAMissingFileIsFine) {
  TempDir dir;
  app::Settings s;
  std::string error;
  EXPECT_TRUE(app::loadSettings(dir.path() / "none.toml", s, &error));
  EXPECT_EQ(s.windowWidth, 1280);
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
  EXPECT_TRUE(s.set("room_service", "http://127.0.0.1:8080//", &error));
  EXPECT_EQ(s.roomService, "http://127.0.0.1:8080");  // the client appends "/room" and the like
  EXPECT_TRUE(s.set("window.height", "900", &error));
  EXPECT_EQ(s.windowHeight, 900);
  EXPECT_FALSE(s.set("audio.volume", "2", &error));
  EXPECT_FALSE(s.set("audio.volume", "nan", &error));  // as from --set audio.volume=nan
  EXPECT_FLOAT_EQ(s.volume, 1.f);
}

}  // namespace

namespace {

// The written file holds numbers as numbers and text as text, whatever the
// text looks like, and reads back to the same settings.
TEST(Settings, TheWrittenFileKeepsEachSettingsKind) {
  app::Settings s;
  std::string error;
  ASSERT_TRUE(s.set("ads.house_video_seconds", "0", &error)) << error;
  ASSERT_TRUE(s.set("ads.app_key", "12345", &error)) << error;
  ASSERT_TRUE(s.set("player.name", "42", &error)) << error;
  ASSERT_TRUE(s.set("audio.volume", "0.5", &error)) << error;
  const std::string text = s.toToml();
  struct Case {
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
  EXPECT_EQ(back.toToml(), text);
}

}  // namespace
