/*
 * Runs both type registrations once per process through a function-local static, so later or
 * concurrent calls add nothing twice.
 */
#include "profile/register_types.h"

#include "engine/fields.h"
#include "profile/game_start.h"
#include "profile/games_data.h"

namespace profile {

void registerTypes() {
  static const bool done = [] {
    engine::TypeRegistry::addComponent<GameStart>();
    engine::TypeRegistry::addAsset<GamesData>();
    return true;
  }();
  (void)done;
}

}  // namespace profile
