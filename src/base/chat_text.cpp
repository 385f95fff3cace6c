#include "base/chat_text.h"

namespace base {

namespace {

// The length of the UTF-8 sequence that starts with b (0: not a first byte).
std::size_t sequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The code point of a well-formed sequence at s (n bytes), or -1.
long codePoint(std::string_view s, std::size_t n) {
  auto c = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  for (std::size_t i = 1; i < n; ++i)
    if ((c(i) & 0xC0) != 0x80) return -1;
  long cp = n == 1 ? c(0) : n == 2 ? c(0) & 0x1F : n == 3 ? c(0) & 0x0F : c(0) & 0x07;
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (c(i) & 0x3F);
  const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

bool isControl(long cp) {
  // C0, DEL and C1; and the invisible direction overrides and isolates, which
  // would turn the rest of a line (or the name beside it) around.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::optional<std::string> cleanChatLine(std::string_view text, std::string* why) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
    if (n == 0 || i + n > text.size()) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    const long cp = codePoint(text.substr(i, n), n);
    if (cp >= 0 && !isControl(cp)) {
      out.append(text.substr(i, n));
      ++chars;
    }
    i += cp >= 0 ? n : 1;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) {
    if (why) *why = "an empty line";
    return std::nullopt;
  }
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (chars > kMaxChatChars) {
    if (why) *why = "a line longer than " + std::to_string(kMaxChatChars) + " characters";
    return std::nullopt;
  }
  return out;
}

}  // namespace base
