#pragma once
// LocalOBJ: the component that makes a scene object visible to the other
// players of a local room. For now it holds the car fields that the parts model
// writes when parts are mounted; publishing them comes with LAN play.
// Main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "car/replicated_car.h"
#include "engine/scene_object.h"

namespace acloc {

class LocalOBJ : public engine::Component, public car::ReplicatedCar {
  VANTOREL_COMPONENT(LocalOBJ)
 public:
  void describe(engine::Fields& f) override;

  void recordWheels(const std::vector<engine::Node*>& wheels) override;
  void recordPart(int slot, uint8_t variant) override;
  void recordPaint(uint64_t body, uint64_t glass) override;

  std::vector<engine::Ref<engine::Node>> rots;  ///< the mounted wheels
  /// Part variants by record slot: 0 wheel, 1 Police, 2 Antn, 3 Egzoz, 4 Abr; 5-9 stay 0.
  std::array<uint8_t, 10> activeinds{};
  uint64_t mat = 0;         ///< packed body colour word
  uint64_t colorGlass = 0;  ///< packed glass colour word
};

}  // namespace acloc
