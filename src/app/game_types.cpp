/*
 * Fills the engine's type registry by calling the engine's own registration first and then one
 * registerTypes function for each game folder listed. A folder added to the game needs its include
 * and its call here, or scene files cannot name its types.
 */
#include "app/game_types.h"

#include "ads/register_types.h"
#include "car/register_types.h"
#include "driving/register_types.h"
#include "engine/builtin.h"
#include "garage/register_types.h"
#include "lan/register_types.h"
#include "net/register_types.h"
#include "online/register_types.h"
#include "physics/register_types.h"
#include "profile/register_types.h"
#include "ui/register_types.h"
#include "vehicle/register_types.h"

namespace app {

// Each folder of the game registers its own types, one line each.
void registerGameTypes() {
  engine::registerBuiltinTypes();
  physics::registerTypes();
  vehicle::registerTypes();
  net::registerTypes();
  car::registerTypes();
  profile::registerTypes();
  garage::registerTypes();
  driving::registerTypes();
  lan::registerTypes();
  online::registerTypes();
  ads::registerTypes();
  ui::registerTypes();
}

}  // namespace app
