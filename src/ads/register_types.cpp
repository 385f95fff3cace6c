/*
 * Makes each advert component type known to the engine's type registry, with one static call per
 * type.
 */
#include "ads/register_types.h"

#include "ads/ad_player.h"
#include "ads/native_banner_scene.h"
#include "ads/rewarded_scene.h"
#include "engine/fields.h"

namespace ads {

void registerTypes() {
  engine::TypeRegistry::addComponent<RewardedScene>();
  engine::TypeRegistry::addComponent<NativeBannerScene>();
  engine::TypeRegistry::addComponent<AdPlayer>();
}

}  // namespace ads
