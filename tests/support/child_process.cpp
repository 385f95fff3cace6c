/*
 * Forks and runs one child program, then ties a test to it through a pid and an optional stdout
 * pipe. start() leaves the pid in pid_ and the read end in out_, waitForLine() cuts the piped
 * bytes into lines, and running() and stop() reap the child and keep its status in status_. A pid_
 * above zero means a child that has not been reaped, so it goes back to -1 as soon as waitpid has
 * collected it. Two free functions find a built program and a port to run it on.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) stop(SIGTERM, std::chrono::milliseconds(3000));
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::start(const std::vector<std::string>& argv, bool captureStdout) {
  if (argv.empty()) throw std::runtime_error("ChildProcess: empty argument list");
  int pipeFds[2] = {-1, -1};
  if (captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("ChildProcess: pipe failed");
  // The pointers borrow from argv, whose strings outlive the fork, and execvp needs the closing
  // null pointer to find the end of the list.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("ChildProcess: fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, its death signal was never armed in time. A
    // changed parent pid reveals this, and the child leaves instead of running on alone.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives exec, so a SIGTERM blocked in the test's thread would stay blocked in
    // the child and stop() would have to wait for its SIGKILL.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(captureStdout ? pipeFds[1] : devnull, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  // The parent has to drop its copy of the write end, or read() would not report end of file after
  // the child exits.
  if (captureStdout) {
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  buffered_.clear();
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered come first. Those without the needle are discarded, so a later call
    // cannot find them; a tail without a newline stays for the next read.
    for (auto nl = buffered_.find('\n'); nl != std::string::npos; nl = buffered_.find('\n')) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (line.find(needle) != std::string::npos) return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout and an interrupted poll both loop back, where the time left decides whether to go
    // on.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return std::nullopt;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

int ChildProcess::stop(int sig, std::chrono::milliseconds timeout) {
  // With the child already reaped, this returns the stored status and signals no pid, which might
  // belong to another process by then.
  if (pid_ <= 0) return status_;
  ::kill(pid_, sig);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  status_ = -1;
  return -1;
}

std::string builtBinary(const std::string& relativePath) {
  const char* dir = std::getenv("VANTOREL_BINARY_DIR");
#ifdef VANTOREL_TEST_BINARY_DIR
  // The build directory this test was compiled for, when the environment does not say.
  if (dir == nullptr) dir = VANTOREL_TEST_BINARY_DIR;
#endif
  if (dir == nullptr) throw std::runtime_error("VANTOREL_BINARY_DIR is not set (run the tests through ctest)");
  std::string path = std::string(dir) + "/" + relativePath;
  if (::access(path.c_str(), X_OK) != 0) throw std::runtime_error(path + " has not been built");
  return path;
}

int portInLogLine(const std::string& line) {
  const auto at = line.find("listening on ");
  if (at == std::string::npos) return -1;
  const auto space = line.find(' ', at + 13);
  const auto colon = line.rfind(':', space);
  if (colon == std::string::npos || colon < at) return -1;
  const std::string digits = line.substr(colon + 1, space == std::string::npos ? std::string::npos : space - colon - 1);
  // Five digits at most keep std::stoi from overflowing.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

int freeLoopbackPort() {
  static std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(rng);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is the test for a free port. The socket is closed again before returning, so another
    // process can still take the port before the caller does.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return port;
  }
  throw std::runtime_error("no free loopback port below 32768");
}

}  // namespace testsupport
