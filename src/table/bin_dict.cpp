/*
 * Keeps a table of typed keys and values directly in its serialised shape: six byte arrays with
 * the tags, lengths and contents of the keys, then those of the values. gettype and getbytes turn
 * an item into a tag and bytes, append and removeKey edit the arrays, and getobj turns a found
 * entry back into an item. Entry offsets are not stored, so a lookup walks from the first entry
 * and sums the lengths. The monitor locer guards the arrays, and items are encoded before it is
 * taken. A form that fails its check is read as an empty table.
 */
#include "table/bin_dict.h"

#include <bit>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "table/form.h"

using table::Bytes;
using table::Item;
using ByteView = BinDict::ByteView;

namespace {

template <class U>
void putLittle(Bytes& out, U bits) {
  // Least significant byte first, whatever the machine's own order: the float 1.0, bits
  // 0x3F800000, becomes 00 00 80 3F.
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

template <class U>
U getLittle(const std::uint8_t* p) {
  U bits = 0;
  // The byte is widened to U before the shift; left as a plain int it could not be shifted by the
  // 56 bits a 64-bit value needs.
  for (std::size_t i = 0; i < sizeof(U); ++i) bits |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
  return bits;
}

// Only a lower bound: surplus bytes pass and are ignored, which is how a byte stored as two bytes
// is read back from its first.
void needBytes(ByteView bs, std::size_t width, std::uint8_t tag) {
  if (bs.size() < width) {
    throw std::out_of_range(table::kindName(tag) + " needs " + std::to_string(width) + " bytes, got " +
                            std::to_string(bs.size()));
  }
}

[[noreturn]] void wrongType() { throw std::invalid_argument(table::kWrongType); }

// The tag is part of the key: the int 0 and the float 0.0 have the same four zero bytes but are
// different keys. The empty case skips memcmp, whose pointers must not be null even for a length
// of zero.
bool sameKey(const std::uint8_t* stored, std::int32_t storedLen, std::uint8_t storedTag, ByteView k, std::uint8_t tk) {
  return static_cast<std::size_t>(storedLen) == k.size() &&
         (k.empty() || std::memcmp(stored, k.data(), k.size()) == 0) && storedTag == tk;
}

void appendBytes(Bytes& to, ByteView from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

// ---- items ----------------------------------------------------------------

std::uint8_t BinDict::gettype(const Item& it) {
  static constexpr std::uint8_t kTags[] = {
      table::kTagNothing, table::kTagText,      table::kTagInt,   table::kTagFloat,  table::kTagDouble,
      table::kTagLong,    table::kTagByte,      table::kTagBool,  table::kTagFloat2, table::kTagQuaternion,
      table::kTagVector3, table::kTagTransform, table::kTagTable, table::kTagBytes};
  static_assert(std::size(kTags) + 1 == std::variant_size_v<Item::Value>);
  // The variant's index picks the tag, so kTags must follow the order of Item's alternatives; the
  // assertion above catches a wrong count, not a wrong order. The last alternative has no tag and
  // is refused here.
  const std::size_t index = it.value().index();
  if (index >= std::size(kTags)) wrongType();
  return kTags[index];
}

Bytes BinDict::getbytes(const Item& it) {
  Bytes out;
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Nothing leaves the bytes empty, so only its tag tells it from an empty text.
        if constexpr (std::is_same_v<T, table::Nothing>) {
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.assign(v.begin(), v.end());
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          putLittle(out, static_cast<std::uint32_t>(v));
        } else if constexpr (std::is_same_v<T, float>) {
          putLittle(out, std::bit_cast<std::uint32_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          putLittle(out, std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          putLittle(out, static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, std::uint8_t>) {
          out = {v, 0};  // widened to a signed 16-bit number
        } else if constexpr (std::is_same_v<T, bool>) {
          out = {static_cast<std::uint8_t>(v ? 1 : 0)};
        } else if constexpr (std::is_same_v<T, ObjBin::float2>) {
          out = {v.a, v.b};
        } else if constexpr (std::is_same_v<T, ObjBin::Quaternion> || std::is_same_v<T, ObjBin::Vector3> ||
                             std::is_same_v<T, ObjBin::Transform>) {
          out = v.bin();
        } else if constexpr (std::is_same_v<T, std::shared_ptr<BinDict>>) {
          // A null table is written like an empty one, so it is read back as an empty table and
          // not as null.
          out = v ? v->bin() : BinDict().bin();
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out = v;
        } else {
          wrongType();
        }
      },
      it.value());
  return out;
}

// Reverses getbytes. Too few bytes for a fixed-width number throw std::out_of_range, and an
// unknown tag throws std::invalid_argument.
Item BinDict::getobj(ByteView bs, std::uint8_t t) {
  switch (t) {
    case table::kTagText:
      return Item(table::decodeUtf8(bs.data(), bs.size()));
    case table::kTagInt:
      needBytes(bs, 4, t);
      return Item(static_cast<std::int32_t>(getLittle<std::uint32_t>(bs.data())));
    case table::kTagFloat:
      needBytes(bs, 4, t);
      return Item(std::bit_cast<float>(getLittle<std::uint32_t>(bs.data())));
    case table::kTagDouble:
      needBytes(bs, 8, t);
      return Item(std::bit_cast<double>(getLittle<std::uint64_t>(bs.data())));
    case table::kTagLong:
      needBytes(bs, 8, t);
      return Item(static_cast<std::int64_t>(getLittle<std::uint64_t>(bs.data())));
    case table::kTagByte:
      needBytes(bs, 1, t);
      return Item(static_cast<std::uint8_t>(bs[0]));
    case table::kTagBool:
      needBytes(bs, 1, t);
      return Item(bs[0] != 0);
    case table::kTagFloat2:
      needBytes(bs, 2, t);
      return Item(ObjBin::float2(bs[0], bs[1]));
    case table::kTagQuaternion: {
      ObjBin::Quaternion q;
      q.bin(bs);
      return Item(q);
    }
    case table::kTagVector3: {
      ObjBin::Vector3 v;
      v.bin(bs);
      return Item(v);
    }
    case table::kTagTransform: {
      ObjBin::Transform tr;
      tr.bin(bs);
      return Item(tr);
    }
    case table::kTagTable: {
      auto nested = std::make_shared<BinDict>();
      // A malformed nested form gives an empty table here, with no error to the caller.
      nested->bin(bs);
      return Item(std::move(nested));
    }
    case table::kTagNothing:
      return Item();
    case table::kTagBytes:
      return Item(Bytes(bs.begin(), bs.end()));
    default:
      wrongType();
  }
}

bool BinDict::isyeki(ByteView x, ByteView y) {
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

// ---- arrays ---------------------------------------------------------------

bool BinDict::append(Arrays& a, ByteView k, std::uint8_t tk, ByteView v, std::uint8_t tv, bool chTekrari) {
  // With chTekrari set, a key that is already present makes the call return false with nothing
  // changed. Without it the scan is skipped and a second entry for the same key can be stored;
  // lookups then find the first one.
  if (chTekrari) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < a.keytype.size(); ++i) {
      const std::int32_t len = table::readInt32(a.keybuff.data() + 4 * i);
      if (sameKey(a.keys.data() + at, len, a.keytype[i], k, tk)) return false;
      // Keys lie back to back: with lengths 4, 2 and 7, the third key starts at 6.
      at += static_cast<std::size_t>(len);
    }
  }
  // Every length of the serialised form is a signed 32-bit number.
  constexpr std::size_t kMax = INT32_MAX;
  // Tested before the first push, so a refused entry leaves all six arrays as they were. Comparing
  // with the room that is left avoids an overflowing sum. valuesbuff grows in step with keybuff,
  // and the tag arrays take one byte for its four, so they need no test of their own.
  if (k.size() > kMax - a.keys.size() || v.size() > kMax - a.values.size() || a.keybuff.size() > kMax - 4) {
    throw std::length_error("BinDict: the table would exceed 2 GiB per array");
  }
  a.keytype.push_back(tk);
  const std::size_t kb = a.keybuff.size();
  a.keybuff.resize(kb + 4);
  table::writeInt32(a.keybuff.data() + kb, static_cast<std::int32_t>(k.size()));
  appendBytes(a.keys, k);
  a.valuetype.push_back(tv);
  const std::size_t vb = a.valuesbuff.size();
  a.valuesbuff.resize(vb + 4);
  table::writeInt32(a.valuesbuff.data() + vb, static_cast<std::int32_t>(v.size()));
  appendBytes(a.values, v);
  return true;
}

// Copies the entries to keep into fresh arrays, reserved at the old sizes so that they need not
// grow. All entries with this key and tag go, and a missing key is no error. The old arrays must
// stay untouched until the final move, because the views point into them.
void BinDict::removeKey(Arrays& a, ByteView k, std::uint8_t tk) {
  Arrays kept;
  kept.keytype.reserve(a.keytype.size());
  kept.keybuff.reserve(a.keybuff.size());
  kept.keys.reserve(a.keys.size());
  kept.valuetype.reserve(a.valuetype.size());
  kept.valuesbuff.reserve(a.valuesbuff.size());
  kept.values.reserve(a.values.size());
  std::size_t keyAt = 0, valueAt = 0;
  for (std::size_t i = 0; i < a.keytype.size(); ++i) {
    const auto klen = static_cast<std::size_t>(table::readInt32(a.keybuff.data() + 4 * i));
    const auto vlen = static_cast<std::size_t>(table::readInt32(a.valuesbuff.data() + 4 * i));
    const ByteView key(a.keys.data() + keyAt, klen);
    if (!sameKey(key.data(), static_cast<std::int32_t>(klen), a.keytype[i], k, tk)) {
      // The duplicate check is on here, so repeated entries of other keys also shrink to their
      // first one whenever something is removed. It compares each kept key with those kept before
      // it, which makes removal slow on large tables.
      append(kept, key, a.keytype[i], ByteView(a.values.data() + valueAt, vlen), a.valuetype[i], true);
    }
    keyAt += klen;
    valueAt += vlen;
  }
  a = std::move(kept);
}

BinDict::Arrays BinDict::parse(ByteView form) {
  const table::FormCheck c = table::checkForm(form);
  return c.ok() ? parseChecked(form, c) : Arrays{};
}

BinDict::Arrays BinDict::parseChecked(ByteView form, const table::FormCheck& c) {
  Arrays a;
  fillChecked(form, c, a);
  return a;
}

// The check must have passed for this very form: nothing here compares the lengths with the form's
// end.
void BinDict::fillChecked(ByteView form, const table::FormCheck& c, Arrays& a) {
  const std::uint8_t* p = form.data() + table::kHeaderSize;
  // This order is the serialised order and must stay the same as in bin(), for the lengths and the
  // contents alike.
  Bytes* parts[6] = {&a.keytype, &a.keybuff, &a.keys, &a.valuetype, &a.valuesbuff, &a.values};
  for (std::size_t i = 0; i < 6; ++i) {
    parts[i]->assign(p, p + c.lengths[i]);  // keeps the buffer's room
    p += c.lengths[i];
  }
}

BinDict::Arrays BinDict::snapshot() const {
  engine::MonitorLock hold(locer);
  return arr_;
}

void BinDict::assign(Arrays&& a) {
  engine::MonitorLock hold(locer);
  arr_ = std::move(a);
}

// ---- construction ---------------------------------------------------------

BinDict::BinDict(const BinDict& other) : arr_(other.snapshot()) {}

BinDict::BinDict(BinDict&& other) noexcept {
  engine::MonitorLock hold(other.locer);
  arr_ = std::move(other.arr_);
  // Leaves the source a usable empty table, with all six arrays agreeing on zero entries, whatever
  // state the move left them in.
  other.arr_ = Arrays{};
}

BinDict& BinDict::operator=(const BinDict& other) {
  assign(other.snapshot());  // one lock at a time: never both tables' locks
  return *this;
}

BinDict& BinDict::operator=(BinDict&& other) noexcept {
  // Taking the content out first also lets a table be moved onto itself: it is emptied, then gets
  // its own content back.
  Arrays taken;
  {
    engine::MonitorLock hold(other.locer);
    taken = std::move(other.arr_);
    other.arr_ = Arrays{};
  }
  assign(std::move(taken));
  return *this;
}

// ---- operations -----------------------------------------------------------

bool BinDict::addobj(const Item& key, const Item& value, bool chTekrari) {
  // Encoding comes before the lock. A table given as a value takes its own lock while it is
  // written out, and an item of an unsupported type throws before anything has changed.
  const std::uint8_t tk = gettype(key);
  const std::uint8_t tv = gettype(value);
  const Bytes k = getbytes(key);
  const Bytes v = getbytes(value);
  return addobj(k, tk, v, tv, chTekrari, true);
}

bool BinDict::addobj(ByteView k, std::uint8_t tk, ByteView v, std::uint8_t tv, bool chTekrari, bool multithread) {
  // Without the lock, the caller itself must keep other threads off the table during the call.
  if (!multithread) return append(arr_, k, tk, v, tv, chTekrari);
  engine::MonitorLock hold(locer);
  return append(arr_, k, tk, v, tv, chTekrari);
}

void BinDict::Replace(const Item& key, const Item& val) {
  const std::uint8_t tk = gettype(key);
  const std::uint8_t tv = gettype(val);
  const Bytes k = getbytes(key);
  const Bytes v = getbytes(val);
  // One lock spans both steps, so no other thread that takes the lock sees the table without the
  // key. The new entry goes to the end, stands in for all duplicates of the key, and is added even
  // if the key was absent. After removeKey the key cannot be present, so append need not scan for
  // it.
  engine::MonitorLock hold(locer);
  removeKey(arr_, k, tk);
  append(arr_, k, tk, v, tv, false);
}

void BinDict::remove(const Item& it) { remove(it, true); }

void BinDict::remove(const Item& it, bool multithread) {
  const std::uint8_t tk = gettype(it);
  const Bytes k = getbytes(it);
  if (!multithread) {
    removeKey(arr_, k, tk);
    return;
  }
  engine::MonitorLock hold(locer);
  removeKey(arr_, k, tk);
}

Item BinDict::operator[](const Item& it) const {
  const std::uint8_t tk = gettype(it);
  const Bytes k = getbytes(it);
  Bytes found;
  std::uint8_t foundTag = 0;
  bool hit = false;
  {
    engine::MonitorLock hold(locer);
    std::size_t keyAt = 0, valueAt = 0;
    for (std::size_t i = 0; i < arr_.keytype.size(); ++i) {
      const std::int32_t klen = table::readInt32(arr_.keybuff.data() + 4 * i);
      const std::int32_t vlen = table::readInt32(arr_.valuesbuff.data() + 4 * i);
      if (sameKey(arr_.keys.data() + keyAt, klen, arr_.keytype[i], k, tk)) {
        found.assign(arr_.values.begin() + static_cast<std::ptrdiff_t>(valueAt),
                     arr_.values.begin() + static_cast<std::ptrdiff_t>(valueAt) + vlen);
        foundTag = arr_.valuetype[i];
        hit = true;
        break;
      }
      keyAt += static_cast<std::size_t>(klen);
      valueAt += static_cast<std::size_t>(vlen);
    }
  }
  // A missing key and a key stored with Nothing both give an empty item, so the caller cannot tell
  // them apart.
  if (!hit) return Item();
  return getobj(found, foundTag);  // outside the lock: a nested table may be slow to read
}

void BinDict::clear() { assign(Arrays{}); }

Bytes BinDict::bin() const {
  engine::MonitorLock hold(locer);
  const Bytes* parts[6] = {&arr_.keytype, &arr_.keybuff, &arr_.keys, &arr_.valuetype, &arr_.valuesbuff, &arr_.values};
  // Six lengths of four bytes, then the arrays. One entry from an int to a bool takes 1 + 4 + 4
  // bytes for the key and 1 + 4 + 1 for the value, 39 with the header; an empty table is 24 zero
  // bytes.
  std::size_t total = table::kHeaderSize;
  for (const Bytes* part : parts) total += part->size();
  Bytes out(total);
  std::uint8_t* p = out.data();
  for (const Bytes* part : parts) {
    table::writeInt32(p, static_cast<std::int32_t>(part->size()));
    p += 4;
  }
  for (const Bytes* part : parts) {
    if (!part->empty()) std::memcpy(p, part->data(), part->size());
    p += part->size();
  }
  return out;
}

// The form is checked and split before the lock is taken. A malformed one does not leave the old
// content in place: the table ends up empty.
void BinDict::bin(ByteView form) { assign(parse(form)); }

// Answers for the calling thread only: a lock held by another thread gives false.
bool BinDict::block() const { return locer.heldByCurrentThread(); }

void BinDict::block(bool hold) const { locer.set(hold); }

std::vector<std::pair<Item, Item>> BinDict::entries() const {
  std::vector<std::pair<Item, Item>> out;
  engine::MonitorLock hold(locer);
  out.reserve(arr_.keytype.size());
  std::size_t keyAt = 0, valueAt = 0;
  for (std::size_t i = 0; i < arr_.keytype.size(); ++i) {
    const auto klen = static_cast<std::size_t>(table::readInt32(arr_.keybuff.data() + 4 * i));
    const auto vlen = static_cast<std::size_t>(table::readInt32(arr_.valuesbuff.data() + 4 * i));
    // Both items are decoded while the lock is held. A single entry with too few bytes or an
    // unknown tag makes the whole call throw.
    out.emplace_back(getobj(ByteView(arr_.keys.data() + keyAt, klen), arr_.keytype[i]),
                     getobj(ByteView(arr_.values.data() + valueAt, vlen), arr_.valuetype[i]));
    keyAt += klen;
    valueAt += vlen;
  }
  return out;
}

std::vector<table::RawEntry> BinDict::rawEntries() const {
  std::vector<table::RawEntry> out;
  engine::MonitorLock hold(locer);
  out.reserve(arr_.keytype.size());
  std::size_t keyAt = 0, valueAt = 0;
  for (std::size_t i = 0; i < arr_.keytype.size(); ++i) {
    const auto klen = static_cast<std::size_t>(table::readInt32(arr_.keybuff.data() + 4 * i));
    const auto vlen = static_cast<std::size_t>(table::readInt32(arr_.valuesbuff.data() + 4 * i));
    // Nothing is decoded, so an entry that would make entries() throw is still returned as it is
    // stored.
    table::RawEntry e;
    e.keyTag = arr_.keytype[i];
    e.key.assign(arr_.keys.data() + keyAt, arr_.keys.data() + keyAt + klen);
    e.valueTag = arr_.valuetype[i];
    e.value.assign(arr_.values.data() + valueAt, arr_.values.data() + valueAt + vlen);
    out.push_back(std::move(e));
    keyAt += klen;
    valueAt += vlen;
  }
  return out;
}

std::size_t BinDict::size() const {
  engine::MonitorLock hold(locer);
  // keytype has one byte per entry, so its size is the entry count; duplicates of a key count
  // separately.
  return arr_.keytype.size();
}

std::vector<BinDict> BinDict::getArray(ByteView all) {
  std::vector<BinDict> tables;
  getArray(all, tables);
  return tables;
}

// Splits forms laid back to back, refilling the tables already in the vector so that their buffers
// are used again. n counts the tables filled by this call.
void BinDict::getArray(ByteView all, std::vector<BinDict>& tables) {
  std::size_t n = 0, at = 0;
  // The position never passes the end, so the subtraction cannot wrap. Forms of 39 and 24 bytes
  // move it from 0 to 39 to 63, where the loop stops; a tail shorter than a header is ignored.
  while (all.size() - at >= table::kHeaderSize) {
    const ByteView rest = all.subspan(at);
    const table::FormCheck c = table::checkForm(rest);
    // A negative length cannot say where the next table starts: keep what
    // was split so far.
    if (c.fault == table::FormFault::NegativeLength) break;
    // A last form whose lengths reach past the input still gets its place in the result; the loop
    // ends only after that.
    const bool pastEnd = c.total > static_cast<std::int64_t>(rest.size());
    // The vector grows before the reference is taken, since a reallocation would leave the
    // reference dangling.
    if (tables.size() <= n) tables.emplace_back();
    BinDict& t = tables[n++];
    {
      engine::MonitorLock hold(t.locer);
      if (c.ok()) {
        fillChecked(rest, c, t.arr_);
      } else {
        // Read as an empty table; the buffers keep their room.
        for (Bytes* part :
             {&t.arr_.keytype, &t.arr_.keybuff, &t.arr_.keys, &t.arr_.valuetype, &t.arr_.valuesbuff, &t.arr_.values})
          part->clear();
      }
    }
    if (pastEnd) break;                       // nothing follows
    at += static_cast<std::size_t>(c.total);  // at least 24: always moves on
  }
  // Drops the tables left from an earlier call that filled more of them.
  tables.resize(n);
}

bool BinDict::CopyTo(BinDict& dis, const Item& key, const Item& keyprim, bool chTekrari) const {
  const std::uint8_t tk = gettype(key);
  const Bytes k = getbytes(key);
  const std::uint8_t tp = gettype(keyprim);
  const Bytes kp = getbytes(keyprim);
  Bytes value;
  std::uint8_t valueTag = 0;
  bool hit = false;
  {
    engine::MonitorLock hold(locer);
    std::size_t keyAt = 0, valueAt = 0;
    for (std::size_t i = 0; i < arr_.keytype.size() && !hit; ++i) {
      const std::int32_t klen = table::readInt32(arr_.keybuff.data() + 4 * i);
      const std::int32_t vlen = table::readInt32(arr_.valuesbuff.data() + 4 * i);
      if (sameKey(arr_.keys.data() + keyAt, klen, arr_.keytype[i], k, tk)) {
        value.assign(arr_.values.data() + valueAt, arr_.values.data() + valueAt + vlen);
        valueTag = arr_.valuetype[i];
        hit = true;
      }
      keyAt += static_cast<std::size_t>(klen);
      valueAt += static_cast<std::size_t>(vlen);
    }
  }
  // The caller gets false both when the key is absent here and, with chTekrari set, when the
  // target already has keyprim.
  if (!hit) return false;
  // The value travels as its stored bytes and tag, without being decoded. This table's lock is
  // released by now, so two threads copying between the same two tables in opposite directions do
  // not wait for each other's lock while holding one here.
  return dis.addobj(kp, tp, value, valueTag, chTekrari, true);
}
