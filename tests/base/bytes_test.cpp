// Little-endian byte forms: layout, round trips and reads past the end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

#include "base/bytes.h"

namespace {

using base::Bytes;

// One little-endian layout is checked through ByteWriter, which appends to the caller's vector,
// ByteReader, which walks a span with its own position, and ByteStream, a growing buffer with a
// settable position. Written values are read back, and a literal byte list pins the layout without
// relying on the reader.
TEST(Bytes, WriterLaysOutLittleEndianAndTheReaderReadsItBack) {
  Bytes b;
  base::ByteWriter w(b);
  w.writeInt32(-2);
  w.writeUint32(0x01020304u);
  w.writeFloat(1.0f);
  w.writeUint8(0xAB);
  const uint8_t tail[] = {9, 8};
  w.writeBytes(tail);
  // -2 is 0xFFFFFFFE, so FE comes first; 1.0f has the bits 0x3F800000 and therefore ends in 80 3F.
  EXPECT_EQ(b, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F, 0xAB, 9, 8}));

  base::ByteReader r(b);
  EXPECT_EQ(r.readInt32(), -2);
  EXPECT_EQ(r.readUint32(), 0x01020304u);
  EXPECT_EQ(r.readFloat(), 1.0f);
  EXPECT_EQ(r.readUint8(), 0xAB);
  auto rest = r.readBytes(2);
  EXPECT_EQ(rest[0], 9);
  EXPECT_TRUE(r.atEnd());
}

TEST(Bytes, FloatsTravelBitForBit) {
  for (float v : {0.0f, -0.0f, 3.5e-41f /* subnormal */, std::nanf("0x123"), -INFINITY}) {
    uint8_t p[4];
    base::storeFloat(p, v);
    float back = base::loadFloat(p);
    // Bits are compared because nan is unequal to itself and -0.0f equals 0.0f, which would hide a
    // lost sign.
    EXPECT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(v));
  }
}

TEST(Bytes, AReadPastTheEndThrowsAndConsumesNothing) {
  const Bytes b{1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    size_t start;
    std::function<void(base::ByteReader&)> read;
  } cases[] = {
      {"int32 over the end", 4, [](base::ByteReader& r) { (void)r.readInt32(); }},
      {"float over the end", 3, [](base::ByteReader& r) { (void)r.readFloat(); }},
      {"byte at the end", 6, [](base::ByteReader& r) { (void)r.readUint8(); }},
      {"bytes over the end", 2, [](base::ByteReader& r) { (void)r.readBytes(5); }},
      {"huge count", 1, [](base::ByteReader& r) { r.skip(SIZE_MAX); }},
      {"seek past the end", 0, [](base::ByteReader& r) { r.seek(7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::ByteReader r(b);
    r.seek(c.start);
    // The huge count guards the bound arithmetic: 1 + SIZE_MAX wraps to 0, so a check that adds
    // position and count would let it through.
    EXPECT_THROW(c.read(r), base::ByteUnderflow);
    EXPECT_EQ(r.position(), c.start);
  }
  base::ByteReader empty(std::span<const uint8_t>{});
  // An underflow can also be caught as the standard exception type.
  EXPECT_THROW((void)empty.readInt32(), std::out_of_range);
}

TEST(ByteStream, FirstWriteTakesABlockThenDoublesAndOverwritesInPlace) {
  base::ByteStream s;
  EXPECT_EQ(s.capacity(), 0u);
  s.writeInt32(7);
  EXPECT_EQ(s.capacity(), 256u);
  // The first float fills bytes 250 to 253 and still fits in 256; the second ends at 258 and
  // forces the doubling to 512.
  s.setPosition(250);
  s.writeFloat(2.0f);
  s.writeFloat(2.0f);
  EXPECT_EQ(s.capacity(), 512u);
  EXPECT_EQ(s.length(), 258u);
  s.setPosition(0);
  s.writeInt32(-1);
  EXPECT_EQ(s.length(), 258u) << "an overwrite does not grow the length";
  base::ByteReader r(s.buffer());
  EXPECT_EQ(r.readInt32(), -1);
  // Bytes 4 to 7 lie in the gap that setPosition(250) jumped over.
  EXPECT_EQ(r.readUint32(), 0u) << "unwritten bytes are zero";
}

}  // namespace
