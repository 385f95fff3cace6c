// Checked text-to-number parsing: the whole text, one number, finite, in range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/parse.h"

namespace {

using base::NumberFault;

// Text is turned into numbers by parseNumber, which returns a NumberFault, by toNumber, which
// gives nullopt on a fault, and by parseUnsigned, which also takes a 0x prefix. The tables
// separate Malformed text from well-formed numbers that are OutOfRange and from floats that are
// NotFinite. Surrounding blanks count as malformed, so text that may carry them has to go through
// trimmed() first.
TEST(ParseNumber, WholeNumbers) {
  struct Case {
    const char* text;
    NumberFault fault;
    // Compared only when the fault is None; the zeros in the other rows are filler.
    int32_t value;
  } cases[] = {
      {"0", NumberFault::None, 0},
      {"-17", NumberFault::None, -17},
      {"2147483647", NumberFault::None, INT32_MAX},
      {"-2147483648", NumberFault::None, INT32_MIN},
      {"2147483648", NumberFault::OutOfRange, 0},
      {"99999999999999999999", NumberFault::OutOfRange, 0},
      {"", NumberFault::Malformed, 0},
      {"1junk", NumberFault::Malformed, 0},
      {" 1", NumberFault::Malformed, 0},
      {"1 ", NumberFault::Malformed, 0},
      {"+1", NumberFault::Malformed, 0},
      {"1.5", NumberFault::Malformed, 0},
      {"0x10", NumberFault::Malformed, 0},
      {"-", NumberFault::Malformed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that matches no row's value, so a write made despite a fault is noticed.
    int32_t v = 12345;
    EXPECT_EQ(base::parseNumber(c.text, v), c.fault);
    EXPECT_EQ(v, c.fault == NumberFault::None ? c.value : 12345) << "left alone on a fault";
  }
  // A minus sign is refused for an unsigned type instead of wrapping to 4294967295.
  EXPECT_EQ(base::toNumber<uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(base::toNumber<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(base::toNumber<uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(ParseNumber, FloatsAreFiniteAndInRange) {
  struct Case {
    const char* text;
    NumberFault asFloat;
    // Kept apart from the float result because the range differs: 1e39 is above the largest float,
    // about 3.4e38, but fits a double. It must be reported and not rounded to infinity.
    NumberFault asDouble;
  } cases[] = {
      {"0.25", NumberFault::None, NumberFault::None},
      {"-3e2", NumberFault::None, NumberFault::None},
      {"1e39", NumberFault::OutOfRange, NumberFault::None},
      {"1e999", NumberFault::OutOfRange, NumberFault::OutOfRange},
      {"nan", NumberFault::NotFinite, NumberFault::NotFinite},
      {"-inf", NumberFault::NotFinite, NumberFault::NotFinite},
      {"infinity", NumberFault::NotFinite, NumberFault::NotFinite},
      {"1junk", NumberFault::Malformed, NumberFault::Malformed},
      {"1.5.2", NumberFault::Malformed, NumberFault::Malformed},
      {"", NumberFault::Malformed, NumberFault::Malformed},
      {" 2", NumberFault::Malformed, NumberFault::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    float f = 0;
    double d = 0;
    EXPECT_EQ(base::parseNumber(c.text, f), c.asFloat);
    EXPECT_EQ(base::parseNumber(c.text, d), c.asDouble);
    if (c.asFloat == NumberFault::None) {
      // strtod gives a reference value that does not depend on the parser under test.
      EXPECT_FLOAT_EQ(f, static_cast<float>(std::strtod(c.text, nullptr)));
    }
  }
}

TEST(ParseNumber, UnsignedWordsInDecimalOrHex) {
  uint64_t w = 0;
  EXPECT_EQ(base::parseUnsigned("0xFEFEFEFE00000123", w), NumberFault::None);
  EXPECT_EQ(w, 0xFEFEFEFE00000123ull);
  EXPECT_EQ(base::parseUnsigned("291", w), NumberFault::None);
  // Without the prefix the digits are decimal; 291 is the same number as 0x123.
  EXPECT_EQ(w, 291u);
  // The last text needs more than 64 bits, so it fails on range although its digits are valid.
  for (const char* bad : {"0x", "0xg1", "-1", "12junk", "", "0x1FFFFFFFFFFFFFFFF"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(base::parseUnsigned(bad, w), NumberFault::None);
  }
}

TEST(ParseNumber, FaultsReadForPeople) {
  // The wording follows the target type, so the same Malformed fault reads differently for int32_t
  // and float.
  EXPECT_EQ(base::describeFault<int32_t>(NumberFault::Malformed), "not a whole number");
  EXPECT_EQ(base::describeFault<float>(NumberFault::Malformed), "not a number");
  EXPECT_EQ(base::describeFault<float>(NumberFault::NotFinite), "not a finite number");
  EXPECT_EQ(base::describeFault<double>(NumberFault::None), "");
  EXPECT_EQ(base::trimmed(" \t1 \t"), "1");
  // Only blanks trims to an empty text, which parseNumber then reports as Malformed.
  EXPECT_EQ(base::trimmed("   "), "");
}

}  // namespace
