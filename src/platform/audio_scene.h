#pragma once
// The audio device's game side: every frame it turns the scene's playing
// audio sources into mixer voices, heard from the current camera, with
// volume, pitch, looping, distance attenuation, balance and Doppler. A
// non-looping source whose clip has ended is stopped, so isPlaying() reads
// false afterwards. Clips: "@sounds/NAME" or "NAME.wav" read from
// assets/sounds (WAV), else the synthesised sound of that name.
//
// update() runs on the main thread; the mixer is pulled by the sound
// thread of whoever plays it (the SDL device) or by tests.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/render.h"
#include "platform/audio_mixer.h"

namespace platform {

class SceneAudio : public engine::AudioDevice {
 public:
  explicit SceneAudio(int outputRate, float masterVolume = 1) : mixer_(outputRate), volume_(masterVolume) {}
  void update(engine::Engine& e) override;
  [[nodiscard]] Mixer& mixer() { return mixer_; }
  void setMasterVolume(float v) override { volume_ = v; }

  /// Resolves a clip name to samples at the output rate; nullptr when none.
  [[nodiscard]] std::shared_ptr<const Clip> clip(engine::Engine& e, const std::string& name);

 private:
  struct Tracked {
    uint64_t plays = 0;
    engine::Vec3 lastPosition{0};
    bool known = false;
  };
  Mixer mixer_;
  float volume_;
  std::map<std::string, std::shared_ptr<const Clip>> clips_;  // by name; nullptr: not to be had
  std::map<int32_t, Tracked> tracked_;
  engine::Vec3 lastListener_{0};
  bool listenerKnown_ = false;
};

/// Reads a WAV file and converts it to mono floats at rate; nullptr when it
/// cannot (error gets why). Defined with SDL in audio_sdl.cpp.
[[nodiscard]] std::shared_ptr<const Clip> loadWav(const std::string& file, int rate, std::string* error);

}  // namespace platform
