/*
 * Pins down BinDict, a table of keys and values kept as encoded bytes with type tags, at four
 * levels: the byte form of a whole table, the encoding of single items, the operations on entries,
 * and the splitting of tables laid end to end. Many checks go through bin(), which writes the
 * table when called without arguments and replaces its content when given bytes. The 56-byte
 * worked example is the shared starting point: tests build it, damage it or append to it, and
 * compare against it.
 */
#include "table/bin_dict.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_thread.h"
#include "table/form.h"

namespace table {
// Readable failures: kind and encoded bytes.
void PrintTo(const Item& it, std::ostream* os) {
  *os << kindName(it);
  // getbytes throws for a kind that has no tag, so for those the name is all that can be printed.
  if (it.is<ForeignKind>()) return;
  *os << " [";
  for (const auto b : BinDict::getbytes(it)) *os << ' ' << int(b);
  *os << " ]";
}
}  // namespace table

namespace {

using table::Bytes;
using table::Item;

// The two-entry table of the format description: 7 -> raw 0A 0B 0C, "show" -> true.
const Bytes kWorkedExample = {
    0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,  // keytype, keybuff, keys
    0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // valuetype, valuesbuff, values
    0x01, 0x00,                                                              // key tags
    0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,                          // key lengths
    0x07, 0x00, 0x00, 0x00, 0x73, 0x68, 0x6F, 0x77,                          // 7, "show"
    0xFF, 0x06,                                                              // value tags
    0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                          // value lengths
    0x0A, 0x0B, 0x0C, 0x01,                                                  // values
};

// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not compile
// in a function that returns the table.
BinDict workedExample() {
  BinDict d;
  EXPECT_TRUE(d.addobj(7, Bytes{0x0A, 0x0B, 0x0C}, false));
  EXPECT_TRUE(d.addobj("show", true, false));
  return d;
}

// Keys in stored order, repeats included, so a test can check positions and doubled keys as well
// as presence.
std::vector<Item> keysOf(const BinDict& d) {
  std::vector<Item> keys;
  for (const auto& [k, v] : d.entries()) keys.push_back(k);
  return keys;
}

// Passes only on std::invalid_argument with exactly this text. Another exception type goes through
// to gtest, which fails the test.
void expectWrongType(const std::function<void()>& f) {
  try {
    f();
    ADD_FAILURE() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "wrong type-BINDB");
  }
}

TEST(BinDictForm, WorkedExampleBothWays) {
  EXPECT_EQ(workedExample().bin(), kWorkedExample);

  BinDict read;
  read.bin(kWorkedExample);
  const auto entries = read.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, Item(7));
  EXPECT_EQ(entries[0].second, Item(Bytes{0x0A, 0x0B, 0x0C}));
  EXPECT_EQ(entries[1].first, Item("show"));
  EXPECT_EQ(entries[1].second, Item(true));
  EXPECT_EQ(read.bin(), kWorkedExample);
}

TEST(BinDictForm, EmptyTableIsTwentyFourZeroBytes) {
  EXPECT_EQ(BinDict().bin(), Bytes(24, 0));
  BinDict d = workedExample();
  // Reading replaces what the table held: the two entries are gone, not merged with the empty
  // form.
  d.bin(Bytes(24, 0));
  EXPECT_EQ(d.size(), 0u);
}

// Every malformed form reads as an empty table, whatever the table held.
TEST(BinDictForm, MalformedFormsReadAsEmpty) {
  // field counts the header's six 32-bit lengths from 0, so field 2, the keys length, is written
  // at byte 8.
  auto withLength = [](std::size_t field, std::int32_t len) {
    Bytes b = kWorkedExample;
    table::writeInt32(b.data() + 4 * field, len);
    return b;
  };
  // offset is a byte position in the whole form. The 24-byte header and 2 key tags put the key
  // lengths at 26 and 30; 8 bytes of keys and 2 value tags later, the value lengths start at 44.
  auto withEntryLength = [](std::size_t offset, std::int32_t len) {
    Bytes b = kWorkedExample;
    table::writeInt32(b.data() + offset, len);
    return b;
  };
  struct Case {
    const char* name;
    Bytes form;
  };
  // Each form breaks one rule. For example, a first key length of 3 gives 3 + 4 = 7 for 8 key
  // bytes, a first value length of 2 gives 2 + 1 = 3 for 4 value bytes, and a key length array of
  // 4 bytes has room for one length where two tags need two.
  const Case cases[] = {
      {"23 bytes", Bytes(23, 0)},
      {"nothing", Bytes{}},
      {"arrays cut short", Bytes(kWorkedExample.begin(), kWorkedExample.end() - 1)},
      {"header only", Bytes(kWorkedExample.begin(), kWorkedExample.begin() + 24)},
      {"negative keytype", withLength(0, -2)},
      {"negative values", withLength(5, -1)},
      {"huge keys length", withLength(2, std::numeric_limits<std::int32_t>::max())},
      {"tag counts differ", withLength(3, 1)},
      {"key length bytes short", withLength(1, 4)},
      {"key lengths do not add up", withEntryLength(26, 3)},
      {"negative key length", withEntryLength(30, -4)},
      {"value lengths do not add up", withEntryLength(44, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinDict d = workedExample();
    d.bin(c.form);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.bin(), Bytes(24, 0));
    EXPECT_TRUE(d[7].isNothing());
  }
}

TEST(BinDictForm, BytesAfterTheLastArrayAreIgnored) {
  Bytes longer = kWorkedExample;
  // The header's lengths account for 56 bytes, so these two lie outside the table and are not
  // written back.
  longer.insert(longer.end(), {0xDE, 0xAD});
  BinDict d;
  d.bin(longer);
  EXPECT_EQ(d.bin(), kWorkedExample);
}

// One item with the tag and bytes it must encode to; decoding those must give an equal item.
struct KindCase {
  const char* name;
  Item item;
  std::uint8_t tag;
  Bytes bytes;
};

TEST(BinDictItems, EveryKindHasItsTagBytesAndDecodesBack) {
  BinDict nested;
  nested.addobj(1, "one", false);
  // Numbers are written lowest byte first, so int -2 is FE FF FF FF. A byte takes two bytes when
  // written, a Quaternion two for each of its four components, and a Transform 12 of position plus
  // 8 of rotation.
  const KindCase cases[] = {
      {"text", Item("héllo"), 0, {0x68, 0xC3, 0xA9, 0x6C, 0x6C, 0x6F}},
      {"empty text", Item(""), 0, {}},
      {"int", Item(-2), 1, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"float", Item(1.5f), 2, {0x00, 0x00, 0xC0, 0x3F}},
      {"double", Item(-2.0), 3, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {"long", Item(std::int64_t{0x0102030405060708}), 4, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"byte 200", Item(std::uint8_t{200}), 5, {0xC8, 0x00}},
      {"true", Item(true), 6, {1}},
      {"false", Item(false), 6, {0}},
      {"float2", Item(ObjBin::float2(0.5f)), 7, {0x3F, 0xC0}},
      {"Quaternion", Item(ObjBin::Quaternion(0, 0, 0, 1)), 8, {0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xFF, 0xFF}},
      {"Vector3", Item(ObjBin::Vector3(1.5f, 0, 0)), 9, {0, 0, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Transform", Item(ObjBin::Transform()), 10,
       Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80}},  // (0,0,0,0)
      {"table", Item(nested), 11, nested.bin()},
      {"nothing", Item(), 254, {}},
      {"null pointer", Item(nullptr), 254, {}},
      {"raw bytes", Item(Bytes{0, 1, 255}), 255, {0, 1, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinDict::gettype(c.item), c.tag);
    EXPECT_EQ(BinDict::getbytes(c.item), c.bytes);
    EXPECT_EQ(BinDict::getobj(c.bytes, c.tag), c.item);
    // And through a table, as key and as value.
    BinDict d;
    // Using the item on both sides sends its tag and bytes through the key arrays and the value
    // arrays in one pass.
    ASSERT_TRUE(d.addobj(c.item, c.item, true));
    BinDict back;
    back.bin(d.bin());
    EXPECT_EQ(back[c.item], c.item);
  }
  // The value is also read out as a plain number, so 200 is known to come back as 200 and not only
  // as an equal Item.
  EXPECT_EQ(BinDict::getobj(Bytes{0xC8, 0x00}, 5).as<std::uint8_t>(), 200);
}

TEST(BinDictItems, ExtraBytesBeyondAFixedWidthAreIgnored) {
  // An int takes the first four bytes and leaves the two 9s; a byte takes the first and leaves 77.
  // In a bool a nonzero byte such as 2 counts as true, though true is written as 1.
  EXPECT_EQ(BinDict::getobj(Bytes{1, 0, 0, 0, 9, 9}, 1), Item(1));
  EXPECT_EQ(BinDict::getobj(Bytes{200, 77}, 5), Item(std::uint8_t{200}));
  EXPECT_EQ(BinDict::getobj(Bytes{2, 0}, 6), Item(true));
}

TEST(BinDictItems, FixedWidthKindsFromTooFewBytesAreOutOfRange) {
  // Each size is one byte less than the kind needs to decode. Tag 5 therefore stands with 0: it is
  // written as two bytes but can be read from one.
  const std::pair<std::uint8_t, std::size_t> cases[] = {{1, 3}, {2, 3}, {3, 7}, {4, 7},  {5, 0},
                                                        {6, 0}, {7, 1}, {8, 7}, {9, 11}, {10, 19}};
  for (const auto& [tag, size] : cases) {
    SCOPED_TRACE(int(tag));
    EXPECT_THROW((void)BinDict::getobj(Bytes(size, 1), tag), std::out_of_range);
  }
}

TEST(BinDictItems, KindsOutsideTheTagTableAreRefused) {
  const Item foreign[] = {
      Item(std::uint16_t{5}), Item(std::int16_t{5}), Item(5u), Item('x'), Item(std::uint64_t{5}), Item(1.0L)};
  for (const Item& it : foreign) {
    SCOPED_TRACE(table::kindName(it));
    expectWrongType([&] { (void)BinDict::gettype(it); });
    expectWrongType([&] { (void)BinDict::getbytes(it); });
    // A fresh table for each kind, so a refused call that still changed something shows up in the
    // comparison at the end of the loop.
    BinDict d = workedExample();
    expectWrongType([&] { d.addobj(it, 1, false); });
    expectWrongType([&] { d.addobj(1, it, false); });
    expectWrongType([&] { d.Replace(7, it); });
    expectWrongType([&] { d.remove(it); });
    expectWrongType([&] { (void)d[it]; });
    EXPECT_EQ(d.bin(), kWorkedExample);  // unchanged, repeats not collapsed either
  }
  // Tags in use are 0 to 11, 254 and 255, so 12 and 253 are the two ends of the unused range.
  for (const int tag : {12, 100, 253}) {
    expectWrongType([&] { (void)BinDict::getobj(Bytes{1, 2, 3, 4}, static_cast<std::uint8_t>(tag)); });
  }
}

TEST(BinDictItems, MalformedTextDecodesWithReplacementCharacters) {
  // EF BF BD is U+FFFD, the replacement character. The literals are split before b and A because
  // both are hex digits, and a \x escape would otherwise swallow them.
  const std::pair<Bytes, std::string> cases[] = {
      {{0x61, 0xFF, 0x62},
       "a\xEF\xBF\xBD"
       "b"},
      {{0xC3}, "\xEF\xBF\xBD"},  // cut short
      {{0xE2, 0x82, 0x41},
       "\xEF\xBF\xBD"
       "A"},                                                         // one replacement for the valid prefix
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {{0xC0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong
      {{0xF0, 0x9F, 0x9A, 0x97}, "\xF0\x9F\x9A\x97"},                // a valid four-byte character stays
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(BinDict::getobj(bytes, 0).as<std::string>(), text);
  }
}

TEST(BinDictItems, IsyekiComparesLengthAndBytes) {
  EXPECT_TRUE(BinDict::isyeki(Bytes{}, Bytes{}));
  EXPECT_TRUE(BinDict::isyeki(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(BinDict::isyeki(Bytes{1, 2}, Bytes{1, 3}));
  // A shared prefix is not enough: the extra zero byte makes the arrays differ.
  EXPECT_FALSE(BinDict::isyeki(Bytes{1, 2}, Bytes{1, 2, 0}));
}

TEST(BinDictOps, DuplicateCheck) {
  BinDict d;
  EXPECT_TRUE(d.addobj("k", 1, true));
  // With the check on, a repeated key is refused and the stored 1 stays. With it off, the same key
  // is appended as a second entry behind the first.
  EXPECT_FALSE(d.addobj("k", 2, true));
  EXPECT_EQ(d.size(), 1u);
  EXPECT_EQ(d["k"], Item(1));
  EXPECT_TRUE(d.addobj("k", 3, false));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(d["k"], Item(1));  // the first of them
}

TEST(BinDictOps, SameBytesUnderAnotherTagIsAnotherKey) {
  BinDict d;
  // A key matches on its tag and its bytes together. The text "ab" and the raw bytes 'a', 'b'
  // differ by tag alone, while 0.0f and -0.0f have the same tag and compare equal as floats but
  // differ in the sign bit.
  EXPECT_TRUE(d.addobj(5, "int", true));
  EXPECT_TRUE(d.addobj(std::int64_t{5}, "long", true));
  EXPECT_TRUE(d.addobj("ab", "text", true));
  EXPECT_TRUE(d.addobj(Bytes{'a', 'b'}, "bytes", true));
  EXPECT_TRUE(d.addobj(0.0f, "zero", true));
  EXPECT_TRUE(d.addobj(-0.0f, "minus zero", true));
  EXPECT_EQ(d[5], Item("int"));
  EXPECT_EQ(d[std::int64_t{5}], Item("long"));
  // The extra parentheses keep the comma inside the braces from being read as a separator of macro
  // arguments.
  EXPECT_EQ((d[Bytes{'a', 'b'}]), Item("bytes"));
  EXPECT_EQ(d[-0.0f], Item("minus zero"));
  EXPECT_TRUE(d[6].isNothing());
}

TEST(BinDictOps, ReplaceOfADoubledKeyLeavesOneEntryAtTheEnd) {
  BinDict d;
  d.addobj(1, "a", false);
  d.addobj(2, "b", false);
  d.addobj(1, "c", false);
  d.addobj(3, "d", false);
  // Keys 1, 2, 1, 3 lose both entries of 1 and get the new one at the end, giving 2, 3, 1.
  d.Replace(1, "new");
  EXPECT_EQ(keysOf(d), (std::vector<Item>{2, 3, 1}));
  EXPECT_EQ(d[1], Item("new"));
  d.Replace(9, "added");  // an absent key is simply appended
  EXPECT_EQ(keysOf(d), (std::vector<Item>{2, 3, 1, 9}));
}

TEST(BinDictOps, RemoveTakesOutTheKeyAndCollapsesRepeats) {
  BinDict d;
  d.addobj(1, "a", false);
  d.addobj(2, "b", false);
  d.addobj(2, "b2", false);
  d.addobj(1, "a2", false);
  d.addobj(3, "c", false);

  BinDict absent = d;
  // Even a removal that finds nothing leaves one entry for each key: 1, 2, 2, 1, 3 becomes 1, 2,
  // 3, and key 2 keeps its first value "b".
  absent.remove(42);
  EXPECT_EQ(keysOf(absent), (std::vector<Item>{1, 2, 3}));
  EXPECT_EQ(absent[2], Item("b"));

  d.remove(1, false);
  EXPECT_EQ(keysOf(d), (std::vector<Item>{2, 3}));
  EXPECT_EQ(d[2], Item("b"));
  d.remove(2);
  d.remove(3);
  // A table emptied by removals writes the same form as one that never held an entry.
  EXPECT_EQ(d.bin(), Bytes(24, 0));
}

TEST(BinDictOps, NothingKeyIsFoundByNothing) {
  BinDict d;
  d.addobj(Item(), 7, true);
  d.addobj("x", Item(), true);
  EXPECT_EQ(d[Item()], Item(7));
  // operator[] also gives nothing for an absent key, so a stored nothing and a missing entry look
  // alike to the caller.
  EXPECT_TRUE(d["x"].isNothing());
  BinDict back;
  back.bin(d.bin());
  // A null pointer and an empty Item both encode as tag 254 with no bytes, so either one finds the
  // entry.
  EXPECT_EQ(back[nullptr], Item(7));
}

TEST(BinDictOps, RawArraysAreCopiedInAndOut) {
  Bytes mine = {1, 2, 3};
  BinDict d;
  d.addobj("raw", mine, false);
  // Neither a later change to the source array nor one to the array read back may reach the stored
  // bytes.
  mine[0] = 99;
  Bytes out = d["raw"].as<Bytes>();
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  out[1] = 99;
  EXPECT_EQ(d["raw"].as<Bytes>(), (Bytes{1, 2, 3}));
}

TEST(BinDictOps, NestedTablesRoundTripAtDepth) {
  BinDict inner;
  inner.addobj("pos", ObjBin::Vector3(1, 2, 3), false);
  BinDict middle;
  middle.addobj(1, inner, false);
  BinDict outer;
  outer.addobj("m", middle, false);
  inner.addobj("later", 1, false);  // the outer table holds bytes, not a reference

  BinDict back;
  back.bin(outer.bin());
  // A nested table decodes into a table of its own behind a shared_ptr, so each level has to be
  // fetched and dereferenced before the next lookup.
  const auto m = back["m"].as<std::shared_ptr<BinDict>>();
  const auto i = (*m)[1].as<std::shared_ptr<BinDict>>();
  EXPECT_EQ((*i)["pos"], Item(ObjBin::Vector3(1, 2, 3)));
  EXPECT_TRUE((*i)["later"].isNothing());
}

TEST(BinDictOps, EnumerationIsASnapshot) {
  BinDict d = workedExample();
  const auto snapshot = d.entries();
  // The snapshot must keep its two entries after the table is emptied and filled with something
  // else.
  d.clear();
  d.addobj(1, 2, false);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[1].first, Item("show"));
  EXPECT_EQ(d.size(), 1u);
}

TEST(BinDictOps, UndecodableEntryFailsEnumerationAndReleasesTheLock) {
  BinDict d;
  const Bytes key = BinDict::getbytes(1);
  // This overload takes ready-made bytes and tags and accepts a value its tag cannot decode; the
  // mismatch shows only when the entry is read.
  ASSERT_TRUE(d.addobj(key, table::kTagInt, Bytes{1, 2}, table::kTagInt, false, true));  // 2 bytes: too short
  EXPECT_THROW((void)d.entries(), std::out_of_range);
  EXPECT_THROW((void)d[1], std::out_of_range);
  EXPECT_FALSE(d.block());
  // The lock is free for another thread.
  bool added = false;
  // If the lock were still held, this add would wait for good; BoundedThread turns that into a
  // stop with a message. added is read only after join(), so the two threads do not race on it.
  testing_support::BoundedThread other([&] { added = d.addobj(2, 2, false); },
                                       "another thread's add after the failed read");
  other.join();
  EXPECT_TRUE(added);
}

TEST(BinDictOps, CopyToCopiesThisTablesValueByteForByte) {
  BinDict from;
  // A rotation whose bytes change if decoded and encoded again.
  const Bytes rot = {0x01, 0x80, 0x33, 0x41, 0x7F, 0x80, 0xFE, 0xFF};
  // The key is given as bytes with tag 0, which is text, so looking up "r" finds it.
  from.addobj(BinDict::getbytes("r"), 0, rot, table::kTagQuaternion, false, true);
  BinDict to;
  // The value found under "r" in from is added to to under the new key 5. The checks below read
  // rawEntries(), so no decoding can hide a changed byte.
  EXPECT_TRUE(from.CopyTo(to, "r", 5, true));
  EXPECT_FALSE(from.CopyTo(to, "r", 5, true));     // duplicate check in the destination
  EXPECT_FALSE(from.CopyTo(to, "none", 6, true));  // absent: nothing added
  ASSERT_EQ(to.rawEntries().size(), 1u);
  EXPECT_EQ(to.rawEntries()[0].value, rot);
  EXPECT_EQ(to.rawEntries()[0].valueTag, table::kTagQuaternion);
}

TEST(BinDictOps, CopiesAreIndependentTables) {
  BinDict a = workedExample();
  BinDict b = a;
  b.addobj(8, 8, false);
  EXPECT_EQ(a.bin(), kWorkedExample);
  // b held the two example entries and key 8, so c must have three after the move; b is not used
  // again.
  BinDict c = std::move(b);
  EXPECT_EQ(c.size(), 3u);
  a = c;
  EXPECT_EQ(a.size(), 3u);
  const BinDict& same = a;
  // Going through a reference assigns the table to itself without the compiler warning that a
  // plain a = a can cause.
  a = same;  // self-assignment keeps the content
  EXPECT_EQ(a.size(), 3u);
}

TEST(BinDictSplit, ThreeTablesOfDifferentSizesInOrder) {
  BinDict t0;
  BinDict t1 = workedExample();
  BinDict t2;
  for (int i = 0; i < 5; ++i) t2.addobj(i, ObjBin::Transform(), false);
  Bytes all;
  // The frame has no count and no separators, so each table's end must come from its own header.
  // The tables take 56, 24 and 194 bytes and so start at 0, 56 and 80.
  for (const BinDict* t : {&t1, &t0, &t2}) {
    const Bytes b = t->bin();
    all.insert(all.end(), b.begin(), b.end());
  }
  const Bytes before = all;
  const auto tables = BinDict::getArray(all);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].bin(), t1.bin());
  EXPECT_EQ(tables[1].bin(), t0.bin());
  EXPECT_EQ(tables[2].bin(), t2.bin());
  EXPECT_EQ(all, before);
}

TEST(BinDictSplit, EdgeForms) {
  const Bytes ex = kWorkedExample;
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Bytes negative(24, 0);
  // Byte 8 holds the keys length. A negative one gives no position for the next table, so
  // splitting ends there and the valid table after it is not reached.
  table::writeInt32(negative.data() + 8, -100);
  Bytes overrun(24, 0);
  // Byte 20 holds the values length. This header claims 24 + 1000 bytes where only 24 are left,
  // and it still counts as one table, an empty one.
  table::writeInt32(overrun.data() + 20, 1000);
  struct Case {
    const char* name;
    Bytes all;
    std::vector<std::size_t> sizes;  // entries of each table split
  };
  const Case cases[] = {
      {"23 bytes", Bytes(23, 0), {}},
      {"24 zero bytes", Bytes(24, 0), {0}},
      {"a merged frame of 20 empty slots", Bytes(480, 0), std::vector<std::size_t>(20, 0)},
      {"trailing bytes shorter than a header", cat({ex, Bytes(23, 1)}), {2}},
      {"negative length stops with the tables so far", cat({ex, negative, ex}), {2}},
      {"a header past the end gives an empty last table", cat({ex, overrun}), {2, 0}},
  };
  // Split fresh, and into tables kept from the case before (more of them, or
  // fewer, each full of the last frame's entries): the same tables.
  std::vector<BinDict> kept(30, workedExample());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tables = BinDict::getArray(c.all);
    std::vector<std::size_t> sizes;
    for (const auto& t : tables) sizes.push_back(t.size());
    EXPECT_EQ(sizes, c.sizes);
    // The vector must end with exactly as many tables as the frame has. Its size goes from 30 to
    // 0, 1, 20, 1, 1 and 2 over the cases, so it both shrinks and grows.
    BinDict::getArray(c.all, kept);
    ASSERT_EQ(kept.size(), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(kept[i].bin(), tables[i].bin()) << i;
  }
}

}  // namespace
