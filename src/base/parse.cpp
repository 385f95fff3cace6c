/*
 * Converts text to numbers with std::from_chars and reports each failure as a NumberFault rather
 * than by throwing. parseNumber and parseUnsigned choose the type and base, and parseWith does the
 * conversion and the checks. A float takes a detour through double, so its range is tested before
 * narrowing. describeFault turns a fault into words that depend on the type asked for.
 */
#include "base/parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace base {

namespace {

template <class T>
NumberFault parseWith(std::string_view text, T& out, int base) {
  // Empty text may come with a null data pointer, so it is answered before any pointer arithmetic.
  if (text.empty()) return NumberFault::Malformed;
  T v{};
  const char* end = text.data() + text.size();
  std::from_chars_result r;
  if constexpr (std::is_integral_v<T>)
    r = std::from_chars(text.data(), end, v, base);
  else
    r = std::from_chars(text.data(), end, v);
  // The end check comes first in effect: for int32_t, "99999999999" is OutOfRange, but
  // "99999999999x" is Malformed because parsing stops at the x.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end) return NumberFault::OutOfRange;
  if (r.ec != std::errc() || r.ptr != end) return NumberFault::Malformed;
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars itself accepts "inf" and "nan", so they have to be refused here.
    if (!std::isfinite(v)) return NumberFault::NotFinite;
  }
  out = v;
  return NumberFault::None;
}

}  // namespace

template <class T>
NumberFault parseNumber(std::string_view text, T& out) {
  if constexpr (std::is_same_v<T, float>) {
    // Read as a double first, so a number beyond a float's range is refused
    // instead of rounding to infinity.
    double d = 0;
    NumberFault f = parseWith(text, d, 10);
    if (f != NumberFault::None) return f;
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return NumberFault::OutOfRange;
    out = static_cast<float>(d);
    return NumberFault::None;
  } else {
    return parseWith(text, out, 10);
  }
}

// The template bodies are visible only in this source, so another type needs its own instantiation
// line here.
template NumberFault parseNumber<int32_t>(std::string_view, int32_t&);
template NumberFault parseNumber<int64_t>(std::string_view, int64_t&);
template NumberFault parseNumber<uint32_t>(std::string_view, uint32_t&);
template NumberFault parseNumber<uint64_t>(std::string_view, uint64_t&);
template NumberFault parseNumber<float>(std::string_view, float&);
template NumberFault parseNumber<double>(std::string_view, double&);

NumberFault parseUnsigned(std::string_view text, uint64_t& out) {
  // "0x1F" gives 31. A bare "0x" is too short for this branch and fails as decimal at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return parseWith(text.substr(2), out, 16);
  return parseWith(text, out, 10);
}

template <class T>
std::string describeFault(NumberFault fault) {
  switch (fault) {
    case NumberFault::None:
      return "";
    case NumberFault::Malformed:
      return std::is_integral_v<T> ? "not a whole number" : "not a number";
    case NumberFault::NotFinite:
      return "not a finite number";
    case NumberFault::OutOfRange:
      return std::is_integral_v<T> ? "a whole number out of range" : "too large a number";
  }
  return "not a number";
}

template std::string describeFault<int32_t>(NumberFault);
template std::string describeFault<int64_t>(NumberFault);
template std::string describeFault<uint32_t>(NumberFault);
template std::string describeFault<uint64_t>(NumberFault);
template std::string describeFault<float>(NumberFault);
template std::string describeFault<double>(NumberFault);

// The result points into the caller's characters, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace base
