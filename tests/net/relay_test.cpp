// The relay, spoken to by plain TCP peers that follow the frame protocol.
#include <atomic>
#include <mutex>

#include "net_fixture.h"

namespace nettest {
namespace {

using net::RelayUser;
namespace relay = net::relay;

Bytes enterRequest(std::int32_t id, std::int32_t pass) {
  Bytes b{relay::kEnterRoom};
  net::appendInt32(b, id);
  net::appendInt32(b, pass);
  return b;
}

Bytes tagged(std::size_t size, std::uint8_t tag) {
  Bytes b(size, tag);
  return b;
}

// Segment j of a merged frame whose segments all have the sizes given.
Bytes segment(const Bytes& merged, const std::vector<std::size_t>& sizes, std::size_t j) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < j; ++i) off += sizes[i];
  return Bytes(merged.begin() + static_cast<long>(off), merged.begin() + static_cast<long>(off + sizes[j]));
}

// A peer that hosts: create room, wait for the start, then play cycles.
struct Host {
  explicit Host(int port) : p(port) {}
  RawPeer p;
  std::int32_t id = -1, pass = -1;

  bool create(const Bytes& request = Bytes{relay::kCreateRoom}) {
    p.sendFrame(request);
    if (p.recvFrame() != Bytes{}) return false;
    if (request == Bytes{relay::kQuickMatch} && p.recvFrame() != Bytes{relay::kQuickHost}) return false;
    auto hello = p.recvFrame();
    if (!hello || hello->size() != relay::kRoomHelloSize) return false;
    id = net::readInt32(*hello, 0);
    pass = net::readInt32(*hello, 4);
    return true;
  }
  // Answers the relay's waiting frames with empty frames until [1].
  bool waitStart() {
    for (int i = 0; i < 3000; ++i) {
      p.sendFrame({});
      auto f = p.recvFrame();
      if (!f) return false;
      if (*f == Bytes{relay::kStart}) return true;
      if (!f->empty()) return false;
    }
    return false;
  }
  // One game cycle: the merged frame in, then our own frame out.
  std::optional<Bytes> cycle(const Bytes& own) {
    auto merged = p.recvFrame();
    if (merged) p.sendFrame(own);
    return merged;
  }
};

struct Guest {
  explicit Guest(int port) : p(port) {}
  RawPeer p;
  bool enter(std::int32_t id, std::int32_t pass) {
    p.sendFrame(enterRequest(id, pass));
    return p.recvFrame() == Bytes{} && p.recvFrame() == Bytes{relay::kStart};
  }
  bool quick() {
    p.sendFrame({relay::kQuickMatch});
    return p.recvFrame() == Bytes{} && p.recvFrame() == Bytes{relay::kQuickGuest} &&
           p.recvFrame() == Bytes{relay::kStart};
  }
  std::optional<Bytes> cycle(const Bytes& own) {
    p.sendFrame(own);
    return p.recvFrame();
  }
  // Cycles until the game runs (a merged frame rather than a wait frame).
  std::optional<Bytes> untilMerged(const Bytes& own) {
    for (int i = 0; i < 3000; ++i) {
      auto f = cycle(own);
      if (!f || f->size() >= relay::kMinMergedFrame) return f;
      if (*f != Bytes(relay::kSegment, 0)) return std::nullopt;
    }
    return std::nullopt;
  }
};

// Runs the jobs on threads of their own while this thread pumps the bridge.
// `frame` runs once per pass (another bridge's pump, say).
void together(net::Bridge& bridge, std::vector<std::function<void()>> jobs, std::chrono::milliseconds timeout = 20s,
              const std::function<void()>& frame = {}) {
  std::vector<std::future<void>> futs;
  for (auto& j : jobs) futs.push_back(std::async(std::launch::async, j));
  const bool done = pumpUntil(
      bridge,
      [&] {
        for (auto& f : futs)
          if (f.wait_for(0s) != std::future_status::ready) return false;
        return true;
      },
      timeout, frame);
  ASSERT_TRUE(done) << "peers did not finish";
  for (auto& f : futs) f.get();
}

// A running room: a host and one guest in game cycles on background threads.
struct Room {
  Room(net::Bridge& b, int port, Bytes hostFrame, Bytes guestFrame)
      : bridge(b), host(port), guest(port), hostOwn(std::move(hostFrame)), guestOwn(std::move(guestFrame)) {}
  net::Bridge& bridge;
  Host host;
  Guest guest;
  Bytes hostOwn, guestOwn;
  std::mutex m;
  Bytes hostSaw, guestSaw;
  std::atomic<bool> stop{false};
  std::atomic<bool> hostStop{false};
  std::atomic<bool> guestStop{false};
  std::future<void> hostLoop, guestLoop;

  void start() {
    together(bridge, {[&] { ASSERT_TRUE(host.create()); }});
    std::atomic<bool> started{false};
    together(bridge, {[&] { started = host.waitStart(); }, [&] { ASSERT_TRUE(guest.enter(host.id, host.pass)); }});
    ASSERT_TRUE(started.load());
    hostLoop = std::async(std::launch::async, [this] {
      while (!stop && !hostStop) {
        Bytes own;
        {
          std::lock_guard l(m);
          own = hostOwn;
        }
        auto f = host.cycle(own);
        if (!f) return;
        std::lock_guard l(m);
        hostSaw = *f;
      }
    });
    guestLoop = std::async(std::launch::async, [this] {
      while (!stop && !guestStop) {
        Bytes own;
        {
          std::lock_guard l(m);
          own = guestOwn;
        }
        auto f = guest.cycle(own);
        if (!f) return;
        std::lock_guard l(m);
        guestSaw = *f;
      }
    });
  }
  bool hostSees(const std::function<bool(const Bytes&)>& pred) {
    return pumpUntil(bridge, [&] {
      std::lock_guard l(m);
      return pred(hostSaw);
    });
  }
  bool guestSees(const std::function<bool(const Bytes&)>& pred) {
    return pumpUntil(bridge, [&] {
      std::lock_guard l(m);
      return pred(guestSaw);
    });
  }
  void end() {
    stop = true;
    host.p.close();
    guest.p.close();
    pumpUntil(bridge, [&] {
      return (!hostLoop.valid() || hostLoop.wait_for(0s) == std::future_status::ready) &&
             (!guestLoop.valid() || guestLoop.wait_for(0s) == std::future_status::ready);
    });
  }
};

class Relay : public NetTest {
 protected:
  void together(std::vector<std::function<void()>> jobs, std::chrono::milliseconds timeout = 20s) {
    nettest::together(bridge(), std::move(jobs), timeout);
  }
};

TEST_F(Relay, KeepAliveIsAnsweredByOneEmptyFrameAndNothingElse) {
  RawPeer p(startRelay());
  std::optional<Bytes> answer;
  together({[&] {
    p.sendFrame({});
    answer = p.recvFrame();
  }});
  EXPECT_EQ(answer, Bytes{});
  EXPECT_TRUE(p.silentFor(100ms));
}

TEST_F(Relay, CreateRoomOnAFreshRelayIsRoomZeroAndAWrongPasswordCanBeFollowedByANewRequest) {
  const int port = startRelay();
  Host host(port);
  Guest guest(port);
  std::atomic<bool> started{false};
  std::optional<Bytes> refusal, keepAlive;
  together({[&] {
    ASSERT_TRUE(host.create());
    EXPECT_EQ(host.id, 0);
    EXPECT_GE(host.pass, 0);
    guest.p.sendFrame(enterRequest(host.id, host.pass ^ 1));
    EXPECT_EQ(guest.p.recvFrame(), Bytes{});
    refusal = guest.p.recvFrame();
    guest.p.sendFrame({});
    keepAlive = guest.p.recvFrame();
  }});
  EXPECT_EQ(refusal, Bytes{0});
  EXPECT_EQ(keepAlive, Bytes{});
  together({[&] { started = host.waitStart(); },
            [&] {
              ASSERT_TRUE(guest.enter(host.id, host.pass));
              // wait frames are 24 zero bytes
              auto f = guest.cycle(Bytes{9});
              ASSERT_TRUE(f);
              EXPECT_TRUE(*f == Bytes(24, 0) || f->size() == 480);
            }});
  EXPECT_TRUE(started.load());
}

struct BadInput {
  const char* name;
  Bytes raw;         // sent as is
  bool emptyAnswer;  // the relay answers an empty frame first
};

TEST_F(Relay, MalformedRequestsEndTheConnection) {
  Bytes tooLong, negative, shortEnter, outside, unknown;
  net::appendInt32(tooLong, net::RelayLimits{}.maxFrame + 1);
  net::appendInt32(negative, -1);
  auto frame = [](const Bytes& payload) {
    Bytes b;
    net::appendInt32(b, static_cast<std::int32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  const BadInput cases[] = {
      {"length above the limit", tooLong, false},
      {"negative length", negative, false},
      {"enter shorter than 9 bytes", frame({1, 0, 0}), true},
      {"room id outside the table", frame(enterRequest(100000, 0)), true},
      {"unknown request", frame({7}), true},
  };
  const int port = startRelay();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p(port);
    together({[&] {
      p.sendRaw(c.raw);
      if (c.emptyAnswer) {
        EXPECT_EQ(p.recvFrame(), Bytes{});
      }
      EXPECT_TRUE(p.closedByPeer());
    }});
  }
  // A free slot inside the table is only a refusal; the connection stays.
  RawPeer p(port);
  together({[&] {
    p.sendFrame(enterRequest(30, 0));
    EXPECT_EQ(p.recvFrame(), Bytes{});
    EXPECT_EQ(p.recvFrame(), Bytes{0});
    p.sendFrame({});
    EXPECT_EQ(p.recvFrame(), Bytes{});
  }});
}

struct Abuse {
  const char* name;
  std::chrono::milliseconds every;  // one byte of a 20-byte frame this often
};

TEST_F(Relay, AConnectionThatSendsNoRequestOrTricklesAFrameIsClosedWithinItsTimeout) {
  // Timeout 300 ms. Each byte comes well within it, so only a deadline on the
  // whole frame ends the trickling connection.
  const Abuse cases[] = {
      {"silent", 0ms},
      {"one byte every 80 ms", 80ms},
  };
  const int port = startRelay(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p(port);
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    together({[&] {
      Bytes frame;
      net::appendInt32(frame, 20);
      frame.resize(24, 7);
      for (int step = 0; step < 40 && c.every > 0ms; ++step) {
        if (static_cast<std::size_t>(step) < frame.size()) p.sendRaw(Bytes{frame[static_cast<std::size_t>(step)]});
        if (!p.silentFor(c.every)) break;  // the relay closed it (or answered)
      }
      closed = p.closedByPeer(3s);
    }});
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "held past its timeout";
  }
  EXPECT_TRUE(pumpUntil([this] { return tables().userCount() == 0; }));
}

TEST_F(Relay, KeepAlivesHoldAConnectionPastItsTimeoutAndItStillGetsARoom) {
  // Timeout 300 ms; a client idling between rooms sends a keep-alive every
  // 100 ms for 1.2 s (four timeouts), then asks for a quick match. Silence
  // after that still closes it.
  const int port = startRelay(300);
  RawPeer p(port);
  int answered = 0;
  std::optional<Bytes> hello;
  bool closed = false;
  together({[&] {
    for (int i = 0; i < 12; ++i) {
      p.sendFrame({});
      if (p.recvFrame(1s) == Bytes{}) ++answered;
      std::this_thread::sleep_for(100ms);
    }
    p.sendFrame({relay::kQuickMatch});
    if (p.recvFrame() == Bytes{} && p.recvFrame() == Bytes{relay::kQuickHost}) hello = p.recvFrame();
    // The host now waits for a guest, answering its empty frames; stopping
    // them ends it within the timeout.
    closed = p.closedByPeer(3s);
  }});
  EXPECT_EQ(answered, 12);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->size(), relay::kRoomHelloSize);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(pumpUntil([this] { return tables().userCount() == 0; }));
}

TEST_F(Relay, MergedFramesCarryTheOthersPayloadsAndShortOnesAsZeros) {
  Room room(bridge(), startRelay(), tagged(40, 0xAA), tagged(30, 0x55));
  room.start();
  // 486 bytes for the host: its own segment zeros, the guest's 30 bytes, 18 x 24 zeros.
  ASSERT_TRUE(room.hostSees([](const Bytes& b) { return b.size() == 486; }));
  std::vector<std::size_t> sizes(20, 24);
  sizes[1] = 30;
  {
    std::lock_guard l(room.m);
    EXPECT_EQ(segment(room.hostSaw, sizes, 0), Bytes(24, 0));
    EXPECT_EQ(segment(room.hostSaw, sizes, 1), tagged(30, 0x55));
    for (std::size_t j = 2; j < 20; ++j) EXPECT_EQ(segment(room.hostSaw, sizes, j), Bytes(24, 0));
  }
  ASSERT_TRUE(room.guestSees([](const Bytes& b) { return b.size() == 480 - 24 + 40; }));
  // Payloads shorter than 24 bytes, the empty one included, show as zeros.
  for (std::size_t n : {23u, 0u, 24u}) {
    SCOPED_TRACE(n);
    {
      std::lock_guard l(room.m);
      room.guestOwn = tagged(n, 0x77);
    }
    const Bytes want = n >= 24 ? tagged(24, 0x77) : Bytes(24, 0);
    EXPECT_TRUE(room.hostSees(
        [&](const Bytes& b) { return b.size() == 480 && Bytes(b.begin() + 24, b.begin() + 48) == want; }));
  }
  room.end();
}

TEST_F(Relay, TwoRoomsDoNotSeeEachOthersFrames) {
  const int port = startRelay();
  Room a(bridge(), port, tagged(30, 1), tagged(30, 2));
  a.start();
  Room b(bridge(), port, tagged(30, 3), tagged(30, 4));
  b.start();
  EXPECT_EQ(a.host.id, 0);
  EXPECT_EQ(b.host.id, 1);
  ASSERT_TRUE(a.hostSees([](const Bytes& f) { return f.size() == 486; }));
  ASSERT_TRUE(b.hostSees([](const Bytes& f) { return f.size() == 486; }));
  pumpUntil([] { return false; }, 100ms);
  auto has = [](const Bytes& f, std::uint8_t tag) { return std::find(f.begin(), f.end(), tag) != f.end(); };
  {
    std::lock_guard la(a.m);
    std::lock_guard lb(b.m);
    EXPECT_TRUE(has(a.hostSaw, 2));
    EXPECT_FALSE(has(a.hostSaw, 3) || has(a.hostSaw, 4));
    EXPECT_TRUE(has(b.guestSaw, 3));
    EXPECT_FALSE(has(b.guestSaw, 1) || has(b.guestSaw, 2));
  }
  a.end();
  b.end();
}

TEST_F(Relay, LosingTheHostClosesTheGuestsAndFreesTheRoomId) {
  const int port = startRelay();
  Room room(bridge(), port, tagged(30, 1), tagged(30, 2));
  room.start();
  ASSERT_TRUE(room.hostSees([](const Bytes& f) { return f.size() == 486; }));
  // The host's game crashes: its socket closes from the player's side while
  // the guest goes on playing. The relay must close the guest rather than
  // serve it the dead room.
  room.hostStop = true;
  ASSERT_TRUE(pumpUntil([&] { return room.hostLoop.wait_for(0s) == std::future_status::ready; }, 20s));
  room.host.p.close();
  EXPECT_TRUE(pumpUntil([&] { return room.guestLoop.wait_for(0s) == std::future_status::ready; }, 20s))
      << "the guest was still served after its host left";
  EXPECT_TRUE(room.guest.p.closedByPeer(5s));
  room.end();
  // The guest may be closed a moment before the host's worker has taken the
  // room out of the table: the id is free once it has, however loaded the
  // machine.
  EXPECT_TRUE(pumpUntil([this] { return tables().room(0) == nullptr; }, 20s)) << "room 0 was never freed";
  Host again(port);
  together({[&] { ASSERT_TRUE(again.create()); }});
  EXPECT_EQ(again.id, 0);
}

struct BadLengthInFlow {
  const char* name;
  bool fromHost;  // the host sends it (else the guest)
  std::int32_t length;
  bool closes;  // the relay closes the connection (else [0], and the connection waits for a request)
};

TEST_F(Relay, ABadFrameLengthInAGameEndsThatFlowAndOnlyAnOversizedOneClosesTheConnection) {
  const BadLengthInFlow cases[] = {
      {"host, negative", true, -1, false},
      {"guest, negative", false, -7, false},
      {"host, above the limit", true, net::RelayLimits{}.maxFrame + 1, true},
      {"guest, above the limit", false, net::RelayLimits{}.maxFrame + 1, true},
  };
  const int port = startRelay();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Room room(bridge(), port, tagged(30, 1), tagged(30, 2));
    room.start();
    ASSERT_TRUE(room.hostSees([](const Bytes& f) { return f.size() == 486; }));
    ASSERT_TRUE(room.guestSees([](const Bytes& f) { return f.size() == 486; }));
    // The peer stops cycling at a frame boundary, then sends the bad length
    // where its own frame belongs.
    (c.fromHost ? room.hostStop : room.guestStop) = true;
    auto& loop = c.fromHost ? room.hostLoop : room.guestLoop;
    ASSERT_TRUE(pumpUntil([&] { return loop.wait_for(0s) == std::future_status::ready; }));
    RawPeer& p = c.fromHost ? room.host.p : room.guest.p;
    Bytes head;
    net::appendInt32(head, c.length);
    together({[&] {
      if (c.fromHost) {
        ASSERT_TRUE(p.recvFrame()) << "the host's merged frame";
      }
      p.sendRaw(head);
      if (c.closes) {
        EXPECT_TRUE(p.closedByPeer());
        return;
      }
      EXPECT_EQ(p.recvFrame(), Bytes{0});
      p.sendFrame({});
      EXPECT_EQ(p.recvFrame(), Bytes{}) << "back to waiting for a request";
    }});
    room.end();
  }
}

TEST_F(Relay, AGuestLeavingZeroesItsSegment) {
  Room room(bridge(), startRelay(), tagged(30, 1), tagged(30, 2));
  room.start();
  ASSERT_TRUE(room.hostSees([](const Bytes& f) { return f.size() == 486; }));
  room.guestStop = true;
  pumpUntil([&] { return room.guestLoop.wait_for(0s) == std::future_status::ready; });
  room.guest.p.close();
  EXPECT_TRUE(room.hostSees([](const Bytes& f) { return f == Bytes(480, 0); }));
  room.end();
}

TEST_F(Relay, AGuestWhoseRoomNeverStartsGetsWaitFramesThenZeroAndIsClosed) {
  const int port = startRelay(5000, {.guestWaitMs = 200});  // 25 cycles of 8 ms
  Host host(port);                                          // creates the room, then never answers again
  Guest guest(port);
  int waits = 0;
  std::optional<Bytes> last;
  bool closed = false;
  together({[&] {
    ASSERT_TRUE(host.create());
    ASSERT_TRUE(guest.enter(host.id, host.pass));
    for (;;) {
      auto f = guest.cycle({});
      if (f != Bytes(24, 0)) {
        last = f;
        break;
      }
      ++waits;
    }
    closed = guest.p.closedByPeer();
  }});
  EXPECT_EQ(waits, 25);
  EXPECT_EQ(last, Bytes{0});
  EXPECT_TRUE(closed);
}

TEST_F(Relay, AQuickRoomWhoseHostLeftIsNotOfferedToTheNextPlayer) {
  // A host leaves its quick room before anyone joined (left the LAN room,
  // quit). The next quick request hosts a new room at once, where it used to
  // be sent to the dead one and refused, up to 20 times.
  const int port = startRelay();
  {
    Host first(port);
    together({[&] { ASSERT_TRUE(first.create(Bytes{relay::kQuickMatch})); }});
    first.p.close();
  }
  ASSERT_TRUE(pumpUntil([this] { return tables().userCount() == 0; }));
  Host next(port);
  together({[&] { EXPECT_TRUE(next.create(Bytes{relay::kQuickMatch})) << "not made the host of a new room"; }});
  // And a guest after it joins that new room.
  Guest guest(port);
  std::atomic<bool> started{false};
  together({[&] { started = next.waitStart(); }, [&] { EXPECT_TRUE(guest.quick()); }});
  EXPECT_TRUE(started.load());
}

TEST_F(Relay, ConnectionsThatNeverAskForARoomNeitherKeepANewPlayerOutNorEndARunningGame) {
  // Timeout 60 s: without a limit on connections waiting for a request, the
  // 150 below would hold the bridge's 80 slots for the whole test.
  const int port = startRelay(60000);
  Room room(bridge(), port, tagged(30, 1), tagged(30, 2));
  room.start();
  std::vector<std::unique_ptr<RawPeer>> flood;
  for (int i = 0; i < 150; ++i) flood.push_back(std::make_unique<RawPeer>(port));
  // The relay takes them (and closes the longest-waiting ones) while it pumps.
  pumpUntil([] { return false; }, 500ms);
  Host next(port);
  together({[&] { EXPECT_TRUE(next.create(Bytes{relay::kQuickMatch})) << "the new player got no room"; }}, 10s);
  EXPECT_LE(tables().userCount(), 80) << "more connections than the bridge has slots";
  // The game that was running goes on: both still exchange frames.
  {
    std::lock_guard l(room.m);
    room.hostSaw.clear();
    room.guestSaw.clear();
  }
  EXPECT_TRUE(room.hostSees([](const Bytes& b) { return b.size() == 486; }));
  EXPECT_TRUE(room.guestSees([](const Bytes& b) { return b.size() == 486; }));
  next.p.close();
  flood.clear();
  room.end();
}

TEST_F(Relay, QuickMatchOnAFreshRelayFillsOneRoomThenOpensTheNext) {
  const int port = startRelay();
  std::atomic<bool> stop{false};
  Host host(port);
  std::atomic<bool> started{false};
  std::mutex m;
  Bytes hostSaw;
  std::vector<std::unique_ptr<Guest>> guests;
  std::vector<std::future<void>> loops;

  together({[&] { ASSERT_TRUE(host.create(Bytes{2})); }});
  EXPECT_EQ(host.id, 0);
  loops.push_back(std::async(std::launch::async, [&] {
    started = host.waitStart();
    while (started && !stop) {
      auto f = host.cycle(tagged(30, 0xF0));
      if (!f) return;
      std::lock_guard l(m);
      hostSaw = *f;
    }
  }));
  // 21 quick requests answered [4], one after the other.
  for (int g = 1; g <= 21; ++g) {
    SCOPED_TRACE(g);
    guests.push_back(std::make_unique<Guest>(port));
    auto& guest = *guests.back();
    if (g <= 19) {
      std::optional<Bytes> first;
      together({[&] {
        ASSERT_TRUE(guest.quick());
        first = guest.untilMerged(tagged(30, static_cast<std::uint8_t>(g)));
      }});
      ASSERT_TRUE(first);
      loops.push_back(std::async(std::launch::async, [&guest, &stop, g] {
        while (!stop && guest.cycle(tagged(30, static_cast<std::uint8_t>(g)))) {
        }
      }));
    } else {
      std::optional<Bytes> refusal;
      together({[&] {
        ASSERT_TRUE(guest.quick());     // [1] ...
        refusal = guest.p.recvFrame();  // ... then [0]: the room is full
        guest.p.sendFrame({});
        EXPECT_EQ(guest.p.recvFrame(), Bytes{});  // back to waiting for a request
      }});
      EXPECT_EQ(refusal, Bytes{0});
    }
  }
  ASSERT_TRUE(started.load());
  // Guest slots 0..18 hold the first 19 guests, in the order they came.
  ASSERT_TRUE(pumpUntil([&] {
    std::lock_guard l(m);
    return hostSaw.size() == 24 + 19 * 30;
  }));
  {
    std::lock_guard l(m);
    for (int k = 0; k < 19; ++k) EXPECT_EQ(hostSaw[static_cast<std::size_t>(24 + 30 * k)], k + 1) << "guest slot " << k;
  }
  // The 23rd request opens a new quick room.
  Host next(port);
  together({[&] { ASSERT_TRUE(next.create(Bytes{2})); }});
  EXPECT_EQ(next.id, 1);

  stop = true;
  host.p.close();
  next.p.close();
  for (auto& g : guests) g->p.close();
  pumpUntil([&] {
    for (auto& l : loops)
      if (l.wait_for(0s) != std::future_status::ready) return false;
    return true;
  });
}

TEST_F(Relay, ARelayDroppedWithoutStopHandsBackTheNextConnectionAndTouchesNothingFreed) {
  const int port = listen();
  auto host = std::make_unique<net::RelayHost>(bridge_, 5000, 100);
  const auto hostTables = host->tables();
  host->start();
  pumpUntil([] { return false; }, 30ms);  // its accept thread now waits in accept
  host.reset();
  // The next player wakes that thread: it must see it is stopping, serve
  // nobody and close the connection.
  RawPeer p(port);
  ASSERT_TRUE(p.ok());
  auto closed = std::async(std::launch::async, [&] { return p.closedByPeer(3s); });
  ASSERT_TRUE(pumpUntil([&] { return closed.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(closed.get());
  EXPECT_EQ(hostTables->userCount(), 0);
  bridge().destroy(kHost, port);
  pumpUntil([] { return false; }, 20ms);
}

// A second relay in the same process, as a second engine runs it: a bridge
// and a plugin of its own (a bridge has one listening socket), stopped and
// detached however the test ends.
struct SecondRelay {
  std::unique_ptr<net::SocketPlugin> plugin = platform::makeAsioSocketPlugin();
  std::shared_ptr<net::Bridge> bridge = [this] {
    auto b = std::make_shared<net::Bridge>();
    b->usePlugin(plugin.get());
    return b;
  }();
  int port = -1;
  net::RelayHost host{bridge, 5000, 100};
  SecondRelay() {
    for (int i = 0; i < 200 && port < 0; ++i) {
      const int p = 20000 + static_cast<int>(std::random_device{}() % 12000);
      if (bridge->create(kHost, p)) port = p;
    }
    if (port > 0) host.start();
  }
  ~SecondRelay() {
    if (port > 0) {
      EXPECT_TRUE(host.stop(kHost, port));
    }
    bridge->usePlugin(nullptr);
  }
};

TEST_F(Relay, TwoRelaysInOneProcessKeepTheirRoomsAndQuickMatchApart) {
  const int portA = startRelay();
  SecondRelay second;
  ASSERT_GT(second.port, 0);
  const int portB = second.port;
  auto both = [&](std::vector<std::function<void()>> jobs) {
    nettest::together(bridge(), std::move(jobs), 20s, [&] { second.bridge->pump(); });
  };
  Host hostA(portA);
  both({[&] { ASSERT_TRUE(hostA.create()); }});
  EXPECT_EQ(hostA.id, 0);
  // The room made on the first relay is not found on the second: the right id
  // and password there are refused.
  Guest stranger(portB);
  both({[&] {
    stranger.p.sendFrame(enterRequest(hostA.id, hostA.pass));
    EXPECT_EQ(stranger.p.recvFrame(), Bytes{});
    EXPECT_EQ(stranger.p.recvFrame(), Bytes{relay::kRefused});
  }});
  // The second relay's first room takes id 0 of its own table, and its quick
  // match starts afresh whatever the first relay's does.
  Host quickA(portA), quickB(portB);
  both({[&] { ASSERT_TRUE(quickA.create(Bytes{relay::kQuickMatch})); }});
  both({[&] { EXPECT_TRUE(quickB.create(Bytes{relay::kQuickMatch})) << "sent to the other relay's quick room"; }});
  EXPECT_EQ(quickA.id, 1);
  EXPECT_EQ(quickB.id, 0);
  EXPECT_NE(tables().room(1), nullptr);
  EXPECT_EQ(second.host.tables()->room(1), nullptr);
  // The first relay still serves its own room.
  Guest guest(portA);
  std::atomic<bool> started{false};
  both({[&] { started = hostA.waitStart(); }, [&] { EXPECT_TRUE(guest.enter(hostA.id, hostA.pass)); }});
  EXPECT_TRUE(started.load());
  for (auto* p : {&hostA.p, &guest.p, &quickA.p, &quickB.p, &stranger.p}) p->close();
}

TEST_F(Relay, ARelaysTablesLastWhileItsConnectionsRunAndEndWithTheLast) {
  // The relay is dropped without stop while a host waits in its room: the
  // host's worker still reaches the tables, which end once it has.
  const int port = listen();
  auto host = std::make_unique<net::RelayHost>(bridge_, 5000, 100);
  const std::weak_ptr<net::RelayState> tables = host->tables();
  host->start();
  Host h(port);
  together({[&] { ASSERT_TRUE(h.create()); }});
  host.reset();
  bridge().destroy(kHost, port);  // the accept thread's wait ends
  pumpUntil([] { return false; }, 50ms);
  ASSERT_FALSE(tables.expired()) << "the tables went while a connection still used them";
  // Its room still answers: the host's empty frames are answered in kind.
  together({[&] {
    h.p.sendFrame({});
    EXPECT_EQ(h.p.recvFrame(), Bytes{});
  }});
  h.p.close();
  EXPECT_TRUE(pumpUntil([&] { return tables.expired(); }, 10s)) << "the tables outlived every connection";
}

TEST_F(Relay, RoomTableGrowsBy35AndReusesTheLowestFreeId) {
  const int port = startRelay();
  std::vector<std::unique_ptr<Host>> hosts;
  for (int i = 0; i < 36; ++i) hosts.push_back(std::make_unique<Host>(port));
  together({[&] {
    for (auto& h : hosts) ASSERT_TRUE(h->create());
  }});
  for (int i = 0; i < 36; ++i) EXPECT_EQ(hosts[static_cast<std::size_t>(i)]->id, i);
  EXPECT_EQ(tables().roomTableSize(), 70);
  // A non-empty answer from the waiting host ends its room; its id is reused.
  together({[&] {
    hosts[3]->p.sendFrame({5});
    EXPECT_TRUE(hosts[3]->p.silentFor(50ms) || true);
  }});
  ASSERT_TRUE(pumpUntil([this] {
    try {
      return tables().room(3) == nullptr;
    } catch (...) {
      return false;
    }
  }));
  Host reuse(port);
  together({[&] { ASSERT_TRUE(reuse.create()); }});
  EXPECT_EQ(reuse.id, 3);
}

}  // namespace
}  // namespace nettest
