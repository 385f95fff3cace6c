// The frame cost a browser's page hands to the renderer's automatic
// resolution (GlRenderer::frameDrawn). On the desktop the time spent drawing
// is the frame's cost. In a browser the frame is drawn by the browser's
// graphics process after the draw call has returned: that time is only the
// sending of the commands (about the budget on a slow machine whatever the
// resolution, so the scale wandered up and down a step every second or two,
// each step a new frame buffer and a wait for the graphics process). What
// tells is the pace of the page's animation frames: they come at the
// display's rate while the graphics process keeps up, and slower when it
// does not.
//
// Owned by the page's main thread; plain arithmetic, so tests drive it with
// made-up frame times.
#pragma once

#include <algorithm>
#include <optional>

namespace platform {

class FramePace {
 public:
  /// The cost to hand to GlRenderer::frameDrawn for a frame, or nothing to
  /// hand over (the scale then stays as it is).
  /// - intervalSeconds: since the previous animation frame;
  /// - sendSeconds: spent in the draw call itself;
  /// - scale: the world's scale the renderer chose so far (GlRenderer::autoScale).
  /// Slower than the display: the interval (the renderer steps down while it
  /// misses its budget). At the display's rate: the sending time (the
  /// renderer may step up). A step up that made the page slow again holds the
  /// scale where it fell for a while, twice as long each time it happens.
  [[nodiscard]] std::optional<double> cost(double intervalSeconds, double sendSeconds, float scale) {
    ++frame_;
    if (scale > lastScale_) {
      raisedAt_ = frame_;
    } else if (scale < lastScale_ && frame_ - raisedAt_ <= kSoonFrames) {
      hold_ = hold_ ? std::min(hold_ * 2, kLongestHoldFrames) : kFirstHoldFrames;
      holdUntil_ = frame_ + hold_;
    }
    lastScale_ = scale;
    // A tab in the background or a scene loading: no frame rate to learn from.
    if (!(intervalSeconds > 0) || intervalSeconds > kStallSeconds) return std::nullopt;
    window_[windowFill_++] = intervalSeconds;
    if (windowFill_ == kWindow) {
      std::nth_element(window_, window_ + kWindow / 2, window_ + kWindow);
      period_ = std::clamp(std::min(period_, window_[kWindow / 2]), kShortestPeriod, kDefaultPeriod);
      windowFill_ = 0;
    }
    average_ = average_ > 0 ? average_ * 0.9 + intervalSeconds * 0.1 : intervalSeconds;
    if (average_ > period_ * kSlowShare) return intervalSeconds;
    if (frame_ < holdUntil_) return std::nullopt;
    return sendSeconds;
  }

  /// The display's frame period as learnt so far (seconds).
  [[nodiscard]] double displayPeriod() const { return period_; }

 private:
  // The display's period: 60 Hz unless the page's frames come faster (the
  // lowest median of a window of frames); a slower display counts as slow.
  static constexpr double kDefaultPeriod = 1.0 / 60;
  static constexpr double kShortestPeriod = 1.0 / 240;
  static constexpr int kWindow = 31;
  // Frames more than this share of the display's period apart are late.
  static constexpr double kSlowShare = 1.2;
  static constexpr double kStallSeconds = 0.25;
  // A fall this soon after a rise undoes the rise.
  static constexpr long kSoonFrames = 150;
  static constexpr long kFirstHoldFrames = 600;
  static constexpr long kLongestHoldFrames = 19200;

  double period_ = kDefaultPeriod;
  double window_[kWindow] = {};
  int windowFill_ = 0;
  double average_ = 0;  // of the intervals, seconds
  float lastScale_ = 1;
  long frame_ = 0, raisedAt_ = -kSoonFrames - 1, holdUntil_ = 0, hold_ = 0;
};

}  // namespace platform
