#pragma once
// Mailbox: work handed to the main thread from any thread. Background
// threads (lobby threads, advert callbacks, HTTP completions) post a function;
// the engine runs everything posted once per frame, on the main thread, at the
// start of the frame (before the fixed steps), in the order it was posted.
// Work posted while the mailbox drains runs in the next frame.
//
// A thread that may outlive the engine holds the mailbox itself
// (Engine::mailbox(), a shared pointer): once the engine has gone the mailbox
// is closed, post() returns false and the work is dropped unrun.

#include <functional>
#include <mutex>
#include <vector>

namespace engine {

class Console;

class Mailbox {
 public:
  /// Queues fn for the main thread; any thread. False (fn dropped) once closed.
  bool post(std::function<void()> fn);
  /// Runs everything posted so far; main thread. An exception thrown by one
  /// piece of work is written to the console and the rest still run.
  /// Returns how many ran.
  size_t drain(Console& console);
  /// Refuses further posts and drops what waits (the engine's destruction).
  void close();
  [[nodiscard]] size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
  bool closed_ = false;
};

}  // namespace engine
