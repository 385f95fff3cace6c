#pragma once
// The relay's accept thread: takes every incoming connection on the open
// listening socket, applies the timeout and buffer size to it and hands it to
// a new UserM. Used by the dedicated relay and by a hosting player's lobby.
//
// Threads: start() and stop() on the main thread (stop pumps the bridge while
// it waits, so the accept thread and the relay workers can finish); the
// accept loop on its own thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/user_m.h"

namespace net {

class RelayHost {
 public:
  /// timeoutMs and bufferKiB are applied to every accepted connection.
  explicit RelayHost(int timeoutMs = 5000, int bufferKiB = 100) : timeout_(timeoutMs), buffer_(bufferKiB) {}
  ~RelayHost();
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;

  /// Starts the accept thread; the listening socket must be open (Class1::create).
  void start();
  /// Closes the listening socket (Class1::destroy(host, port)), ends the accept
  /// thread, closes every connection it accepted and waits, at most waitMs, for
  /// their workers to end. True when everything ended in time.
  bool stop(const std::string& host, int port, int waitMs = 10000);
  [[nodiscard]] bool running() const { return thread_.joinable(); }
  /// Connections accepted so far.
  [[nodiscard]] int accepted() const { return accepted_.load(); }

 private:
  void loop();

  const int timeout_;
  const int buffer_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> loopEnded_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::mutex usersLock_;
  std::vector<std::shared_ptr<acloc::UserM>> users_;
};

}  // namespace net
