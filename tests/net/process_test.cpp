// A dedicated relay process and two player processes that meet by quick match.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Runs a relay and two players as separate programs and judges them by their printed lines and
// exit codes. Child owns one process and the read end of its stdout: waitFor gathers output into
// seen, wait reaps the process, and the destructor kills one that was not reaped. Both tests share
// one scenario and differ only in the relay command, and the second is skipped when the game
// binary is absent.
extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout
  std::string seen;

  bool start(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // The pointers borrow from argv's strings, which outlive the spawn call; the list must end
    // with a null.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
    ::fcntl(out, F_SETFL, O_NONBLOCK);
    return rc == 0;
  }
  // Reads its output until text appears or the time is up.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{out, POLLIN, 0};
      // Polling in 50 ms slices lets the loop recheck its deadline while the child prints nothing.
      if (::poll(&p, 1, 50) > 0) {
        char buf[512];
        const auto n = ::read(out, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
        if (n == 0) return seen.find(text) != std::string::npos;
      }
    }
    return true;
  }
  // Exit code, or -1 when it did not end in time (it is then killed).
  int wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the pid may be reused by the system, so it is cleared to keep the
        // destructor from signalling it.
        pid = -1;
        // A death by signal lands above 128, e.g. SIGTERM (15) gives 143, so it cannot pass for
        // exit code 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

std::string binaryDir() {
  const char* d = std::getenv("VANTOREL_BINARY_DIR");
  return d ? d : ".";
}

void twoPlayersMeetThrough(const std::vector<std::string>& relayCommand) {
  // Seeding with the pid makes parallel test runs likely to try different ports, all within 20000
  // to 31999.
  std::mt19937 pick(static_cast<unsigned>(::getpid()));
  const std::string peer = binaryDir() + "/tests/net/net_relay_peer";
  ASSERT_TRUE(std::filesystem::exists(peer));
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string port = std::to_string(20000 + pick() % 12000);
    Child relay;
    auto argv = relayCommand;
    argv.insert(argv.end(), {"--host", "127.0.0.1", "--port", port});
    ASSERT_TRUE(relay.start(argv));
    if (!relay.waitFor("Relay listening", 5s)) continue;  // port taken: another one

    Child a, b;
    ASSERT_TRUE(a.start({peer, "client", port, "65", "66"}));
    ASSERT_TRUE(a.waitFor("WPlayer", 10s)) << a.seen;  // the first quick request hosts
    ASSERT_TRUE(b.start({peer, "client", port, "66", "65"}));
    EXPECT_EQ(a.wait(30s), 0) << a.seen;
    EXPECT_EQ(b.wait(30s), 0) << b.seen;
    // wait does not read the pipe, so these calls pull the last output into seen before it is
    // searched.
    a.waitFor("peer ok", 1s);
    b.waitFor("peer ok", 1s);
    EXPECT_NE(a.seen.find("gs"), std::string::npos) << a.seen;
    // The two lines in succession show that b joined a's room as a guest instead of opening its
    // own.
    EXPECT_NE(b.seen.find("wait\ngs"), std::string::npos) << b.seen;

    ::kill(relay.pid, SIGTERM);
    EXPECT_EQ(relay.wait(20s), 0) << relay.seen;
    relay.waitFor("Relay stopped", 1s);
    EXPECT_NE(relay.seen.find("Relay stopped"), std::string::npos) << relay.seen;
    return;
  }
  FAIL() << "no free port for the relay";
}

TEST(RelayProcess, TwoPlayerProcessesMeetByQuickMatchThroughADedicatedRelay) {
  twoPlayersMeetThrough({binaryDir() + "/tests/net/net_relay_peer", "relay"});
}

TEST(RelayProcess, TheGamesRelayCommandServesTwoPlayerProcesses) {
  const std::string game = binaryDir() + "/src/app/vantorel";
  if (!std::filesystem::exists(game)) GTEST_SKIP() << "vantorel is not built";
  twoPlayersMeetThrough({game, "relay"});
}

}  // namespace
