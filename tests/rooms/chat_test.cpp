// The rooms' chat over HTTP: a seated player says and reads its room's
// lines; a wrong pass, an over-long line and a flood are refused; a room
// keeps its last lines only.

#include <gtest/gtest.h>

#include <thread>

#include "room_test_client.h"
#include "rooms/chat_rooms.h"
#include "rooms/memory_store.h"
#include "rooms/room_server.h"

namespace {

using roomtest::Client;
using roomtest::Seat;

std::pair<int, std::string> said(const roomtest::Reply& r) { return {r.status, r.body}; }

class RoomChat : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<rooms::MemoryStore>(rooms::StoreLimits{});
    server_ = std::make_unique<rooms::RoomServer>(*store_, rooms::ServerOptions{}, [](const std::string&) {});
    port_ = server_->bind();
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }
  std::unique_ptr<rooms::MemoryStore> store_;
  std::unique_ptr<rooms::RoomServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(RoomChat, SeatedPlayersSayAndReadTheirRoomsLinesAndOnlyTheirOwnPassSpeaks) {
  Client ana("127.0.0.1", port_), bo("127.0.0.1", port_);
  const Seat a = ana.join(4), b = bo.join(4);
  ASSERT_GE(a.user, 0);
  ASSERT_GE(b.user, 0);
  EXPECT_EQ(said(ana.post("/chat", Client::auth(a), "hello \x01 there")), std::make_pair(200, std::string("1")));
  EXPECT_EQ(said(bo.post("/chat", Client::auth(b), "hi")), std::make_pair(200, std::string("2")));
  const std::string all = "1 " + std::to_string(a.user) + " hello  there\n2 " + std::to_string(b.user) + " hi\n";
  EXPECT_EQ(said(bo.get("/chat", Client::auth(b))), std::make_pair(200, std::string(all)));
  EXPECT_EQ(bo.get("/chat?since=1", Client::auth(b)).body, "2 " + std::to_string(b.user) + " hi\n");
  EXPECT_EQ(bo.get("/chat?since=x", Client::auth(b)).status, 400);
  // Another room hears nothing of it.
  Client cy("127.0.0.1", port_);
  const Seat c = cy.join(5);
  EXPECT_EQ(said(cy.get("/chat", Client::auth(c))), std::make_pair(200, std::string("")));

  struct Case {
    const char* why;
    Seat seat;
    std::string line;
    int status;
  } cases[] = {
      {"an impostor: Bo's seat with Ana's pass", Seat{b.room, b.user, a.pass}, "I am Bo", 403},
      {"no seat at all", Seat{4, 7, 1234}, "hi", 403},
      {"a line of 201 characters", a, std::string(201, 'x'), 400},
      {"an empty line", a, " \t ", 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(Client("127.0.0.1", port_).post("/chat", Client::auth(k.seat), k.line).status, k.status);
  }
  EXPECT_EQ(bo.get("/chat?since=2", Client::auth(b)).body, "") << "a refused line was kept";
  EXPECT_EQ(Client("127.0.0.1", port_).get("/chat", Client::auth(Seat{b.room, b.user, a.pass})).status, 403)
      << "an impostor read the room";
}

TEST_F(RoomChat, AFloodIsRefusedAndARoomKeepsItsLastLines) {
  Client ana("127.0.0.1", port_);
  const Seat a = ana.join(9);
  int ok = 0, tooFast = 0;
  for (int i = 0; i < rooms::ChatRooms::kBurst + 3; ++i) {
    const int s = ana.post("/chat", Client::auth(a), "line " + std::to_string(i)).status;
    ok += s == 200;
    tooFast += s == 429;
  }
  EXPECT_EQ(ok, rooms::ChatRooms::kBurst);
  EXPECT_EQ(tooFast, 3);

  // The cap, on the keeper itself (its clock is given).
  rooms::ChatRooms chat;
  auto t = rooms::ChatRooms::Clock::now();
  for (std::size_t i = 0; i < rooms::ChatRooms::kLinesPerRoom + 10; ++i, t += std::chrono::seconds(3))
    ASSERT_EQ(chat.post(1, 0, "n" + std::to_string(i + 1), t).status, 200);
  const std::string kept = chat.read(1, "").body;
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), static_cast<long>(rooms::ChatRooms::kLinesPerRoom));
  EXPECT_EQ(kept.substr(0, kept.find('\n')), "11 0 n11") << "the oldest kept is the 11th";
}

}  // namespace
