/*
 * Compares, names and builds items, and turns raw bytes into valid UTF-8 text. Comparison goes
 * through BinDict's tags and encoded bytes, so storable items agree here as they do as table keys.
 * Copying a table into an item needs BinDict's full type, which the header only forward-declares.
 */
#include "table/item.h"

#include "table/bin_dict.h"

namespace table {

bool operator==(const Item& x, const Item& y) {
  const auto* fx = x.get<ForeignKind>();
  const auto* fy = y.get<ForeignKind>();
  // Foreign kinds have no stored form to compare, so they are settled before any encoding, by type
  // name alone; a foreign and a storable item are never equal.
  if (fx || fy) return fx && fy && fx->typeName == fy->typeName;
  return BinDict::gettype(x) == BinDict::gettype(y) && BinDict::getbytes(x) == BinDict::getbytes(y);
}

std::string kindName(std::uint8_t tag) {
  switch (tag) {
    case kTagText:
      return "text";
    case kTagInt:
      return "int";
    case kTagFloat:
      return "float";
    case kTagDouble:
      return "double";
    case kTagLong:
      return "long";
    case kTagByte:
      return "byte";
    case kTagBool:
      return "bool";
    case kTagFloat2:
      return "float2";
    case kTagQuaternion:
      return "Quaternion";
    case kTagVector3:
      return "Vector3";
    case kTagTransform:
      return "Transform";
    case kTagTable:
      return "table";
    case kTagNothing:
      return "nothing";
    case kTagBytes:
      return "bytes";
    default:
      return "tag " + std::to_string(tag);
  }
}

std::string kindName(const Item& it) {
  if (const auto* f = it.get<ForeignKind>()) return "unsupported kind " + f->typeName;
  return kindName(BinDict::gettype(it));
}

std::string decodeUtf8(const std::uint8_t* data, std::size_t size) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(size);
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = data[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int need = 0;
    // These bounds apply to the second byte only and are widened after it. The raised lower bounds
    // for 0xE0 and 0xF0 refuse overlong forms.
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the longest valid beginning of a sequence with one U+FFFD and
    // look at the offending byte afresh.
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < size && data[j] >= lower && data[j] <= upper) {
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(reinterpret_cast<const char*>(data + i), j - i);
    } else {
      out += kReplacement;
    }
    // j is at least i + 1, so the loop advances. For E2 82 41, 82 fits but 41 does not: one U+FFFD
    // is written and 41 is then read as "A".
    i = j;
  }
  return out;
}

Item::Item(std::shared_ptr<BinDict> table) {
  if (table) value_ = std::move(table);
}

Item::Item(const BinDict& t) : value_(std::make_shared<BinDict>(t)) {}

}  // namespace table
