#pragma once
// A child process for tests: started from an argument list (no shell), its
// stdout readable line by line with a deadline, stopped by its pid.
// The child gets SIGTERM if the test process dies first.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts argv[0] (searched in PATH) with its stdout captured or discarded.
  /// Throws std::runtime_error when it cannot be started.
  void start(const std::vector<std::string>& argv, bool captureStdout);

  /// Next stdout line containing `needle`, or nullopt at the deadline or EOF.
  std::optional<std::string> waitForLine(const std::string& needle, std::chrono::milliseconds timeout);

  /// Sends `sig` and waits up to `timeout` for the exit, then kills it.
  /// Returns the exit status as from waitpid, or -1 if it had to be killed.
  int stop(int sig, std::chrono::milliseconds timeout);

  /// True while the child has not exited (reaps it when it has).
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  int status_ = 0;
};

/// Where the build put an executable (from VANTOREL_BINARY_DIR).
[[nodiscard]] std::string builtBinary(const std::string& relativePath);

/// The port in a log line such as "listening on 127.0.0.1:4321 (memory)", or -1.
[[nodiscard]] int portInLogLine(const std::string& line);

/// A TCP port below 32768 (outside Linux's ephemeral range) that is free on
/// 127.0.0.1 at the time of the call.
[[nodiscard]] int freeLoopbackPort();

}  // namespace testsupport
