// Right-to-left shaping: presentation forms in visual order, ready for a
// renderer that draws left to right.

#include <gtest/gtest.h>

#include "platform/text_fribidi.h"

namespace platform_test {
namespace {

std::u32string shaped(const char* utf8, platform::ShapeOptions o = {}) {
  return platform::decodeUtf8(platform::shapeRightToLeft(utf8, o));
}

TEST(Shaper, ShapesAndReordersPersian) {
  struct Case {
    const char* what;
    const char* input;
    std::u32string expected;
  };
  const Case cases[] = {
      {"latin stays", "Gold 200", U"Gold 200"},
      // salam: seen, lam, alef, meem -> final meem, alef final, lam initial... drawn right to left.
      {"salam", "سلام", U"\uFEE1\uFEFC\uFEB3"},
      // Persian keheh and yeh join: "کی" -> yeh final, keheh initial.
      {"keheh yeh", "کی", U"\uFBFD\uFB90"},
      // Digits keep their order inside right-to-left text.
      {"digits", "ب 12", U"12 \uFE8F"},
      {"two lines", "ب\nب", U"\uFE8F\n\uFE8F"},
      {"empty", "", U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shaped(c.input), c.expected);
  }
}

TEST(Shaper, LamAlefLeavesNoPlaceholder) {
  std::u32string s = shaped("لا");
  EXPECT_EQ(s, U"\uFEFB");
  EXPECT_EQ(s.find(U'\uFEFF'), std::u32string::npos);
}

TEST(Shaper, OptionsDropMarksAndUseArabicIndicDigits) {
  platform::ShapeOptions o;
  o.dropDiacritics = true;
  o.arabicIndicDigits = true;
  EXPECT_EQ(shaped("بَ 2024", o), U"\u0662\u0660\u0662\u0664 \uFE8F");
  EXPECT_EQ(shaped("20", o), U"\u0662\u0660") << "digits change even without letters";
}

TEST(Shaper, TellsLogicalTextFromShapedText) {
  EXPECT_TRUE(platform::needsShaping("سلام"));
  EXPECT_FALSE(platform::needsShaping(platform::shapeRightToLeft("سلام")));
  EXPECT_FALSE(platform::needsShaping("Gold ۱۲۳"));
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  const Case cases[] = {{"a\xC3\xA9", U"a\u00E9"},
                        {"\xFF"
                         "a",
                         U"\uFFFDa"},
                        {"\xC3", U"\uFFFD"},                      // cut short
                        {"\xE2\x82", U"\uFFFD\uFFFD"},            // cut short
                        {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong slash
                        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
                        {"\xF0\x9F\x9A\x97", U"\U0001F697"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(platform::decodeUtf8(c.bytes), c.expected);
  }
  EXPECT_EQ(platform::encodeUtf8(U"a\u00E9\U0001F697"), "a\xC3\xA9\xF0\x9F\x9A\x97");
}

}  // namespace
}  // namespace platform_test
