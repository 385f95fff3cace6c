#pragma once
// Checked text-to-number parsing: every place where text (a script, a button's
// argument, the console, a setting, a command line, a request header) becomes
// a number goes through here. The whole text must be one number in plain
// decimal: no leading or trailing spaces or letters, no "+" sign, nothing
// beyond the type's range. Floating-point results are always finite: "nan",
// "inf" and numbers beyond the type's range are refused, since one NaN from a
// script spreads through a whole physics world.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class NumberFault {
  None,
  Malformed,   ///< not one number (empty, junk before or after, wrong kind)
  NotFinite,   ///< "nan", "inf" and the like, for a floating-point type
  OutOfRange,  ///< a number beyond the type's range
};

/// Parses the whole of text into out (unchanged unless the result is None).
/// T is one of int32_t, int64_t, uint32_t, uint64_t, float, double.
template <class T>
[[nodiscard]] NumberFault parseNumber(std::string_view text, T& out);

/// The number, or nothing when parseNumber finds a fault.
template <class T>
[[nodiscard]] std::optional<T> toNumber(std::string_view text) {
  T v{};
  if (parseNumber(text, v) != NumberFault::None) return std::nullopt;
  return v;
}

/// A whole number written in decimal or, after "0x" or "0X", in hexadecimal.
[[nodiscard]] NumberFault parseUnsigned(std::string_view text, uint64_t& out);

/// For people: "not a whole number", "not a finite number", ... for a fault
/// met while parsing text as T ("" for None).
template <class T>
[[nodiscard]] std::string describeFault(NumberFault fault);

/// Text without the spaces and tabs at its ends.
[[nodiscard]] std::string_view trimmed(std::string_view text);

}  // namespace base
