#include "car/part_kinds.h"

#include <stdexcept>
#include <string>

namespace car {

const PartKind& partKind(UpgradingType kind) {
  int row = rowOf(kind);
  if (row < 0)
    throw std::invalid_argument("kind " + std::to_string(static_cast<int32_t>(kind)) + " is not a mounted part kind");
  return kPartKinds[static_cast<size_t>(row)];
}

const char* kindName(UpgradingType kind) {
  int row = rowOf(kind);
  // The words are literals, so their data is terminated.
  return row < 0 ? "" : kPartKinds[static_cast<size_t>(row)].word.data();
}

}  // namespace car
