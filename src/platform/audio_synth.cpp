#include "platform/audio_synth.h"

#include <cmath>
#include <numbers>
#include <random>

namespace platform {

namespace {
constexpr double kTau = 2 * std::numbers::pi;

// A square-ish wave from odd harmonics: brighter than a sine, without aliasing.
double buzz(double phase, int harmonics) {
  double s = 0;
  for (int k = 1; k <= harmonics; k += 2) s += std::sin(phase * k) / k;
  return s * 0.8;
}
}  // namespace

std::shared_ptr<const Clip> synthesiseClip(std::string_view name, int rate) {
  if (rate <= 0) return nullptr;
  auto clip = std::make_shared<Clip>();
  clip->rate = rate;
  auto& s = clip->samples;
  if (name == "horn") {
    // One second holds whole cycles of both tones, so the loop is seamless.
    s.resize(static_cast<size_t>(rate));
    for (size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      s[i] = static_cast<float>(0.3 * (buzz(kTau * 420 * t, 7) + buzz(kTau * 525 * t, 7)));
    }
  } else if (name == "engine") {
    // 40 cycles of a 40 Hz note with its harmonics and a firing-pulse rumble.
    const double f = 40;
    s.resize(static_cast<size_t>(rate));  // one second: whole cycles of every partial
    for (size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      double p = kTau * f * t;
      double v = 0.5 * std::sin(p) + 0.3 * std::sin(2 * p + 0.5) + 0.2 * std::sin(3 * p + 1.1) +
                 0.12 * std::sin(4 * p + 0.3) + 0.08 * std::sin(6 * p + 2.0);
      double pulse = std::pow(0.5 + 0.5 * std::sin(2 * p), 6.0);
      s[i] = static_cast<float>(0.5 * v * (0.7 + 0.3 * pulse));
    }
  } else if (name == "squeal") {
    // A tyre sliding on tarmac: a high wavering whine. Every partial and
    // wobble has whole cycles in the one second, so the loop is seamless.
    s.resize(static_cast<size_t>(rate));
    for (size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      double p = kTau * 950 * t + (30.0 / 7.0) * std::sin(kTau * 7 * t);
      double v = 0.55 * std::sin(p) + 0.25 * std::sin(2 * p + 0.4) + 0.12 * std::sin(3 * p + 1.3);
      s[i] = static_cast<float>(0.5 * v * (0.8 + 0.2 * std::sin(kTau * 13 * t)));
    }
  } else if (name == "crash") {
    s.resize(static_cast<size_t>(rate * 0.9));
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    float low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      low += 0.15f * (noise(gen) - low);  // darker noise: crunch rather than hiss
      double thud = std::sin(kTau * (70 - 30 * t) * t) * std::exp(-t * 9);
      s[i] = static_cast<float>((0.75 * low + 0.25 * noise(gen)) * std::exp(-t * 5) + 0.6 * thud);
    }
  } else {
    return nullptr;
  }
  for (float& v : s) v = std::fmax(-1.0f, std::fmin(1.0f, v));
  return clip;
}

}  // namespace platform
