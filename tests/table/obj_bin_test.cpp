/*
 * Checks the byte forms of the compact number, vector, quaternion and transform types, against
 * fixed bytes and by writing and reading back. A compact number covers -1.0078125 to 1 with 65536
 * codes, b * 256 + a, in steps of 1/32640. A vector keeps full floats in 12 bytes, a quaternion
 * packs four compact numbers in 8, and a transform is the one followed by the other. Rotations
 * therefore compare equal after a round trip only when their components are exact codes.
 */
#include "table/obj_bin.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The compact number computed one float operation at a time through volatile
// stores, so that nothing can be fused or kept wider than a float.
ObjBin::float2 referenceEncode(float v) {
  // The offset moves the lowest value to 0. For v = 0.5, x is 1.5078125; x * 127.5 is about 192.2,
  // so b = 192; x * 32640 is 49215, and 49215 - 192 * 256 = 63 gives a.
  volatile float x = v + 1.0078125f;
  volatile float coarse = x * 127.5f;
  // The cast to int32 drops the fraction and the narrowing keeps the low 8 bits. Casting a float
  // straight to uint8 would be undefined when the value does not fit.
  const auto b = static_cast<std::uint8_t>(static_cast<std::int32_t>(coarse));
  volatile float scaled = x * 32640.0f;
  volatile float coarseSteps = static_cast<float>(b) * 256.0f;
  // 32640 is 127.5 * 256, so what remains is the part of a coarse step that b does not cover, in
  // 256ths.
  volatile float fine = scaled - coarseSteps;
  const auto a = static_cast<std::uint8_t>(static_cast<std::int32_t>(fine));
  return ObjBin::float2(a, b);
}

struct CompactCase {
  float v;
  std::uint8_t a, b;
};

// The rows fit (b * 256 + a) / 32640 - 1.0078125. For 0 that is 128 * 256 + 127 = 32895, and 32895
// / 32640 = 1.0078125.
TEST(CompactNumber, WorkedValuesEncodeAndDecodeExactly) {
  const CompactCase cases[] = {
      {-1.0078125f, 0, 0}, {-1.0f, 255, 0}, {-0.5f, 191, 64}, {0.0f, 127, 128}, {0.5f, 63, 192}, {1.0f, 255, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    const ObjBin::float2 f(c.v);
    EXPECT_EQ(f.a, c.a);
    EXPECT_EQ(f.b, c.b);
    EXPECT_EQ(f.F(), c.v);  // exact: each of these decodes back bit for bit
    EXPECT_EQ(ObjBin::float2(c.a, c.b).F(), c.v);
  }
}

TEST(CompactNumber, PropertyWriteEncodesLikeTheConstructor) {
  ObjBin::float2 f;
  f.F(0.5f);
  EXPECT_EQ(f, ObjBin::float2(0.5f));
}

TEST(CompactNumber, MatchesFloatArithmeticAsWrittenAcrossTheRange) {
  // Every decoded code, its neighbours one float step away, and random values:
  // a codec computed in double or with fused steps differs on a few of them.
  std::vector<float> values;
  for (int code = 0; code < 65536; ++code) {
    const float d = ObjBin::float2(static_cast<std::uint8_t>(code & 255), static_cast<std::uint8_t>(code >> 8)).F();
    values.push_back(d);
    values.push_back(std::nextafter(d, 2.0f));
    values.push_back(std::nextafter(d, -2.0f));
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0078125f, 1.0f);
  for (int i = 0; i < 200000; ++i) values.push_back(dist(rng));
  int mismatches = 0;
  for (const float v : values) {
    // A neighbour of the lowest or highest code can fall outside the range the codes cover.
    if (v < -1.0078125f || v > 1.0f) continue;
    const ObjBin::float2 got(v);
    const ObjBin::float2 want = referenceEncode(v);
    // Counting goes on after five mismatches, but no more are printed, which keeps the log short.
    if (got != want && ++mismatches <= 5) {
      ADD_FAILURE() << "v=" << v << " got " << int(got.a) << "," << int(got.b) << " want " << int(want.a) << ","
                    << int(want.b);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CompactNumber, RoundTripStaysWithinOneFineStep) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int i = 0; i < 100000; ++i) {
    const float v = dist(rng);
    const float back = ObjBin::float2(v).F();
    // Encoding drops the fraction of a fine step, so nearly a whole step can be lost; 1e-6 leaves
    // room for float rounding.
    ASSERT_LE(std::fabs(back - v), 1.0f / 32640.0f + 1e-6f) << v;
  }
}

TEST(CompactNumber, OutOfRangeValuesWrapAndNeverMisbehave) {
  // 1.5 keeps only the low 8 bits of each step count.
  EXPECT_NEAR(ObjBin::float2(1.5f).F(), -0.508f, 0.001f);
  // Values whose step counts do not fit any integer still give fixed bytes.
  const float extremes[] = {1e30f,
                            -1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            3e9f};
  for (const float v : extremes) {
    SCOPED_TRACE(v);
    const ObjBin::float2 f(v);
    // The expected bytes are written out because referenceEncode's int32 casts are undefined for
    // values this large.
    EXPECT_EQ(f.b, 0);
    EXPECT_EQ(f.a, 0);
  }
}

TEST(Vector3Bin, ComesBackBitForBit) {
  const ObjBin::Vector3 v(1.5f, -2.25f, 1000.0f);
  const Bytes bytes = v.bin();
  ASSERT_EQ(bytes.size(), 12u);
  // Floats are stored lowest byte first: 1.5 is 0x3FC00000, hence 00 00 C0 3F.
  EXPECT_EQ(bytes, (Bytes{0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0xC0, 0x00, 0x00, 0x7A, 0x44}));
  ObjBin::Vector3 back;
  back.bin(bytes);
  EXPECT_EQ(back, v);

  // Signed zero and a NaN payload survive unchanged.
  const ObjBin::Vector3 odd(-0.0f, std::bit_cast<float>(0x7FC01234u), 1e-45f);
  ObjBin::Vector3 oddBack;
  oddBack.bin(odd.bin());
  // Bits are compared because -0.0 == 0.0 would hide a lost sign and a NaN does not equal itself.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(oddBack.x), 0x80000000u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(oddBack.y), 0x7FC01234u);
  EXPECT_EQ(oddBack.z, 1e-45f);
}

TEST(QuaternionBin, IdentityAndRoundTrip) {
  // Components go in x, y, z, w order with a before b: 0 is 7F 80 and 1 is FF FF.
  EXPECT_EQ(ObjBin::Quaternion(0, 0, 0, 1).bin(), (Bytes{0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xFF, 0xFF}));

  const ObjBin::Quaternion q(0.1234f, -0.9876f, 0.5f, -0.25f);
  ObjBin::Quaternion back;
  back.bin(q.bin());
  const float step = 1.0f / 32640.0f + 1e-6f;
  EXPECT_NEAR(back.x, q.x, step);
  EXPECT_NEAR(back.y, q.y, step);
  EXPECT_NEAR(back.z, q.z, step);
  EXPECT_NEAR(back.w, q.w, step);
}

TEST(TransformBin, PositionThenRotation) {
  const ObjBin::Transform t(ObjBin::Vector3(0, 0, 0), ObjBin::Quaternion(0, 0, 0, 1));
  Bytes want(12, 0);
  want.insert(want.end(), {0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(t.bin(), want);

  const ObjBin::Transform u(ObjBin::Vector3(1.5f, -2.25f, 1000.0f), ObjBin::Quaternion(0.5f, -0.5f, 0.0f, 1.0f));
  ObjBin::Transform back;
  back.bin(u.bin());
  EXPECT_EQ(back, u);  // these components are exact compact numbers
}

TEST(ValueBin, ShortInputFailsLongInputUsesTheFormOnly) {
  struct Case {
    const char* name;
    std::size_t width;
  };
  for (const Case c : {Case{"Vector3", 12}, Case{"Quaternion", 8}, Case{"Transform", 20}}) {
    SCOPED_TRACE(c.name);
    // One byte under the width must throw; one byte over adds a tail that must not be written
    // back.
    Bytes shortBytes(c.width - 1, 0x7F);
    Bytes longBytes(c.width + 1, 0x80);
    longBytes.back() = 0x11;
    auto set = [&](const Bytes& bytes) {
      if (c.width == 12) {
        ObjBin::Vector3 v;
        v.bin(bytes);
        return v.bin();
      }
      if (c.width == 8) {
        ObjBin::Quaternion q;
        q.bin(bytes);
        return q.bin();
      }
      ObjBin::Transform t;
      t.bin(bytes);
      return t.bin();
    };
    EXPECT_THROW(set(shortBytes), std::out_of_range);
    EXPECT_THROW(set(Bytes{}), std::out_of_range);
    const Bytes used = set(longBytes);
    EXPECT_EQ(used.size(), c.width);
  }
  // From 9 bytes a quaternion reads the first 8: the identity comes back.
  ObjBin::Quaternion q(0.3f, 0.3f, 0.3f, 0.3f);
  q.bin(Bytes{0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xFF, 0xFF, 0x42});
  EXPECT_EQ(q, ObjBin::Quaternion(0, 0, 0, 1));
}

}  // namespace
