#include "app/game_types.h"

#include "engine/builtin.h"

// Each folder of the game registers its own types; folders join as they land.
#if defined(VANTOREL_HAVE_PHYSICS) && __has_include("physics/register_types.h")
#include "physics/register_types.h"
#define VANTOREL_REGISTER_PHYSICS 1
#endif
#if defined(VANTOREL_HAVE_VEHICLE) && __has_include("vehicle/register_types.h")
#include "vehicle/register_types.h"
#define VANTOREL_REGISTER_VEHICLE 1
#endif
#if defined(VANTOREL_HAVE_NET) && __has_include("net/register_types.h")
#include "net/register_types.h"
#define VANTOREL_REGISTER_NET 1
#endif
#if defined(VANTOREL_HAVE_CAR) && __has_include("car/register_types.h")
#include "car/register_types.h"
#define VANTOREL_REGISTER_CAR 1
#endif
#if defined(VANTOREL_HAVE_PROFILE) && __has_include("profile/register_types.h")
#include "profile/register_types.h"
#define VANTOREL_REGISTER_PROFILE 1
#endif
#if defined(VANTOREL_HAVE_GARAGE) && __has_include("garage/register_types.h")
#include "garage/register_types.h"
#define VANTOREL_REGISTER_GARAGE 1
#endif
#if defined(VANTOREL_HAVE_SCENE) && __has_include("scene/register_types.h")
#include "scene/register_types.h"
#define VANTOREL_REGISTER_SCENE 1
#endif
#if defined(VANTOREL_HAVE_LAN) && __has_include("lan/register_types.h")
#include "lan/register_types.h"
#define VANTOREL_REGISTER_LAN 1
#endif
#if defined(VANTOREL_HAVE_ONLINE) && __has_include("online/register_types.h")
#include "online/register_types.h"
#define VANTOREL_REGISTER_ONLINE 1
#endif
#if defined(VANTOREL_HAVE_UI) && __has_include("ui/register_types.h")
#include "ui/register_types.h"
#define VANTOREL_REGISTER_UI 1
#endif
#if defined(VANTOREL_HAVE_ADS) && __has_include("ads/register_types.h")
#include "ads/register_types.h"
#define VANTOREL_REGISTER_ADS 1
#endif

namespace app {

void registerGameTypes() {
  engine::registerBuiltinTypes();
#ifdef VANTOREL_REGISTER_PHYSICS
  physics::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_VEHICLE
  vehicle::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_NET
  net::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_CAR
  car::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_PROFILE
  profile::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_GARAGE
  garage::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_SCENE
  scene::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_LAN
  lan::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_ONLINE
  online::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_UI
  ui::registerTypes();
#endif
#ifdef VANTOREL_REGISTER_ADS
  ads::registerTypes();
#endif
}

}  // namespace app
