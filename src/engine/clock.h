#pragma once
// Clocks: the real one for play, a virtual one for tests and scripts, where
// time moves only when the frame loop sleeps or a test advances it.

#include <atomic>
#include <chrono>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Seconds since the clock was made.
  [[nodiscard]] virtual double now() const = 0;
  /// Waits until now() >= t (returns at once when it already is).
  virtual void sleepUntil(double t) = 0;
  [[nodiscard]] virtual bool isVirtual() const = 0;
};

class RealClock final : public Clock {
 public:
  RealClock() : start_(std::chrono::steady_clock::now()) {}
  [[nodiscard]] double now() const override;
  void sleepUntil(double t) override;
  [[nodiscard]] bool isVirtual() const override { return false; }

 private:
  std::chrono::steady_clock::time_point start_;
};

/// Deterministic time: sleeping jumps the clock forward. Safe to read from any thread.
class VirtualClock final : public Clock {
 public:
  [[nodiscard]] double now() const override { return now_.load(); }
  void sleepUntil(double t) override;
  [[nodiscard]] bool isVirtual() const override { return true; }
  void advance(double seconds) { sleepUntil(now() + seconds); }

 private:
  std::atomic<double> now_{0};
};

/// Game time as the frame loop sees it. Read by components on the main thread.
struct Time {
  double deltaTime = 0;          ///< scaled seconds of this frame (the fixed step inside fixedUpdate)
  double unscaledDeltaTime = 0;  ///< real seconds of this frame
  double fixedDeltaTime = 0.02;  ///< seconds per fixed step, usually 0.02
  double timeScale = 1;          ///< 0 pauses game time, 1 is normal speed
  double time = 0;               ///< scaled seconds since start
  double realtimeSinceStartup = 0;
  long frameCount = 0;
  bool inFixedStep = false;
  /// Longest scaled step a frame may take (long stalls are not caught up).
  double maximumDeltaTime = 0.25;
};

}  // namespace engine
