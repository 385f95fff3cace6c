// The settings panel's settings: a change applies at once and is saved; a bad
// one changes nothing; keys rebind; the file gets only what it held plus the
// panel's changes.
#include "app/live_settings.h"

#include <gtest/gtest.h>

#include "driving/day_night.h"
#include "engine/input.h"
#include "engine/render.h"
#include "support/engine_fixture.h"
#include "ui/register_types.h"
#include "ui/settings_panel.h"
#include "vehicle/settings.h"

namespace {

using testing_support::EngineFixture;
using testing_support::TempDir;

// Records the last master volume handed to the audio device. A value of -1 means setMasterVolume
// has not been called, which is how a test tells an untouched device from one that was set.
class RecordingAudio : public engine::AudioDevice {
 public:
  void update(engine::Engine&) override {}
  void setMasterVolume(float v) override { volume = v; }
  float volume = -1;
};

class LiveSettingsTest : public ::testing::Test {
 protected:
  // The audio device goes in before LiveSettings is built on the engine. The running settings have
  // a window width of 1600 while the app::Settings{} beside them keeps the default 1280, so a test
  // can tell this run's value from the saved one. Only the path of the settings file is set up
  // here; no file is written, so a test can check whether one appeared.
  void SetUp() override {
    file = f.dir.path() / "settings.toml";
    f.engine->setAudioDevice(audio);
    running.windowWidth = 1600;  // as from --set: this run only
    // The fullscreen callback writes to this fixture's flag in place of a real window. The second
    // callback is left empty.
    live = std::make_unique<app::LiveSettings>(*f.engine, running, app::Settings{}, file,
                                               app::LiveSettings::Window{[this](bool on) { fullscreen = on; }, {}});
  }
  // Reads the file from disk into fresh Settings, so the result is the defaults plus what the file
  // holds, with nothing carried over from memory. A file that is absent also loads without error
  // and gives plain defaults, so a default value here does not prove that a save took place.
  app::Settings reload() {
    app::Settings s;
    std::string error;
    EXPECT_TRUE(app::loadSettings(file, s, &error)) << error;
    return s;
  }
  // Members are destroyed in reverse order, so live goes before the engine it was built on. Keep f
  // declared above it.
  EngineFixture f;
  std::filesystem::path file;
  std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
  app::Settings running;
  std::unique_ptr<app::LiveSettings> live;
  bool fullscreen = false;
};

// Each change is checked twice: first where the running game reads it (audio device, window
// callback, engine service, vehicle settings), then in the file through reload().
TEST_F(LiveSettingsTest, AChangeAppliesAtOnceAndIsSavedWithoutThisRunsOverrides) {
  std::string error;
  ASSERT_TRUE(live->set("audio.volume", "0.25", &error)) << error;
  EXPECT_FLOAT_EQ(audio->volume, 0.25f);
  ASSERT_TRUE(live->set("window.fullscreen", "true", &error)) << error;
  EXPECT_TRUE(fullscreen);
  ASSERT_TRUE(live->set("graphics.lights", "2", &error)) << error;
  // Stops the test here if the service is absent, because the next line dereferences the pointer.
  ASSERT_NE(f.engine->services().find<engine::GraphicsSettings>(), nullptr);
  EXPECT_EQ(f.engine->services().find<engine::GraphicsSettings>()->maxLights, 2);
  ASSERT_TRUE(live->set("vehicle.automatic_gear", "false", &error)) << error;
  EXPECT_FALSE(vehicle::VehicleSettings::global(*f.engine).automaticGear);
  const app::Settings saved = reload();
  EXPECT_FLOAT_EQ(saved.volume, 0.25f);
  EXPECT_TRUE(saved.fullscreen);
  EXPECT_EQ(saved.graphicsLights, 2);
  EXPECT_FALSE(saved.automaticGear);
  EXPECT_EQ(saved.windowWidth, 1280) << "a --set value stays out of the file";
  EXPECT_EQ(live->get("window.width"), "1600") << "but holds for this run";
}

// The rows cover numbers out of range, text that is no number, an unknown key name, an unknown
// action, a wrong URL scheme, and switches given as "yes" or "1" where the accepted words are true
// and false.
TEST_F(LiveSettingsTest, ABadValueChangesNothing) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"audio.volume", "2"},
      {"audio.volume", "nan"},
      {"graphics.lights", "9"},
      {"keys.throttle", "Hyper"},
      {"keys.fly", "F"},
      {"room_service", "ftp://x"},
      {"window.width", "10"},
      {"vehicle.automatic_gear", "yes"},
      {"driving.night", "1"},
      {"graphics.render_scale", "0.1"},
      {"graphics.render_scale", "fast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Declared inside the loop so that a message left by one row can't satisfy the check on the
    // next.
    std::string error;
    EXPECT_FALSE(live->set(c.name, c.value, &error));
    EXPECT_FALSE(error.empty());
  }
  // SetUp wrote no file, so one found here could only come from a refused change.
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing was saved";
  EXPECT_FLOAT_EQ(audio->volume, -1);
}

TEST_F(LiveSettingsTest, KeysRebindSurviveARestartAndReset) {
  std::string error;
  ASSERT_TRUE(live->set("keys.lights", "K", &error)) << error;
  auto& input = f.engine->input();
  EXPECT_EQ(input.bindings().keys("lights"), std::vector<engine::Key>{engine::Key::K});
  // The press is seen by action() at once, without a frame being run, which shows that the input
  // uses the new binding and not just that the table lists it.
  input.pressKey(engine::Key::K);
  EXPECT_TRUE(input.action("lights"));
  // The next run starts with the saved keys.
  EngineFixture next;
  // apply() puts saved settings on an engine that has no LiveSettings object of its own, so K can
  // reach this second engine only through the file.
  app::LiveSettings::apply(*next.engine, reload(), {}, "");
  EXPECT_EQ(next.engine->input().bindings().keys("lights"), std::vector<engine::Key>{engine::Key::K});
  // Resetting brings back the default L and also empties the saved key list. The file then holds
  // no key entries, instead of a copy of the defaults.
  live->resetKeys();
  EXPECT_EQ(input.bindings().keys("lights"), std::vector<engine::Key>{engine::Key::L});
  EXPECT_TRUE(reload().keys.empty());
}

// Night driving: the driving scene starts as the setting says, and a change
// from the panel turns the scene on the road at once; without the setting a
// scene keeps its own.
TEST_F(LiveSettingsTest, TheDrivingSceneStartsAtNightAsSetAndThePanelTurnsItNow) {
  // Adds a directional sun and a DayNight pointing at it, with the scene's own night value set
  // before a frame is run. The returned reference belongs to an object in the fixture's scene, so
  // it is good only while that scene keeps the object.
  auto dayNight = [&](bool ownNight) -> driving::DayNight& {
    auto& sun = f.engine->scene().createObject("Sun").addComponent<engine::Light>();
    sun.type = engine::Light::Type::Directional;
    auto& dn = f.engine->scene().createObject("Environment").addComponent<driving::DayNight>();
    dn.night = ownNight;
    dn.Sun = &sun;
    return dn;
  };
  driving::DayNight& own = dayNight(true);
  f.engine->runFrames(1);
  EXPECT_TRUE(own.night) << "no setting: the scene's own";

  running.drivingNight = true;
  app::LiveSettings::apply(*f.engine, running, {}, "");
  // The scene asks for day here while the applied setting asks for night, so night after one frame
  // can only come from the setting.
  driving::DayNight& dn = dayNight(false);
  f.engine->runFrames(1);
  EXPECT_TRUE(dn.night);
  // Taken as a baseline so that the later checks compare intensities with each other, brighter by
  // day and equal again at night, and hold no fixed light values.
  const float nightSun = dn.Sun->intensity;

  std::string error;
  ASSERT_TRUE(live->set("driving.night", "false", &error)) << error;
  f.engine->runFrames(1);
  EXPECT_FALSE(dn.night);
  EXPECT_GT(dn.Sun->intensity, nightSun) << "the day's sun is up";
  EXPECT_FALSE(reload().drivingNight);
  ASSERT_TRUE(live->set("driving.night", "true", &error)) << error;
  f.engine->runFrames(1);
  EXPECT_TRUE(dn.night);
  EXPECT_FLOAT_EQ(dn.Sun->intensity, nightSun);
  EXPECT_TRUE(reload().drivingNight);
}

// Throttle loses W but still has Up, so the key moves. Handbrake has only Space, so Space stays
// there and is shared with the horn. An unknown action and an empty key list are both refused.
TEST(KeyBindings, AKeyTakenByAnotherActionLeavesItButNeverLeavesAnActionKeyless) {
  engine::KeyBindings b;
  ASSERT_TRUE(b.bind("lights", {engine::Key::W}));
  EXPECT_EQ(b.keys("throttle"), std::vector<engine::Key>{engine::Key::Up}) << "W moved to the lights";
  ASSERT_TRUE(b.bind("horn", {engine::Key::Space}));
  EXPECT_EQ(b.keys("handbrake"), std::vector<engine::Key>{engine::Key::Space}) << "its only key: shared";
  EXPECT_FALSE(b.bind("fly", {engine::Key::F}));
  EXPECT_FALSE(b.bind("horn", {}));
  std::vector<engine::Key> parsed;
  EXPECT_TRUE(engine::KeyBindings::parse("W, Up", parsed));
  EXPECT_EQ(engine::KeyBindings::format(parsed), "W,Up");
  // An empty part between commas makes the whole list invalid; it is not skipped.
  EXPECT_FALSE(engine::KeyBindings::parse("W,,", parsed));
  EXPECT_FALSE(engine::KeyBindings::parse("", parsed));
}

// The panel: Change, then a key, rebinds that action through the settings.
TEST_F(LiveSettingsTest, ThePanelRebindsWithTheNextKeyAndEscapeCancels) {
  ui::registerTypes();
  // The fixture's unique_ptr still owns the object, so the shared_ptr gets a deleter that does
  // nothing. With the default deleter it would be deleted twice.
  f.engine->services().set<engine::SettingsStore>(std::shared_ptr<engine::SettingsStore>(live.get(), [](auto*) {}));
  auto& panel = f.engine->scene().createObject("Settings").addComponent<SettingsPanel>();
  // Rebind only starts the wait: rebinding() names the action until a key arrives, and the frame
  // run after the press is what completes the binding.
  panel.Rebind("horn");
  EXPECT_EQ(panel.rebinding(), "horn");
  f.engine->input().pressKey(engine::Key::J);
  f.engine->runFrames(1);
  EXPECT_TRUE(panel.rebinding().empty());
  EXPECT_EQ(f.engine->input().bindings().keys("horn"), std::vector<engine::Key>{engine::Key::J});
  EXPECT_EQ(reload().keys.at("horn"), "J");
  // J is let go first so that Escape is the only key down in the second round.
  f.engine->input().releaseKey(engine::Key::J);
  panel.Rebind("horn");
  f.engine->input().pressKey(engine::Key::Escape);
  f.engine->runFrames(1);
  EXPECT_EQ(f.engine->input().bindings().keys("horn"), std::vector<engine::Key>{engine::Key::J}) << "cancelled";
  // One call saves both numbers, split at the x: 1920 becomes the width and 1080 the height.
  panel.WindowSize("1920x1080");
  EXPECT_EQ(reload().windowWidth, 1920);
  EXPECT_EQ(reload().windowHeight, 1080);
}

}  // namespace

namespace {

// Saving from the panel must never lose a setting the player's file holds.
TEST(SettingsFile, EverySettingSurvivesASave) {
  // Each row needs a value that is valid and differs from the default. The player name "2024" is
  // text that looks like a number, so it also checks that the save keeps it as text.
  const std::pair<const char*, const char*> values[] = {
      {"room_service", "https://rooms.example:8443"},
      {"relay_port", "9001"},
      {"gold_key", "0123456789abcdef0123456789abcdef"},
      {"window.width", "1600"},
      {"window.height", "900"},
      {"window.fullscreen", "true"},
      {"window.headless", "true"},
      {"audio.volume", "0.5"},
      {"graphics.lights", "4"},
      {"graphics.minimap", "false"},
      {"graphics.render_scale", "0.75"},
      {"vehicle.automatic_gear", "false"},
      {"traffic.cars", "3"},
      {"driving.night", "true"},
      {"ads.app_key", "key"},
      {"ads.rewarded_zone", "0123456789abcdef01234567"},
      {"ads.native_zone", "76543210fedcba9876543210"},
      {"ads.provider", "server"},
      {"ads.server", "http://ads.example"},
      {"ads.reward_public_key", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      {"ads.house_video_seconds", "2.5"},
      {"http.connect_timeout_ms", "1500"},
      {"http.total_timeout_ms", "4500"},
      {"lan.address", "192.168.1.9"},
      {"lan.discovery", "false"},
      {"lan.discovery_port", "47000"},
      {"player.name", "2024"},
      {"keys.lights", "K"},
  };
  app::Settings s;
  std::string error;
  for (const auto& [name, value] : values) ASSERT_TRUE(s.set(name, value, &error)) << error;
  TempDir dir;
  ASSERT_TRUE(app::saveSettings(dir.path() / "s.toml", s, &error)) << error;
  app::Settings back;
  ASSERT_TRUE(app::loadSettings(dir.path() / "s.toml", back, &error)) << error;
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    // Both sides go through get(), so the comparison does not depend on how the table spells a
    // value.
    EXPECT_EQ(back.get(name), s.get(name));
    // A setting that the save dropped would load back as its default. If the row used the default
    // too, the check above would pass without proving anything.
    EXPECT_NE(back.get(name), app::Settings{}.get(name)) << "the table's value differs from the default";
  }
}

}  // namespace
