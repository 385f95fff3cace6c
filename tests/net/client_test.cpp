// The relay client against the relay, both on real loopback sockets.
#include "net_fixture.h"

namespace nettest {
namespace {

using net::RelayClient;

struct Recorder : net::IInvoke<Bytes> {
  void Invoke(const Bytes& inner) override { got.push_back(inner); }
  std::vector<Bytes> got;
};

// One player: a relay client with its console and receiver.
struct Player {
  // The print callback holds this and resiver points at a member, so a Player has to stay where it
  // was made.
  Player(net::Bridge& bridge, int port) : client([this](const std::string& line) { lines.push_back(line); }) {
    client.Start(bridge.connect(kHost, port));
    client.resiver = &received;
  }
  // Closing here comes before the members go: received and lines are declared after client and so
  // are destroyed before it, while client still refers to both.
  ~Player() { client.CloseConnection(); }
  bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  RelayClient client;
  std::vector<std::string> lines;
  Recorder received;
};

using Client = NetTest;

TEST_F(Client, QuickMatchHostAndGuestPrintTheirLinesAndExchangeFrames) {
  const int port = startRelay();
  Player host(bridge(), port), guest(bridge(), port);
  host.client.Quick();
  auto frame = [&] {
    host.client.Update();
    guest.client.Update();
  };
  // Only the host is updated until it waits for a player, so the host's request is the one that
  // opens the room and the guest finds it there.
  ASSERT_TRUE(pumpUntil([&] { return host.saw("WPlayer"); }, 5s, [&] { host.client.Update(); }));
  EXPECT_EQ(host.client.id, 0);
  ASSERT_GE(host.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(host.lines.begin(), host.lines.begin() + 3),
            (std::vector<std::string>{"waitHosts", "id0", "WPlayer"}));
  for (const auto& line : host.lines)
    EXPECT_EQ(line.find(std::to_string(host.client.pass)), std::string::npos) << "the room's password printed";
  EXPECT_FALSE(host.saw("gs"));

  guest.client.Quick();
  ASSERT_TRUE(pumpUntil([&] { return host.saw("gs") && guest.saw("gs"); }, 5s, frame));
  EXPECT_EQ(guest.lines, (std::vector<std::string>{"wait", "gs"}));
  EXPECT_EQ(host.client.bstos, Bytes{0});
  EXPECT_EQ(guest.client.bstos, Bytes{1});

  // Each frame the owner sets the newest table; the other side receives it.
  const Bytes hostTable = Bytes(30, 0x11), guestTable = Bytes(40, 0x22);
  // Both tables are set anew in each pass, in front of the Update that can send them.
  auto play = [&] {
    host.client.send2(hostTable);
    guest.client.send2(guestTable);
    frame();
  };
  auto has = [](const Recorder& r, std::size_t size) { return !r.got.empty() && r.got.back().size() == size; };
  // The sizes tell whose table arrived: the host waits for 480 - 24 + 40 = 496 bytes with the
  // guest's 40, the guest for 480 - 24 + 30 = 486 with the host's 30.
  ASSERT_TRUE(
      pumpUntil([&] { return has(host.received, 480 - 24 + 40) && has(guest.received, 480 - 24 + 30); }, 5s, play));
  // What the receivers got first is the start [1]; no empty payload is handed over.
  EXPECT_EQ(host.received.got.front(), Bytes{1});
  EXPECT_EQ(guest.received.got.front(), Bytes{1});
  for (const auto* r : {&host.received, &guest.received})
    for (const auto& b : r->got) EXPECT_FALSE(b.empty());
  EXPECT_TRUE(host.client.hasRoom());
  EXPECT_TRUE(guest.client.hasRoom());
}

TEST_F(Client, AQuickRequestAfterTheQuickHostLeftHostsANewRoom) {
  const int port = startRelay();
  {
    Player host(bridge(), port);
    host.client.Quick();
    ASSERT_TRUE(pumpUntil([&] { return host.saw("WPlayer"); }, 5s, [&] { host.client.Update(); }));
  }  // the host leaves: its quick room is gone
  // The relay may take a few pumps to notice that the host has gone, so the test waits for room 0
  // to disappear; a lookup that throws counts as not gone yet and is tried again.
  ASSERT_TRUE(pumpUntil([this] {
    try {
      return tables().room(0) == nullptr;
    } catch (...) {
      return false;
    }
  }));
  Player next(bridge(), port);
  next.client.Quick();
  ASSERT_TRUE(pumpUntil([&] { return next.saw("WPlayer"); }, 5s, [&] { next.client.Update(); }))
      << "sent to the room that has gone";
  EXPECT_FALSE(next.saw("dc"));
  EXPECT_EQ(next.client.bstos, Bytes{0});
}

TEST_F(Client, AGuestRefusedByTheRoomPrintsDcAndIsClosed) {
  const int port = startRelay();
  Player host(bridge(), port), guest(bridge(), port);
  host.client.CreateRoom();
  ASSERT_TRUE(pumpUntil([&] { return host.saw("WPlayer"); }, 5s, [&] { host.client.Update(); }));
  guest.client.id = host.client.id;
  // Flipping the lowest bit gives a password that differs from the right one whatever that one is.
  guest.client.pass = host.client.pass ^ 1;  // a wrong password
  guest.client.EnterRoom();
  ASSERT_TRUE(pumpUntil([&] { return guest.saw("dc"); }, 5s, [&] { guest.client.Update(); }));
  EXPECT_EQ(guest.lines, (std::vector<std::string>{"dc"}));
  EXPECT_TRUE(guest.client.isfailed);
  EXPECT_FALSE(guest.client.isConnect());
  EXPECT_FALSE(guest.client.hasRoom());
}

TEST_F(Client, EnterRoomUsesTheGivenIdAndPasswordWithoutAWaitLine) {
  const int port = startRelay();
  Player host(bridge(), port), guest(bridge(), port);
  host.client.CreateRoom();
  ASSERT_TRUE(pumpUntil([&] { return host.saw("WPlayer"); }, 5s, [&] { host.client.Update(); }));
  // EnterRoom takes no arguments and works from the client's id and pass, so both are set first.
  guest.client.id = host.client.id;
  guest.client.pass = host.client.pass;
  guest.client.EnterRoom();
  EXPECT_EQ(guest.client.isfirst, 3);
  ASSERT_TRUE(pumpUntil([&] { return guest.saw("gs") && host.saw("gs"); }, 5s,
                        [&] {
                          host.client.Update();
                          guest.client.Update();
                        }));
  EXPECT_EQ(guest.lines, (std::vector<std::string>{"gs"}));
}

TEST_F(Client, UpdateChangesNothingWhileAWorkerRuns) {
  const int port = listen();
  Player p(bridge(), port);
  auto server = bridge().accept();  // accepts and never answers
  ASSERT_TRUE(p.client.isConnect());
  p.client.Update();  // before any request: an empty frame, hasroom stays false
  EXPECT_FALSE(p.client.hasroom);
  Bytes head(4);
  offMain([&] { server->Receive(head); });  // the client's send worker needs the pump
  EXPECT_EQ(head, Bytes(4, 0));
  p.client.Quick();
  // Once the send is complete the receive is the one task still running, so the checks below are
  // about a client held up by the receive alone.
  pumpUntil([&] { return p.client.sendt->IsCompleted(); });
  const auto sendt = p.client.sendt;
  const auto rest = p.client.rest;
  EXPECT_FALSE(p.client.check());  // the receive waits for an answer
  for (int i = 0; i < 20; ++i) {
    p.client.Update();
    bridge().pump();
  }
  // The task objects themselves are compared, so a worker that was replaced by a new one would
  // show even if it were in the same state.
  EXPECT_EQ(p.client.sendt, sendt);
  EXPECT_EQ(p.client.rest, rest);
  EXPECT_EQ(p.client.isfirst, 0);
  EXPECT_FALSE(p.client.hasroom);
  server->Close();  // the receive ends with a failure: the client stays put
  pumpUntil([&] { return !p.client.isConnect(); });
  EXPECT_FALSE(p.client.check());
  p.client.Update();
  // After the failure rest is still the finished task: Update must not start a new receive on a
  // dead connection.
  EXPECT_EQ(p.client.rest, rest);
  bridge().destroy(kHost, port);
}

struct StuckRelay {
  const char* name;
  std::optional<std::int32_t> length;  // the frame length the relay answers with; nothing: it stays silent
};

TEST_F(Client, AMalformedFrameOrASilentRelayLeavesTheClientFailedAndClosed) {
  const StuckRelay cases[] = {
      {"negative length", -5},
      {"length above the limit", RelayClient().maxFrame + 1},
      {"connected but silent", std::nullopt},
  };
  // One listening port serves the cases in turn; each pass accepts the connection its own Player
  // has just made.
  const int port = listen();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Player p(bridge(), port);
    // Set before the request, so that the wait for the answer uses it. A silent relay gives the
    // client nothing else to end that wait, and 300 ms lies well inside the 3 s allowed below.
    p.client.timeoutMs = 300;
    auto relay = bridge().accept();
    ASSERT_TRUE(relay->Connected());
    p.client.Quick();
    p.client.Update();  // sends the request and waits for the answer
    if (c.length) {
      // Just the four length bytes are sent and no payload follows, so the client has nothing but
      // the length to go by.
      Bytes head;
      net::appendInt32(head, *c.length);
      relay->Send(head);
    }
    EXPECT_TRUE(pumpUntil([&] { return p.client.isfailed; }, 3s, [&] { p.client.Update(); }))
        << "the client still waits on a relay that cannot answer";
    EXPECT_FALSE(p.client.isConnect());
    EXPECT_FALSE(p.client.hasRoom());
    relay->Close();
  }
  bridge().destroy(kHost, port);
}

}  // namespace
}  // namespace nettest
