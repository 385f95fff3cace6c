/*
 * Exposes baseGold by name through engine::Fields, the asset's one described value.
 */
#include "profile/games_data.h"

namespace profile {

void GamesData::describe(engine::Fields& f) { f.field("baseGold", baseGold); }

}  // namespace profile
