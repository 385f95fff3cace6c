#pragma once
// Sounds made at load time instead of shipped as files: "horn" (two-tone car
// horn, loops), "engine" (an engine note at idle that loops seamlessly; raise
// the source's pitch with revs), "crash" (a decaying burst of noise and thud),
// "squeal" (tyres sliding, loops).
// Pure; any thread.

#include <memory>
#include <string_view>

#include "platform/audio_mixer.h"

namespace platform {

/// The synthesised clip of that name at this sample rate; nullptr for other names.
[[nodiscard]] std::shared_ptr<const Clip> synthesiseClip(std::string_view name, int rate);

}  // namespace platform
