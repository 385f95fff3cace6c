// SDL2 audio: one output device pulling the scene mixer from SDL's sound
// thread. Without a sound card SDL opens nothing (unless SDL_AUDIODRIVER=dummy,
// which plays into the void at real-time rate); then a null device stands in.

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio_scene.h"
#include "platform/front_end.h"

namespace platform {

namespace {

class NullAudioDevice final : public engine::AudioDevice {
 public:
  void update(engine::Engine&) override {}
};

class SdlAudioDevice final : public SceneAudio {
 public:
  SdlAudioDevice(int rate, float volume) : SceneAudio(rate, volume) {}
  // The device is closed here because SDL's thread runs pull() on the mixer in the SceneAudio
  // base, which is destroyed only after this body ends. Both steps are conditional, so after an
  // open() that failed part way just what it had acquired is given back.
  ~SdlAudioDevice() override {
    if (device_) SDL_CloseAudioDevice(device_);  // waits for the callback to return
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    initialised_ = true;
    SDL_AudioSpec want{}, have{};
    want.freq = mixer().outputRate();
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlAudioDevice::pull;
    want.userdata = this;
    // The last 0 allows no changes to the format: SDL converts for the hardware itself, so pull()
    // gets the two-channel floats asked for and have need not be examined.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) return false;
    // SDL opens a device paused; this starts the calls to pull().
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

 private:
  static void pull(void* self, Uint8* stream, int bytes) {
    auto* d = static_cast<SdlAudioDevice*>(self);
    // A stereo frame is two floats, 8 bytes, so a request for 8192 bytes asks the mixer for 1024
    // frames.
    d->mixer().mix(reinterpret_cast<float*>(stream), bytes / static_cast<int>(2 * sizeof(float)));
  }
  SDL_AudioDeviceID device_ = 0;
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<const Clip> loadWav(const std::string& file, int rate, std::string* error) {
  SDL_AudioSpec wavFormat{};
  Uint8* data = nullptr;
  Uint32 length = 0;
  if (!SDL_LoadWAV(file.c_str(), &wavFormat, &data, &length)) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  SDL_AudioCVT cvt;
  // The limit of 2^28 bytes (256 MiB) keeps length within the int that cvt.len takes below.
  if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_F32SYS, 1, rate) < 0 ||
      length > (1u << 28)) {
    SDL_FreeWAV(data);
    if (error) *error = "unsupported WAV format";
    return nullptr;
  }
  // SDL converts in place, so the buffer has room for the largest stage, len_mult times the input:
  // 96000 bytes of 16-bit mono already at rate become 192000 bytes, or 48000 floats.
  std::vector<Uint8> buffer(static_cast<size_t>(length) * static_cast<size_t>(std::max(cvt.len_mult, 1)));
  std::copy(data, data + length, buffer.begin());
  SDL_FreeWAV(data);
  cvt.len = static_cast<int>(length);
  cvt.buf = buffer.data();
  if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  auto clip = std::make_shared<Clip>();
  clip->rate = rate;
  // len_cvt holds a size only after a conversion; without one the data already is mono floats at
  // rate. The division below drops trailing bytes too few for a float.
  size_t bytes = cvt.needed ? static_cast<size_t>(cvt.len_cvt) : length;
  clip->samples.resize(bytes / sizeof(float));
  std::memcpy(clip->samples.data(), buffer.data(), clip->samples.size() * sizeof(float));
  return clip;
}

std::shared_ptr<engine::AudioDevice> makeNullAudioDevice() { return std::make_shared<NullAudioDevice>(); }

std::shared_ptr<engine::AudioDevice> makeAudioDevice(float masterVolume) {
  auto d = std::make_shared<SdlAudioDevice>(48000, masterVolume);
  if (!d->open()) return makeNullAudioDevice();
  return d;
}

}  // namespace platform
