#pragma once
// BinDict: the game's serialisable key/value table. An ordered multimap with
// linear lookup; every key and value is kept as a one-byte type tag and its
// encoded bytes, in six plain arrays that serialise back-to-back behind a
// 24-byte header of their six lengths (signed 32-bit little-endian):
//
//   keytype    (1 byte per entry)   keybuff    (4-byte key length per entry)
//   keys       (keys concatenated)  valuetype  (1 byte per entry)
//   valuesbuff (4 bytes per entry)  values     (values concatenated)
//
// Any thread may use a table. Every operation that touches the arrays holds the
// table's own reentrant lock `locer`; items are encoded before it is taken, and
// indexing decodes the found value after releasing it. A thread that holds the
// lock through `block` may keep calling the table's operations.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/monitor.h"
#include "table/form.h"
#include "table/item.h"

namespace table {

/// One entry as stored: tags and encoded bytes, not decoded.
struct RawEntry {
  std::uint8_t keyTag = 0;
  Bytes key;
  std::uint8_t valueTag = 0;
  Bytes value;
};

}  // namespace table

class BinDict {
 public:
  using Item = table::Item;
  using Bytes = table::Bytes;
  using ByteView = std::span<const std::uint8_t>;

  BinDict() = default;
  /// A copy of other's content (taken under other's lock) with a lock of its own.
  BinDict(const BinDict& other);
  /// Takes other's content under other's lock; other is left empty.
  BinDict(BinDict&& other) noexcept;
  BinDict& operator=(const BinDict& other);
  BinDict& operator=(BinDict&& other) noexcept;
  ~BinDict() = default;

  /// Encodes both items, then appends them with the lock. With chTekrari true,
  /// an existing entry with the same key leaves the table unchanged and gives
  /// false. Fails with "wrong type-BINDB" (std::invalid_argument) for an item
  /// of a kind outside the tag table.
  bool addobj(const Item& key, const Item& value, bool chTekrari);
  /// Appends already-encoded bytes; multithread says whether to take the lock.
  bool addobj(ByteView k, std::uint8_t tk, ByteView v, std::uint8_t tv, bool chTekrari, bool multithread);

  /// Removes every entry with that key and appends (key, val) at the end, as
  /// one locked step.
  void Replace(const Item& key, const Item& val);

  /// remove(it, true).
  void remove(const Item& it);
  /// Rebuilds the table without the key it; later repeats of any other key
  /// are dropped too (only the first entry of each key survives), also when it
  /// is not present.
  void remove(const Item& it, bool multithread);

  /// The value of the first entry whose key is it; nothing when there is none.
  /// Decoding a stored value too short for its kind throws std::out_of_range.
  [[nodiscard]] Item operator[](const Item& it) const;

  /// Empties the table.
  void clear();

  /// The serialised form.
  [[nodiscard]] Bytes bin() const;
  /// Replaces the whole content from a serialised form. A form that is shorter
  /// than its header, has a negative length, ends before its arrays do, or
  /// whose arrays disagree with each other makes the table empty. Bytes after
  /// the last array are ignored.
  void bin(ByteView form);

  /// Whether the calling thread holds the table's lock.
  [[nodiscard]] bool block() const;
  /// true acquires the lock (reentrant); false releases one level of it.
  void block(bool hold) const;

  /// Every entry decoded into (key, value), in order, as a snapshot: later
  /// changes to the table do not show in it. Throws as decoding does (the lock
  /// is released first).
  [[nodiscard]] std::vector<std::pair<Item, Item>> entries() const;
  /// Every entry as stored, in order (a snapshot).
  [[nodiscard]] std::vector<table::RawEntry> rawEntries() const;
  /// The number of entries.
  [[nodiscard]] std::size_t size() const;

  /// The tag of the item's kind; 254 for nothing.
  [[nodiscard]] static std::uint8_t gettype(const Item& it);
  /// The encoded bytes; empty for nothing.
  [[nodiscard]] static Bytes getbytes(const Item& it);
  /// Decodes bytes of tag t. "wrong type-BINDB" for an unknown tag,
  /// std::out_of_range for too few bytes of a fixed-width kind.
  [[nodiscard]] static Item getobj(ByteView bs, std::uint8_t t);
  /// Same length and same bytes.
  [[nodiscard]] static bool isyeki(ByteView x, ByteView y);
  /// Splits back-to-back serialised tables. Stops with the tables split so far
  /// at a header with a negative length.
  [[nodiscard]] static std::vector<BinDict> getArray(ByteView all);
  /// The same into tables the caller keeps from frame to frame: each table's
  /// buffers are refilled in place, so a steady stream of frames of about the
  /// same shape allocates nothing.
  static void getArray(ByteView all, std::vector<BinDict>& tables);

  /// Copies the value of this table's first entry with key into dis under
  /// keyprim (with the duplicate check chTekrari), byte for byte; returns what
  /// that add returns, or false (dis unchanged) when key is not in this table.
  /// The two locks are taken one after the other, never together.
  bool CopyTo(BinDict& dis, const Item& key, const Item& keyprim, bool chTekrari) const;

 private:
  struct Arrays {
    Bytes keytype, keybuff, keys, valuetype, valuesbuff, values;
  };

  Arrays snapshot() const;
  // The arrays of a serialised form; empty ones when the form is malformed.
  static Arrays parse(ByteView form);
  // The same for a form that checkForm found sound.
  static Arrays parseChecked(ByteView form, const table::FormCheck& c);
  static void fillChecked(ByteView form, const table::FormCheck& c, Arrays& into);
  void assign(Arrays&& a);
  // Callers hold locer (or own the arrays alone).
  static bool append(Arrays& a, ByteView k, std::uint8_t tk, ByteView v, std::uint8_t tv, bool chTekrari);
  static void removeKey(Arrays& a, ByteView k, std::uint8_t tk);

  Arrays arr_;  // guarded by locer
  mutable engine::Monitor locer;
};
