#pragma once
// The room service's HTTP front: GET /room, POST /who, POST /update.
//
// Every request is served on one of the HTTP server's worker threads; the
// RoomStore does its own locking, so handlers share no other state.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rooms/room_store.h"

namespace httplib {
class Server;
}

namespace rooms {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                           ///< 0 picks a free port
  int threads = 256;                      ///< workers; each kept-alive connection holds one
  std::size_t maxBodyBytes = 4096;        ///< larger bodies are refused with 413 unread
  std::chrono::seconds keepAliveIdle{2};  ///< an idle kept-alive connection is closed after this
};

/// One line of the service log (start, stop, errors). Never given a secret.
using LogSink = std::function<void(const std::string&)>;

class RoomServer {
 public:
  RoomServer(RoomStore& store, ServerOptions options, LogSink log);
  ~RoomServer();
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  /// Binds the listening socket; returns the bound port, or -1 on failure.
  int bind();
  /// Serves until stop(); returns false if serving failed to start.
  bool run();
  /// Thread-safe; makes run() return.
  void stop();

  /// Lets a benchmark add a route beside the game's (call before run()).
  httplib::Server& http();

 private:
  void sweepLoop();

  RoomStore& store_;
  const ServerOptions options_;
  LogSink log_;
  std::unique_ptr<httplib::Server> http_;
  std::atomic<bool> storeDown_{false};  // to log a storage outage once, not per request

  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;             // guarded by sweepMutex_
  std::atomic<bool> running_{false};  // run() is serving
  std::thread sweeper_;
};

}  // namespace rooms
