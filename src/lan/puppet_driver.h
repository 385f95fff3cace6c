#pragma once
// The driver of another player's car in a local room is the game's one
// remote-car driver (driving/remote_car_driver.h) with its LAN tuning; the
// LAN code and its tests know it by this name.

#include "driving/remote_car_driver.h"

namespace lan {

using PuppetDriver = driving::RemoteCarDriver;

}  // namespace lan
