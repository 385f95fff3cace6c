/*
 * Turns a CarState into bytes and back in two layouts. Neither layout carries field names or
 * lengths, so each reader must take its fields in the exact order its writer puts them. The LAN
 * reader fills its result step by step and sets a has flag after each part, so a failure keeps the
 * earlier parts. The room reader builds a separate state and hands it over only once every number
 * has passed.
 */
#include "car/car_state.h"

#include <cmath>
#include <limits>

#include "table/obj_bin.h"

namespace car {

// Dotting the offset with the car's rotated axes undoes the rotation, provided it has unit length.
// An unrotated car at (10, 0, 0) sees world point (11, 0, 2) at (1, 0, 2). Scale plays no part.
engine::Vec3 CarState::toCarFrame(const engine::Vec3& world) const {
  const engine::Vec3 d = world - position;
  return {glm::dot(d, rotation * engine::Vec3(1, 0, 0)), glm::dot(d, rotation * engine::Vec3(0, 1, 0)),
          glm::dot(d, rotation * engine::Vec3(0, 0, 1))};
}

engine::Vec3 CarState::fromCarFrame(const engine::Vec3& local) const { return rotation * local + position; }

namespace {

// ---- the LAN form's pieces

void putVec(base::ByteWriter& out, const engine::Vec3& v) {
  std::uint8_t b[ObjBin::Vector3::kSize];
  ObjBin::Vector3(v.x, v.y, v.z).writeTo(b);
  out.writeBytes(b);
}

// A rotation divided by its length (the identity when it has none), times k.
void putRot(base::ByteWriter& out, const engine::Quat& q, float k) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  ObjBin::Quaternion r(0, 0, 0, k);
  // A zero or tiny length, and a NaN one too, fails this test and leaves the identity set above.
  if (len >= std::numeric_limits<float>::min()) r = {q.x / len * k, q.y / len * k, q.z / len * k, q.w / len * k};
  std::uint8_t b[ObjBin::Quaternion::kSize];
  r.writeTo(b);
  out.writeBytes(b);
}

engine::Vec3 getVec(base::ByteReader& in) {
  ObjBin::Vector3 v;
  v.bin(in.readBytes(ObjBin::Vector3::kSize));
  return {v.x, v.y, v.z};
}

// The rotation as carried (x, y, z, w), not normalised.
engine::Quat getRot(base::ByteReader& in) {
  ObjBin::Quaternion q;
  q.bin(in.readBytes(ObjBin::Quaternion::kSize));
  // engine::Quat takes w first, while the carried form has it last. Passing them in wire order
  // would turn the identity into a half turn about z.
  return {q.w, q.x, q.y, q.z};
}

// Removes the scale factor of the body rotation. A NaN length would slip past the test below, so
// callers run checked first.
engine::Quat unit(const engine::Quat& q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len < std::numeric_limits<float>::min()) return {1, 0, 0, 0};
  return {q.w / len, q.x / len, q.y / len, q.z / len};
}

std::uint64_t getWord64(base::ByteReader& in) {
  // Low half first, matching putWord64. Separate statements fix the order of the two reads.
  const std::uint64_t lo = in.readUint32();
  const std::uint64_t hi = in.readUint32();
  return lo | (hi << 32);
}

void putWord64(base::ByteWriter& out, std::uint64_t w) {
  out.writeUint32(static_cast<std::uint32_t>(w));
  out.writeUint32(static_cast<std::uint32_t>(w >> 32));
}

// ---- the room form's pieces

void putFloats(base::ByteWriter& out, const engine::Vec3& v) {
  out.writeFloat(v.x);
  out.writeFloat(v.y);
  out.writeFloat(v.z);
}

engine::Vec3 getFloats(base::ByteReader& in) {
  // Declarators are initialised left to right, so the floats are taken in wire order; as function
  // arguments they could be read in any order.
  const float x = in.readFloat(), y = in.readFloat(), z = in.readFloat();
  return {x, y, z};
}

bool finite(const engine::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(const engine::Quat& q) {
  return std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
}

// A record part whose numbers are not all finite: refused as it is read, so
// that no NaN or infinity reaches a scene object or the physics world.
struct NotANumber {
  std::string what;
};
template <class T>
T checked(T v, const char* what) {
  if (!finite(v)) throw NotANumber{std::string("a record with ") + what + " that is no number"};
  return v;
}

}  // namespace

// ------------------------------------------------------------ the LAN form

void writeLanRecord(base::ByteWriter& out, std::int32_t kind, RecordFlags flags, const CarState& s) {
  out.writeInt32(kind);
  out.writeUint8(flags.bits());
  if (flags.has(RecordFlag::Position)) putVec(out, s.position);
  if (flags.has(RecordFlag::Rotation)) putRot(out, s.rotation, kLanRotationScale);
  if (flags.has(RecordFlag::Scale)) putVec(out, s.scale);
  if (flags.has(RecordFlag::Velocities)) {
    // A speed of 30 travels as 10, and the reader multiplies it back.
    putVec(out, s.velocity / kLanVelocityDivisor);
    putVec(out, s.angularVelocity / kLanVelocityDivisor);
  }
  if (!flags.has(RecordFlag::Car)) return;
  out.writeBytes(s.parts);
  putWord64(out, s.bodyPaint);
  putWord64(out, s.glassPaint);
  // No wheel count is written. The receiver supplies its own, and a different number would shift
  // everything that follows.
  for (const WheelPose& w : s.wheels) {
    putVec(out, w.position);
    putRot(out, w.rotation, 1.0f);
  }
  std::uint32_t word = 0;
  std::size_t counter = 0;
  for (bool on : s.lights) {
    // A full word goes out only when another light follows, so 31 lights give one word and 32 give
    // two. With no lights, the write after the loop still sends one zero word, as lanLightWords
    // expects.
    if (counter == kLanLightsPerWord) {
      out.writeUint32(word);
      word = 0;
      counter = 0;
    }
    if (on) word |= 1u << counter;
    ++counter;
  }
  out.writeUint32(word);
  if (s.signals) writeSignals(out, *s.signals);
}

void writeSignals(base::ByteWriter& out, const CarSignals& g) {
  out.writeUint8(kLanSignalsTag);
  out.writeUint8(static_cast<std::uint8_t>(g.beams));
  // Lamps and horn without braking give 1 + 4 = 5.
  out.writeUint8(static_cast<std::uint8_t>((g.lamps ? 1 : 0) | (g.brake ? 2 : 0) | (g.horn ? 4 : 0)));
  out.writeUint8(0);
}

std::optional<CarSignals> readSignals(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSignalBytes || bytes[0] != kLanSignalsTag) return std::nullopt;
  CarSignals g;
  g.beams = bytes[1] <= 2 ? static_cast<CarSignals::Beams>(bytes[1]) : CarSignals::Beams::Off;
  g.lamps = (bytes[2] & 1) != 0;
  g.brake = (bytes[2] & 2) != 0;
  g.horn = (bytes[2] & 4) != 0;
  return g;
}

LanRecord readLanRecord(std::span<const std::uint8_t> record, bool readCar, std::size_t wheels, std::size_t lights) {
  LanRecord r;
  CarState& s = r.state;
  base::ByteReader in(record);
  try {
    r.kind = in.readInt32();
    r.flags = RecordFlags(in.readUint8());
    // Shown has no bytes of its own, so it counts as known at once.
    s.has.set(RecordFlag::Shown, r.flags.has(RecordFlag::Shown));
  } catch (const base::ByteUnderflow&) {
    r.error = "a record of " + std::to_string(record.size()) + " bytes";
    return r;
  }
  try {
    if (r.flags.has(RecordFlag::Position)) {
      s.position = checked(getVec(in), "a position");
      s.has.set(RecordFlag::Position);
    }
    if (r.flags.has(RecordFlag::Rotation)) {
      s.rotation = unit(checked(getRot(in), "a rotation"));
      s.has.set(RecordFlag::Rotation);
    }
    if (r.flags.has(RecordFlag::Scale)) {
      s.scale = checked(getVec(in), "a scale");
      s.has.set(RecordFlag::Scale);
    }
    if (r.flags.has(RecordFlag::Velocities)) {
      // Read both before either counts.
      const engine::Vec3 v = checked(getVec(in) * kLanVelocityDivisor, "a velocity");
      // The check runs after the multiplication, so a finite number that overflows when scaled is
      // refused too.
      const engine::Vec3 w = checked(getVec(in) * kLanVelocityDivisor, "an angular velocity");
      s.velocity = v;
      s.angularVelocity = w;
      s.has.set(RecordFlag::Velocities);
    }
  } catch (const base::ByteUnderflow&) {
    r.error = "a record too short for its flags";
    return r;
  } catch (const NotANumber& e) {
    r.error = e.what;
    return r;
  }
  if (!readCar || !r.flags.has(RecordFlag::Car)) return r;
  // Set before the section is read, so it is also true after a success; look at error first.
  r.carSectionOnly = true;
  try {
    // Checking all 26 bytes up front means parts and paint are taken together or not at all.
    if (in.remaining() < kLanCarHeadBytes) throw base::ByteUnderflow("a record too short for its flags");
    const auto parts = in.readBytes(CarState::kPartSlots);
    std::copy(parts.begin(), parts.end(), s.parts.begin());
    s.bodyPaint = getWord64(in);
    s.glassPaint = getWord64(in);
    // Set before the wheels, so parts and paint still count when a wheel fails. The wheel list may
    // then be shorter than asked.
    s.has.set(RecordFlag::Car);
    s.wheels.reserve(wheels);
    for (std::size_t w = 0; w < wheels; ++w) {
      WheelPose p;
      p.position = checked(getVec(in), "a wheel position");
      p.rotation = checked(getRot(in), "a wheel rotation");
      s.wheels.push_back(p);
    }
    for (std::size_t k = 0; k < lanLightWords(lights); ++k) {
      if (in.remaining() < 4) {
        r.error = "a record without its light words";
        break;
      }
      const std::uint32_t word = in.readUint32();
      // Whole words are unpacked, so s.lights can outgrow the car's count: 40 lights take two
      // words and give 62 entries.
      for (std::size_t b = 0; b < kLanLightsPerWord; ++b) s.lights.push_back(((word >> b) & 1u) != 0);
      ++r.lightWords;
    }
    // Signals are looked for only after all light words were read. A wrong tag leaves them empty
    // without an error.
    if (r.error.empty() && in.remaining() >= kSignalBytes) {
      const std::array<std::uint8_t, kSignalBytes> b{in.readUint8(), in.readUint8(), in.readUint8(), in.readUint8()};
      s.signals = readSignals(b);
    }
  } catch (const base::ByteUnderflow&) {
    // The Car flag tells whether the bytes ran out in the wheels or already in the head.
    r.error = s.has.has(RecordFlag::Car) ? "a record too short for its wheels" : "a record too short for its flags";
  } catch (const NotANumber& e) {
    r.error = e.what;
  }
  return r;
}

// ------------------------------------------------------ the room service form

void writeRoomState(base::ByteWriter& out, const CarState& s) {
  putFloats(out, s.position);
  putFloats(out, engine::toEuler(s.rotation));
  putFloats(out, s.velocity);
  putFloats(out, s.angularVelocity);
  // All four rotations come before the first position, hence two loops. A missing wheel's zero
  // position reads back as the car's own position.
  for (std::size_t w = 0; w < 4; ++w)
    putFloats(out, w < s.wheels.size() ? engine::toEuler(s.wheels[w].rotation) : engine::Vec3(0));
  for (std::size_t w = 0; w < 4; ++w)
    putFloats(out, w < s.wheels.size() ? s.toCarFrame(s.wheels[w].position) : engine::Vec3(0));
}

bool readRoomState(std::span<const std::uint8_t> state, CarState& out) {
  if (state.size() < kRoomStateBytes) return false;
  // Later bytes, such as signals, are ignored. Twelve triples of 12 bytes use up exactly these
  // 144, so the loop cannot run short.
  base::ByteReader in(state.first(kRoomStateBytes));
  std::array<engine::Vec3, 12> v;
  for (engine::Vec3& vec : v) {
    vec = getFloats(in);
    if (!finite(vec)) return false;
  }
  // Parts, paint and lights stay at their defaults here, and the final move replaces those in out
  // as well.
  CarState s;
  s.has = {RecordFlag::Shown, RecordFlag::Position, RecordFlag::Rotation, RecordFlag::Velocities};
  s.position = v[0];
  s.rotation = engine::fromEuler(v[1]);
  s.velocity = v[2];
  s.angularVelocity = v[3];
  s.wheels.resize(4);
  for (std::size_t w = 0; w < 4; ++w) {
    s.wheels[w].rotation = engine::fromEuler(v[4 + w]);
    // Needs the body position and rotation set above. Wheel 2, for example, takes its rotation
    // from v[6] and its position from v[10].
    s.wheels[w].position = s.fromCarFrame(v[8 + w]);
  }
  // The rest of the car (parts, paint) comes with the slot's description.
  out = std::move(s);
  return true;
}

}  // namespace car
