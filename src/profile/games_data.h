#pragma once
// GamesData: the game's data asset with the gold given to a new player.

#include <cstdint>

#include "engine/fields.h"

namespace profile {

class GamesData : public engine::DataAsset {
  VANTOREL_ASSET(GamesData)
 public:
  void describe(engine::Fields& f) override;
  int32_t baseGold = 0;  ///< gold of a new player's first balance
};

}  // namespace profile
