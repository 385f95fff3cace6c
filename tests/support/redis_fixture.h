#pragma once
// A real redis-server for tests, on a free loopback port below 32768, with no
// persistence (--save '' --appendonly no). Started by the constructor and
// stopped by its pid in the destructor.

#include <chrono>
#include <string>

#include "support/child_process.h"

namespace testsupport {

class RedisServer {
 public:
  /// Starts the server; throws std::runtime_error with a readable reason when
  /// redis-server is missing or will not start.
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  /// Stops the server (to see how clients live without it) ...
  void stop();
  /// ... and starts it again on the same port, empty.
  void restart();

  /// Sends one inline command and returns the first reply line ("+OK", ":3", ...).
  std::string command(const std::string& inlineCommand);

 private:
  bool launch(int port);

  int port_ = 0;
  ChildProcess process_;
};

}  // namespace testsupport
