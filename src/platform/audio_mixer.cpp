#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>

namespace platform {

void Mixer::setVoice(int id, const VoiceParams& params, bool restart) {
  std::lock_guard lock(mutex_);
  Voice& v = voices_[id];
  v.params = params;
  // A gain or rate that is not a number would turn the whole mix into NaN
  // (and a NaN position into an index out of the clip): such a voice is silent.
  if (!std::isfinite(v.params.gainLeft) || !std::isfinite(v.params.gainRight))
    v.params.gainLeft = v.params.gainRight = 0;
  if (!std::isfinite(v.params.pitch)) v.params.pitch = 0;
  if (restart) {
    v.position = 0;
    v.done = false;
  }
  if (!v.params.clip || v.params.clip->samples.empty()) v.done = true;
}

void Mixer::removeVoice(int id) {
  std::lock_guard lock(mutex_);
  voices_.erase(id);
}

bool Mixer::finished(int id) const {
  std::lock_guard lock(mutex_);
  auto it = voices_.find(id);
  return it != voices_.end() && it->second.done;
}

bool Mixer::hasVoice(int id) const {
  std::lock_guard lock(mutex_);
  return voices_.count(id) > 0;
}

std::vector<int> Mixer::voiceIds() const {
  std::lock_guard lock(mutex_);
  std::vector<int> ids;
  for (auto& [id, v] : voices_) ids.push_back(id);
  return ids;
}

void Mixer::mix(float* out, int frames) {
  std::fill(out, out + static_cast<size_t>(std::max(frames, 0)) * 2, 0.0f);
  std::lock_guard lock(mutex_);
  for (auto& [id, v] : voices_) {
    if (v.done) continue;
    const Clip& clip = *v.params.clip;
    const size_t n = clip.samples.size();
    // Clip samples per output sample.
    double step = std::clamp(v.params.pitch, 0.0, 16.0) * clip.rate / std::max(outputRate_, 1);
    if (step <= 0) continue;  // pitch 0: silent, holds its place
    for (int f = 0; f < frames; ++f) {
      if (v.position >= static_cast<double>(n)) {
        if (!v.params.loop) {
          v.done = true;
          break;
        }
        v.position = std::fmod(v.position, static_cast<double>(n));
      }
      auto i = static_cast<size_t>(v.position);
      double frac = v.position - static_cast<double>(i);
      size_t j = i + 1 < n ? i + 1 : (v.params.loop ? 0 : i);
      float s = static_cast<float>(clip.samples[i] * (1 - frac) + clip.samples[j] * frac);
      out[2 * f] += s * v.params.gainLeft;
      out[2 * f + 1] += s * v.params.gainRight;
      v.position += step;
    }
  }
  for (int i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

SpatialMix spatialise(const Listener& listener, const SourceState& source, float masterVolume) {
  // A volume that is not a number is silence.
  auto level0to = [](float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; };
  const float volume = level0to(source.volume) * level0to(masterVolume);
  const float blend = std::isfinite(source.spatialBlend) ? std::clamp(source.spatialBlend, 0.0f, 1.0f) : 1.0f;
  engine::Vec3 offset = source.position - listener.position;
  float distance = glm::length(offset);
  // Written so that a distance that is not a number falls back to the bound.
  float minD = source.minDistance > 0.001f && std::isfinite(source.minDistance) ? source.minDistance : 0.001f;
  float maxD = source.maxDistance > minD ? source.maxDistance : minD;
  // A place that is not a number (or past float range) is heard from beyond
  // the maximum distance, straight ahead, with no Doppler shift.
  if (!std::isfinite(distance)) {
    offset = engine::Vec3(0);
    distance = maxD;
  }
  float attenuation = minD / std::clamp(distance, minD, maxD);
  // Balance: a source to the right fades the left ear, never louder than 1.
  float pan = 0;
  engine::Vec3 right = glm::length(listener.right) > 0 ? glm::normalize(listener.right) : engine::Vec3(1, 0, 0);
  if (distance > 1e-4f) pan = std::clamp(glm::dot(offset / distance, right), -1.0f, 1.0f);
  float left3d = attenuation * std::min(1.0f, 1 - pan), right3d = attenuation * std::min(1.0f, 1 + pan);
  SpatialMix mix;
  mix.gainLeft = volume * ((1 - blend) + blend * left3d);
  mix.gainRight = volume * ((1 - blend) + blend * right3d);
  // Doppler: the speeds along the line from source to listener.
  constexpr double kSpeedOfSound = 343;
  double level = std::max(source.dopplerLevel, 0.0f) * blend;
  if (distance > 1e-4f && level > 0) {
    engine::Vec3 u = -offset / distance;  // from the source toward the listener
    double vs = std::clamp(static_cast<double>(glm::dot(source.velocity, u)) * level, -0.9 * kSpeedOfSound,
                           0.9 * kSpeedOfSound);
    double vl = std::clamp(static_cast<double>(glm::dot(listener.velocity, u)) * level, -0.9 * kSpeedOfSound,
                           0.9 * kSpeedOfSound);
    double factor = (kSpeedOfSound - vl) / (kSpeedOfSound - vs);
    if (std::isfinite(factor)) mix.pitchFactor = std::clamp(factor, 0.25, 4.0);  // else a velocity is not a number
  }
  return mix;
}

}  // namespace platform
