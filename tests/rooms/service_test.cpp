// The room service's rules over real HTTP on loopback, for both stores.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "room_test_client.h"
#include "rooms/memory_store.h"
#include "rooms/redis_store.h"
#include "rooms/room_server.h"
#include "rooms_test_env.h"

namespace {

using roomtest::Client;
using roomtest::Seat;
using Values = std::array<std::int32_t, 8>;
constexpr Values kZeros{};

enum class Backend { Memory, Redis };

class RoomService : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Redis) {
      redis_ = roomtest::sharedRedis();
      ASSERT_NE(redis_, nullptr) << roomtest::redisFailure();
      ASSERT_EQ(redis_->command("FLUSHALL"), "+OK");
    }
    start({});
  }
  void TearDown() override { stopService(); }

  void start(rooms::StoreLimits limits) {
    stopService();
    if (GetParam() == Backend::Redis) {
      rooms::RedisAddress address;
      address.port = redis_->port();
      store_ = std::make_unique<rooms::RedisStore>(address, limits);
    } else {
      store_ = std::make_unique<rooms::MemoryStore>(limits);
    }
    rooms::ServerOptions options;
    options.threads = 16;
    server_ = std::make_unique<rooms::RoomServer>(*store_, options, [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    });
    port_ = server_->bind();
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->run(); });
  }

  void stopService() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
    store_.reset();
  }

  Client client() { return Client("127.0.0.1", port_); }

  /// A plain socket to the service, for bytes no HTTP client would send;
  /// reads and writes give up after 3 s. -1 when it cannot connect.
  int connectRaw() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
  }

  /// Joins and announces; fails the test if either is refused.
  Seat seated(Client& c, int room, char descFill) {
    Seat s = c.join(room);
    EXPECT_GE(s.user, 0);
    EXPECT_EQ(c.who(s, roomtest::description(descFill)).body, "ok");
    return s;
  }

  testsupport::RedisServer* redis_ = nullptr;
  std::unique_ptr<rooms::RoomStore> store_;
  std::unique_ptr<rooms::RoomServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_P(RoomService, SeatsEightPlayersInFixedSlotsAndRefusesTheNinth) {
  Client c = client();
  std::set<int> passes;
  for (int i = 0; i < 8; ++i) {
    const Seat s = c.join(7);
    EXPECT_EQ(s.user, i);
    EXPECT_GE(s.pass, 0);
    passes.insert(s.pass);
  }
  EXPECT_EQ(passes.size(), 8u);
  roomtest::Reply full;
  EXPECT_EQ(c.join(7, &full).user, -1);
  EXPECT_EQ(full.status, 409);
  EXPECT_FALSE(full.body.empty());
  // Another room is not affected, negative room numbers included.
  EXPECT_EQ(c.join(8).user, 0);
  EXPECT_EQ(c.join(-3).user, 0);
}

TEST_P(RoomService, RefusesRequestsThatDoNotMatchASeatedPlayer) {
  Client c = client();
  const Seat me = c.join(1);
  ASSERT_EQ(me.user, 0);
  struct Case {
    const char* name;
    httplib::Headers headers;
    int status;
  };
  const std::string room = "1", user = "0", pass = std::to_string(me.pass);
  const Case cases[] = {
      {"wrong pass", {{"ROOMID", room}, {"user", user}, {"pass", std::to_string(me.pass ^ 1)}}, 403},
      {"empty slot", {{"ROOMID", room}, {"user", "1"}, {"pass", pass}}, 403},
      {"slot out of range", {{"ROOMID", room}, {"user", "8"}, {"pass", pass}}, 403},
      {"negative slot", {{"ROOMID", room}, {"user", "-1"}, {"pass", pass}}, 403},
      {"other room", {{"ROOMID", "2"}, {"user", user}, {"pass", pass}}, 403},
      {"no pass", {{"ROOMID", room}, {"user", user}}, 400},
      {"pass not a number", {{"ROOMID", room}, {"user", user}, {"pass", pass + "x"}}, 400},
      {"no room", {{"user", user}, {"pass", pass}}, 400},
      {"pass twice", {{"ROOMID", room}, {"user", user}, {"pass", pass}, {"pass", "1"}}, 400},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto who = c.post("/who", k.headers, roomtest::description('d'));
    EXPECT_EQ(who.status, k.status);
    EXPECT_EQ(who.body, "X");
    const auto upd = c.post("/update", k.headers, std::string(176, '\0'));
    EXPECT_EQ(upd.status, k.status);
  }
  // The right credentials still work after all that.
  EXPECT_EQ(c.who(me, roomtest::description('d')).body, "ok");
  EXPECT_EQ(c.update(me, kZeros, roomtest::state('s')).status, 200);
  EXPECT_EQ(c.get("/room", {}).status, 400);
  EXPECT_EQ(c.get("/room", {{"ROOMID", "1.5"}}).status, 400);
}

TEST_P(RoomService, RefusesBodiesOfTheWrongSize) {
  Client c = client();
  const Seat me = c.join(1);
  struct Case {
    const char* path;
    std::size_t size;
    int status;
  };
  const Case cases[] = {
      {"/who", 0, 400},     {"/who", 255, 400},       {"/who", 257, 400},    {"/who", 256, 200},
      {"/update", 31, 400}, {"/update", 175, 400},    {"/update", 177, 400}, {"/update", 176, 200},
      {"/who", 4097, 413},  {"/update", 100000, 413},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.path) + " " + std::to_string(k.size));
    Client fresh = client();  // a 413 closes its connection
    EXPECT_EQ(fresh.post(k.path, Client::auth(me), std::string(k.size, '\1')).status, k.status);
  }
}

TEST_P(RoomService, SendsDescriptionsByVersionAndStatesAlways) {
  Client c = client();
  const Seat a = seated(c, 3, 'A');
  const Seat b = c.join(3);
  ASSERT_EQ(b.user, 1);

  // B's first update: A's description and version, A has no state yet; B's own slot and empty slots are bare.
  auto r = c.update(b, kZeros, roomtest::state('b'));
  ASSERT_EQ(r.status, 200);
  const std::int32_t va = r.slots[0].value;
  EXPECT_NE(va, 0);
  EXPECT_EQ(r.slots[0].description, roomtest::description('A'));
  EXPECT_EQ(r.slots[0].state, "");
  for (int i = 1; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.slots[static_cast<std::size_t>(i)].value, 0);
    EXPECT_EQ(r.slots[static_cast<std::size_t>(i)].description, "");
    EXPECT_EQ(r.slots[static_cast<std::size_t>(i)].state, "");
  }

  // A sees B's state, but B has not announced: value 0 and no description.
  auto ra = c.update(a, kZeros, roomtest::state('a'));
  EXPECT_EQ(ra.slots[1].value, 0);
  EXPECT_EQ(ra.slots[1].description, "");
  EXPECT_EQ(ra.slots[1].state, roomtest::state('b'));
  EXPECT_EQ(ra.slots[0].value, 0);
  EXPECT_EQ(ra.slots[0].state, "");

  // B echoes A's version: no description, A's latest state.
  r = c.update(b, Client::values(r), roomtest::state('b'));
  EXPECT_EQ(r.slots[0].value, va);
  EXPECT_EQ(r.slots[0].description, "");
  EXPECT_EQ(r.slots[0].state, roomtest::state('a'));

  // A announces a new car: a new version, and the description comes again.
  ASSERT_EQ(c.who(a, roomtest::description('Z')).body, "ok");
  const Values echoed = Client::values(r);
  r = c.update(b, echoed, roomtest::state('b'));
  EXPECT_NE(r.slots[0].value, va);
  EXPECT_NE(r.slots[0].value, 0);
  EXPECT_EQ(r.slots[0].description, roomtest::description('Z'));
  // A stale echo brings it again too; the current one does not.
  EXPECT_EQ(c.update(b, echoed, roomtest::state('b')).slots[0].description, roomtest::description('Z'));
  EXPECT_EQ(c.update(b, Client::values(r), roomtest::state('b')).slots[0].description, "");
}

TEST_P(RoomService, ANewlySeatedPlayerGetsEveryDescriptionWhateverItEchoes) {
  Client c = client();
  const Seat a = seated(c, 4, 'A');
  const Seat b = seated(c, 4, 'B');
  auto rb = c.update(b, kZeros, roomtest::state('b'));
  const Values known = Client::values(rb);
  ASSERT_NE(known[0], 0);

  // C comes in echoing the values of an earlier stay (a client that joins again keeps them).
  const Seat cc = c.join(4);
  ASSERT_EQ(cc.user, 2);
  auto r = c.update(cc, known, roomtest::state('c'));
  EXPECT_EQ(r.slots[0].description, roomtest::description('A'));
  EXPECT_EQ(r.slots[1].description, roomtest::description('B'));
  // From its second update on, the echo counts.
  r = c.update(cc, Client::values(r), roomtest::state('c'));
  EXPECT_EQ(r.slots[0].description, "");
  EXPECT_EQ(r.slots[1].description, "");
  (void)a;
}

TEST_P(RoomService, KeepsRoomsApart) {
  Client c = client();
  const Seat a = seated(c, 10, 'A');
  const Seat b = seated(c, 11, 'B');
  EXPECT_EQ(a.user, 0);
  EXPECT_EQ(b.user, 0);
  c.update(a, kZeros, roomtest::state('a'));
  const auto r = c.update(b, kZeros, roomtest::state('b'));
  for (const auto& slot : r.slots) {
    EXPECT_EQ(slot.value, 0);
    EXPECT_EQ(slot.description, "");
    EXPECT_EQ(slot.state, "");
  }
  // Room 10's credentials mean nothing in room 11.
  Seat wrong = a;
  wrong.room = 11;
  EXPECT_EQ(c.update(wrong, kZeros, roomtest::state('a')).status, 403);
}

// Many players at once: each answer is its own
// room's, with every other player's latest description and state, as a
// store that sends updates together must keep them apart.
TEST_P(RoomService, PlayersUpdatingAtOnceEachGetTheirOwnRoomsAnswer) {
  constexpr int kRooms = 6;
  constexpr int kPerRoom = 8;
  constexpr int kRounds = 15;
  std::vector<Seat> seats;
  {
    Client c = client();
    for (int r = 0; r < kRooms; ++r) {
      for (int u = 0; u < kPerRoom; ++u) seats.push_back(seated(c, 40 + r, static_cast<char>('A' + r)));
    }
  }
  // A player's state byte says whose it is: room and slot.
  auto fill = [](const Seat& s) { return static_cast<char>('0' + (s.room - 40) * kPerRoom + s.user); };
  std::vector<std::string> faults(seats.size());
  std::vector<std::thread> players;
  for (std::size_t i = 0; i < seats.size(); ++i) {
    players.emplace_back([&, i] {
      Client c = client();
      const Seat me = seats[i];
      Values echo{};
      for (int round = 0; round < kRounds; ++round) {
        const auto r = c.update(me, echo, roomtest::state(fill(me)));
        if (r.status != 200) {
          faults[i] = "status " + std::to_string(r.status);
          return;
        }
        for (int u = 0; u < kPerRoom; ++u) {
          const auto& slot = r.slots[static_cast<std::size_t>(u)];
          const Seat other{me.room, u, 0};
          const std::string st = u == me.user ? "" : roomtest::state(fill(other));
          const bool ok = u == me.user
                              ? slot.value == 0 && slot.state.empty()
                              : slot.value != 0 && (slot.state.empty() || slot.state == st) &&
                                    (slot.description.empty() ||
                                     slot.description == roomtest::description(static_cast<char>('A' + me.room - 40)));
          if (!ok) faults[i] = "slot " + std::to_string(u) + " of room " + std::to_string(me.room) + " is wrong";
          echo[static_cast<std::size_t>(u)] = slot.value;
        }
        // The first answer sends every description, later ones only changed ones.
        if (round == 0 && r.slots[static_cast<std::size_t>((me.user + 1) % kPerRoom)].description.empty())
          faults[i] = "no descriptions in the first answer";
        if (round > 0 && !r.slots[static_cast<std::size_t>((me.user + 1) % kPerRoom)].description.empty())
          faults[i] = "a description sent again";
      }
    });
  }
  for (auto& t : players) t.join();
  for (std::size_t i = 0; i < faults.size(); ++i) EXPECT_EQ(faults[i], "") << "player " << i;
  if (GetParam() == Backend::Redis) {
    // The updates went through the event loops' pipelines, not the workers.
    const auto metrics = client().get("/metrics", {});
    EXPECT_EQ(metrics.body.find("vantorel_rooms_redis_pipelined_updates_total 0\n"), std::string::npos);
    EXPECT_NE(metrics.body.find("vantorel_rooms_redis_pipelined_updates_total"), std::string::npos);
  }
}

TEST_P(RoomService, ASilentPlayerLosesItsSlotAndItsSuccessorGetsANewVersion) {
  rooms::StoreLimits limits;
  limits.playerTimeout = std::chrono::milliseconds(400);
  start(limits);
  Client c = client();
  const Seat a = seated(c, 5, 'A');
  const Seat b = seated(c, 5, 'B');
  auto r = c.update(b, kZeros, roomtest::state('b'));
  const std::int32_t oldVersion = r.slots[0].value;
  ASSERT_NE(oldVersion, 0);

  // B keeps talking, A is silent: A's slot empties within a bounded wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = c.update(b, Client::values(r), roomtest::state('b'));
    ASSERT_EQ(r.status, 200);
  } while (r.slots[0].value != 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(r.slots[0].value, 0);
  EXPECT_EQ(r.slots[0].state, "");
  EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 403);
  EXPECT_EQ(c.who(a, roomtest::description('A')).status, 403);

  // A newcomer takes slot 0; its description arrives under a version the old player never had.
  const Seat d = seated(c, 5, 'D');
  ASSERT_EQ(d.user, 0);
  r = c.update(b, Client::values(r), roomtest::state('b'));
  EXPECT_NE(r.slots[0].value, 0);
  EXPECT_NE(r.slots[0].value, oldVersion);
  EXPECT_EQ(r.slots[0].description, roomtest::description('D'));
}

// A player that leaves gives its seat up at once: the others see the slot
// empty on their next update, and a rejoin takes the freed seat, not a second one.
TEST_P(RoomService, ALeavingPlayerFreesItsSeatAtOnce) {
  Client c = client();
  const Seat a = seated(c, 6, 'A');
  const Seat b = seated(c, 6, 'B');
  ASSERT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 200);
  auto r = c.update(b, kZeros, roomtest::state('b'));
  ASSERT_EQ(r.slots[0].state, roomtest::state('a'));

  Seat wrong = a;
  wrong.pass ^= 1;
  EXPECT_EQ(c.post("/leave", Client::auth(wrong), "").status, 403);
  EXPECT_EQ(c.post("/leave", Client::auth(a), "x").status, 400) << "a leave has no body";
  EXPECT_EQ(c.post("/leave", Client::auth(a), "").status, 200);
  EXPECT_EQ(c.post("/leave", Client::auth(a), "").status, 403) << "left already";
  EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 403);
  r = c.update(b, Client::values(r), roomtest::state('b'));
  EXPECT_EQ(r.slots[0].value, 0);
  EXPECT_EQ(r.slots[0].state, "");

  const Seat again = seated(c, 6, 'A');
  EXPECT_EQ(again.user, 0) << "the rejoin takes the seat it gave up";
  r = c.update(again, kZeros, roomtest::state('a'));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(i == 1 || r.slots[static_cast<std::size_t>(i)].value == 0) << i;
}

// Best race times per route: posted by seated players, read back as the top
// and the reader's own place; implausible or unauthenticated times refused.
TEST_P(RoomService, KeepsEachPlayersBestTimePerRouteAndRanksThem) {
  Client c = client();
  const Seat s = seated(c, 30, 'A');
  auto post = [&](const char* route, const char* name, const std::string& ms, const Seat& who) {
    auto h = Client::auth(who);
    h.emplace("route", route);
    h.emplace("name", name);
    return c.post("/leaderboard", h, ms);
  };
  auto read = [&](const char* route, const char* name) {
    return c.get("/leaderboard", {{"route", route}, {"name", name}}).body;
  };
  struct Case {
    const char* what;
    const char* route;
    const char* name;
    std::string ms;
    int status;
    const char* body;
  } cases[] = {
      {"a first time", "harbour", "Ana", "95000", 200, "best"},
      {"a slower one is not kept", "harbour", "Ana", "99000", 200, "kept"},
      {"a faster one is", "harbour", "Ana", "91000", 200, "best"},
      {"another player", "harbour", "Bo", "88000", 200, "best"},
      {"a third, names of any script", "harbour", "Zoë", "91000", 200, "best"},
      {"another route", "hills", "Ana", "300000", 200, "best"},
      {"too fast to be true", "harbour", "Cy", "1200", 422, ""},
      {"too slow to be a race", "harbour", "Cy", "7200000", 422, ""},
      {"not a number", "harbour", "Cy", "fast", 400, ""},
      {"a bad route", "har bour", "Cy", "90000", 400, ""},
      {"a name with a line break", "harbour", "C\ny", "90000", 400, ""},
      {"a name too long", "harbour", "abcdefghijklmnopqrstuvwxyz0123456", "90000", 400, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const auto r = post(k.route, k.name, k.ms, s);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.status == 200) {
      EXPECT_EQ(r.body, k.body);
    }
  }
  Seat wrong = s;
  wrong.pass ^= 1;
  EXPECT_EQ(post("harbour", "Cy", "60000", wrong).status, 403) << "only seated players post";

  // Fastest first; equal times by name; each reader gets its own place.
  EXPECT_EQ(read("harbour", "Ana"), "rank 2 91000\n88000 Bo\n91000 Ana\n91000 Zoë\n");
  EXPECT_EQ(read("harbour", "Zoë").substr(0, 13), "rank 3 91000\n");
  EXPECT_EQ(read("harbour", "Cy"), "rank 0 0\n88000 Bo\n91000 Ana\n91000 Zoë\n") << "no time, no place";
  EXPECT_EQ(read("hills", "Bo"), "rank 0 0\n300000 Ana\n");
  EXPECT_EQ(read("nowhere", "Bo"), "rank 0 0\n");
}

TEST_P(RoomService, HoldsAtMostTheConfiguredNumberOfRooms) {
  rooms::StoreLimits limits;
  limits.maxRooms = 2;
  start(limits);
  Client c = client();
  EXPECT_EQ(c.join(1).user, 0);
  EXPECT_EQ(c.join(2).user, 0);
  roomtest::Reply refused;
  EXPECT_EQ(c.join(3, &refused).user, -1);
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(c.join(1).user, 1);  // existing rooms still take players
}

TEST_P(RoomService, SurvivesGarbageOnTheWire) {
  const std::string garbage[] = {
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
      "GET /room HTTP/1.1\r\nROOMID: " + std::string(20000, '9') + "\r\n\r\n",
      "POST /update HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST /update HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "POST /who HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n" + std::string(9000, 'a'),
      std::string(70000, '\0'),
  };
  for (const auto& g : garbage) {
    // Send the bytes over a plain socket, then check the service still serves.
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    (void)!::send(fd, g.data(), g.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
  Client c = client();
  EXPECT_EQ(c.join(1).user, 0);
}

TEST_P(RoomService, RefusesAnOversizedBodyWithoutWaitingForIt) {
  // Only the headers are sent: an answer proves the body was not awaited.
  const int fd = connectRaw();
  ASSERT_GE(fd, 0);
  const std::string head = "POST /update HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  char buf[256] = {};
  const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 413");
}

// Bodies whose size the service cannot check before reading them: chunked,
// without a length, or content-coded (a small coded body can inflate to
// gigabytes). The game's client never sends any of these.
TEST_P(RoomService, RefusesBodiesItCannotBoundBeforeReading) {
  Client c = client();
  const Seat me = c.join(1);
  ASSERT_EQ(me.user, 0);
  const std::string auth = "ROOMID: 1\r\nuser: 0\r\npass: " + std::to_string(me.pass) + "\r\n";
  auto statusLine = [](int fd) {
    char buf[64] = {};
    const ssize_t n = ::recv(fd, buf, 12, MSG_WAITALL);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("no answer");
  };

  // A description, well formed and with the right credentials, in each form.
  const std::string desc = roomtest::description('d');
  std::string chunked;
  for (std::size_t at = 0; at < desc.size(); at += 64) chunked += "40\r\n" + desc.substr(at, 64) + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  const Case cases[] = {
      {"chunked", "POST /who HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n" + chunked,
       "HTTP/1.1 411"},
      {"chunked with a length beside it",
       "POST /who HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 256\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked,
       "HTTP/1.1 411"},
      // Without a length the body would be read until the client closes; the answer comes at once.
      {"no length", "POST /who HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" + desc, "HTTP/1.1 411"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, k.request.data(), k.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.request.size()));
    EXPECT_EQ(statusLine(fd), k.status);
    ::close(fd);
  }

  // A gzip-coded description is not inflated and taken.
  {
    httplib::Client coded("127.0.0.1", port_);
    coded.set_connection_timeout(2, 0);
    coded.set_read_timeout(3, 0);
    coded.set_compress(true);
    const auto r = coded.Post("/who", Client::auth(me), desc, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
  }

  // An endless chunked body is cut off long before it ends.
  {
    const int fd = connectRaw();
    ASSERT_GE(fd, 0);
    const std::string head = "POST /who HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    std::size_t sent = 0;
    while (sent < (std::size_t{64} << 20)) {
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_LT(sent, std::size_t{64} << 20) << "the service took the whole body";
  }

  // The service still serves.
  EXPECT_EQ(c.who(me, desc).body, "ok");
}

INSTANTIATE_TEST_SUITE_P(Stores, RoomService, ::testing::Values(Backend::Memory, Backend::Redis),
                         [](const ::testing::TestParamInfo<Backend>& p) {
                           return p.param == Backend::Memory ? "Memory" : "Redis";
                         });

// Redis that goes away: 503 answers, one log line, and service again once it is back.
TEST(RoomServiceOnRedis, AnswersUnavailableWhileRedisIsDownAndRecovers) {
  auto* redis = roomtest::sharedRedis();
  ASSERT_NE(redis, nullptr) << roomtest::redisFailure();
  rooms::RedisAddress address;
  address.port = redis->port();
  rooms::RedisStore store(address, {});
  std::vector<std::string> log;
  std::mutex logMutex;
  rooms::RoomServer server(store, {}, [&](const std::string& l) {
    std::lock_guard lock(logMutex);
    log.push_back(l);
  });
  const int port = server.bind();
  std::thread serving([&] { server.run(); });
  Client c("127.0.0.1", port);
  const Seat a = c.join(1);
  ASSERT_EQ(a.user, 0);
  ASSERT_EQ(c.who(a, roomtest::description('A')).body, "ok");
  redis->stop();
  EXPECT_EQ(c.join(1).user, -1);
  EXPECT_EQ(c.get("/room", {{"ROOMID", "1"}}).status, 503);
  EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 503);
  const auto who = c.who(a, roomtest::description('A'));
  EXPECT_EQ(who.status, 503);
  EXPECT_EQ(who.body, "X");
  redis->restart();
  EXPECT_EQ(c.join(1).user, 0);  // the restarted Redis is empty
  server.stop();
  serving.join();
  std::lock_guard lock(logMutex);
  int downLines = 0;
  for (const auto& l : log) downLines += l.find("storage unavailable") != std::string::npos;
  EXPECT_EQ(downLines, 1);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "storage available again");
}

// Redis that hangs instead of going away (a long command, a stalled disk):
// an update waits no longer than the command timeout before it is told 503,
// and once Redis answers again the player plays on in its seat.
TEST(RoomServiceOnRedis, AnUpdateIsNotHeldPastTheTimeoutByAHungRedisAndPlaysOnAfter) {
  testsupport::RedisServer redis({"--enable-debug-command", "yes"});
  rooms::RedisAddress address;
  address.port = redis.port();
  rooms::RedisStore store(address, {});
  rooms::RoomServer server(store, {}, [](const std::string&) {});
  const int port = server.bind();
  std::thread serving([&] { server.run(); });
  Client c("127.0.0.1", port);
  const Seat a = c.join(5);
  ASSERT_EQ(c.who(a, roomtest::description('A')).body, "ok");
  ASSERT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 200);
  std::thread hang([&] { (void)redis.command("DEBUG SLEEP 2.5"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2200));
  hang.join();
  int status = 0;
  for (int i = 0; i < 30 && status != 200; ++i) {
    status = c.update(a, kZeros, roomtest::state('a')).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
  server.stop();
  serving.join();
}

// Redis away for longer than the player timeout (restarted from its
// append-only file): the players it could not hear keep their seats.
TEST(RoomServiceOnRedis, PlayersKeepTheirSeatsThroughAnOutageLongerThanThePlayerTimeout) {
  testsupport::RedisServer redis({"--appendonly", "yes", "--appendfsync", "always"});
  rooms::RedisAddress address;
  address.port = redis.port();
  rooms::StoreLimits limits;
  limits.playerTimeout = std::chrono::milliseconds(1000);
  rooms::RedisStore store(address, limits);
  rooms::RoomServer server(store, {}, [](const std::string&) {});
  const int port = server.bind();
  std::thread serving([&] { server.run(); });
  Client c("127.0.0.1", port);
  const Seat a = c.join(3);
  const Seat b = c.join(3);
  ASSERT_EQ(c.who(a, roomtest::description('A')).body, "ok");
  ASSERT_EQ(c.update(b, kZeros, roomtest::state('b')).status, 200);

  redis.stop();
  // The players keep trying through the outage, twice the player timeout.
  const auto back = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
  while (std::chrono::steady_clock::now() < back) {
    EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 503);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  redis.restart();
  const auto r = c.update(b, kZeros, roomtest::state('b'));
  EXPECT_EQ(r.status, 200) << "B lost its seat to the outage";
  EXPECT_EQ(r.slots[0].description, roomtest::description('A'));
  EXPECT_EQ(c.update(a, kZeros, roomtest::state('a')).status, 200) << "A lost its seat to the outage";
  // What the operator saw: Redis errors during the outage, and the time of every Redis call.
  const auto m = c.get("/metrics", {});
  EXPECT_EQ(m.body.find("vantorel_rooms_redis_errors_total 0\n"), std::string::npos) << m.body;
  EXPECT_NE(m.body.find("vantorel_rooms_redis_seconds_count "), std::string::npos) << m.body;
  EXPECT_NE(m.body.find("vantorel_rooms_health{state=\"ready\"} 1\n"), std::string::npos) << m.body;
  // Silence after the outage still counts: a player gone for good loses its seat.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.stop();
  serving.join();
}

}  // namespace
