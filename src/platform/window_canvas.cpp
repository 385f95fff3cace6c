/*
 * Fits the canvas into a window, and a window onto a display, both by the smaller of the width and
 * height ratios.
 */
#include "platform/window_canvas.h"

#include <algorithm>

#include "engine/ui.h"

namespace platform {

CanvasFit CanvasFit::forWindow(int width, int height) {
  CanvasFit fit;
  // At least one pixel each way keeps the scale above zero, because toCanvas divides by it.
  float w = static_cast<float>(std::max(width, 1)), h = static_cast<float>(std::max(height, 1));
  fit.scale = std::min(w / engine::kCanvasWidth, h / engine::kCanvasHeight);
  // Half the leftover goes on each side: a 1920x1200 window gives scale 1.5 and offset (0, 60).
  fit.offset = {(w - engine::kCanvasWidth * fit.scale) * 0.5f, (h - engine::kCanvasHeight * fit.scale) * 0.5f};
  return fit;
}

WindowSize WindowSize::fitting(int width, int height, int displayWidth, int displayHeight) {
  WindowSize out{std::max(width, 320), std::max(height, 200)};
  if (displayWidth <= 0 || displayHeight <= 0) return out;
  if (out.width <= displayWidth && out.height <= displayHeight) return out;
  // 2560x1440 on a 1280x1000 display takes 0.5, not 0.69, giving 1280x720.
  double scale =
      std::min(static_cast<double>(displayWidth) / out.width, static_cast<double>(displayHeight) / out.height);
  out.width = std::max(320, static_cast<int>(out.width * scale));
  out.height = std::max(200, static_cast<int>(out.height * scale));
  return out;
}

}  // namespace platform
