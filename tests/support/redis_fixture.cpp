/*
 * Runs a redis-server in a scratch folder and talks to it with inline commands over short-lived
 * sockets. launch() is the shared core: it starts the process, then sends PING until the server
 * answers, exits or runs out of time. The constructor tries several ports, while the restarts keep
 * port_ so that clients can reconnect to the same address. The destructor stops the process before
 * deleting the folder it works in.
 */
#include "support/redis_fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Looks for an executable file in each PATH folder, skipping empty entries, with /usr/bin and /bin
// standing in when PATH is unset.
bool onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const auto end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

/// One inline command over a fresh connection, every wait bounded.
std::string roundTrip(int port, const std::string& inlineCommand, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string wire = inlineCommand + "\r\n";
    if (::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size())) {
      const auto deadline = std::chrono::steady_clock::now() + timeout;
      // Reads until the first line end, as a reply may arrive in pieces. The timeout is one
      // deadline for the whole reply, not a fresh allowance for each piece.
      while (line.find("\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  // A failed connection, a timeout and a reply cut short all give an empty string; "+PONG\r\n"
  // gives "+PONG".
  const auto end = line.find("\r\n");
  return end == std::string::npos ? std::string() : line.substr(0, end);
}

}  // namespace

RedisServer::RedisServer(std::vector<std::string> extraArgs) : extraArgs_(std::move(extraArgs)) {
  // mkdtemp writes the chosen name into this array, so it has to be writable and is copied to dir_
  // afterwards.
  char pattern[] = "/tmp/vantorel-redis-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a folder for redis-server");
  dir_ = pattern;
  // A missing program would otherwise show up merely as a child that exits at once, which launch()
  // cannot tell from a port already taken.
  if (!onPath("redis-server")) {
    throw std::runtime_error("redis-server is not installed (Debian package redis-server, see scripts/setup-deps)");
  }
  // Another process can grab the port between the probe and the server's own bind, so each attempt
  // draws a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (launch(freeLoopbackPort())) return;
  }
  throw std::runtime_error("redis-server did not start on a loopback port (5 attempts)");
}

RedisServer::~RedisServer() {
  stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool RedisServer::launch(int port, const std::vector<std::string>& more, bool waitReady) {
  std::vector<std::string> argv{
      "redis-server", "--port", std::to_string(port), "--bind",  "127.0.0.1", "--save", "", "--appendonly", "no",
      "--daemonize",  "no",     "--loglevel",         "warning", "--dir",     dir_};
  argv.insert(argv.end(), extraArgs_.begin(), extraArgs_.end());
  argv.insert(argv.end(), more.begin(), more.end());
  process_.start(argv, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_.running()) return false;  // the port was taken meanwhile
    const std::string answer = roundTrip(port, "PING", std::chrono::milliseconds(200));
    // With waitReady false a server still loading its data counts as started. One that has
    // finished loading answers +PONG and is accepted as well.
    if (answer == "+PONG" || (!waitReady && answer.rfind("-LOADING", 0) == 0)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A server that is alive but silent is killed here, so the next attempt does not start a second
  // child over its pid.
  process_.stop(SIGKILL, std::chrono::milliseconds(1000));
  return false;
}

// Harmless when the server is already down, because ChildProcess::stop() returns at once without a
// pid.
void RedisServer::stop() { process_.stop(SIGTERM, std::chrono::milliseconds(3000)); }

void RedisServer::restart() {
  stop();
  std::error_code ignored;
  std::filesystem::remove(dir_ + "/dump.rdb", ignored);  // "empty" even after restartLoading
  // The port cannot change here, so a launch that fails, for instance while the port is still
  // held, is repeated after 20 ms.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (launch(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("redis-server did not restart on port " + std::to_string(port_));
}

void RedisServer::restartLoading(int keys, int delayUs) {
  // The double quotes make the script one argument of the inline command. With keys = 3 it sets
  // filler:1, filler:2 and filler:3.
  const std::string fill = "EVAL \"for i=1," + std::to_string(keys) + " do redis.call('set','filler:'..i,'x') end\" 0";
  command(fill);
  // The empty --save setting turns off automatic snapshots, but an explicit SAVE still writes
  // dump.rdb and replies after it is done. It must come before stop(), since the data would
  // otherwise be lost.
  if (command("SAVE") != "+OK") throw std::runtime_error("redis-server did not save its data");
  stop();
  // The delay stretches the load: 1000 keys at 1000 microseconds take about a second. The small
  // interval makes the server handle clients often while loading, so that PING is answered with
  // -LOADING instead of waiting.
  const std::vector<std::string> loading{"--dbfilename",
                                         "dump.rdb",
                                         "--key-load-delay",
                                         std::to_string(delayUs),
                                         "--loading-process-events-interval-bytes",
                                         "1024"};
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (launch(port_, loading, false)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("redis-server did not restart on port " + std::to_string(port_));
}

// SIGKILL cannot be handled, so the server gets no shutdown of its own. port_ and dir_ stay as
// they were, and restart() works afterwards.
void RedisServer::kill() { process_.stop(SIGKILL, std::chrono::milliseconds(3000)); }

std::string RedisServer::command(const std::string& inlineCommand) {
  // Each command has its own connection, so connection state such as SELECT or MULTI does not
  // carry over to the next call.
  return roundTrip(port_, inlineCommand, std::chrono::milliseconds(2000));
}

}  // namespace testsupport
