// Sound: the mixer's voices, the 3D rules, the synthesised clips, the scene
// audio that follows the engine's audio sources, and the devices that must
// work with no sound card.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/audio_mixer.h"
#include "platform/audio_scene.h"
#include "platform/audio_synth.h"
#include "platform/front_end.h"
#include "scene_fixture.h"

namespace platform_test {
namespace {

// Checks sound from the bottom up: voices in the mixer, gains and pitch for a placed source,
// synthesised clips, then whole scenes and output devices. Clips of one constant value make the
// results easy to work out, since a sample that comes out is simply value times gain, summed over
// the voices. In the scene tests SceneAudio::update() carries the state of the sources to the
// voices and mixing moves the voices on in time. A test therefore calls update() after each change
// to a source, and again before asking whether a clip has ended.
std::shared_ptr<const platform::Clip> constantClip(int samples, float value = 0.5f, int rate = 1000) {
  auto c = std::make_shared<platform::Clip>();
  c->rate = rate;
  c->samples.assign(static_cast<size_t>(samples), value);
  return c;
}

/// Frames mixed until the voice fell silent (or limit).
int framesUntilSilent(platform::Mixer& m, int limit) {
  std::vector<float> out(2);
  for (int f = 0; f < limit; ++f) {
    m.mix(out.data(), 1);
    // Silence is taken as the end of the voice, so the clip must not contain zeros. The index of
    // the first silent frame equals the number of frames heard.
    if (out[0] == 0 && out[1] == 0) return f;
  }
  return limit;
}

TEST(Mixer, PitchLoopAndEndOfClip) {
  struct Case {
    const char* what;
    double pitch;
    bool loop;
    // The clip length divided by the pitch: 100 / 2 = 50 and 100 / 0.5 = 200. A looping voice does
    // not fall silent, so its 1000 is just the limit passed in.
    int expectFrames;  // output frames at 1000 Hz of a 100-sample clip at 1000 Hz
  };
  const Case cases[] = {{"plain", 1, false, 100},
                        {"octave up", 2, false, 50},
                        {"octave down", 0.5, false, 200},
                        {"looping", 1, true, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Mixer m(1000);
    m.setVoice(1, {constantClip(100), 1, 1, c.pitch, c.loop}, true);
    EXPECT_EQ(framesUntilSilent(m, 1000), c.expectFrames);
    EXPECT_EQ(m.finished(1), !c.loop);
  }
}

TEST(Mixer, GainsPerEarSumAndClamp) {
  platform::Mixer m(1000);
  // Looping keeps these 10-sample clips sounding however many frames are mixed. On the right only
  // this voice is heard, with 0.5 * 0.25 = 0.125.
  m.setVoice(1, {constantClip(10, 0.5f), 1, 0.25f, 1, true}, true);
  m.setVoice(2, {constantClip(10, 0.5f), 1, 0, 1, true}, true);
  float out[2];
  m.mix(out, 1);
  EXPECT_FLOAT_EQ(out[0], 1.0f) << "0.5 + 0.5";
  EXPECT_FLOAT_EQ(out[1], 0.125f);
  // Together with the other two voices the left ear would reach 4 + 0.5 + 0.5 = 5, which must be
  // held at 1.
  m.setVoice(3, {constantClip(10, 1.0f), 4, 4, 1, true}, true);
  m.mix(out, 1);
  EXPECT_FLOAT_EQ(out[0], 1.0f) << "clamped, not wrapped";
  m.removeVoice(1);
  m.removeVoice(2);
  m.removeVoice(3);
  m.mix(out, 1);
  EXPECT_EQ(out[0], 0);
  // An empty clip or none at all is silent and finished.
  m.setVoice(4, {std::make_shared<platform::Clip>(), 1, 1, 1, false}, true);
  // Looping is on here on purpose: with no clip there is nothing to repeat, so the voice must
  // count as finished all the same.
  m.setVoice(5, {nullptr, 1, 1, 1, true}, true);
  m.mix(out, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(m.finished(4));
  EXPECT_TRUE(m.finished(5));
}

TEST(Mixer, AVoiceWithGainsOrPitchThatAreNotNumbersStaysSilentAndSpoilsNoOther) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* what;
    float gainLeft, gainRight;
    double pitch;
  } cases[] = {{"gains not a number", nan, nan, 1},
               {"one infinite gain", inf, 1, 1},
               {"pitch not a number", 1, 1, std::nan("")},
               {"infinite pitch", 1, 1, INFINITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Mixer m(1000);
    m.setVoice(1, {constantClip(100, 0.25f), 1, 1, 1, true}, true);
    m.setVoice(2, {constantClip(100, 0.5f), c.gainLeft, c.gainRight, c.pitch, true}, true);
    std::vector<float> out(2 * 50);
    m.mix(out.data(), 50);
    // The good voice alone gives 0.25. One bad gain must silence both ears of its voice: in the
    // infinite gain case the usable right gain of 1 would otherwise add 0.5.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.25f) << "sample " << i;
  }
}

TEST(Spatialise, DistanceBalanceBlendAndDoppler) {
  platform::Listener ear;  // at the origin, right is +X
  struct Case {
    const char* what;
    engine::Vec3 pos, vel;
    float blend;
    float left, right;
    // Doppler is checked as a range. With sound at about 343 m/s, a source coming closer at 30 m/s
    // gives 343 / 313 = 1.10, and one moving away gives 343 / 373 = 0.92.
    double pitchLow, pitchHigh;
  };
  // The gain is minDistance / distance with the distance kept between 1 and 10: at 2 it is 0.5,
  // and at 1000 it stays at 1 / 10. A source straight ahead is at full gain in both ears, and one
  // at the side is at zero in the far ear. With blend 0 neither distance nor direction counts.
  const Case cases[] = {
      {"inside min distance", {0, 0, 0.5f}, {0, 0, 0}, 1, 1, 1, 1, 1},
      {"twice min distance", {0, 0, 2}, {0, 0, 0}, 1, 0.5f, 0.5f, 1, 1},
      {"beyond max distance holds", {0, 0, 1000}, {0, 0, 0}, 1, 0.1f, 0.1f, 1, 1},
      {"hard right", {1, 0, 0}, {0, 0, 0}, 1, 0, 1, 1, 1},
      {"plain stereo ignores place", {0, 0, 50}, {0, 0, 0}, 0, 1, 1, 1, 1},
      {"approaching is higher", {0, 0, 2}, {0, 0, -30}, 1, 0.5f, 0.5f, 1.05, 1.2},
      {"receding is lower", {0, 0, 2}, {0, 0, 30}, 1, 0.5f, 0.5f, 0.85, 0.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SourceState s;
    s.position = c.pos;
    s.velocity = c.vel;
    s.minDistance = 1;
    s.maxDistance = 10;
    s.spatialBlend = c.blend;
    auto mix = platform::spatialise(ear, s, 1);
    EXPECT_NEAR(mix.gainLeft, c.left, 1e-4);
    EXPECT_NEAR(mix.gainRight, c.right, 1e-4);
    EXPECT_GE(mix.pitchFactor, c.pitchLow);
    EXPECT_LE(mix.pitchFactor, c.pitchHigh);
  }
  platform::SourceState loud;
  loud.volume = 0.5f;
  loud.dopplerLevel = 0;
  // At nearly the speed of sound, even a small remainder of the Doppler effect would show in the
  // exact comparison below.
  loud.velocity = {0, 0, -300};
  loud.position = {0, 0, 1};
  auto m = platform::spatialise(ear, loud, 0.5f);
  EXPECT_NEAR(m.gainLeft, 0.25f, 1e-5) << "volume times master volume";
  EXPECT_EQ(m.pitchFactor, 1) << "Doppler level 0 turns it off";

  // Values that are not numbers (a script's 0/0, a pose blown up by the
  // physics) give silence or the far-away sound, never NaN gains.
  const float nan = std::nanf("");
  // The place at 3e38 is itself a finite float, but squaring it for the distance overflows, so
  // checking the inputs alone would not catch it.
  struct Bad {
    const char* what;
    engine::Vec3 pos, vel;
    float volume, master;
    engine::Vec3 listenerVel;
  } bad[] = {
      {"volume", {0, 0, 1}, {0, 0, 0}, nan, 1, {0, 0, 0}},
      {"master volume", {0, 0, 1}, {0, 0, 0}, 1, nan, {0, 0, 0}},
      {"place", {nan, 0, 0}, {0, 0, 0}, 1, 1, {0, 0, 0}},
      {"place far past any float", {3e38f, 0, 3e38f}, {0, 0, 0}, 1, 1, {0, 0, 0}},
      {"velocity", {0, 0, 2}, {nan, 0, nan}, 1, 1, {0, 0, 0}},
      {"listener velocity", {0, 0, 2}, {0, 0, 0}, 1, 1, {0, nan, nan}},
      {"distances", {0, 0, 2}, {0, 0, 0}, 1, 1, {0, 0, 0}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    platform::SourceState s;
    s.position = b.pos;
    s.velocity = b.vel;
    s.volume = b.volume;
    // This case spoils both limits at once, which leaves no usable range to keep the distance in.
    if (b.what == std::string("distances")) s.minDistance = s.maxDistance = nan;
    platform::Listener l;
    l.velocity = b.listenerVel;
    auto mix = platform::spatialise(l, s, b.master);
    EXPECT_TRUE(std::isfinite(mix.gainLeft) && std::isfinite(mix.gainRight)) << mix.gainLeft << " " << mix.gainRight;
    // The exact gain is left open: both silence and the far-away level pass, as long as it stays
    // within 0 to 1.
    EXPECT_GE(mix.gainLeft, 0);
    EXPECT_LE(mix.gainLeft, 1);
    EXPECT_TRUE(std::isfinite(mix.pitchFactor)) << mix.pitchFactor;
  }
}

TEST(Synth, SoundsExistAndLoopWithoutAJump) {
  for (const char* name : {"horn", "engine", "crash", "squeal"}) {
    SCOPED_TRACE(name);
    auto c = platform::synthesiseClip(name, 48000);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(c->seconds(), 0.5);
    float peak = 0;
    for (float v : c->samples) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
  }
  // The crash is left out because it is not meant to repeat; the scene test below plays it without
  // looping.
  for (const char* name : {"horn", "engine", "squeal"}) {
    SCOPED_TRACE(name);
    auto c = platform::synthesiseClip(name, 48000);
    // The step from the last sample back to the first is like any other step.
    float seam = std::abs(c->samples.front() - c->samples.back());
    // Holds the largest step between neighbouring samples. A seam above it would be heard as a
    // click on each round of the loop.
    float typical = 0;
    for (size_t i = 1; i < c->samples.size(); ++i)
      typical = std::max(typical, std::abs(c->samples[i] - c->samples[i - 1]));
    EXPECT_LE(seam, typical * 1.01f);
  }
  EXPECT_EQ(platform::synthesiseClip("nothing", 48000), nullptr);
}

class SceneAudioTest : public ::testing::Test, public SceneFixture {
 protected:
  // The source is only set up here; a test calls play() itself.
  engine::AudioSource& source(const std::string& clip, engine::Vec3 pos, bool loop) {
    auto& o = engine->scene().createObject("Speaker");
    o.node().localPosition = pos;
    auto& s = o.addComponent<engine::AudioSource>();
    s.clip = clip;
    s.loop = loop;
    return s;
  }
  /// Mixes seconds of sound at the device's rate; returns the peak per ear.
  std::pair<float, float> listen(double seconds) {
    // The frame count is cut to a whole number before doubling, so the buffer always holds full
    // left and right pairs: 0.1 s at 8000 Hz is 800 frames, or 1600 floats.
    std::vector<float> buf(static_cast<size_t>(audio.mixer().outputRate() * seconds) * 2);
    // Mixing also moves the voices forward, so each call to listen() goes on from where the last
    // one stopped.
    audio.mixer().mix(buf.data(), static_cast<int>(buf.size() / 2));
    float l = 0, r = 0;
    for (size_t i = 0; i < buf.size(); i += 2) {
      l = std::max(l, std::abs(buf[i]));
      r = std::max(r, std::abs(buf[i + 1]));
    }
    return {l, r};
  }
  platform::SceneAudio audio{8000};
};

TEST_F(SceneAudioTest, ClipThatEndsStopsItsSourceAndPlayRestartsIt) {
  auto& s = source("@sounds/crash", {0, 0, 1}, false);
  s.play();
  audio.update(*engine);
  EXPECT_GT(listen(0.1).first, 0.05f);
  listen(2);  // past the end of the clip
  // The end of the clip is noticed in the mixer. The source learns of it only through this update,
  // so isPlaying() cannot be checked earlier.
  audio.update(*engine);
  EXPECT_FALSE(s.isPlaying()) << "a finished clip stops its source";
  s.play();
  audio.update(*engine);
  EXPECT_GT(listen(0.1).first, 0.05f) << "play() again starts from the top";
}

TEST_F(SceneAudioTest, SoundFollowsPlaceStateAndLife) {
  auto& s = source("@sounds/horn", {5, 0, 0}, true);  // to the camera's right
  s.play();
  audio.update(*engine);
  // The source lies exactly to one side, so the left ear gets next to nothing.
  auto [l, r] = listen(0.2);
  EXPECT_LT(l, 0.01f);
  EXPECT_GT(r, 0.05f);
  s.setEnabled(false);
  audio.update(*engine);
  EXPECT_EQ(listen(0.1).second, 0) << "a disabled source is silent";
  // Enabling is enough to bring the sound back, without another play().
  s.setEnabled(true);
  audio.update(*engine);
  EXPECT_GT(listen(0.1).second, 0.0f);
  engine->scene().destroyImmediate(s.sceneObject());
  audio.update(*engine);
  EXPECT_EQ(listen(0.1).second, 0) << "a destroyed source's voice goes";
  // The voice must be gone from the mixer, not merely muted, or voices would pile up as objects
  // come and go.
  EXPECT_TRUE(audio.mixer().voiceIds().empty());
}

TEST_F(SceneAudioTest, UnknownOrUnsafeClipNamesAreReportedOnceAndSilent) {
  auto& a = source("@sounds/no-such-sound", {0, 0, 1}, true);
  // This name climbs out of the asset folder. It must end in the same message as a missing sound,
  // and no file may be played.
  auto& b = source("../../etc/passwd", {0, 0, 1}, true);
  a.play();
  b.play();
  audio.update(*engine);
  // The second update looks for the same two names again and must not repeat the messages, so the
  // count stays at one per name.
  audio.update(*engine);
  EXPECT_EQ(listen(0.1).first, 0);
  int reports = 0;
  // rfind() with start position 0 can match only at the beginning of the line, so this tests for a
  // prefix.
  for (const auto& line : engine->console().lines()) reports += line.rfind("Sound not found", 0) == 0 ? 1 : 0;
  EXPECT_EQ(reports, 2);
}

TEST_F(SceneAudioTest, WavFileUnderSoundsIsPreferredToTheSynthesisedSound) {
  // A 16-bit mono WAV of constant value 16384 (0.5) at 8000 Hz, 800 samples.
  std::string wav = "RIFF";
  // WAV numbers are stored with the lowest byte first, whatever the byte order of the machine
  // running the test.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    for (int i = 0; i < 2; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of headers plus 800 samples of 2
  // bytes.
  u32(36 + 1600);
  wav += "WAVEfmt ";
  // In order: format chunk size, PCM, one channel, sample rate, bytes per second (8000 * 2), bytes
  // per frame and bits per sample. The comma operator runs the calls from left to right, so the
  // bytes land in this order.
  u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  wav += "data";
  u32(1600);
  for (int i = 0; i < 800; ++i) u16(16384);
  writeAsset("sounds/horn.wav", wav);
  auto clip = audio.clip(*engine, "@sounds/horn");
  ASSERT_NE(clip, nullptr);
  // The sample count and the constant level together show that the file was used and not the
  // synthesised horn.
  ASSERT_EQ(clip->samples.size(), 800u);
  EXPECT_NEAR(clip->samples[400], 0.5f, 1e-3);
}

TEST(AudioDevices, WorkWithoutASoundCard) {
  engine::Engine e;
  auto& o = e.scene().createObject("Speaker");
  auto& s = o.addComponent<engine::AudioSource>();
  s.clip = "@sounds/engine";
  s.loop = true;
  s.play();
  struct Case {
    const char* driver;
  };
  for (const char* driver : {"dummy", "no-such-driver"}) {
    SCOPED_TRACE(driver);
    // SDL takes the driver from the environment when audio is started, so this must be set before
    // the device is made. The second name cannot be opened and forces the fallback.
    setenv("SDL_AUDIODRIVER", driver, 1);
    auto device = platform::makeAudioDevice();
    ASSERT_NE(device, nullptr) << "never nullptr: a null device stands in";
    e.setAudioDevice(device);
    e.runFrames(3);
    // The engine lets go of this device before the next driver is tried.
    e.setAudioDevice(nullptr);
  }
  // The variable belongs to the whole process, so it is cleared for the tests that run after this
  // one.
  unsetenv("SDL_AUDIODRIVER");
  auto null = platform::makeNullAudioDevice();
  null->update(e);
  // With no sound to reach an end, a looping source must simply go on playing.
  EXPECT_TRUE(s.isPlaying());
}

}  // namespace
}  // namespace platform_test
