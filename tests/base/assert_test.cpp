// The contract assert: on in every build, a replaceable handler, and no code
// past a broken contract.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/assert.h"

namespace {

// A contract is broken in two settings: under a handler that throws, so the failure can be caught
// and read, and in death tests, where the process has to end. All the tests go through guarded(),
// whose condition and message are the expected text.
struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void throwingHandler(const base::AssertFailure& f) {
  // The line number goes last so that a prefix comparison can ignore it.
  throw Broken(std::string(f.condition) + "|" + f.message + "|" + std::to_string(f.line));
}

int guarded(int v) {
  VANTOREL_ASSERT(v >= 0, "v is a count");
  return v * 2;
}

TEST(Assert, HoldsInThisBuildWithNdebugToo) {
  auto before = base::setAssertHandler(throwingHandler);
  EXPECT_EQ(guarded(2), 4);
  try {
    (void)guarded(-1);
    ADD_FAILURE() << "no assert";
  } catch (const Broken& e) {
    // Searching backwards from position 0 can only match at the start, so a result of 0 means
    // "begins with".
    EXPECT_EQ(std::string(e.what()).rfind("v >= 0|v is a count|", 0), 0u) << e.what();
  }
  // Installing a handler returns the one it replaces, so this restores the old handler and also
  // proves which one was active.
  EXPECT_EQ(base::setAssertHandler(before), throwingHandler);
}

TEST(AssertDeathTest, DefaultHandlerNamesTheContractAndAborts) {
  EXPECT_DEATH((void)guarded(-3), "assertion failed: v >= 0 \\(v is a count\\) at .*assert_test.cpp");
}

TEST(AssertDeathTest, AHandlerThatReturnsStillStops) {
  // The statement runs in a child process, so the parent keeps its handler. The empty pattern
  // accepts any output.
  EXPECT_DEATH(
      {
        base::setAssertHandler([](const base::AssertFailure&) {});
        (void)guarded(-1);
      },
      "");
}

}  // namespace
