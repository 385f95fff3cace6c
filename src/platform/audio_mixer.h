#pragma once
// The software mixer behind the audio device: mono clips played as voices
// with left and right gains, a playback rate (pitch and Doppler) and looping,
// mixed into interleaved stereo floats; and the 3D rules that turn an audio
// source and a listener into those gains and that rate.
//
// Threads: the main thread sets voices (setVoice, removeVoice, finished); the
// audio thread calls mix. One mutex guards the voices, held only briefly.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/math.h"

namespace platform {

/// A sound: mono float samples in [-1, 1] at a sample rate.
struct Clip {
  int rate = 44100;
  std::vector<float> samples;
  [[nodiscard]] double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

struct VoiceParams {
  std::shared_ptr<const Clip> clip;
  float gainLeft = 1, gainRight = 1;
  double pitch = 1;  ///< playback rate: 2 is an octave up, twice as fast
  bool loop = false;
};

class Mixer {
 public:
  explicit Mixer(int outputRate) : outputRate_(outputRate) {}

  /// Creates or updates voice id; restart starts it from the beginning.
  void setVoice(int id, const VoiceParams& params, bool restart);
  void removeVoice(int id);
  /// True once a non-looping voice has played to its end (it then stays silent).
  [[nodiscard]] bool finished(int id) const;
  [[nodiscard]] bool hasVoice(int id) const;
  [[nodiscard]] std::vector<int> voiceIds() const;
  /// Adds nothing and writes frames x 2 floats (left, right) of mixed sound,
  /// clamped to [-1, 1].
  void mix(float* out, int frames);
  [[nodiscard]] int outputRate() const { return outputRate_; }

 private:
  struct Voice {
    VoiceParams params;
    double position = 0;  // in clip samples
    bool done = false;
  };
  int outputRate_;
  mutable std::mutex mutex_;
  std::map<int, Voice> voices_;
};

/// Where the sound is heard from: the current camera.
struct Listener {
  engine::Vec3 position{0};
  engine::Vec3 right{1, 0, 0};
  engine::Vec3 velocity{0};  ///< metres per second
};

/// What the 3D rules of one source give.
struct SpatialMix {
  float gainLeft = 1, gainRight = 1;
  double pitchFactor = 1;  ///< Doppler shift, multiplies the source's pitch
};

struct SourceState {
  engine::Vec3 position{0};
  engine::Vec3 velocity{0};  ///< metres per second
  float volume = 1;
  float minDistance = 1, maxDistance = 500;  ///< metres
  float dopplerLevel = 1;
  float spatialBlend = 1;  ///< 0: plain stereo, 1: fully 3D
};

/// Distance attenuation (full volume inside minDistance, falling as
/// minDistance / distance, and no further beyond maxDistance), left-right
/// balance from the listener's right vector, and the Doppler factor with the
/// speed of sound at 343 m/s.
[[nodiscard]] SpatialMix spatialise(const Listener& listener, const SourceState& source, float masterVolume);

}  // namespace platform
