// The leaderboards read outside a room (the garage's career page), over the
// real HTTP client against a stand-in service on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "online/leaderboards.h"
#include "online/room_client.h"
#include "platform/http_curl.h"
#include "support/fake_room_service.h"

namespace {

using testsupport::FakeAnswer;

// Member order matters: the service has to exist before its address goes into rooms, and boards is
// built on rooms. Sharing rooms lets a test change the address under a live boards.
struct Reader {
  testsupport::FakeRoomService service;
  // The 2 s total limit is shorter than the 4 s that read() polls, so a dead service comes back as
  // a standing with a problem and not as an empty optional.
  std::shared_ptr<online::RoomService> rooms = std::make_shared<online::RoomService>(online::RoomService{
      service.url(), platform::curlHttpClientFactory({.connectTimeoutMs = 1000, .totalTimeoutMs = 2000})});
  online::ServiceLeaderboards boards{rooms};

  // Turns the callback into a return value by polling until it has filled got. An empty optional
  // means that no callback came in that time.
  std::optional<driving::LeaderboardStanding> read(const std::string& route, const std::string& name) {
    std::optional<driving::LeaderboardStanding> got;
    boards.read(route, name, [&](driving::LeaderboardStanding s) { got = std::move(s); });
    for (int i = 0; i < 400 && !got; ++i) {  // at most 4 s
      boards.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }
};

TEST(ServiceLeaderboards, ReadsThePlaceAndSaysWhyWhenItCannot) {
  Reader r;
  // One scripted answer for each of the three reads below, in order. In the first, the rank line
  // gives place 2 and the two lines after it give entries = 2.
  r.service.script("/leaderboard",
                   {{200, "rank 2 17240\n16000 Ann\n17240 Player\n"}, {404, ""}, {200, "no board here"}});
  auto placed = r.read("harbour_sprint", "Player");
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->rank, 2);
  EXPECT_EQ(placed->entries, 2u);
  EXPECT_TRUE(placed->problem.empty());
  const testsupport::FakeRequest asked = r.service.requests().back();  // a copy: requests() is a snapshot
  EXPECT_EQ(asked.headers.find("route")->second, "harbour_sprint");
  EXPECT_EQ(asked.headers.find("name")->second, "Player");

  auto unknown = r.read("harbour_sprint", "Player");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->problem, "The room service keeps no times for this route");
  auto garbled = r.read("harbour_sprint", "Player");
  ASSERT_TRUE(garbled);
  EXPECT_NE(garbled->problem.find("cannot read"), std::string::npos);

  // A name that would end a header is never sent.
  const size_t before = r.service.requests().size();
  auto refused = r.read("harbour_sprint", "Bad\r\nX-Injected: 1");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->problem.empty());
  EXPECT_EQ(r.service.requests().size(), before);
}

TEST(ServiceLeaderboards, FollowsTheServicesAddressWhenTheSettingsChangeIt) {
  Reader r;
  r.service.answer("/leaderboard", {200, "rank 1 1000\n1000 Player\n"});
  // Boards is not rebuilt: the new address reaches it through the RoomService it shares with the
  // test.
  r.rooms->apiUrl = "http://127.0.0.1:1";  // nobody there
  auto away = r.read("harbour_sprint", "Player");
  ASSERT_TRUE(away);
  EXPECT_NE(away->problem.find("did not answer"), std::string::npos);
  r.rooms->apiUrl = r.service.url();
  auto back = r.read("harbour_sprint", "Player");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rank, 1);
}

}  // namespace
