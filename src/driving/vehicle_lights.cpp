#include "driving/vehicle_lights.h"

#include <algorithm>

#include "driving/day_night.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "vehicle/car_controller.h"

namespace driving {

PlayerLights& playerLights(engine::Engine& engine) { return engine.services().ensure<PlayerLights>(); }

BeamProjector::~BeamProjector() { unregister(); }

void BeamProjector::describe(engine::Fields& f) {
  f.field("Light", Light);
  f.field("o", o);
  f.operation("turnon", [this](bool on) { turnon(on); });
}

bool isPlayersLight(engine::SceneObject& light) {
  for (engine::Node* n = &light.node(); n; n = n->parent()) {
    engine::SceneObject& o = n->sceneObject();
    if (o.getComponent<vehicle::CarController>()) return o.tag.empty() || o.tag == "CarPlayer";
  }
  return true;
}

void BeamProjector::start() {
  o = getComponent<engine::Projector>();
  players_ = isPlayersLight(sceneObject());
  // The player's car that arrives later (a reset, another car) has the beams
  // that are on; other cars' lights are their own.
  PlayerLights& lights = playerLights(engine());
  turnon(players_ && (static_cast<int32_t>(Light) & lights.current) != 0);
  if (players_ && std::find(lights.all.begin(), lights.all.end(), this) == lights.all.end()) {
    lights.all.push_back(this);
    registry_ = engine().services().shared<PlayerLights>();
  }
}

void BeamProjector::onDestroy() { unregister(); }

void BeamProjector::unregister() {
  if (auto lights = registry_.lock()) std::erase(lights->all, this);
  registry_.reset();
}

void BeamProjector::setactive(engine::Engine& engine, Typeofp mask) {
  PlayerLights& lights = playerLights(engine);
  lights.current = static_cast<int32_t>(mask);
  for (BeamProjector* p : lights.all) p->turnon((static_cast<int32_t>(p->Light) & lights.current) != 0);
}

void BeamProjector::turnon(bool on) {
  if (o) o->setEnabled(on);
  // The lamp's glow goes with its beam.
  if (auto* flare = getComponent<engine::LensFlare>()) flare->setEnabled(on);
}

void BeamSwitch::describe(engine::Fields& f) {
  f.field("mod", mod);
  f.operation("light", [this] { light(); });
}

void BeamSwitch::onEnable() {
  BeamProjector::setactive(engine(), BeamProjector::Typeofp::non);
  night_ = false;
  litForNight_ = false;
}

void BeamSwitch::light() {
  litForNight_ = false;
  step();
}

void BeamSwitch::step() {
  int32_t s = mod;
  mod = s + 1;
  switch (s) {
    case 0:
      BeamProjector::setactive(engine(), BeamProjector::Typeofp::frontLow);
      break;
    case 1:
      BeamProjector::setactive(engine(), BeamProjector::Typeofp::frontHigh);
      break;
    case 2:
      BeamProjector::setactive(engine(), BeamProjector::Typeofp::non);
      mod = 0;
      break;
    default:
      break;
  }
}

void BeamSwitch::update() {
  followNightfall();
  // From the key alone the lights toggle between low beam and off; after a
  // button press left the low beam on, the key goes to high beam, then off.
  if (engine().input().actionDown("lights")) {
    light();
    if (mod > 0) mod = 2;
  }
}

void BeamSwitch::followNightfall() {
  if (!dayNight_) dayNight_ = scene().findObjectOfType<DayNight>();
  const bool night = dayNight_ && dayNight_->night;
  if (night == night_) return;
  night_ = night;
  if (night && mod == 0) {
    step();  // off to low beam, as the button goes
    litForNight_ = true;
  } else if (!night && litForNight_ && mod == 1) {
    BeamProjector::setactive(engine(), BeamProjector::Typeofp::non);
    mod = 0;
    litForNight_ = false;
  }
}

void ExtraLamp::describe(engine::Fields& f) {
  f.field("ison", ison);
  f.operation("onofff", [this] { onofff(); });
}

void ExtraLamp::start() {
  if (isPlayersLight(sceneObject())) playerLights(engine()).mylamps.emplace_back(this);
  // Every extra lamp starts off, but one that another game's signals have
  // switched already (on a copy of that game's car).
  if (!switchedBySignals) sceneObject().setActive(false);
}

void ExtraLamp::onofff() {
  ison = !ison;
  onoff(engine(), ison);
}

void ExtraLamp::onoff(engine::Engine& engine, bool on) {
  for (auto& lamp : playerLights(engine).mylamps)
    if (lamp) lamp->sceneObject().setActive(on);
}

void LampSwitch::describe(engine::Fields& f) {
  f.operation("onofff", [this] { onofff(); });
}

void LampSwitch::onofff() {
  auto& mylamps = playerLights(engine()).mylamps;
  for (auto it = mylamps.rbegin(); it != mylamps.rend(); ++it)
    if (ExtraLamp* lamp = it->get()) {
      lamp->onofff();
      return;
    }
  engine().console().log("LampSwitch: no extra lamps on this car");
}

}  // namespace driving
