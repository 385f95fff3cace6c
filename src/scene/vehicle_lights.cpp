#include "scene/vehicle_lights.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/input.h"
#include "vehicle/car_controller.h"

namespace scene {

std::vector<ProjectorControler*> ProjectorControler::all;
ProjectorControler::Typeofp ProjectorControler::current = ProjectorControler::Typeofp::non;
std::vector<engine::Ref<carlightact>> carlightact::mylamps;

ProjectorControler::~ProjectorControler() { unregister(); }

void ProjectorControler::describe(engine::Fields& f) {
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

void ProjectorControler::start() {
  o = getComponent<engine::Projector>();
  players_ = isPlayersLight(sceneObject());
  // The player's car that arrives later (a reset, another car) has the beams
  // that are on; other cars' lights are their own.
  turnon(players_ && (static_cast<int32_t>(Light) & static_cast<int32_t>(current)) != 0);
  if (players_ && std::find(all.begin(), all.end(), this) == all.end()) all.push_back(this);
}

void ProjectorControler::onDestroy() { unregister(); }

void ProjectorControler::unregister() { std::erase(all, this); }

void ProjectorControler::setactive(Typeofp mask) {
  current = mask;
  auto bits = static_cast<int32_t>(mask);
  for (ProjectorControler* p : all) p->turnon((static_cast<int32_t>(p->Light) & bits) != 0);
}

void ProjectorControler::turnon(bool on) {
  if (o) o->setEnabled(on);
  // The lamp's glow goes with its beam.
  if (auto* flare = getComponent<engine::LensFlare>()) flare->setEnabled(on);
}

void runtimelights::describe(engine::Fields& f) {
  f.field("mod", mod);
  f.operation("light", [this] { light(); });
}

void runtimelights::onEnable() { ProjectorControler::setactive(ProjectorControler::Typeofp::non); }

void runtimelights::light() {
  int32_t s = mod;
  mod = s + 1;
  switch (s) {
    case 0:
      ProjectorControler::setactive(ProjectorControler::Typeofp::frontLow);
      break;
    case 1:
      ProjectorControler::setactive(ProjectorControler::Typeofp::frontHigh);
      break;
    case 2:
      ProjectorControler::setactive(ProjectorControler::Typeofp::non);
      mod = 0;
      break;
    default:
      break;
  }
}

void runtimelights::update() {
  // From the key alone the lights toggle between low beam and off; after a
  // button press left the low beam on, the key goes to high beam, then off.
  if (engine().input().actionDown("lights")) {
    light();
    if (mod > 0) mod = 2;
  }
}

void carlightact::describe(engine::Fields& f) {
  f.field("ison", ison);
  f.operation("onofff", [this] { onofff(); });
}

void carlightact::start() {
  if (isPlayersLight(sceneObject())) mylamps.emplace_back(this);
  sceneObject().setActive(false);  // every extra lamp starts off
}

void carlightact::onofff() {
  ison = !ison;
  onoff(ison);
}

void carlightact::onoff(bool on) {
  for (auto& lamp : mylamps)
    if (lamp) lamp->sceneObject().setActive(on);
}

void LampSwitch::describe(engine::Fields& f) {
  f.operation("onofff", [this] { onofff(); });
}

void LampSwitch::onofff() {
  for (auto it = carlightact::mylamps.rbegin(); it != carlightact::mylamps.rend(); ++it)
    if (carlightact* lamp = it->get()) {
      lamp->onofff();
      return;
    }
  engine().console().log("LampSwitch: no extra lamps on this car");
}

}  // namespace scene
