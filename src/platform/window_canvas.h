#pragma once
// The 1280x720 reference canvas on a window of any size: scaled uniformly to
// fit, centred, with bars on the longer side. Pure maths, any thread.

#include "engine/math.h"

namespace platform {

struct CanvasFit {
  float scale = 1;         ///< window pixels per canvas pixel
  engine::Vec2 offset{0};  ///< window position of the canvas origin (top left)

  [[nodiscard]] static CanvasFit forWindow(int width, int height);
  [[nodiscard]] engine::Vec2 toWindow(engine::Vec2 canvas) const { return offset + canvas * scale; }
  [[nodiscard]] engine::Vec2 toCanvas(engine::Vec2 window) const { return (window - offset) / scale; }
};

/// A window size that fits on a display's usable area: a size larger than
/// the display in either direction shrinks, keeping its shape, until it fits
/// (never below 320x200); a display size of 0 (unknown) leaves it as asked.
struct WindowSize {
  int width = 0, height = 0;
  [[nodiscard]] static WindowSize fitting(int width, int height, int displayWidth, int displayHeight);
};

}  // namespace platform
