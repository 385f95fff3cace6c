// The memory store's room index: silent rooms are freed, busy ones kept,
// whatever order the rooms were made in.

#include <gtest/gtest.h>

#include <thread>

#include "rooms/memory_store.h"

namespace {

using namespace std::chrono_literals;

bool play(rooms::MemoryStore& store, const rooms::JoinResult& seat, std::int32_t room) {
  rooms::UpdateAnswer answer;
  return store.update({room, seat.user, seat.pass}, {}, std::string(rooms::kStateBytes, 's'), answer);
}

TEST(MemoryStoreRooms, AtTheLimitFreesTheRoomsThatWentSilentAndKeepsTheBusyOnes) {
  rooms::StoreLimits limits;
  limits.maxRooms = 3;
  limits.playerTimeout = 300ms;
  rooms::MemoryStore store(limits);
  const auto first = store.join(1, 11);
  const auto second = store.join(2, 22);
  const auto third = store.join(3, 33);
  ASSERT_EQ(first.status, rooms::JoinStatus::Seated);
  ASSERT_EQ(second.status, rooms::JoinStatus::Seated);
  ASSERT_EQ(third.status, rooms::JoinStatus::Seated);
  EXPECT_EQ(store.join(4, 44).status, rooms::JoinStatus::TooManyRooms);

  // Room 1 (the oldest) stays busy; rooms 2 and 3 go silent.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(play(store, first, 1));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(store.counts().rooms, 3);
  EXPECT_EQ(store.join(4, 44).status, rooms::JoinStatus::Seated);  // frees both silent rooms
  EXPECT_EQ(store.counts().rooms, 2);
  EXPECT_TRUE(play(store, first, 1));    // the busy room was kept
  EXPECT_FALSE(play(store, second, 2));  // the silent ones are gone
  EXPECT_FALSE(play(store, third, 3));
  EXPECT_EQ(store.join(2, 55).user, 0);  // and can be made again

  // The sweep frees silent rooms too, and the counts follow.
  std::this_thread::sleep_for(400ms);
  store.sweep();
  EXPECT_EQ(store.counts().rooms, 0);
  EXPECT_EQ(store.counts().players, 0);
}

TEST(MemoryStoreRooms, CountsPlayersAsTheyComeAndGo) {
  rooms::StoreLimits limits;
  limits.playerTimeout = 300ms;
  rooms::MemoryStore store(limits);
  const auto a = store.join(7, 1);
  const auto b = store.join(7, 2);
  (void)store.join(8, 3);
  EXPECT_EQ(store.counts().rooms, 2);
  EXPECT_EQ(store.counts().players, 3);
  // b stays, a and room 8 go silent: a's seat is freed when room 7 is next used.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(play(store, b, 7));
    std::this_thread::sleep_for(50ms);
  }
  store.sweep();
  EXPECT_FALSE(play(store, a, 7));
  EXPECT_EQ(store.counts().rooms, 1);
  EXPECT_EQ(store.counts().players, 1);
}

}  // namespace
