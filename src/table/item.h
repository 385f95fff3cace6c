#pragma once
// One key or value of a BinDict: a small typed item whose kind decides its
// one-byte tag and its encoded bytes.
//
// Items are values; copying one that holds a table shares that table (a
// table is a reference kind, as in the game).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "table/obj_bin.h"

class BinDict;

namespace table {

using Bytes = std::vector<std::uint8_t>;

// Type tags of the serialised form.
inline constexpr std::uint8_t kTagText = 0;
inline constexpr std::uint8_t kTagInt = 1;     // 32-bit signed
inline constexpr std::uint8_t kTagFloat = 2;   // 32-bit float
inline constexpr std::uint8_t kTagDouble = 3;  // 64-bit float
inline constexpr std::uint8_t kTagLong = 4;    // 64-bit signed
inline constexpr std::uint8_t kTagByte = 5;    // unsigned byte, stored in 2 bytes
inline constexpr std::uint8_t kTagBool = 6;
inline constexpr std::uint8_t kTagFloat2 = 7;
inline constexpr std::uint8_t kTagQuaternion = 8;
inline constexpr std::uint8_t kTagVector3 = 9;
inline constexpr std::uint8_t kTagTransform = 10;
inline constexpr std::uint8_t kTagTable = 11;
inline constexpr std::uint8_t kTagNothing = 254;
inline constexpr std::uint8_t kTagBytes = 255;

/// True for the tags a table knows how to decode.
[[nodiscard]] constexpr bool isKnownTag(std::uint8_t t) { return t <= kTagTable || t == kTagNothing || t == kTagBytes; }

/// The message of every failure about a kind or tag outside the tag table.
inline constexpr const char* kWrongType = "wrong type-BINDB";

/// The "no object" item (tag 254).
struct Nothing {
  bool operator==(const Nothing&) const = default;
};

/// An item of a kind the table cannot store. It exists so that such an item is
/// refused with "wrong type-BINDB" rather than silently converted to a kind
/// with another tag (an unsigned 16-bit number is not a 32-bit integer).
struct ForeignKind {
  std::string typeName;
};

namespace detail {
template <class T>
inline constexpr bool kIsCharacter =
    std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, wchar_t> ||
    std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
}  // namespace detail

class Item {
 public:
  using Value = std::variant<Nothing, std::string, std::int32_t, float, double, std::int64_t, std::uint8_t, bool,
                             ObjBin::float2, ObjBin::Quaternion, ObjBin::Vector3, ObjBin::Transform,
                             std::shared_ptr<BinDict>, Bytes, ForeignKind>;

  /// Nothing.
  Item() = default;
  Item(std::nullptr_t) {}
  Item(Nothing) {}
  Item(std::string text) : value_(std::move(text)) {}
  Item(std::string_view text) : value_(std::string(text)) {}
  Item(const char* text) : value_(std::string(text)) {}
  /// Raw byte array (tag 255); the bytes are copied.
  Item(Bytes bytes) : value_(std::move(bytes)) {}
  Item(ObjBin::float2 v) : value_(v) {}
  Item(ObjBin::Quaternion v) : value_(v) {}
  Item(ObjBin::Vector3 v) : value_(v) {}
  Item(ObjBin::Transform v) : value_(v) {}
  /// A nested table, shared. A null pointer is nothing.
  Item(std::shared_ptr<BinDict> table);
  /// A nested table: a copy of t's current content.
  Item(const BinDict& t);
  Item(ForeignKind k) : value_(std::move(k)) {}

  /// Numbers and truth values by their exact kind: bool, float, double,
  /// unsigned char, and signed integers of 32 or 64 bits. Every other
  /// arithmetic kind (characters, 16-bit and unsigned numbers, long double)
  /// becomes a ForeignKind item.
  template <class T>
  requires std::is_arithmetic_v<T> Item(T v) {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, float> || std::is_same_v<T, double>) {
      value_ = v;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
      value_ = static_cast<std::uint8_t>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !detail::kIsCharacter<T> && sizeof(T) == 4) {
      value_ = static_cast<std::int32_t>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !detail::kIsCharacter<T> && sizeof(T) == 8) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      value_ = ForeignKind{typeid(T).name()};
    }
  }

  [[nodiscard]] const Value& value() const { return value_; }
  [[nodiscard]] bool isNothing() const { return std::holds_alternative<Nothing>(value_); }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }
  /// The held value; std::bad_variant_access when the item is of another kind.
  template <class T>
  [[nodiscard]] const T& as() const {
    return std::get<T>(value_);
  }
  /// The held value, or null when the item is of another kind.
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value_);
  }

  /// Same kind and same encoded bytes (so two NaNs of equal bits are equal,
  /// and 0.0 differs from -0.0, exactly as table keys compare). Tables compare
  /// by their serialised forms.
  friend bool operator==(const Item& x, const Item& y);

 private:
  Value value_;
};

/// A readable name of the item's kind ("text", "int", "Vector3", "table", ...).
[[nodiscard]] std::string kindName(const Item& it);
/// The same for a tag; "tag N" for an unknown one.
[[nodiscard]] std::string kindName(std::uint8_t tag);

/// UTF-8 text of the bytes, each malformed sequence replaced by U+FFFD.
[[nodiscard]] std::string decodeUtf8(const std::uint8_t* data, std::size_t size);

}  // namespace table
