#pragma once
// The relay's accept thread: takes every incoming connection on the open
// listening socket, applies the timeout and buffer size to it and hands it to
// a new RelayUser. Used by the dedicated relay and by a hosting player's lobby.
//
// Threads: start() and stop() on the main thread (stop pumps the bridge while
// it waits, so the accept thread and the relay workers can finish); the
// accept loop on its own thread, which shares the loop's state with the
// RelayHost, so that a thread left running (stop timed out, or the RelayHost
// was dropped without stop) never touches a freed RelayHost. The relay's
// tables (RelayState) are this host's own: every connection it accepts holds
// a share of them, so they outlive the last of its workers.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/relay_user.h"

namespace net {

class RelayHost {
 public:
  /// Connections that may wait for a request at once (new ones, ones idling
  /// between rooms, ones trickling a request in). One more closes the one
  /// that has waited longest, so connections that never ask for a room
  /// cannot hold the bridge's slots and keep a new player out; players in
  /// rooms are never closed for it.
  static constexpr int kMaxWaiting = 48;

  /// Accepts through bridge (its accept thread holds a share); timeoutMs and
  /// bufferKiB are applied to every accepted connection, and its relay
  /// worker keeps to limits.
  explicit RelayHost(std::shared_ptr<Bridge> bridge, int timeoutMs = 5000, int bufferKiB = 100,
                     RelayLimits limits = {});
  ~RelayHost();
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;

  /// Starts the accept thread; the listening socket must be open (Bridge::create).
  void start();
  /// Closes the listening socket (Bridge::destroy(host, port)), ends the accept
  /// thread, closes every connection it accepted and waits, at most waitMs, for
  /// their workers to end. True when everything ended in time.
  bool stop(const std::string& host, int port, int waitMs = 10000);
  [[nodiscard]] bool running() const { return thread_.joinable(); }
  /// Connections accepted so far.
  [[nodiscard]] int accepted() const { return state_->accepted.load(); }
  /// This relay's user and room tables, shared with its connections.
  [[nodiscard]] const std::shared_ptr<RelayState>& tables() const { return state_->relay; }

 private:
  // What the accept loop uses; the loop's thread holds a share of it.
  struct State {
    State(std::shared_ptr<Bridge> br, int t, int b, RelayLimits l, std::shared_ptr<RelayState> r)
        : bridge(std::move(br)), timeout(t), buffer(b), limits(l), relay(std::move(r)) {}
    const std::shared_ptr<Bridge> bridge;
    const int timeout;
    const int buffer;
    const RelayLimits limits;
    const std::shared_ptr<RelayState> relay;  // kept across a restart: the same relay's tables
    std::atomic<bool> stopping{false};
    std::atomic<bool> loopEnded{false};
    std::atomic<int> accepted{0};
    std::mutex usersLock;
    std::vector<std::shared_ptr<net::RelayUser>> users;
  };
  static void loop(const std::shared_ptr<State>& state);
  // Closes the connections that have waited longest for a request, until at
  // most `keep` wait. Accept thread.
  static void closeLongestWaiting(State& st, int keep);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace net
