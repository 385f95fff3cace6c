// LAN discovery: the announcement's text, the list of heard games, and the
// datagrams themselves on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lan/discovery.h"
#include "platform/host_net.h"

namespace {

// Builds an announcement in one line. With the defaults it names no address and isn't closing, as
// from a relay that listens on every network and is still open.
lan::Announcement ann(const char* game, const char* player, int players, int port, std::string address = "",
                      bool closing = false) {
  lan::Announcement a;
  a.game = game;
  a.player = player;
  a.players = players;
  a.port = port;
  a.address = std::move(address);
  a.closing = closing;
  return a;
}

TEST(Announcement, RoundTripsAndRefusesWhatIsNotOurs) {
  lan::Announcement a = ann("Vantorel", "Sara", 3, 47811);
  auto back = lan::decodeAnnouncement(lan::encodeAnnouncement(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->game, "Vantorel");
  EXPECT_EQ(back->player, "Sara");
  EXPECT_EQ(back->players, 3);
  EXPECT_EQ(back->port, 47811);

  struct Case {
    const char* why;
    std::string bytes;
    bool ok;
  };
  // The one accepted row shows that lines with an unknown key or no equals sign are passed over.
  // So the row of 600 x's is refused for its length, not for its content.
  const Case cases[] = {
      {"another program's datagram", "hello", false},
      {"another protocol version", "VANTOREL-LAN 2\nport=1\n", false},
      {"no port", "VANTOREL-LAN 1\ngame=x\n", false},
      {"a port out of range", "VANTOREL-LAN 1\nport=70000\n", false},
      {"too many players", "VANTOREL-LAN 1\nport=5\nplayers=21\n", false},
      {"larger than an announcement may be", "VANTOREL-LAN 1\nport=5\n" + std::string(600, 'x'), false},
      {"unknown lines are skipped", "VANTOREL-LAN 1\nmap=desert\nport=5\nnoise\n", true},
      {"an address that is no IPv4 address", "VANTOREL-LAN 1\nport=5\naddress=host.example\n", false},
      {"an address part above 255", "VANTOREL-LAN 1\nport=5\naddress=10.0.0.256\n", false},
      {"an address of three parts", "VANTOREL-LAN 1\nport=5\naddress=10.0.1\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lan::decodeAnnouncement(c.bytes).has_value(), c.ok) << c.why;

  // A name that is too long doesn't cost the whole announcement, unlike a bad port or player
  // count: 40 letters and a control byte still decode, cut to kMaxName.
  auto odd = lan::decodeAnnouncement("VANTOREL-LAN 1\nport=5\nplayer=" + std::string(40, 'n') + "\x01\n");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->player.size(), lan::kMaxName) << "names are cut";
}

TEST(HeardGames, NewestFirstOnePerGameAndForgotten) {
  lan::HeardGames g;
  // The last argument is the time of hearing, passed in by hand so that ageing needs no waiting.
  g.heard("192.168.1.2", ann("A", "a", 1, 7000), 0);
  g.heard("192.168.1.3", ann("B", "b", 1, 7000), 1);
  g.heard("192.168.1.2", ann("A", "a", 2, 7000), 2);  // heard again: moves up, one entry
  ASSERT_EQ(g.games().size(), 2u);
  EXPECT_EQ(g.games()[0].address, "192.168.1.2");
  EXPECT_EQ(g.games()[0].what.players, 2);
  // At this moment B, last heard at 1, is 0.1 past kForgetAfter, while A, heard again at 2, is
  // still 0.9 short of it.
  g.forgetOld(1 + lan::HeardGames::kForgetAfter + 0.1);
  ASSERT_EQ(g.games().size(), 1u);
  EXPECT_EQ(g.games()[0].address, "192.168.1.2");
}

TEST(Announcement, CarriesTheAddressItListensOnAndItsClosing) {
  auto back = lan::decodeAnnouncement(lan::encodeAnnouncement(ann("G", "P", 2, 7777, "172.16.4.9", true)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address, "172.16.4.9");
  EXPECT_TRUE(back->closing);
  auto plain = lan::decodeAnnouncement(lan::encodeAnnouncement(ann("G", "P", 2, 7777)));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->address, "");
  EXPECT_FALSE(plain->closing);
  EXPECT_EQ(lan::encodeAnnouncement(ann("G", "P", 2, 7777)).find("address"), std::string::npos)
      << "a relay on every network names no address";
}

TEST(HeardGames, ListedWhereTheRelayListensAndDroppedAtOnceWhenItCloses) {
  lan::HeardGames g;
  // A relay on one address is listed there, wherever its datagram came from.
  g.heard("10.0.0.5", ann("A", "a", 1, 7000, "10.1.2.3"), 0);
  // Both are heard at time 0, so the later call counts as newer and B comes first. B names no
  // address and is listed under its sender's.
  g.heard("10.0.0.6", ann("B", "b", 3, 7000), 0);
  ASSERT_EQ(g.games().size(), 2u);
  EXPECT_EQ(g.games()[1].address, "10.1.2.3");
  EXPECT_EQ(g.games()[0].address, "10.0.0.6");
  // Its last announcement says it stops: gone at once, not after kForgetAfter.
  g.heard("10.0.0.6", ann("B", "b", 0, 7000, "", true), 0.5);
  ASSERT_EQ(g.games().size(), 1u);
  EXPECT_EQ(g.games()[0].address, "10.1.2.3");
  g.heard("10.0.0.5", ann("A", "a", 0, 7000, "10.1.2.3", true), 0.5);
  EXPECT_TRUE(g.games().empty());
}

TEST(UdpBroadcast, DatagramsArriveOnLoopback) {
  // Only to loopback: no datagram leaves this machine in a test.
  std::string error;
  // The process id spreads the port over 47000 to 47999, so test runs side by side seldom meet: id
  // 12345 gives 47345.
  auto a = platform::UdpBroadcast::open(0 + 47000 + (::getpid() % 1000), &error);
  ASSERT_TRUE(a) << error;
  a->toEveryNetwork = false;
  a->extraTargets = {"127.0.0.1"};
  EXPECT_TRUE(a->send(lan::encodeAnnouncement(ann("G", "P", 1, 1234))));
  std::vector<platform::UdpBroadcast::Heard> got;
  // Arrival isn't immediate even on loopback, so this polls up to 200 times, 5 ms apart, about a
  // second in all, and stops at the first datagram.
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = a->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "127.0.0.1");
  // 1234 is the game's port carried in the text, not the port the datagram travelled on.
  EXPECT_EQ(lan::decodeAnnouncement(got[0].bytes)->port, 1234);
}

}  // namespace
