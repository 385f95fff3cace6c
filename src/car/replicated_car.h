#pragma once
// The car fields of a replicated object, as the parts model writes them. The
// replicated-object component of LAN play implements this; CarParts looks for
// it on the car's own object and records nothing when it is absent.

#include <cstdint>
#include <vector>

namespace engine {
class Node;
}

namespace car {

class ReplicatedCar {
 public:
  virtual ~ReplicatedCar() = default;
  /// The four mounted wheels, in mount point order.
  virtual void recordWheels(const std::vector<engine::Node*>& wheels) = 0;
  /// One byte of the part choices: slot 0 wheel, 1 Police, 2 Antn, 3 Egzoz, 4 Abr.
  virtual void recordPart(int slot, uint8_t variant) = 0;
  /// Packed colour words (material identity in bits 0-31) of body and glass.
  virtual void recordPaint(uint64_t body, uint64_t glass) = 0;
};

}  // namespace car
