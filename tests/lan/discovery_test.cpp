// LAN discovery: the announcement's text, the list of heard games, and the
// datagrams themselves on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lan/discovery.h"
#include "platform/host_net.h"

namespace {

// Feeds announcements through encode and decode as plain text, then drives the list of heard games
// with addresses and times passed in by hand, so neither part needs a socket or a clock. Only the
// last test opens a real UDP socket, which sends an encoded announcement to loopback and polls
// until it hears itself.
TEST(Announcement, RoundTripsAndRefusesWhatIsNotOurs) {
  lan::Announcement a{"Vantorel", "Sara", 3, 47811};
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
  const Case cases[] = {
      {"another program's datagram", "hello", false},
      {"another protocol version", "VANTOREL-LAN 2\nport=1\n", false},
      {"no port", "VANTOREL-LAN 1\ngame=x\n", false},
      {"a port out of range", "VANTOREL-LAN 1\nport=70000\n", false},
      {"too many players", "VANTOREL-LAN 1\nport=5\nplayers=21\n", false},
      {"larger than an announcement may be", "VANTOREL-LAN 1\nport=5\n" + std::string(600, 'x'), false},
      {"unknown lines are skipped", "VANTOREL-LAN 1\nmap=desert\nport=5\nnoise\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(lan::decodeAnnouncement(c.bytes).has_value(), c.ok) << c.why;

  // The name is 41 bytes, 40 letters and a control byte, yet the announcement is still accepted:
  // an overlong name is shortened, not a reason to refuse.
  auto odd = lan::decodeAnnouncement("VANTOREL-LAN 1\nport=5\nplayer=" + std::string(40, 'n') + "\x01\n");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->player.size(), lan::kMaxName) << "names are cut";
}

TEST(HeardGames, NewestFirstOnePerGameAndForgotten) {
  lan::HeardGames g;
  g.heard("192.168.1.2", {"A", "a", 1, 7000}, 0);
  g.heard("192.168.1.3", {"B", "b", 1, 7000}, 1);
  g.heard("192.168.1.2", {"A", "a", 2, 7000}, 2);  // heard again: moves up, one entry
  ASSERT_EQ(g.games().size(), 2u);
  EXPECT_EQ(g.games()[0].address, "192.168.1.2");
  EXPECT_EQ(g.games()[0].what.players, 2);
  // B, heard at 1, is now kForgetAfter + 0.1 old and goes; A was heard again at 2, so its age is
  // kForgetAfter - 0.9 and it stays.
  g.forgetOld(1 + lan::HeardGames::kForgetAfter + 0.1);
  ASSERT_EQ(g.games().size(), 1u);
  EXPECT_EQ(g.games()[0].address, "192.168.1.2");
}

TEST(UdpBroadcast, DatagramsArriveOnLoopback) {
  // Only to loopback: no datagram leaves this machine in a test.
  std::string error;
  // The process id picks a port from 47000 to 47999, so test processes running side by side seldom
  // want the same one.
  auto a = platform::UdpBroadcast::open(0 + 47000 + (::getpid() % 1000), &error);
  ASSERT_TRUE(a) << error;
  a->toEveryNetwork = false;
  a->extraTargets = {"127.0.0.1"};
  EXPECT_TRUE(a->send(lan::encodeAnnouncement({"G", "P", 1, 1234})));
  std::vector<platform::UdpBroadcast::Heard> got;
  for (int i = 0; i < 200 && got.empty(); ++i) {
    got = a->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].from, "127.0.0.1");
  EXPECT_EQ(lan::decodeAnnouncement(got[0].bytes)->port, 1234);
}

}  // namespace
