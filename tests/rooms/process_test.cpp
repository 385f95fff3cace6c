// The vantorel-rooms executable: options, clean stop, and two processes
// serving one room (and its chat) through one Redis.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "room_test_client.h"
#include "rooms_test_env.h"
#include "support/child_process.h"

namespace {

using roomtest::Client;
using roomtest::Seat;
using Values = std::array<std::int32_t, 8>;
using namespace std::chrono_literals;

/// Starts vantorel-rooms on a free port and returns the port from its first log line.
int startService(testsupport::ChildProcess& p, std::vector<std::string> extra) {
  std::vector<std::string> argv{testsupport::builtBinary("src/rooms/vantorel-rooms"), "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  p.start(argv, true);
  const auto line = p.waitForLine("listening on", 5s);
  if (!line) return -1;
  return testsupport::portInLogLine(*line);
}

TEST(RoomsProcess, StopsCleanlyOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    testsupport::ChildProcess p;
    const int port = startService(p, {});
    ASSERT_GT(port, 0);
    Client c("127.0.0.1", port);
    EXPECT_EQ(c.join(1).user, 0);  // a kept-alive connection stays open across the stop
    const int status = p.stop(sig, 5s);
    ASSERT_NE(status, -1) << "did not stop within 5 s";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(RoomsProcess, StopsAtOnceWhateverClientsHold) {
  testsupport::ChildProcess p;
  const int port = startService(p, {"--request-timeout", "30", "--idle-timeout", "30"});
  ASSERT_GT(port, 0);
  Client idle("127.0.0.1", port);
  EXPECT_EQ(idle.join(1).user, 0);  // an idle kept-alive connection
  // A request whose body never comes, on a connection of its own.
  const int halfSent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(halfSent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string head = "POST /update HTTP/1.1\r\nContent-Length: 176\r\n\r\nabc";
  ASSERT_EQ(::send(halfSent, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(50ms);  // let the service start reading it
  const auto asked = std::chrono::steady_clock::now();
  const int status = p.stop(SIGTERM, 1s);  // the service stops in far less; the bound only keeps CI calm
  const auto took = std::chrono::steady_clock::now() - asked;
  ::close(halfSent);
  ASSERT_NE(status, -1) << "did not stop within 1 s";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(RoomsProcess, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> cases = {{"--listen", "nonsense"},
                                                       {"--listen", "127.0.0.1:99999"},
                                                       {},
                                                       {"--listen", "127.0.0.1:0", "--redis", "x"},
                                                       {"--listen", "127.0.0.1:0", "--player-timeout", "-1"}};
  for (const auto& args : cases) {
    testsupport::ChildProcess p;
    std::vector<std::string> argv{testsupport::builtBinary("src/rooms/vantorel-rooms")};
    argv.insert(argv.end(), args.begin(), args.end());
    p.start(argv, true);
    const int status = p.stop(0, 5s);  // signal 0: only wait for it to exit by itself
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
  }
  testsupport::ChildProcess help;
  help.start({testsupport::builtBinary("src/rooms/vantorel-rooms"), "--help"}, true);
  EXPECT_TRUE(help.waitForLine("--player-timeout", 5s).has_value());
  EXPECT_EQ(WEXITSTATUS(help.stop(0, 5s)), 0);
}

TEST(RoomsProcess, TwoProcessesOnOneRedisServeOneRoom) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  ASSERT_EQ(redis->command("FLUSHALL"), "+OK");
  testsupport::ChildProcess first, second;
  const int p1 = startService(first, {"--redis", redis->address()});
  const int p2 = startService(second, {"--redis", redis->address()});
  ASSERT_GT(p1, 0);
  ASSERT_GT(p2, 0);
  Client c1("127.0.0.1", p1), c2("127.0.0.1", p2);

  const Seat a = c1.join(42);
  const Seat b = c2.join(42);
  EXPECT_EQ(a.user, 0);
  EXPECT_EQ(b.user, 1);  // the second process sees the first one's player
  ASSERT_EQ(c1.who(a, roomtest::description('A')).body, "ok");
  ASSERT_EQ(c2.who(b, roomtest::description('B')).body, "ok");
  c1.update(a, Values{}, roomtest::state('a'));
  const auto rb = c2.update(b, Values{}, roomtest::state('b'));
  EXPECT_EQ(rb.slots[0].description, roomtest::description('A'));
  EXPECT_EQ(rb.slots[0].state, roomtest::state('a'));
  const auto ra = c1.update(a, Values{}, roomtest::state('a'));
  EXPECT_EQ(ra.slots[1].description, roomtest::description('B'));
  EXPECT_EQ(ra.slots[1].state, roomtest::state('b'));
  // A pass handed out by one process is checked by the other.
  EXPECT_EQ(c2.update(a, Values{}, roomtest::state('a')).status, 200);
  Seat forged = a;
  forged.pass ^= 1;
  EXPECT_EQ(c2.update(forged, Values{}, roomtest::state('a')).status, 403);
  // The room's chat too: a line said through one process is read through the other.
  ASSERT_EQ(c1.post("/chat", Client::auth(a), "hello").status, 200);
  EXPECT_EQ(c2.get("/chat", Client::auth(b)).body, "1 0 hello\n");
}

}  // namespace
