/*
 * Turns UTF-8 text into UTF-8 whose right-to-left lines are already joined and in drawing order.
 * The work is done on code points: shapeRightToLeft decodes, applies the options, passes each line
 * to shapeLine and encodes the result. FriBidi does the bidi analysis, letter joining and
 * reordering. No state is kept between calls.
 */
#include "platform/text_fribidi.h"

#include <fribidi.h>

#include <vector>

namespace platform {

std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Stays 0 for a stray continuation byte or an impossible lead byte, which makes ok false
    // below.
    size_t extra = 0;
    char32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before any read past it.
    bool ok = extra > 0 && i + extra < s.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by extra: C0 80 decodes to 0, below 0x80, and is refused as overlong.
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so decoding resumes at the very next one: a truncated E2 82
      // gives two U+FFFD.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

bool isDiacritic(char32_t c) { return (c >= 0x064B && c <= 0x065F) || c == 0x0670; }

bool isLogicalArabicLetter(char32_t c) {
  return (c >= 0x0620 && c <= 0x064A) || (c >= 0x066E && c <= 0x06D3) || c == 0x06D5 || (c >= 0x06FA && c <= 0x06FF);
}

// Goes by bidi class, so Hebrew counts as well as Arabic.
bool hasRightToLeft(const std::u32string& line) {
  for (char32_t c : line) {
    FriBidiCharType t = fribidi_get_bidi_type(c);
    if (FRIBIDI_IS_RTL(t)) return true;
  }
  return false;
}

std::u32string shapeLine(const std::u32string& line) {
  if (line.empty() || !hasRightToLeft(line)) return line;
  const auto n = static_cast<FriBidiStrIndex>(line.size());
  std::vector<FriBidiChar> chars(line.begin(), line.end());
  std::vector<FriBidiCharType> types(line.size());
  std::vector<FriBidiBracketType> brackets(line.size());
  std::vector<FriBidiLevel> levels(line.size());
  std::vector<FriBidiArabicProp> joining(line.size());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  // ON lets the line's own letters decide its direction; the call below writes the resolved
  // direction back for the reordering.
  FriBidiParType direction = FRIBIDI_PAR_ON;
  FriBidiLevel maxLevel =
      fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data());
  if (maxLevel == 0) return line;  // FriBidi failed (out of memory): draw it unshaped
  // Joining depends on neighbours in logical order, so letters are shaped before the line is
  // reordered.
  fribidi_get_joining_types(chars.data(), n, joining.data());
  fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
  fribidi_shape(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, levels.data(), n, joining.data(), chars.data());
  if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, types.data(), n, 0, direction, levels.data(),
                            chars.data(), nullptr))
    return line;
  std::u32string out;
  out.reserve(chars.size());
  // A lam-alef pair becomes one ligature plus a U+FEFF filler, which keeps chars in step with
  // levels until here.
  for (FriBidiChar c : chars)
    if (c != 0xFEFF) out.push_back(static_cast<char32_t>(c));  // the ligature's placeholder
  return out;
}

}  // namespace

// Presentation forms lie outside the tested ranges, so text already shaped answers false. Hebrew
// does too, although shapeRightToLeft would reorder it.
bool needsShaping(std::string_view utf8) {
  for (char32_t c : decodeUtf8(utf8))
    if (isLogicalArabicLetter(c)) return true;
  return false;
}

std::string shapeRightToLeft(std::string_view utf8, const ShapeOptions& options) {
  std::u32string text = decodeUtf8(utf8);
  std::u32string prepared;
  prepared.reserve(text.size());
  for (char32_t c : text) {
    if (options.dropDiacritics && isDiacritic(c)) continue;
    // For example '7' becomes 0x0660 + 7, U+0667.
    if (options.arabicIndicDigits && c >= U'0' && c <= U'9') c = 0x0660 + (c - U'0');
    prepared.push_back(c);
  }
  std::u32string out;
  size_t start = 0;
  // Runs once more after a final '\n', on an empty line, so the number of line breaks is kept.
  for (;;) {
    size_t end = prepared.find(U'\n', start);
    out += shapeLine(prepared.substr(start, end == std::u32string::npos ? std::u32string::npos : end - start));
    if (end == std::u32string::npos) break;
    out.push_back(U'\n');
    start = end + 1;
  }
  return encodeUtf8(out);
}

}  // namespace platform
