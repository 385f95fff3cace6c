// The bridge (Bridge, Socket) and the TCP socket plugin.
#include <atomic>
#include <mutex>

#include "net_fixture.h"

namespace nettest {
namespace {

// A scripted plugin that records what the bridge hands it.
class FakePlugin : public net::SocketPlugin {
 public:
  bool Initf(const std::string&, int) override { return true; }
  // Ids start at 100 and come from one counter shared with accept, so no two sockets opened
  // through the same plugin get the same id. The connects count tells a test whether the plugin
  // was asked at all.
  int connect(const std::string&, int) override {
    ++connects;
    return next++;
  }
  int accept() override { return next++; }
  bool getcc(int) override { return false; }
  // The call is counted before the scripted failure is thrown, so a failing call shows up in
  // getcCalls as well. A negative id answers false, as for a socket that was not opened.
  bool getc(int id) override {
    ++getcCalls;
    if (failGetc) throw std::runtime_error("plugin failure");
    return id >= 0;
  }
  void Send(int, const net::SignedBytes& data) override {
    if (failSend) throw std::runtime_error("plugin failure");
    std::lock_guard l(m);
    sent = data;
  }
  bool waits(int) override { return false; }
  void Resive(int, int) override {}
  // The scripted bytes are not used up: each call returns the same value until the test changes
  // toReceive, and an unset toReceive answers that nothing has come in.
  std::optional<net::SignedBytes> waitr(int) override {
    if (failWaitr) throw std::runtime_error("plugin failure");
    return toReceive;
  }
  void sett(int, int) override {}
  void setbuf(int, int) override {}
  void Close(int id) override {
    std::lock_guard l(m);
    closed.push_back(id);
  }
  void Disposef() override {}

  std::mutex m;
  std::atomic<int> next{100};
  std::atomic<int> connects{0};
  std::atomic<int> getcCalls{0};
  std::atomic<bool> failGetc{false};
  std::atomic<bool> failSend{false};
  std::atomic<bool> failWaitr{false};
  net::SignedBytes sent;
  std::optional<net::SignedBytes> toReceive;
  std::vector<int> closed;
};

class BridgeFake : public WithBridge {
 protected:
  void SetUp() override { bridge().usePlugin(&fake); }
  // The bridge lives in the base class and outlasts fake, so the plugin has to be detached here or
  // the bridge would be left with a pointer to a destroyed object. The wait lets queued removals
  // run first and gives up after a second without failing the test.
  void TearDown() override {
    pumpUntil([this] { return bridge().registeredCount() == 0; }, 1s);
    bridge().usePlugin(nullptr);
  }
  FakePlugin fake;
};

TEST_F(BridgeFake, MainThreadCallsGoStraightToThePluginOffMainCallsWaitForThePump) {
  auto s = bridge().connect(kHost, 1);
  const auto runs = bridge().iprosses();
  EXPECT_TRUE(s->getc());
  EXPECT_EQ(bridge().iprosses(), runs) << "a main-thread call ran the global queue";

  // Off the main thread the same call is answered only once the pump has run.
  auto fut = std::async(std::launch::async, [&] { return s->getc(); });
  // This thread is the bridge's main thread and does not pump during these 30 ms, so an answer
  // here would mean that the worker had called the plugin itself.
  EXPECT_EQ(fut.wait_for(30ms), std::future_status::timeout);
  EXPECT_TRUE(pumpUntil([&] { return fut.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(fut.get());
  s->Close();
}

// Sending subtracts 128 and receiving adds it: 0 becomes -128, 127 becomes -1 and 255 becomes 127,
// and on the way back -128 becomes 0 and 127 becomes 255.
TEST_F(BridgeFake, ByteMappingIsMinus128BothWays) {
  auto s = bridge().connect(kHost, 1);
  s->Send(Bytes{0, 1, 127, 128, 255});
  EXPECT_EQ(fake.sent, (net::SignedBytes{-128, -127, -1, 0, 127}));

  fake.toReceive = net::SignedBytes{-128, 0, 127};
  Bytes in(3, 9);
  EXPECT_EQ(s->Receive(in), (Bytes{0, 128, 255}));
  s->Close();
}

TEST_F(BridgeFake, CloseAnswersFalseAtOnceAndFreesTheSlotAtTheNextPump) {
  auto s = offMain([this] { return bridge().connect(kHost, 1); });
  ASSERT_NE(s->id.load(), -1);
  const int id = s->id.load();
  EXPECT_EQ(bridge().registeredCount(), 1);
  offMain([&] { s->Close(); });
  // Counted after Close, so a rise could come from nothing but the two questions that follow. Both
  // must be answered without the plugin.
  const int before = fake.getcCalls.load();
  EXPECT_FALSE(s->getc());
  EXPECT_FALSE(s->Connected());
  EXPECT_EQ(fake.getcCalls.load(), before) << "getc asked the plugin after Close";
  s->Close();  // a second Close passes -1
  {
    std::lock_guard l(fake.m);
    EXPECT_EQ(fake.closed, (std::vector<int>{id, -1}));
  }
  // Close off the main thread queues the removal from the slots, so one more pump makes sure it
  // has run before the count is checked.
  bridge().pump();
  EXPECT_EQ(bridge().registeredCount(), 0);
}

TEST_F(BridgeFake, AFailingQueuedActionWakesItsCallerWithFalseAndThePumpGoesOn) {
  auto s = offMain([this] { return bridge().accept(); });  // global-queue socket
  // The plugin now throws inside the queued action, on the pumping thread. The waiting worker must
  // still be woken, here with false, or offMain would run into its timeout.
  fake.failGetc = true;
  EXPECT_FALSE(offMain([&] { return s->getc(); }));
  fake.failGetc = false;
  // The same socket is asked again with the failure switched off, which shows that the exception
  // stopped neither the queue nor the pump.
  EXPECT_TRUE(offMain([&] { return s->getc(); }));
  s->Close();
}

TEST_F(BridgeFake, ASendOrReceiveWhosePluginCallFailsOffMainFailsAsOnTheMainThread) {
  // A dropped write must not read as written (the peer's stream would lose
  // bytes), and a dropped read must not be asked again for ever.
  struct Case {
    const char* name;
    std::atomic<bool> FakePlugin::*fail;
    bool send;
  };
  const Case cases[] = {{"Send", &FakePlugin::failSend, true}, {"waitr", &FakePlugin::failWaitr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool viaGlobalQueue : {false, true}) {
      SCOPED_TRACE(viaGlobalQueue ? "accepted socket" : "connected socket");
      auto s = offMain([&] { return viaGlobalQueue ? bridge().accept() : bridge().connect(kHost, 1); });
      fake.toReceive = net::SignedBytes{1, 2};
      fake.*c.fail = true;
      auto io = [&] {
        Bytes b(2);
        c.send ? s->Send(b) : (void)s->Receive(b);
      };
      EXPECT_ANY_THROW(io()) << "on the main thread";
      auto result = std::async(std::launch::async, [&] {
        try {
          io();
          return std::string("returned as done");
        } catch (const std::exception&) {
          return std::string("failed");
        }
      });
      // This wait may run out without failing the test: a caller that hangs has to be released by
      // the next line first, and the checks after that then decide.
      pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 2s);
      fake.*c.fail = false;  // lets a reader that is still asking finish
      ASSERT_TRUE(pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
      EXPECT_EQ(result.get(), "failed");
      s->Close();
    }
  }
}

TEST_F(BridgeFake, TwoThreadsQueuedBeforeOneRunAreBothAnsweredByIt) {
  auto a = bridge().accept();
  auto b = bridge().accept();
  std::atomic<int> waiting{0};
  auto ask = [&](net::Bridge::SocketRef s) {
    waiting++;
    return s->getc();
  };
  auto fa = std::async(std::launch::async, ask, a);
  auto fb = std::async(std::launch::async, ask, b);
  while (waiting.load() < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);  // both actions are queued by now
  const auto before = bridge().iprosses();
  bridge().pump();  // one pump: four runs of the global queue
  EXPECT_EQ(fa.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(fb.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(fa.get());
  EXPECT_TRUE(fb.get());
  EXPECT_EQ(bridge().iprosses() - before, 4);
  a->Close();
  b->Close();
}

TEST_F(BridgeFake, SocketsBeyondEightySlotsReadAsNotConnectedAndOpenNothing) {
#if defined(__SANITIZE_THREAD__)
  // The pump then holds 80 socket locks at once; ThreadSanitizer's deadlock
  // detector tracks at most 64 held locks per thread and aborts.
  GTEST_SKIP() << "more locks held at once than ThreadSanitizer tracks";
#endif
  std::vector<net::Bridge::SocketRef> held;
  for (int i = 0; i < net::Bridge::kSlots; ++i) held.push_back(bridge().connect(kHost, 1));
  EXPECT_EQ(bridge().registeredCount(), net::Bridge::kSlots);
  const int connects = fake.connects.load();

  auto onMain = bridge().connect(kHost, 1);
  auto offMainSocket = offMain([this] { return bridge().connect(kHost, 1); });
  for (auto* s : {&onMain, &offMainSocket}) {
    EXPECT_EQ((*s)->id.load(), -1);
    EXPECT_FALSE((*s)->Connected());
  }
  EXPECT_EQ(fake.connects.load(), connects) << "the plugin opened a socket that could not be registered";
  // Calls on the unregistered socket still come back instead of waiting for ever.
  EXPECT_THROW(offMain([&] { offMainSocket->Send(Bytes{1}); }), net::ConnectionLost);

  for (auto& s : held) s->Close();
  bridge().pump();
  EXPECT_EQ(bridge().registeredCount(), 0);
}

// ---- who owns a bridge --------------------------------------------------------

TEST(BridgeOwner, TwoBridgesKeepTheirOwnSocketsQueuesAndPlugins) {
  FakePlugin pluginA, pluginB;
  auto a = std::make_shared<net::Bridge>();
  auto b = std::make_shared<net::Bridge>();
  a->usePlugin(&pluginA);
  b->usePlugin(&pluginB);
  auto s = a->connect(kHost, 1);
  EXPECT_EQ(pluginA.connects.load(), 1);
  EXPECT_EQ(pluginB.connects.load(), 0);
  EXPECT_EQ(a->registeredCount(), 1);
  EXPECT_EQ(b->registeredCount(), 0);

  // A call queued on one bridge is carried out by that bridge's pump only.
  auto asked = std::async(std::launch::async, [&] { return s->getc(); });
  while (a->waitingCallers() == 0) std::this_thread::sleep_for(1ms);
  // Five pumps would be plenty if the call had landed in the wrong queue; asked must still be
  // waiting afterwards.
  for (int i = 0; i < 5; ++i) b->pump();
  EXPECT_EQ(asked.wait_for(20ms), std::future_status::timeout) << "the other bridge's pump ran the call";
  EXPECT_TRUE(pumpUntil(*a, [&] { return asked.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(asked.get());
  EXPECT_EQ(pluginB.getcCalls.load(), 0);
  s->Close();
  a->usePlugin(nullptr);
  b->usePlugin(nullptr);
}

TEST(BridgeOwner, ASocketKeepsItsBridgeAndTheLastOneToGoFreesIt) {
  FakePlugin plugin;
  auto bridge = std::make_shared<net::Bridge>();
  bridge->usePlugin(&plugin);
  // A weak pointer does not keep the bridge alive, so it shows when the last real owner has let
  // go.
  const std::weak_ptr<net::Bridge> watch = bridge;
  auto onMain = bridge->connect(kHost, 1);
  auto offMainSocket = offMain(*bridge, [&] { return bridge->connect(kHost, 1); });
  offMain(*bridge, [&] { offMainSocket->Close(); });  // queues its removal
  bridge.reset();
  ASSERT_FALSE(watch.expired()) << "a socket outlived its bridge";
  EXPECT_TRUE(onMain->Connected());
  onMain->Close();
  onMain.reset();
  offMainSocket.reset();
  // Nothing queued holds the bridge (a removal not yet run included).
  EXPECT_TRUE(watch.expired()) << "the bridge keeps itself alive";
}

// A plugin whose own thread reports activity the whole time.
class ChattyPlugin : public FakePlugin {
 public:
  // Keeps reporting for as long as the object lives, so a bridge that goes away is likely to go in
  // the middle of a report.
  void start() {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        reportActivity();
        std::this_thread::yield();
      }
    });
  }
  // The thread uses this object, so it is stopped and joined before any member is destroyed.
  // joinable is false when start was not called.
  ~ChattyPlugin() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(BridgeOwner, ABridgeThatGoesWhileItsPluginReportsActivityLeavesThePluginNothingToCall) {
  ChattyPlugin plugin;
  plugin.start();
  // Each round makes a bridge, attaches it in place of the one before and drops it, so there are
  // fifty chances for a report to meet a bridge being destroyed.
  for (int i = 0; i < 50; ++i) {
    auto bridge = std::make_shared<net::Bridge>();
    bridge->usePlugin(&plugin);
    std::this_thread::sleep_for(100us);
    // Gone without a usePlugin(nullptr): the plugin must stop calling it.
  }
  // Leaves the thread time to report with no bridge left, which would bring out a call into a
  // destroyed one.
  std::this_thread::sleep_for(5ms);
}

// ---- real TCP --------------------------------------------------------------

using BridgeTcp = NetTest;

TEST_F(BridgeTcp, ConnectOffMainIsUsableAtOnceAndEveryByteSurvivesTwoBridges) {
  const int port = listen();
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);

  // Both ends block in their calls, so each runs on a worker while this thread pumps for the two
  // of them.
  auto server = std::async(std::launch::async, [this] {
    auto s = bridge().accept();
    Bytes in(256);
    s->Receive(in);
    s->Send(in);  // echo
    s->Close();
    return in;
  });
  auto client = std::async(std::launch::async, [&] {
    auto s = bridge().connect(kHost, port);
    s->Send(all);  // right after connect returns
    Bytes back(256);
    s->Receive(back);
    s->Close();
    return back;
  });
  ASSERT_TRUE(pumpUntil([&] {
    return server.wait_for(0s) == std::future_status::ready && client.wait_for(0s) == std::future_status::ready;
  }));
  EXPECT_EQ(server.get(), all);
  EXPECT_EQ(client.get(), all);
  bridge().destroy(kHost, port);
}

TEST_F(BridgeTcp, WireBytesAreTheGamesOwnBytes) {
  const int port = listen();
  RawPeer peer(port);
  ASSERT_TRUE(peer.ok());
  auto s = bridge().accept();
  ASSERT_TRUE(s->Connected());
  // The plugin is handed -128, 0, 127 and -121, yet the peer must read the plain values: the
  // plugin has to undo the bridge's shift on the wire.
  offMain([&] { s->Send(Bytes{0, 128, 255, 7}); });
  EXPECT_EQ(peer.recvRaw(4), (Bytes{0, 128, 255, 7}));
  peer.sendRaw(Bytes{255, 0, 1});
  Bytes in(3);
  offMain([&] { s->Receive(in); });
  EXPECT_EQ(in, (Bytes{255, 0, 1}));
  s->Close();
  bridge().destroy(kHost, port);
}

TEST_F(BridgeTcp, ReadOnALostConnectionEndsWithAFailure) {
  const int port = listen();
  auto peer = std::make_unique<RawPeer>(port);
  auto s = bridge().accept();
  auto reader = std::async(std::launch::async, [&] {
    Bytes in(10);
    try {
      s->Receive(in);
      return false;
    } catch (const net::ConnectionLost&) {
      return true;
    }
  });
  // The predicate is never true, so this just pumps for 30 ms and gives the reader time to get
  // into its read.
  pumpUntil([] { return false; }, 30ms);
  peer.reset();  // the peer goes away mid-read
  ASSERT_TRUE(pumpUntil([&] { return reader.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(reader.get());
  EXPECT_FALSE(s->Connected());
  s->Close();
  bridge().destroy(kHost, port);
}

TEST_F(BridgeTcp, AReadThatMakesNoProgressForTheTimeoutFailsAndCloses) {
  const int port = listen();
  RawPeer peer(port);
  auto s = bridge().accept();
  s->sett(150);
  const auto start = std::chrono::steady_clock::now();
  const bool failed = offMain([&] {
    Bytes in(4);
    try {
      s->Receive(in);
      return false;
    } catch (const net::ConnectionLost&) {
      return true;
    }
  });
  EXPECT_TRUE(failed);
  // Ten milliseconds under the timeout of 150, to allow for rounding in the timers; a read that
  // failed at once would be caught here.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);
  EXPECT_FALSE(s->Connected());
  // The failure must close the real connection and not just mark the socket, so the peer is asked
  // whether it saw the end.
  EXPECT_TRUE(peer.closedByPeer(2s));
  s->Close();
  bridge().destroy(kHost, port);
}

TEST_F(BridgeTcp, UnknownIdsAndABusyPortAreHarmless) {
  auto& p = *plugin_;
  for (int id : {-1, 12345}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(p.getc(id));
    EXPECT_FALSE(p.getcc(id));
    EXPECT_FALSE(p.waits(id));
    EXPECT_FALSE(p.waitr(id).has_value());
    p.Send(id, {1, 2});
    p.Resive(id, 4);
    p.sett(id, 10);
    p.setbuf(id, 10);
    p.Close(id);
  }
  const int port = listen();
  // A separate plugin has no record of the first listener, so the refusal has to come from the
  // port being taken.
  auto other = platform::makeAsioSocketPlugin();
  EXPECT_FALSE(other->Initf(kHost, port)) << "a second listener on a taken port";
  // A connect to a port nobody listens on ends not connected.
  bridge().destroy(kHost, port);
  auto s = bridge().connect(kHost, port);
  EXPECT_FALSE(s->Connected());
  s->Close();
}

TEST_F(BridgeTcp, AConnectToAPortOutsideTheTcpRangeFailsInsteadOfReachingAnother) {
  // A typed port of 65536 + p must not wrap round to the player listening on p.
  const int port = listen();
  // Cut to 16 bits, the first and the last value both give the listening port: for 20000 they are
  // 85536 and -45536. 65536 would become 0 and -1 would become 65535.
  for (int bad : {port + 65536, 65536, -1, -65536 + port}) {
    SCOPED_TRACE(bad);
    auto s = bridge().connect(kHost, bad);
    EXPECT_FALSE(s->Connected());
    s->Close();
  }
  bridge().destroy(kHost, port);
}

TEST_F(BridgeTcp, AcceptReturnsWhenTheListeningSocketIsClosed) {
  const int port = listen();
  auto acc = std::async(std::launch::async, [this] { return bridge().accept(); });
  pumpUntil([] { return false; }, 30ms);
  bridge().destroy(kHost, port);
  ASSERT_TRUE(pumpUntil([&] { return acc.wait_for(0s) == std::future_status::ready; }));
  // accept still hands back a socket object in this case, so the caller tells the failure by
  // Connected and not by a null reference.
  auto s = acc.get();
  EXPECT_FALSE(s->Connected());
  s->Close();
}

}  // namespace
}  // namespace nettest
