/*
 * Sets a new player's balance behind a stored flag and reads the balance for display. The
 * component's start and its "GivePlayerBasicValues" operation both end in the free function, so
 * running either again changes nothing while the flag is set.
 */
#include "profile/game_start.h"

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/ui.h"
#include "profile/keys.h"
#include "profile/wallet.h"

namespace profile {

bool GivePlayerBasicValues(engine::Engine& engine, const GamesData* data) {
  if (!data) return false;
  engine::Preferences& prefs = engine.prefs();
  bool given = false;
  prefs.transaction([&] {
    // This return leaves only the lambda, so given stays false and the caller learns that nothing
    // was written.
    if (prefs.getInt(kBasicValuesGiven, 0) != 0) return;
    wallet(engine).set(data->baseGold);
    prefs.setInt(kBasicValuesGiven, 1);
    given = true;
  });
  return given;
}

int32_t LoadPlayerBasicValues(engine::Engine& engine, engine::Text* goldLabel) {
  int32_t gold = wallet(engine).balance();
  if (goldLabel) goldLabel->text = std::to_string(gold);
  return gold;
}

void GameStart::describe(engine::Fields& f) {
  f.field("gameData", gameData);
  f.operation("GivePlayerBasicValues", [this] { GivePlayerBasicValues(); });
}

void GameStart::start() { GivePlayerBasicValues(); }

void GameStart::GivePlayerBasicValues() {
  // The free function answers false for missing data just as for an earlier gift, so the missing
  // asset is logged here.
  if (!gameData) {
    engine().console().log("GameStart: no gameData, the starting values cannot be given");
    return;
  }
  profile::GivePlayerBasicValues(engine(), gameData.get());
}

}  // namespace profile
