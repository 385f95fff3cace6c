// The console: a line repeated within its window is said once, then with its
// count; debug lines only when asked for; many threads at once.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "engine/console.h"

namespace {

struct ConsoleOnAClock : ::testing::Test {
  ConsoleOnAClock() {
    console.useClock([this] { return now; });
  }
  engine::Console console;
  double now = 100;
  std::ostringstream echoed;
};

TEST_F(ConsoleOnAClock, ARepeatedLineIsSaidOnceThenWithItsCountOnceItsWindowHasPassed) {
  console.echoTo(&echoed);
  for (int i = 0; i < 3294; ++i) {
    console.log("reciver: kind 5 has no template");
    if (i % 100 == 0) console.log("Joined room 3 as player 2");  // other lines come and go in between
    now += 0.018;                                                // 60 s in all
    console.flushRepeats();
  }
  console.flushRepeats(true);
  const auto lines = console.lines();
  int repeats = 0, plain = 0, counted = 0;
  for (const auto& l : lines) {
    if (l.rfind("reciver: kind 5 has no template", 0) != 0) continue;
    ++repeats;
    if (auto at = l.find(" ("); at != std::string::npos)
      counted += std::stoi(l.substr(at + 2));
    else
      ++plain;
  }
  // One line and one count per 10 s window: a handful, not thousands; and
  // every saying is accounted for.
  EXPECT_LE(repeats, 14);
  EXPECT_GE(repeats, 6);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(counted + plain, 3294) << "sayings lost or counted twice";
  EXPECT_EQ(echoed.str().size(), [&] {
    size_t n = 0;
    for (const auto& l : lines) n += l.size() + 1;
    return n;
  }()) << "the echo says what the console keeps";
}

TEST_F(ConsoleOnAClock, ALineSaidOnceAWindowApartIsSaidEachTimeWithNoCount) {
  console.log("Not Enough Gold");
  now += engine::Console::kRepeatWindow + 0.5;
  console.log("Not Enough Gold");
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Not Enough Gold", "Not Enough Gold"}));
  // Said again at once: counted, and said with its count when the game ends.
  console.log("Not Enough Gold");
  console.flushRepeats(true);
  EXPECT_EQ(console.lines().back(), "Not Enough Gold (1 more time)");
}

TEST_F(ConsoleOnAClock, DebugLinesOnlyWhenAskedFor) {
  console.debug("20");
  EXPECT_EQ(console.size(), 0u);
  console.setDebug(true);
  console.debug("20");
  EXPECT_TRUE(console.contains("20"));
}

TEST(Console, ManyThreadsAtOnceLoseNoCount) {
  engine::Console console;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&console] {
      for (int i = 0; i < 1000; ++i) console.log("Relay: connection ended by a fault");
    });
  for (auto& t : threads) t.join();
  console.flushRepeats(true);
  ASSERT_EQ(console.size(), 2u);
  EXPECT_EQ(console.lines()[1], "Relay: connection ended by a fault (7999 more times)");
}

}  // namespace
