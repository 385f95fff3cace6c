#include "online/register_types.h"

#include "engine/fields.h"
#include "online/car_online.h"
#include "online/online_driving.h"
#include "online/online_menu.h"
#include "online/room_client.h"

namespace online {

void registerTypes() {
  engine::TypeRegistry::addComponent<RoomClient>();
  engine::TypeRegistry::addComponent<CarOnline>();
  engine::TypeRegistry::addComponent<OnlineDriving>();
  engine::TypeRegistry::addComponent<OnlineMenu>();
}

}  // namespace online
