/*
 * Computes the largest centred fit of the canvas: a 1920x1200 window gives scale 1.5 and offset
 * (0, 60), and sizes below 1 count as 1.
 */
#include "platform/window_canvas.h"

#include <algorithm>

#include "engine/ui.h"

namespace platform {

CanvasFit CanvasFit::forWindow(int width, int height) {
  CanvasFit fit;
  float w = static_cast<float>(std::max(width, 1)), h = static_cast<float>(std::max(height, 1));
  fit.scale = std::min(w / engine::kCanvasWidth, h / engine::kCanvasHeight);
  fit.offset = {(w - engine::kCanvasWidth * fit.scale) * 0.5f, (h - engine::kCanvasHeight * fit.scale) * 0.5f};
  return fit;
}

}  // namespace platform
