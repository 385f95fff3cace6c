#pragma once
// CarState: one car as the other players see it — pose, velocities, wheels,
// part choices, paint and lights — and its two wire forms, written side by
// side so that a change to one is seen beside the other:
//
//  - the LAN object record (every replicated object has one; a car's carries
//    the car section), all numbers little-endian:
//      0   kind number, int32 (index into the receivers' templates)
//      4   flags (RecordFlag): what follows
//      5.. position Vector3 (12), rotation Quaternion (8, times 0.999),
//          scale Vector3 (12), velocity and angular velocity Vector3
//          (12 + 12, divided by kLanVelocityDivisor), car section, each only
//          when its flag is set
//    Car section: the part variants by record slot (10 bytes: wheel, Police,
//    Antn, Egzoz, Abr, five zeros), body and glass paint words (8 + 8), per
//    wheel its world position and rotation (20), then light words: light j
//    is bit j % 31 of word j / 31 (at least one word). A car's signals may
//    follow as four bytes: kLanSignalsTag, the beams (0 off, 1 low, 2 high),
//    flags (1 extra lamps, 2 braking, 4 horn), 0. A peer reads only the light
//    words its own car has, so one that does not know the signals never looks
//    at them.
//
//  - the room service's car state, 144 bytes, twelve float32 triples:
//      0  body position (world)              12  body rotation, Euler degrees
//      24 body velocity (world, m/s)         36  body angular velocity (world, rad/s)
//      48 60 72 84   wheel rotations FL FR RL RR, Euler degrees (world)
//      96 108 120 132 wheel positions FL FR RL RR in the car's frame
//    The driver's signals go after it in an /update as their four bytes
//    (kSignalBytes), and every seat's come back after the answer.
//
// Both forms are read with base::ByteReader and written with
// base::ByteWriter. Plain data: any thread may use it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "engine/math.h"

namespace car {

/// The flags byte of a LAN object record: which parts the record carries.
enum class RecordFlag : std::uint8_t {
  Shown = 1,
  Position = 2,
  Rotation = 4,
  Scale = 8,
  Velocities = 16,
  Car = 32,
};

/// A set of RecordFlags.
class RecordFlags {
 public:
  constexpr RecordFlags() = default;
  constexpr explicit RecordFlags(std::uint8_t bits) : bits_(bits) {}
  constexpr RecordFlags(std::initializer_list<RecordFlag> flags) {
    for (RecordFlag f : flags) set(f);
  }
  [[nodiscard]] constexpr bool has(RecordFlag f) const { return (bits_ & static_cast<std::uint8_t>(f)) != 0; }
  constexpr void set(RecordFlag f, bool on = true) {
    if (on)
      bits_ |= static_cast<std::uint8_t>(f);
    else
      bits_ &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(f));
  }
  [[nodiscard]] constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool operator==(const RecordFlags&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

/// One wheel as it is shown: world position and world rotation (as carried:
/// the LAN form does not normalise it).
struct WheelPose {
  engine::Vec3 position{0};
  engine::Quat rotation{1, 0, 0, 0};
  bool operator==(const WheelPose&) const = default;
};

/// What a car's driver shows and sounds to the others.
struct CarSignals {
  enum class Beams : std::uint8_t { Off = 0, Low = 1, High = 2 };
  Beams beams = Beams::Off;
  bool lamps = false;  ///< the extra lamps (fog lamps, light bars)
  bool brake = false;  ///< braking: the brake lights
  bool horn = false;
  bool operator==(const CarSignals&) const = default;
};

struct CarState {
  static constexpr std::size_t kPartSlots = 10;

  /// What is known: a state read from a record has the flags of what was
  /// read whole; the room form has pose, velocities and the four wheels.
  RecordFlags has;
  engine::Vec3 position{0};                      ///< world, metres
  engine::Quat rotation{1, 0, 0, 0};             ///< world
  engine::Vec3 scale{1};                         ///< world (lossy) scale; LAN objects only
  engine::Vec3 velocity{0};                      ///< world, metres per second, as the car really moves
  engine::Vec3 angularVelocity{0};               ///< world, radians per second
  std::vector<WheelPose> wheels;                 ///< mount point order: FL, FR, RL, RR
  std::array<std::uint8_t, kPartSlots> parts{};  ///< variant by the part-kind table's record slot
  std::uint64_t bodyPaint = 0;                   ///< packed body colour word
  std::uint64_t glassPaint = 0;                  ///< packed glass colour word
  std::vector<bool> lights;                      ///< each lamp on or off, in the car's light order
  /// The driver's signals; none: not sent (a peer that does not send them).
  std::optional<CarSignals> signals;

  /// A wheel's position in the car's frame (right, up, forward of the body).
  [[nodiscard]] engine::Vec3 toCarFrame(const engine::Vec3& world) const;
  [[nodiscard]] engine::Vec3 fromCarFrame(const engine::Vec3& local) const;
};

// ------------------------------------------------------------ the LAN form

/// Records carry the body's velocities divided by this.
inline constexpr float kLanVelocityDivisor = 3;
/// The body rotation is written times this (wheel rotations as they are).
inline constexpr float kLanRotationScale = 0.999f;
/// Bytes of the car section before the wheels: part slots and two paint words.
inline constexpr std::size_t kLanCarHeadBytes = CarState::kPartSlots + 8 + 8;
/// Lights per light word.
inline constexpr std::size_t kLanLightsPerWord = 31;
/// The first byte of the signals after the light words.
inline constexpr std::uint8_t kLanSignalsTag = 0xC5;
/// The signals' bytes: kLanSignalsTag, beams, flags, 0 (after a LAN record's
/// light words, and after the room service state of a game that sends them).
inline constexpr std::size_t kSignalBytes = 4;
void writeSignals(base::ByteWriter& out, const CarSignals& g);
/// Signals from their four bytes; none when fewer came or the tag is not there.
/// Beams past high read as off.
[[nodiscard]] std::optional<CarSignals> readSignals(std::span<const std::uint8_t> bytes);
/// Light words of a car with this many lights.
[[nodiscard]] constexpr std::size_t lanLightWords(std::size_t lights) {
  return lights == 0 ? 1 : (lights + kLanLightsPerWord - 1) / kLanLightsPerWord;
}

/// Appends the object record of `kind` with the parts `flags` names (Shown
/// written as given) from `s`. A car section writes every wheel of s.wheels
/// and enough light words for s.lights (one at least).
void writeLanRecord(base::ByteWriter& out, std::int32_t kind, RecordFlags flags, const CarState& s);

/// What a LAN object record said. `state.has` names what was read whole:
/// reading stops at the first part the bytes are too short for.
struct LanRecord {
  std::int32_t kind = 0;
  RecordFlags flags;  ///< as sent
  CarState state;
  /// Light words read.
  std::size_t lightWords = 0;
  /// Why reading stopped early (empty: the record was read whole).
  std::string error;
  /// True when the failure was in the car section (the object's pose and
  /// velocities were read whole).
  bool carSectionOnly = false;
};

/// Reads a record. The car section is read only when `readCar` (the copy is
/// a car) and then holds `wheels` wheels and the light words of `lights`
/// lights (the receiving car's own counts), then the signals when they
/// follow. Never throws: a short record, or one with a number that is not
/// finite, ends with `error` set and what came before it kept.
[[nodiscard]] LanRecord readLanRecord(std::span<const std::uint8_t> record, bool readCar, std::size_t wheels,
                                      std::size_t lights);

// ------------------------------------------------------ the room service form

inline constexpr std::size_t kRoomStateBytes = 144;

/// Appends the 144-byte state: pose, velocities and the first four wheels
/// (zeros for a missing one).
void writeRoomState(base::ByteWriter& out, const CarState& s);
/// Reads a state from its first 144 bytes into `out` (pose, velocities, four
/// wheels in world terms from the state's own pose). False, with `out`
/// untouched, when fewer bytes came or a value is not a finite number.
[[nodiscard]] bool readRoomState(std::span<const std::uint8_t> state, CarState& out);

}  // namespace car
