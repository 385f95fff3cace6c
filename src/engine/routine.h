#pragma once
// Stepwise routines: C++20 coroutines that the frame loop resumes after each
// update. A routine belongs to the component that started it and ends with it
// (or when the component's object is deactivated).
//
//   engine::Routine panel() {
//     Panel_ShowCar->setActive(true);
//     co_await engine::WaitSeconds{Time};
//     Panel_ShowCar->setActive(false);
//   }
//   engine().startRoutine(*this, panel());

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace engine {

class Routine {
 public:
  enum class Wait { NextFrame, ScaledUntil, RealUntil, Condition };

  struct promise_type {
    Wait wait = Wait::NextFrame;
    double until = 0;    // for ScaledUntil / RealUntil; set by the engine
    double seconds = 0;  // requested wait, turned into `until` on suspension
    std::function<bool()> condition;
    std::exception_ptr error;
    bool armed = false;  // `until` computed from `seconds`

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Routine() {
    if (h_) h_.destroy();
  }
  Handle release() { return std::exchange(h_, {}); }

 private:
  Handle h_;
};

/// Resumes on the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept { h.promise().wait = Routine::Wait::NextFrame; }
  void await_resume() const noexcept {}
};

/// Resumes once this many seconds of scaled game time have passed (never while
/// the time scale is 0).
struct WaitSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.wait = Routine::Wait::ScaledUntil;
    p.seconds = seconds;
    p.armed = false;
  }
  void await_resume() const noexcept {}
};

/// Resumes once this many seconds of real time have passed.
struct WaitRealSeconds {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const noexcept {
    auto& p = h.promise();
    p.wait = Routine::Wait::RealUntil;
    p.seconds = seconds;
    p.armed = false;
  }
  void await_resume() const noexcept {}
};

/// Resumes on the first frame on which the condition holds.
struct WaitUntil {
  std::function<bool()> condition;
  bool await_ready() const { return condition(); }
  void await_suspend(Routine::Handle h) {
    auto& p = h.promise();
    p.wait = Routine::Wait::Condition;
    p.condition = std::move(condition);
  }
  void await_resume() const noexcept {}
};

}  // namespace engine
