#pragma once
// Right-to-left text for a renderer that draws glyphs left to right: Arabic
// and Persian letters joined into their presentation forms (lam-alef as one
// ligature) and every line put into visual order, on GNU FriBidi.
//
// Pure functions; safe on any thread.

#include <string>
#include <string_view>

namespace platform {

struct ShapeOptions {
  bool dropDiacritics = false;     ///< remove Arabic vowel marks (U+064B..U+065F, U+0670)
  bool arabicIndicDigits = false;  ///< 0..9 become U+0660..U+0669
};

/// Shapes UTF-8 text line by line ('\n' separates lines). Text without
/// right-to-left letters comes back unchanged; invalid UTF-8 is replaced with
/// U+FFFD rather than passed on.
[[nodiscard]] std::string shapeRightToLeft(std::string_view utf8, const ShapeOptions& options = {});

/// True when text holds Arabic-script letters in logical (unshaped) order:
/// letters of U+0600..U+06FF rather than their presentation forms.
[[nodiscard]] bool needsShaping(std::string_view utf8);

/// UTF-8 <-> code points; invalid sequences decode as U+FFFD.
[[nodiscard]] std::u32string decodeUtf8(std::string_view utf8);
[[nodiscard]] std::string encodeUtf8(std::u32string_view text);

}  // namespace platform
