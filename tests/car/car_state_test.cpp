// One car state, two wire forms: the bytes of each pinned, each read back as
// it was written, and a short or damaged form refused where it breaks.

#include "car/car_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using base::Bytes;
using car::CarState;
using car::RecordFlag;
using car::RecordFlags;
using engine::Quat;
using engine::Vec3;

void append(Bytes& b, std::initializer_list<std::uint8_t> bytes) { b.insert(b.end(), bytes); }

// A state whose every number has a short exact float form.
CarState simple() {
  CarState s;
  s.position = Vec3(1, 2, 3);
  s.velocity = Vec3(3, 0, -6);  // the LAN form divides by 3: 1, 0, -2
  s.angularVelocity = Vec3(0, 1.5f, 0);
  // One byte for each of the ten record slots, with 0 for the stock part.
  s.parts = {2, 1, 0, 1, 1, 0, 0, 0, 0, 0};
  // The eight bytes all differ, so a swapped or shifted byte in the output cannot go unnoticed.
  // The low byte 8 is written first.
  s.bodyPaint = 0x0102030405060708ull;
  s.glassPaint = 0xF0E0D0C0B0A09080ull;
  s.wheels = {{Vec3(0.5f, 0, 0), Quat(1, 0, 0, 0)}};
  s.lights = {true, false, true};
  return s;
}

// Returns the bytes of one record. The writer appends to out through a reference, so out must be
// declared before it and outlive it.
Bytes lan(std::int32_t kind, RecordFlags flags, const CarState& s) {
  Bytes out;
  base::ByteWriter w(out);
  car::writeLanRecord(w, kind, flags, s);
  return out;
}

Bytes room(const CarState& s) {
  Bytes out;
  base::ByteWriter w(out);
  car::writeRoomState(w, s);
  return out;
}

// These flags add up to 0x37 in the flags byte. The one bit missing among the lower six is 8, the
// scale, which has its own check below.
constexpr RecordFlags kCarRecord{RecordFlag::Shown, RecordFlag::Position, RecordFlag::Rotation, RecordFlag::Velocities,
                                 RecordFlag::Car};

// Pins the layout byte by byte, since both ends of a connection must agree on it. The record is 99
// bytes: 5 for kind and flags, 44 for pose and velocities, 26 for the car head, 20 for the wheel
// and 4 for the lights.
TEST(CarStateLan, GoldenBytes) {
  Bytes want;
  append(want, {3, 0, 0, 0, 0x37});                                   // kind 3; shown, pos, rot, vel, car
  append(want, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40});  // position 1, 2, 3
  // A rotation takes four 16-bit values with w last, although the Quat constructor takes w first.
  // The zeros give 7F 80, and 0.999 gives 0xFFDE, just under the 0xFFFF that the wheel's unscaled
  // 1 gives below.
  append(want, {0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xDE, 0xFF});     // identity times 0.999
  append(want, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0});        // velocity / 3
  append(want, {0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0});              // angular velocity / 3
  append(want, {2, 1, 0, 1, 1, 0, 0, 0, 0, 0});                       // parts by record slot
  append(want, {8, 7, 6, 5, 4, 3, 2, 1});                             // body paint word
  append(want, {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0});     // glass paint word
  append(want, {0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0});              // wheel position
  append(want, {0x7F, 0x80, 0x7F, 0x80, 0x7F, 0x80, 0xFF, 0xFF});     // wheel rotation, as it is
  // Light n is bit n of the word, so lights 0 and 2 make 1 + 4 = 5.
  append(want, {5, 0, 0, 0});                                         // lights 0 and 2
  EXPECT_EQ(lan(3, kCarRecord, simple()), want);
  // Only what the flags name; the scale when asked.
  EXPECT_EQ(lan(2, RecordFlags{RecordFlag::Shown}, simple()), (Bytes{2, 0, 0, 0, 1}));
  // The remaining fields keep their defaults and must not appear: the record is the 5-byte head
  // and three floats, 17 bytes in all.
  CarState scaled;
  scaled.scale = Vec3(2, 2, 2);
  EXPECT_EQ(lan(7, RecordFlags{RecordFlag::Scale}, scaled),
            (Bytes{7, 0, 0, 0, 8, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40}));
}

TEST(CarStateLan, SignalsFollowTheLightWordsWhereAPeerThatDoesNotKnowThemNeverLooks) {
  CarState s = simple();
  const Bytes without = lan(3, kCarRecord, s);
  s.signals = car::CarSignals{car::CarSignals::Beams::High, true, false, true};
  const Bytes with = lan(3, kCarRecord, s);
  // The same record, four bytes longer: what every peer reads is unchanged.
  ASSERT_EQ(with.size(), without.size() + 4);
  EXPECT_TRUE(std::equal(without.begin(), without.end(), with.begin()));
  // A tag, the beam setting, one byte of switches and a zero. The first and third switches are on,
  // giving 1 | 4.
  EXPECT_EQ(Bytes(with.end() - 4, with.end()), (Bytes{car::kLanSignalsTag, 2, 1 | 4, 0}));
  // The record carries no count of wheels or lights, so the reader must be told: a car, 1 wheel, 3
  // lights. With wrong counts it would look for the light words and signals in the wrong place.
  const car::LanRecord r = car::readLanRecord(with, true, 1, 3);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.lightWords, 1u);
  EXPECT_TRUE(r.state.lights[0] && !r.state.lights[1] && r.state.lights[2]);
  ASSERT_TRUE(r.state.signals.has_value());
  EXPECT_EQ(*r.state.signals, *s.signals);
  // Sent by a game that knows no signals: none read.
  EXPECT_FALSE(car::readLanRecord(without, true, 1, 3).state.signals.has_value());
  // Something else after the light words is not taken for signals.
  Bytes other = without;
  // As long as a signals block, so only the tag can tell the two apart.
  append(other, {0x11, 2, 7, 0});
  EXPECT_FALSE(car::readLanRecord(other, true, 1, 3).state.signals.has_value());
}

// The word count is the number of lights divided by 31, rounded up, but at least 1. So 31 lights
// fit in one word, 32 need two, and a car without lights still sends a word.
TEST(CarStateLan, LightWordsHold31LightsAndAlwaysOneWord) {
  struct Case {
    std::size_t lights;
    std::size_t words;
  };
  for (Case c : {Case{0, 1}, Case{31, 1}, Case{32, 2}, Case{62, 2}, Case{63, 3}}) {
    SCOPED_TRACE(c.lights);
    CarState s;
    s.lights.assign(c.lights, true);
    const Bytes b = lan(0, RecordFlags{RecordFlag::Car}, s);
    // No wheels are set, so the size is the 5-byte head, the car head and the light words.
    EXPECT_EQ(b.size(), 5 + car::kLanCarHeadBytes + 4 * c.words);
    const car::LanRecord r = car::readLanRecord(b, true, 0, c.lights);
    EXPECT_EQ(r.lightWords, c.words);
    for (std::size_t j = 0; j < c.lights; ++j) ASSERT_TRUE(r.state.lights[j]) << j;
  }
}

TEST(CarStateLan, RoundTrip) {
  CarState s = simple();
  s.rotation = glm::normalize(engine::fromEuler(Vec3(5, 130, -10)));
  s.wheels = {{Vec3(-0.8f, 0.3f, 1.3f), engine::fromEuler(Vec3(40, 10, 0))},
              {Vec3(0.8f, 0.3f, 1.3f), engine::fromEuler(Vec3(80, 10, 0))},
              {Vec3(-0.8f, 0.3f, -1.3f), engine::fromEuler(Vec3(120, 0, 0))},
              {Vec3(0.8f, 0.3f, -1.3f), engine::fromEuler(Vec3(160, 0, 0))}};
  const car::LanRecord r = car::readLanRecord(lan(9, kCarRecord, s), true, 4, 3);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.kind, 9);
  EXPECT_EQ(r.flags, kCarRecord);
  EXPECT_EQ(r.state.has, kCarRecord);
  EXPECT_EQ(r.state.position, s.position);
  // A quaternion and its negative are the same rotation, so the absolute dot product is compared
  // with 1 instead of the components.
  EXPECT_NEAR(std::abs(glm::dot(r.state.rotation, s.rotation)), 1.f, 1e-4f) << "a compact rotation, made unit";
  // Velocities are divided by 3 when written and multiplied back when read, which can round.
  // Positions travel as plain floats and are compared exactly.
  EXPECT_NEAR(glm::length(r.state.velocity - s.velocity), 0, 1e-5f);
  EXPECT_NEAR(glm::length(r.state.angularVelocity - s.angularVelocity), 0, 1e-5f);
  EXPECT_EQ(r.state.parts, s.parts);
  EXPECT_EQ(r.state.bodyPaint, s.bodyPaint);
  EXPECT_EQ(r.state.glassPaint, s.glassPaint);
  ASSERT_EQ(r.state.wheels.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(r.state.wheels[k].position, s.wheels[k].position);
    EXPECT_NEAR(std::abs(glm::dot(r.state.wheels[k].rotation, s.wheels[k].rotation)), 1.f, 1e-3f);
  }
  EXPECT_TRUE(r.state.lights[0] && !r.state.lights[1] && r.state.lights[2]);
}

TEST(CarStateLan, ANumberThatIsNoneEndsTheRecordWhereItStands) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* why;
    // A lambda without captures converts to this plain function pointer, which is why NaN and
    // infinity are passed in as arguments.
    void (*spoil)(CarState&, float, float);
    // The two velocities count as one part: a bad angular velocity also drops the linear one that
    // was read before it. A bad wheel leaves the Car flag set, because the car head was already
    // read whole.
    RecordFlags has;  // read whole before the spoilt part
    bool carOnly;
    const char* error;
  };
  const RecordFlags pose{RecordFlag::Shown, RecordFlag::Position, RecordFlag::Rotation};
  const Case cases[] = {
      {"position", [](CarState& s, float n, float) { s.position.y = n; }, {RecordFlag::Shown}, false, "a position"},
      {"velocity", [](CarState& s, float, float i) { s.velocity.x = i; }, pose, false, "a velocity"},
      {"angular velocity", [](CarState& s, float n, float) { s.angularVelocity.z = n; }, pose, false,
       "an angular velocity"},
      {"wheel", [](CarState& s, float, float i) { s.wheels[0].position.x = -i; }, kCarRecord, true, "a wheel position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CarState s = simple();
    c.spoil(s, nan, inf);
    const car::LanRecord r = car::readLanRecord(lan(3, kCarRecord, s), true, 1, 3);
    EXPECT_EQ(r.error, std::string("a record with ") + c.error + " that is no number");
    EXPECT_EQ(r.state.has, c.has);
    EXPECT_EQ(r.carSectionOnly, c.carOnly);
    if (c.carOnly) {
      // The damaged wheel is not kept half read.
      EXPECT_TRUE(r.state.wheels.empty());
    }
  }
}

TEST(CarStateLan, AShortRecordKeepsWhatCameBeforeTheBreak) {
  const Bytes whole = lan(3, kCarRecord, simple());
  struct Case {
    // The sums follow the layout: 5 for the head, 20 for position and rotation, 44 with both
    // velocities, then 26 for the car head and 20 for the wheel. Most cases stop one byte short of
    // a part's end, so 5 + 11 cuts the 12-byte position.
    std::size_t keep;  // bytes of the record left
    RecordFlags has;   // read whole
    bool carOnly;      // the failure lies in the car section
    const char* why;
  };
  const RecordFlags pose{RecordFlag::Shown, RecordFlag::Position, RecordFlag::Rotation};
  const RecordFlags moving{RecordFlag::Shown, RecordFlag::Position, RecordFlag::Rotation, RecordFlag::Velocities};
  const Case cases[] = {
      {4, {}, false, "no flags byte"},
      {5 + 11, {RecordFlag::Shown}, false, "cut in the position"},
      {5 + 20 + 23, pose, false, "cut in the velocities: neither counts"},
      {5 + 44 + 25, moving, true, "cut in the car head"},
      {5 + 44 + 26 + 19, kCarRecord, true, "cut in the wheel"},
      {5 + 44 + 26 + 20, kCarRecord, true, "no light word"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const car::LanRecord r = car::readLanRecord(std::span(whole).first(c.keep), true, 1, 3);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(r.state.has, c.has);
    EXPECT_EQ(r.carSectionOnly, c.carOnly);
  }
  // A copy that is no car never reads the car section.
  const car::LanRecord plain = car::readLanRecord(std::span(whole).first(5 + 44 + 3), false, 4, 3);
  EXPECT_TRUE(plain.error.empty());
  EXPECT_EQ(plain.state.has, moving);
}

// The room form is a fixed 144 bytes: position, Euler angles and both velocities in 48, four wheel
// rotations in 48 and four wheel positions in 48. Velocities are sent as they are, without the
// division by 3 of the LAN form.
TEST(CarStateRoom, GoldenBytes) {
  CarState s;
  s.position = Vec3(1, 2, 3);
  s.velocity = Vec3(0, 0, 2);
  s.angularVelocity = Vec3(0, 0.5f, 0);
  // Wheels in the car's frame: at (-1, 0, 2), (1, 0, 2), (-1, 0, -2), (1, 0, -2).
  for (Vec3 local : {Vec3(-1, 0, 2), Vec3(1, 0, 2), Vec3(-1, 0, -2), Vec3(1, 0, -2)})
    s.wheels.push_back({s.position + local, Quat(1, 0, 0, 0)});
  Bytes want;
  append(want, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40});  // position
  const std::initializer_list<std::uint8_t> level = {0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
  append(want, level);  // no rotation: Euler degrees -0, 0, 0 (as the engine's Euler angles give it)
  append(want, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40});        // velocity
  append(want, {0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0});        // angular velocity
  for (int k = 0; k < 4; ++k) append(want, level);              // wheel rotations
  append(want, {0, 0, 0x80, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0x40});  // FL
  append(want, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40});  // FR
  append(want, {0, 0, 0x80, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0xC0});  // RL
  append(want, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0});  // RR
  EXPECT_EQ(room(s), want);
  // Missing wheels are zeros.
  Bytes bare(car::kRoomStateBytes, 0);
  // Byte 15 is the top byte of the first Euler angle, at offset 12, and 0x80 there makes it -0.
  // Missing wheels are written as plain zeros without that sign bit.
  bare[15] = 0x80;
  EXPECT_EQ(room(CarState{}), bare);
}

TEST(CarStateRoom, RoundTrip) {
  CarState s;
  s.position = Vec3(50, 2, -30);
  s.rotation = engine::fromEuler(Vec3(3, 90, -4));
  s.velocity = Vec3(10, 0.5f, -1);
  s.angularVelocity = Vec3(0.1f, 0.2f, 0.3f);
  for (Vec3 local :
       {Vec3(-0.8f, 0.3f, 1.3f), Vec3(0.8f, 0.3f, 1.3f), Vec3(-0.8f, 0.3f, -1.3f), Vec3(0.8f, 0.3f, -1.3f)})
    s.wheels.push_back({s.fromCarFrame(local), s.rotation * engine::fromEuler(Vec3(25, 15, 0))});
  const Bytes once = room(s);
  ASSERT_EQ(once.size(), car::kRoomStateBytes);
  CarState back;
  ASSERT_TRUE(car::readRoomState(once, back));
  EXPECT_NEAR(glm::length(back.position - s.position), 0, 1e-5f);
  EXPECT_NEAR(std::abs(glm::dot(back.rotation, s.rotation)), 1.f, 1e-5f);
  EXPECT_EQ(back.velocity, s.velocity);
  EXPECT_EQ(back.angularVelocity, s.angularVelocity);
  ASSERT_EQ(back.wheels.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(glm::length(back.wheels[k].position - s.wheels[k].position), 0, 1e-4f);
    EXPECT_NEAR(std::abs(glm::dot(back.wheels[k].rotation, s.wheels[k].rotation)), 1.f, 1e-5f);
  }
  // Written again, the numbers agree to a few units in the last place.
  const Bytes twice = room(back);
  // Rotations pass through Euler angles and back, which can change the last bits, so the forms are
  // compared float by float and not byte by byte.
  for (std::size_t at = 0; at < once.size(); at += 4)
    EXPECT_NEAR(base::loadFloat(twice.data() + at), base::loadFloat(once.data() + at), 1e-3f) << at;
}

TEST(CarStateRoom, AShortOrNotANumberStateIsRefusedWhole) {
  CarState s;
  s.position = Vec3(1, 2, 3);
  Bytes good = room(s);
  Bytes nan = good;
  // Offset 100 lies in the first wheel position, near the end of the form. A reader that filled
  // the state as it went would have changed the position by then.
  base::storeFloat(nan.data() + 100, std::nanf(""));
  Bytes inf = good;
  // Offset 24 is the first component of the velocity.
  base::storeFloat(inf.data() + 24, INFINITY);
  for (const Bytes& bad : {Bytes(good.begin(), good.end() - 1), nan, inf}) {
    CarState out;
    // A marker that differs from the position in the bytes, so even a partial write before the
    // refusal would show.
    out.position = Vec3(7);
    EXPECT_FALSE(car::readRoomState(bad, out));
    EXPECT_EQ(out.position, Vec3(7)) << "touched on refusal";
  }
  // Four 0xFF bytes make a NaN, so the state would be refused if the reader looked past its 144
  // bytes.
  good.resize(200, 0xFF);  // bytes after the 144 are not read
  CarState out;
  EXPECT_TRUE(car::readRoomState(good, out));
  EXPECT_EQ(out.position, Vec3(1, 2, 3));
}

}  // namespace
