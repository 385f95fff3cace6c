#pragma once
// A real redis-server for tests, on a free loopback port below 32768, with no
// persistence (--save '' --appendonly no) and a scratch folder of its own.
// Started by the constructor and stopped by its pid in the destructor.

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace testsupport {

class RedisServer {
 public:
  /// Starts the server; throws std::runtime_error with a readable reason when
  /// redis-server is missing or will not start.
  explicit RedisServer(std::vector<std::string> extraArgs = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  /// Stops the server (to see how clients live without it) ...
  void stop();
  /// ... and starts it again on the same port, empty.
  void restart();
  /// Restarts it on the same port loading `keys` filler keys from disk at
  /// `delayUs` per key, and returns while it still answers -LOADING.
  void restartLoading(int keys, int delayUs);
  /// Kills it without a chance to say goodbye (a crashed master).
  void kill();

  /// Sends one inline command and returns the first reply line ("+OK", ":3", ...).
  std::string command(const std::string& inlineCommand);

 private:
  bool launch(int port, const std::vector<std::string>& more = {}, bool waitReady = true);

  int port_ = 0;
  std::vector<std::string> extraArgs_;
  std::string dir_;
  ChildProcess process_;
};

}  // namespace testsupport
