#pragma once
// One-shot background workers, polled by their owner.
//
// A worker runs its work once on a thread of its own. The owner polls
// IsCompleted() and then reads Result(); there is no waiting, joining or
// cancelling. A worker whose work fails (throws) ends there and stays not
// completed for ever; the failure goes no further.
//
// Threads: the worker thread writes Result, then IsCompleted with release
// order; the owner reads IsCompleted with acquire order. The thread is
// detached (it never keeps the process from exiting) and owns a share of the
// worker's state, so the owner may drop the Task while it runs. Threads are
// reused: one whose work is done waits a while for the next worker.
// activeWorkers() counts the worker threads still running, for shutdown.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace net {
namespace detail {

std::atomic<int>& workerCount();
/// Runs work on a background thread of its own: a thread left waiting by an
/// earlier worker when one is free for it, else a new one. Throws as
/// std::thread does when no thread can be made.
void runOnOwnThread(std::function<void()> work);

template <class T = void>
class Task;

/// `Task<T>`: a worker whose work returns a T.
template <class T>
class Task {
 public:
  explicit Task(std::function<T()> p) : s_(std::make_shared<State>()) { s_->p = std::move(p); }
  virtual ~Task() = default;

  /// Starts the worker thread; a second Start does nothing.
  void Start() {
    if (s_->started.exchange(true)) return;
    s_->completed.store(false, std::memory_order_relaxed);
    workerCount().fetch_add(1);
    try {
      runOnOwnThread([s = s_] {
        try {
          T value = s->p();
          s->result = std::move(value);
          s->completed.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
          s->failure = e.what();  // failed: stays not completed, and says why
          s->failed.store(true, std::memory_order_release);
        } catch (...) {
          s->failure = "an exception that is not a std::exception";
          s->failed.store(true, std::memory_order_release);
        }
        s->p = nullptr;  // drop what the work held before the count goes down
        workerCount().fetch_sub(1);
      });
    } catch (...) {
      workerCount().fetch_sub(1);  // no thread could be made: stays not completed
    }
  }

  [[nodiscard]] bool IsCompleted() const { return s_->completed.load(std::memory_order_acquire); }
  /// The value the work returned; T's default until the worker completed.
  [[nodiscard]] T Result() const { return IsCompleted() ? s_->result : T{}; }
  /// Why the work failed (what its exception said), once it has; empty otherwise.
  [[nodiscard]] std::string failure() const {
    return s_->failed.load(std::memory_order_acquire) ? s_->failure : std::string();
  }

 private:
  struct State {
    std::function<T()> p;
    std::atomic<bool> started{false};
    std::atomic<bool> completed{false};
    std::atomic<bool> failed{false};
    std::string failure;  // written by the worker before `failed`
    T result{};
  };
  std::shared_ptr<State> s_;
};

/// `Task`: a worker whose work has no result; completes with Result() true.
template <>
class Task<void> : public Task<bool> {
 public:
  explicit Task(std::function<void()> action)
      : Task<bool>([a = std::move(action)] {
          a();
          return true;
        }) {}
};

}  // namespace detail

/// Number of worker threads still running.
[[nodiscard]] inline int activeWorkers() { return detail::workerCount().load(); }

}  // namespace net
