// The room service's HTTP front under clients that misbehave: slow, idle,
// too many, pipelining, sending odd lengths, guessing passes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

#include "room_test_client.h"
#include "rooms/memory_store.h"
#include "rooms/room_server.h"

namespace {

using namespace std::chrono_literals;
using roomtest::Client;
using roomtest::Seat;

/// A plain socket from a chosen loopback address (127.0.0.x), every wait bounded.
class Raw {
 public:
  // Binding before connecting fixes the source address the server sees, which the tests that count
  // failures per address rely on. The local port stays zero, so the kernel picks a free one. The
  // outcome of connect is kept for connected(), as a constructor has no return value.
  Raw(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Raw() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice. Tests that need many of
  // these hold them through unique_ptr.
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // Makes a single call and reports success only if the kernel took every byte. MSG_NOSIGNAL turns
  // a write to a closed peer into a false return instead of a SIGPIPE that would end the test
  // process.
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  /// Everything until the peer closes or `timeout` passes.
  std::string readAll(std::chrono::milliseconds timeout) {
    std::string got;
    // The deadline is set once and each poll gets only what is left of it, so a peer that trickles
    // bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // Running out of time returns without touching closed_, which is how a caller tells a silent
      // peer from one that hung up.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return got;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // An orderly close (0) and an error such as a reset (-1) both count as closed.
      if (n <= 0) {
        closed_ = true;
        return got;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  /// Reads until `count` whole answers (heads with Content-Length) are in, or the timeout.
  std::vector<std::string> answers(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      // Buffered bytes are parsed before the socket is read, because one recv may bring several
      // pipelined answers and the surplus of an earlier call may already hold the next one.
      const auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = pending_.find("Content-Length: ");
        // The comparison with end rejects both a missing header (npos is never below end) and one
        // that belongs to a later answer; the length is then 0. 16 is the size of "Content-Length:
        // ", and stoul stops at the carriage return.
        const std::size_t len = at < end ? std::stoul(pending_.substr(at + 16)) : 0;
        // For "HTTP/1.1 200 OK", "Content-Length: 2" and the body "ok", end is 34, so the answer
        // is whole at 34 + 4 + 2 = 40 bytes. Anything beyond that stays buffered for the next
        // round.
        if (pending_.size() >= end + 4 + len) {
          out.push_back(pending_.substr(0, end + 4 + len));
          pending_.erase(0, end + 4 + len);
          continue;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    // May hold fewer than count answers after a timeout or a close, so callers check the size or
    // use at().
    return out;
  }
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  // Bytes received by answers() but not yet handed out; they survive between calls. readAll() does
  // not look here, so the two should not be mixed on one connection.
  std::string pending_;
};

// "HTTP/1.1 408" is 12 characters: version, space and code, without the reason phrase. An empty
// answer gives an empty string, which the timeout test uses to mean a close without a reply.
std::string statusOf(const std::string& answer) { return answer.substr(0, std::min<std::size_t>(12, answer.size())); }
std::string bodyOf(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

std::string joinRequest(int room) {
  return "GET /room HTTP/1.1\r\nHost: x\r\nROOMID: " + std::to_string(room) + "\r\n\r\n";
}
// The extra headers go in before the true Content-Length, and each must bring its own line ending.
// The length header is always added, so passing another one produces a request with two.
std::string updateRequest(const Seat& s, const std::string& extraHeaders = "") {
  const std::string body(176, '\0');
  return "POST /update HTTP/1.1\r\nHost: x\r\nROOMID: " + std::to_string(s.room) +
         "\r\nuser: " + std::to_string(s.user) + "\r\npass: " + std::to_string(s.pass) + "\r\n" + extraHeaders +
         "Content-Length: 176\r\n\r\n" + body;
}

class HttpFront : public ::testing::Test {
 protected:
  void start(rooms::ServerOptions options) {
    store_ = std::make_unique<rooms::MemoryStore>(rooms::StoreLimits{});
    // The logger may be called on the server's thread while the test reads the log, hence the
    // lock.
    server_ = std::make_unique<rooms::RoomServer>(*store_, std::move(options), [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    });
    port_ = server_->bind();
    // A failed ASSERT leaves only this helper, not the calling test. No thread has been started at
    // that point, and TearDown copes with that.
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  // Order matters: stop() lets run() return, the join waits for that, and the server goes before
  // the store it was given by reference. Each step tolerates having nothing to do, so a test may
  // call this itself and the framework can call it again afterwards.
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    store_.reset();
    std::lock_guard lock(logMutex_);
    log_.clear();
  }

  std::unique_ptr<rooms::MemoryStore> store_;
  std::unique_ptr<rooms::RoomServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  [[nodiscard]] std::size_t accessLines() {
    std::lock_guard lock(logMutex_);
    // rfind with position 0 can match only at the start, so it acts as a prefix test.
    return static_cast<std::size_t>(
        std::count_if(log_.begin(), log_.end(), [](const std::string& l) { return l.rfind("access: ", 0) == 0; }));
  }
};

TEST_F(HttpFront, AnswersRequestsThatTakeTooLongWith408AndClosesIdleConnections) {
  rooms::ServerOptions o;
  o.requestTimeout = 300ms;
  o.idleTimeout = 300ms;
  start(o);
  struct Case {
    const char* name;
    std::string sent;
    bool drip;             // send the bytes one every 40 ms (a client trickling its request)
    const char* expected;  // status line, or "" for a plain close
  };
  const Case cases[] = {
      {"head never finished", "GET /room HTTP/1.1\r\nROOMID: 1\r\n", false, "HTTP/1.1 408"},
      {"body never finished", "POST /who HTTP/1.1\r\nContent-Length: 256\r\n\r\nabc", false, "HTTP/1.1 408"},
      {"one byte at a time", joinRequest(1).substr(0, 15), true, "HTTP/1.1 408"},
      {"idle kept-alive connection", "", false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Raw raw(port_);
    ASSERT_TRUE(raw.connected());
    // The 15 bytes are "GET /room HTTP/", sent over about 600 ms, twice the request timeout. A
    // limit that began anew with each byte would not fire here.
    if (k.drip) {
      for (char c : k.sent) {
        // The server may hang up partway through the drip, so a failed send ends the loop and not
        // the test.
        if (!raw.send(std::string(1, c))) break;
        std::this_thread::sleep_for(40ms);
      }
    } else if (!k.sent.empty()) {
      ASSERT_TRUE(raw.send(k.sent));
    }
    const std::string got = raw.readAll(3s);
    EXPECT_TRUE(raw.closed()) << "the connection was not closed";
    EXPECT_EQ(statusOf(got), k.expected);
  }
  // A kept-alive connection that keeps talking is not cut by either timeout.
  Raw steady(port_);
  // Six rounds with 100 ms pauses last longer than either 300 ms timeout, while each single gap
  // stays well below it. This shows that the limits apply per request and per pause, not to the
  // life of the connection.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(steady.send(joinRequest(100 + i)));
    const auto a = steady.answers(1, 2s);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(statusOf(a[0]), "HTTP/1.1 200");
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(HttpFront, ServesPlayersWhileHundredsOfClientsHoldIdleOrHalfSentRequests) {
  start({});
  std::vector<std::unique_ptr<Raw>> hogs;
  // Even numbers send half a head and odd ones stay silent, 300 of each. The vector keeps all the
  // sockets open until the test ends.
  for (int i = 0; i < 600; ++i) {
    hogs.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(hogs.back()->connected());
    if (i % 2 == 0) {
      ASSERT_TRUE(hogs.back()->send("GET /room HTTP/1.1\r\nROO"));  // and never more
    }
  }
  Client c("127.0.0.1", port_);
  const Seat s = c.join(9);
  EXPECT_EQ(s.user, 0);
  EXPECT_EQ(c.who(s, roomtest::description('d')).body, "ok");
  EXPECT_EQ(c.update(s, {}, roomtest::state('s')).status, 200);
}

TEST_F(HttpFront, RefusesConnectionsPastTheCapClearlyAndTakesNewOnesOnceSomeClose) {
  rooms::ServerOptions o;
  o.maxConnections = 3;
  start(o);
  std::vector<std::unique_ptr<Raw>> held;
  // Waiting for each answer matters: connect can succeed while the connection is still in the
  // kernel's queue, before the server has accepted it.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(held.back()->send(joinRequest(1)));
    ASSERT_EQ(held.back()->answers(1, 2s).size(), 1u);  // served, so counted
  }
  Raw extra(port_);
  ASSERT_TRUE(extra.connected());
  // Nothing was sent on this connection, so the 503 has to come from the server unprompted.
  const std::string refusal = extra.readAll(3s);
  EXPECT_EQ(statusOf(refusal), "HTTP/1.1 503");
  EXPECT_NE(refusal.find("Retry-After: "), std::string::npos);
  EXPECT_TRUE(extra.closed());

  held.pop_back();
  // The closing is seen by the server a moment later: retry within a bound.
  std::string status;
  // Each try needs a fresh connection, since a refused one is closed. The result of send is
  // ignored because the refusal may already have closed the socket; an empty or 503 answer just
  // leads to another try.
  for (int attempt = 0; attempt < 50 && status != "HTTP/1.1 200"; ++attempt) {
    Raw again(port_);
    again.send(joinRequest(2));
    const auto a = again.answers(1, 2s);
    status = a.empty() ? "" : statusOf(a[0]);
    if (status != "HTTP/1.1 200") std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, "HTTP/1.1 200");
}

TEST_F(HttpFront, RefusesDuplicateOrConflictingLengthsAndAnswersPipelinedRequestsInOrder) {
  start({});
  Client c("127.0.0.1", port_);
  const Seat me = c.join(5);
  ASSERT_EQ(me.user, 0);
  struct Case {
    const char* name;
    std::string headers;
    const char* status;
  };
  // These headers are added to the true length of 176, giving 176 twice, 100 against 176, or 176
  // alone when empty.
  const Case cases[] = {
      {"the same length twice", "Content-Length: 176\r\n", "HTTP/1.1 400"},
      {"two different lengths", "Content-Length: 100\r\n", "HTTP/1.1 400"},
      {"a list of lengths", "Content-Length: 176, 176\r\n", "HTTP/1.1 400"},
      {"one length", "", "HTTP/1.1 200"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Raw raw(port_);
    std::string request = updateRequest(me, k.headers);
    // A list has to stand in a single header, so this case rebuilds the request and swaps out the
    // 19 characters of "Content-Length: 176" instead of adding a second line.
    if (std::string(k.name) == "a list of lengths") {
      request = updateRequest(me);
      request.replace(request.find("Content-Length: 176"), 19, "Content-Length: 176, 176");
    }
    ASSERT_TRUE(raw.send(request));
    const auto a = raw.answers(1, 3s);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(statusOf(a[0]), k.status);
  }

  // Three joins, an update and a 404 in one write: five answers, in order.
  Raw raw(port_);
  ASSERT_TRUE(
      raw.send(joinRequest(6) + joinRequest(6) + updateRequest(me) + "GET /nowhere HTTP/1.1\r\n\r\n" + joinRequest(6)));
  const auto a = raw.answers(5, 3s);
  ASSERT_EQ(a.size(), 5u);
  // The joins to room 6 get seats 0, 1 and 2 in turn, so the body prefixes prove the order even
  // where the status lines are alike.
  EXPECT_EQ(bodyOf(a[0]).substr(0, 2), "0:");
  EXPECT_EQ(bodyOf(a[1]).substr(0, 2), "1:");
  EXPECT_EQ(statusOf(a[2]), "HTTP/1.1 200");
  EXPECT_EQ(bodyOf(a[2]).size(), 64u);
  EXPECT_EQ(statusOf(a[3]), "HTTP/1.1 404");
  EXPECT_EQ(bodyOf(a[4]).substr(0, 2), "2:");
}

TEST_F(HttpFront, ThrottlesWrongPassesPerSeatAndPerAddressButNotTheRightfulPlayer) {
  rooms::ServerOptions o;
  o.throttle.seatFailures = 3;
  o.throttle.addressFailures = 6;
  o.throttle.window = 1500ms;  // far longer than the tries below take, even under a sanitizer
  start(o);
  Client c("127.0.0.1", port_);
  const Seat me = c.join(3);
  ASSERT_EQ(me.user, 0);
  Seat guess = me;

  // A guesser from another address: 403 three times, then 429 with Retry-After.
  Raw guesser(port_, "127.0.0.2");
  std::vector<std::string> statuses;
  for (int i = 0; i < 5; ++i) {
    guess.pass = me.pass ^ (i + 1);
    ASSERT_TRUE(guesser.send(updateRequest(guess)));
    const auto a = guesser.answers(1, 2s);
    ASSERT_EQ(a.size(), 1u);
    statuses.push_back(statusOf(a[0]));
    if (i == 4) {
      EXPECT_NE(a[0].find("Retry-After: 2\r\n"), std::string::npos);  // whole seconds left, rounded up
    }
  }
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"HTTP/1.1 403", "HTTP/1.1 403", "HTTP/1.1 403", "HTTP/1.1 429", "HTTP/1.1 429"}));
  // A neighbour behind the player's own address (one NAT) is throttled the same way.
  Raw neighbour(port_, "127.0.0.1");
  statuses.clear();
  Seat nat{4, 0, 0};
  const Seat natHolder = c.join(4);
  ASSERT_EQ(natHolder.user, 0);
  for (int i = 0; i < 4; ++i) {
    nat.pass = natHolder.pass ^ (i + 1);
    ASSERT_TRUE(neighbour.send(updateRequest(nat)));
    statuses.push_back(statusOf(neighbour.answers(1, 2s).at(0)));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"HTTP/1.1 403", "HTTP/1.1 403", "HTTP/1.1 403", "HTTP/1.1 429"}));
  EXPECT_EQ(c.update(natHolder, {}, roomtest::state('s')).status, 200) << "the holder's own connection plays on";

  // Even the right pass from the locked-out guesser is not checked now.
  ASSERT_TRUE(guesser.send(updateRequest(me)));
  EXPECT_EQ(statusOf(guesser.answers(1, 2s).at(0)), "HTTP/1.1 429");
  // The rightful player plays on, from its own address.
  EXPECT_EQ(c.update(me, {}, roomtest::state('s')).status, 200);
  EXPECT_EQ(c.who(me, roomtest::description('d')).body, "ok");

  // One address guessing across many seats is stopped by its own count.
  Raw roamer(port_, "127.0.0.3");
  statuses.clear();
  for (int i = 0; i < 8; ++i) {
    Seat other{100 + i, 0, 1};
    ASSERT_TRUE(roamer.send(updateRequest(other)));
    statuses.push_back(statusOf(roamer.answers(1, 2s).at(0)));
  }
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "HTTP/1.1 403"), 6);
  EXPECT_EQ(statuses.back(), "HTTP/1.1 429");

  // Once the window has passed, tries are checked again.
  std::this_thread::sleep_for(1600ms);
  guess.pass = me.pass ^ 77;
  ASSERT_TRUE(guesser.send(updateRequest(guess)));
  EXPECT_EQ(statusOf(guesser.answers(1, 2s).at(0)), "HTTP/1.1 403");
  ASSERT_TRUE(guesser.send(updateRequest(me)));
  EXPECT_EQ(statusOf(guesser.answers(1, 2s).at(0)), "HTTP/1.1 200");
}

// One client that takes room after room is held to its caps; everyone else
// still gets in. Behind the balancer the client's address is the one it
// forwards; from anyone else a forwarded address is not believed.
TEST_F(HttpFront, CapsTheRoomsAndSeatsOfOneAddressAndLetsOthersIn) {
  rooms::ServerOptions o;
  o.addressCaps.maxRooms = 3;
  o.addressCaps.maxSeats = 5;
  o.trustedProxies = {"127.0.0.1"};
  start(o);
  Client balancer("127.0.0.1", port_);
  Raw balancerRaw(port_, "127.0.0.1");
  const httplib::Headers abuser{{"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}};  // the last entry counts
  auto joinAs = [&](const httplib::Headers& from, int room) {
    auto headers = from;
    headers.emplace("ROOMID", std::to_string(room));
    return balancer.get("/room", headers);
  };
  struct Case {
    int room;
    int status;
    const char* body;  // start of the answer's body
  } cases[] = {
      {1, 200, ""},
      {2, 200, ""},
      {3, 200, ""},
      {4, 429, "too many rooms"},  // a fourth room
      {1, 200, ""},                // a room it holds already
      {2, 200, ""},                // its fifth seat
      {3, 429, "too many seats"},
  };
  std::string lastSeat;  // "user:pass" of the abuser's last seat (in room 2)
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    const auto r = joinAs(abuser, c.room);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
    if (r.status == 200) lastSeat = r.body;
  }
  // A newcomer from another address gets a new room, and a seat in the abuser's.
  EXPECT_EQ(joinAs({{"X-Forwarded-For", "192.0.2.1"}}, 4).status, 200);
  EXPECT_EQ(joinAs({{"X-Forwarded-For", "192.0.2.1"}}, 1).status, 200);
  // A client's own X-Forwarded-For comes before the balancer's, which counts.
  ASSERT_TRUE(
      balancerRaw.send("GET /room HTTP/1.1\r\nHost: x\r\nROOMID: 8\r\nX-Forwarded-For: 192.0.2.77\r\n"
                       "X-Forwarded-For: 203.0.113.9\r\n\r\n"));
  EXPECT_EQ(statusOf(balancerRaw.answers(1, 2s).at(0)), "HTTP/1.1 429") << "a spoofed address dodged the cap";
  // Not from the balancer: the forwarded address is the sender's own claim, and ignored.
  Raw stranger(port_, "127.0.0.2");
  ASSERT_TRUE(stranger.send("GET /room HTTP/1.1\r\nHost: x\r\nROOMID: 9\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n"));
  EXPECT_EQ(statusOf(stranger.answers(1, 2s).at(0)), "HTTP/1.1 200");
  // A seat given up frees its place under the cap at once.
  const auto colon = lastSeat.find(':');
  ASSERT_NE(colon, std::string::npos);
  auto leave = abuser;
  leave.emplace("ROOMID", "2");
  leave.emplace("user", lastSeat.substr(0, colon));
  leave.emplace("pass", lastSeat.substr(colon + 1));
  EXPECT_EQ(balancer.post("/leave", leave, "").status, 200);
  EXPECT_EQ(joinAs(abuser, 3).status, 200);
  EXPECT_EQ(joinAs(abuser, 3).status, 429);
}

// With routes listed (--race-route), each has bounds of its own and no other route is taken.
TEST_F(HttpFront, TakesRaceTimesOnlyOnListedRoutesWithinTheirBounds) {
  rooms::ServerOptions o;
  o.leaderboard.routes["harbour"] = {60'000, 600'000};
  start(o);
  Client c("127.0.0.1", port_);
  const Seat me = c.join(1);
  auto post = [&](const char* route, const char* ms) {
    auto h = Client::auth(me);
    h.emplace("route", route);
    h.emplace("name", "Ana");
    return c.post("/leaderboard", h, ms).status;
  };
  EXPECT_EQ(post("harbour", "59999"), 422);
  EXPECT_EQ(post("harbour", "60000"), 200);
  EXPECT_EQ(post("harbour", "600001"), 422);
  EXPECT_EQ(post("hills", "90000"), 404);
  EXPECT_EQ(c.get("/leaderboard", {{"route", "hills"}, {"name", "Ana"}}).status, 404);
}

TEST_F(HttpFront, WritesAnAccessLogOnlyWhenAskedTo) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    // Ends the server of the previous round and empties the log, so the count below starts from
    // zero. In the first round there is nothing to end yet.
    TearDown();
    rooms::ServerOptions o;
    o.accessLog = on;
    start(o);
    Client c("127.0.0.1", port_);
    const Seat me = c.join(2);
    ASSERT_EQ(c.update(me, {}, roomtest::state('s')).status, 200);
    // One line each for the join and the update.
    EXPECT_EQ(accessLines(), on ? 2u : 0u);
    if (on) {
      // accessLines() takes this same non-recursive mutex, so it must not be called inside this
      // block. The loop covers every logged line, not just the access ones.
      std::lock_guard lock(logMutex_);
      for (const auto& l : log_) EXPECT_EQ(l.find(std::to_string(me.pass)), std::string::npos) << "a pass in " << l;
    }
  }
}

TEST_F(HttpFront, ReportsHealthAndMetrics) {
  start({});
  Client c("127.0.0.1", port_);
  const Seat me = c.join(4);
  ASSERT_EQ(c.who(me, roomtest::description('d')).body, "ok");
  ASSERT_EQ(c.update(me, {}, roomtest::state('s')).status, 200);
  Seat wrong = me;
  wrong.pass ^= 1;
  ASSERT_EQ(c.update(wrong, {}, roomtest::state('s')).status, 403);

  const auto health = c.get("/health", {});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ready");
  const auto m = c.get("/metrics", {});
  ASSERT_EQ(m.status, 200);
  for (const char* line :
       {"vantorel_rooms_requests_total{route=\"/room\",status=\"200\"} 1\n",
        "vantorel_rooms_requests_total{route=\"/update\",status=\"200\"} 1\n",
        "vantorel_rooms_requests_total{route=\"/update\",status=\"403\"} 1\n",
        "vantorel_rooms_request_seconds_count 4\n", "vantorel_rooms_rooms 1\n", "vantorel_rooms_players 1\n",
        "vantorel_rooms_redis_errors_total 0\n", "vantorel_rooms_process_players 1\n",
        "vantorel_rooms_health{state=\"ready\"} 1\n", "vantorel_rooms_health{state=\"degraded\"} 0\n"}) {
    EXPECT_NE(m.body.find(line), std::string::npos) << line << " missing from\n" << m.body;
  }
}

// Players who connect one after another are spread over the event loops
// evenly, not all put on one of them.
TEST_F(HttpFront, SpreadsConnectionsThatComeOneAtATimeOverTheLoops) {
  rooms::ServerOptions options;
  options.threads = 2;
  start(options);
  std::vector<std::unique_ptr<Client>> players;
  for (int i = 0; i < 9; ++i) {
    players.push_back(std::make_unique<Client>("127.0.0.1", port_));
    ASSERT_EQ(players.back()->get("/health", {}).status, 200);  // connected and answered before the next comes
  }
  const auto m = players.front()->get("/metrics", {});
  for (const char* line :
       {"vantorel_rooms_loop_connections{loop=\"0\"} 5\n", "vantorel_rooms_loop_connections{loop=\"1\"} 4\n"}) {
    EXPECT_NE(m.body.find(line), std::string::npos) << line << " missing from\n" << m.body;
  }
}

}  // namespace

// Web pages: an allowed origin is named back on answers and preflights; any
// other origin gets nothing a browser would accept; a client that sends no
// Origin (the game, every existing client) sees the same answer as before.
TEST_F(HttpFront, AnswersWebPagesOfAllowedOriginsOnlyAndLeavesOtherClientsAlone) {
  TearDown();
  rooms::ServerOptions o;
  o.corsOrigins = {"https://play.example"};
  start(o);
  auto ask = [&](const std::string& head) {
    Raw r(port_);
    EXPECT_TRUE(r.send(head + "Connection: close\r\n\r\n"));
    return r.readAll(2s);
  };
  const std::string room = "GET /room HTTP/1.1\r\nHost: rooms\r\nROOMID: 7\r\n";
  struct Case {
    const char* origin;  // empty: none sent
    bool named;          // the answer names the origin
  } cases[] = {
      {"", false},                           // the game and other existing clients
      {"https://play.example", true},        // the allowed page
      {"https://evil.example", false},       // any other page
      {"https://play.example.evil", false},  // a prefix is not a match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::string origin = *c.origin ? std::string("Origin: ") + c.origin + "\r\n" : "";
    const std::string got = ask(room + origin);
    EXPECT_NE(got.find(" 200 "), std::string::npos) << got;
    EXPECT_EQ(got.find("Access-Control-Allow-Origin: https://play.example\r\n") != std::string::npos, c.named) << got;
    if (!c.named) {
      EXPECT_EQ(got.find("Access-Control"), std::string::npos) << got;
    }
    // The preflight the browser sends first for the service's own headers.
    const std::string pre = ask("OPTIONS /room HTTP/1.1\r\nHost: rooms\r\n" + origin +
                                "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: roomid\r\n");
    EXPECT_EQ(pre.find(" 200 ") != std::string::npos, c.named) << pre;
    EXPECT_EQ(pre.find("Access-Control-Allow-Headers: roomid\r\n") != std::string::npos, c.named) << pre;
    if (!c.named) {
      EXPECT_NE(pre.find(" 403 "), std::string::npos) << pre;
    }
  }
  // A request-header list that is not plain names is not echoed: the service's own names stand in.
  const std::string odd =
      ask("OPTIONS /who HTTP/1.1\r\nHost: rooms\r\nOrigin: https://play.example\r\n"
          "Access-Control-Request-Headers: roomid;x=\"<b>\"\r\n");
  EXPECT_EQ(odd.find("<b>"), std::string::npos) << odd;
  EXPECT_NE(odd.find("Access-Control-Allow-Headers: ROOMID, user, pass, Content-Type\r\n"), std::string::npos) << odd;
}
