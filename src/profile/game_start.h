#pragma once
// The gift of starting values to a new player, the garage's balance load, and
// GameStart, the start-up scene's component that gives the gift at its first
// frame.

#include <cstdint>

#include "engine/assets.h"
#include "engine/scene_object.h"
#include "profile/games_data.h"

namespace engine {
class Engine;
class Text;
}  // namespace engine

namespace profile {

/// If "BasicValuesGiven" reads 0: sets the balance to data's baseGold and
/// writes 1 under "BasicValuesGiven", both in one transaction, and returns
/// true. Otherwise, or without data (nothing can be given then, and the gift
/// stays due), changes nothing and returns false.
bool GivePlayerBasicValues(engine::Engine& engine, const GamesData* data);

/// Reads the balance (for the garage's cached Gold) and, when a label is
/// given, writes it there in decimal. Returns the balance.
int32_t LoadPlayerBasicValues(engine::Engine& engine, engine::Text* goldLabel);

class GameStart : public engine::Component {
  VANTOREL_COMPONENT(GameStart)
 public:
  void describe(engine::Fields& f) override;
  /// The first frame: gives a new player the starting values.
  void start() override;
  void GivePlayerBasicValues();

  engine::Ref<GamesData> gameData;
};

}  // namespace profile
