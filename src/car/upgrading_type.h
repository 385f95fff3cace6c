#pragma once
// The kinds that the garage can customise. Ten are mounted parts (CarParts
// swaps their variants); Color and Glass are paint kinds applied to the car's
// materials. The values are stored and compared as 32-bit numbers.

#include <cstdint>

namespace car {

enum class UpgradingType : int32_t {
  None = 0,
  Wheeel = 1,
  Abr = 2,
  Color = 3,
  Egzoz = 4,
  Plack = 5,
  Barband = 6,
  Farman = 7,
  Glass = 8,
  Antn = 9,
  light = 10,
  Meh = 11,
  Police = 12,
};

}  // namespace car
