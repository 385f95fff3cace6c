// Sound in the browser: a Web Audio script node pulls the scene mixer on the
// page's event loop (the web build has no sound thread), and WAV clips are
// read here instead of by SDL. Browsers start sound only after the player's
// first tap, click or key; until then the node is silent and nothing queues.

#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/bytes.h"
#include "platform/audio_scene.h"
#include "platform/front_end_web.h"

namespace platform {

namespace {

// Opens a browser audio context, feeds it from a single current device, and decodes WAV bytes into
// mono clips. The path starts in the page: the node's callback asks the exported pull function for
// a block, which forwards to the device registered in `playing`, whose mixer fills a buffer that
// the script then splits into left and right channels. With no registered device the callback
// writes silence, so the node may outlive the device.
class WebAudioDevice;
WebAudioDevice* playing = nullptr;  // the one device the page's node pulls

class WebAudioDevice final : public SceneAudio {
 public:
  WebAudioDevice(int rate, float volume) : SceneAudio(rate, volume) { playing = this; }
  // Clears the pointer only if it is still its own: when a newer device has already taken over,
  // destroying the older one must not silence it.
  ~WebAudioDevice() override {
    if (playing == this) playing = nullptr;
  }
  // The returned pointer stays owned by the device and holds only until the next pull, which may
  // resize the buffer. A block of 2048 frames takes 4096 floats.
  float* pull(int frames) {
    buffer_.resize(static_cast<size_t>(frames) * 2);
    mixer().mix(buffer_.data(), frames);
    return buffer_.data();
  }

 private:
  std::vector<float> buffer_;
};

class NullAudioDevice final : public engine::AudioDevice {
 public:
  void update(engine::Engine&) override {}
};

// clang-format off
EM_JS(int, vantorel_audio_open, (int rate), {
  var Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return 0;
  var ctx;
  try { ctx = new Context({sampleRate: rate}); } catch (e) { return 0; }
  var node = ctx.createScriptProcessor(2048, 0, 2);
  node.onaudioprocess = function(ev) {
    var out = ev.outputBuffer, n = out.length;
    // Shifting by 2 turns the byte address into an index of 4-byte floats; a null pointer becomes
    // 0, which the check below treats as silence.
    var ptr = Module._vantorel_audio_pull(n) >> 2;
    var left = out.getChannelData(0), right = out.getChannelData(1);
    if (!ptr) { left.fill(0); right.fill(0); return; }
    // Looked up after the pull, because an allocation in there can grow the heap and replace this
    // view.
    var f = HEAPF32;
    for (var i = 0; i < n; ++i) { left[i] = f[ptr + 2 * i]; right[i] = f[ptr + 2 * i + 1]; }
  };
  node.connect(ctx.destination);
  var resume = function() { if (ctx.state !== 'running') ctx.resume(); };
  ['pointerdown', 'touchend', 'keydown'].forEach(function(t) { window.addEventListener(t, resume, true); });
  Module.vantorelAudio = ctx;
  return ctx.sampleRate | 0;
});
// clang-format on

}  // namespace

std::shared_ptr<engine::AudioDevice> makeNullAudioDevice() { return std::make_shared<NullAudioDevice>(); }

std::shared_ptr<engine::AudioDevice> makeWebAudioDevice(float masterVolume) {
  // The context reports the rate it really runs at, and the mixer must use that one or pitches
  // would shift; 0 means no context could be made.
  const int rate = vantorel_audio_open(48000);
  if (rate <= 0) return makeNullAudioDevice();
  return std::make_shared<WebAudioDevice>(rate, masterVolume);
}

std::shared_ptr<engine::AudioDevice> makeAudioDevice(float masterVolume) { return makeWebAudioDevice(masterVolume); }

// A RIFF WAV of 8- or 16-bit PCM or 32-bit floats, any channels, mixed down
// to mono and resampled (linear) to rate. Every size is checked before it is read.
std::shared_ptr<const Clip> loadWav(const std::string& file, int rate, std::string* error) {
  auto at8 = [](std::string_view b, size_t i) { return reinterpret_cast<const uint8_t*>(b.data() + i); };
  auto u16 = [&](std::string_view b, size_t i) { return static_cast<uint16_t>(at8(b, i)[0] | (at8(b, i)[1] << 8)); };
  auto u32 = [&](std::string_view b, size_t i) { return base::loadUint32(at8(b, i)); };
  auto fail = [&](const char* why) -> std::shared_ptr<const Clip> {
    if (error) *error = why;
    return nullptr;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open the file");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > (1u << 28)) return fail("file too large");
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return fail("not a WAV file");
  int format = 0, channels = 0, sourceRate = 0, bits = 0;
  std::string_view data;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id(bytes.data() + at, 4);
    const uint32_t size = u32(bytes, at + 4);
    at += 8;
    // Compared against the bytes left rather than by adding to the offset, so a huge size cannot
    // wrap around.
    if (size > bytes.size() - at) return fail("truncated WAV chunk");
    if (id == "fmt " && size >= 16) {
      format = u16(bytes, at);
      channels = u16(bytes, at + 2);
      sourceRate = static_cast<int>(u32(bytes, at + 4));
      bits = u16(bytes, at + 14);
    } else if (id == "data") {
      data = std::string_view(bytes.data() + at, size);
    }
    // Chunks are padded to even length: a size of 5 advances by 6.
    at += size + (size & 1);
  }
  // Format 1 is integer PCM and 3 is float. A file without a usable fmt chunk leaves zeros here
  // and is refused, which also keeps the frame size below from being zero.
  const bool pcm = format == 1 && (bits == 8 || bits == 16), floats = format == 3 && bits == 32;
  if (!(pcm || floats) || channels < 1 || channels > 8 || sourceRate < 1000 || sourceRate > 384000)
    return fail("unsupported WAV format");
  const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(bits / 8);
  // Rounds down, so a partial last frame is dropped: 10 bytes of 16-bit stereo give 2 frames.
  const size_t frames = data.size() / frameBytes;
  std::vector<float> mono(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) {
      const size_t p = f * frameBytes + static_cast<size_t>(c) * static_cast<size_t>(bits / 8);
      // 8-bit samples are unsigned with silence at 128, so 0 becomes -1; 16-bit ones are signed.
      if (bits == 8)
        sum += (static_cast<float>(static_cast<unsigned char>(data[p])) - 128.0f) / 128.0f;
      else if (bits == 16)
        sum += static_cast<float>(static_cast<int16_t>(u16(data, p))) / 32768.0f;
      else
        sum += base::loadFloat(at8(data, p));
    }
    mono[f] = sum / static_cast<float>(channels);
  }
  auto clip = std::make_shared<Clip>();
  clip->rate = rate;
  // Source frames per output frame: 24000 to 48000 gives 0.5, so 100 frames become 200.
  const double step = static_cast<double>(sourceRate) / rate;
  const auto outFrames = static_cast<size_t>(static_cast<double>(frames) / step);
  clip->samples.resize(outFrames);
  for (size_t i = 0; i < outFrames; ++i) {
    const double x = static_cast<double>(i) * step;
    const auto i0 = static_cast<size_t>(x);
    // The last frame has no successor and is blended with itself. With no frames the loop never
    // runs, so the subtraction cannot wrap, and the clip comes back empty.
    const size_t i1 = std::min(i0 + 1, frames - 1);
    const auto t = static_cast<float>(x - static_cast<double>(i0));
    clip->samples[i] = mono[i0] * (1 - t) + mono[i1] * t;
  }
  return clip;
}

}  // namespace platform

// Exported unmangled and kept by the linker because only the page's script calls it. Null tells
// the script to play silence.
extern "C" EMSCRIPTEN_KEEPALIVE float* vantorel_audio_pull(int frames) {
  if (!platform::playing || frames <= 0 || frames > 16384) return nullptr;
  return platform::playing->pull(frames);
}
