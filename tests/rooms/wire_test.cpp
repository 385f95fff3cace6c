/*
 * Checks header parsing, the update encoding and the pass helpers directly, without a server or
 * store. Expected bytes are written out by hand, so an encoder and decoder that share the same
 * mistake cannot agree their way through.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "rooms/secret.h"
#include "rooms/wire.h"

namespace rooms {
namespace {

TEST(RoomsWire, ParsesHeaderNumbersStrictly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> expected;
  };
  // The cases sit on both sides of the 32-bit limits. The minimum is written as -2147483647 - 1
  // because 2147483648 does not fit an int before the minus applies.
  const Case cases[] = {
      {"0", 0},
      {"12", 12},
      {" 345 ", 345},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDecimal32(c.text), c.expected);
  }
}

TEST(RoomsWire, EncodesSlotEntriesBackToBack) {
  UpdateAnswer answer;
  answer[1].value = 0x01020304;
  answer[1].description = "abc";
  answer[2].value = -1;
  answer[2].state = std::string(144, '\x7f');
  const std::string bytes = encodeUpdateAnswer(answer);
  // Eight entries of 8 fixed bytes plus 3 and 144 give 211. Slot 1 starts at 8 and takes 11 bytes,
  // so slot 2 starts at 19.
  ASSERT_EQ(bytes.size(), 8u * 8 + 3 + 144);
  // Slot 0: value 0, no description, no state.
  EXPECT_EQ(bytes.substr(0, 8), std::string(8, '\0'));
  // Slot 1: little-endian value, length 3, "abc", length 0.
  EXPECT_EQ(bytes.substr(8, 11), std::string("\x04\x03\x02\x01\x03\x00"
                                             "abc\x00\x00",
                                             11));
  // Slot 2: value -1, no description, a 144-byte state.
  EXPECT_EQ(bytes.substr(19, 8), std::string("\xff\xff\xff\xff\x00\x00\x90\x00", 8));
}

TEST(RoomsWire, ReadsEchoedValuesLittleEndian) {
  std::string body(176, '\0');
  body[0] = 1;
  // Offset 31 is the top byte of the last echoed value, so only the sign bit of v[7] is set.
  body[4 * 7 + 3] = '\x80';
  const SlotValues v = readEchoedValues(body);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[7], static_cast<std::int32_t>(0x80000000u));
}

TEST(RoomsSecret, PassesAreNonNegativeAndVary) {
  std::set<std::int32_t> seen;
  for (int i = 0; i < 64; ++i) {
    const auto p = randomPass();
    EXPECT_GE(p, 0);
    seen.insert(p);
  }
  // Random passes may repeat, so up to three duplicates among the 64 are tolerated.
  EXPECT_GT(seen.size(), 60u);
  EXPECT_TRUE(passEquals(345, 345));
  EXPECT_FALSE(passEquals(345, 344));
  // These two differ only in the sign bit, which the comparison must not drop.
  EXPECT_FALSE(passEquals(0, static_cast<std::int32_t>(0x80000000u)));
}

}  // namespace
}  // namespace rooms
