/*
 * Turns a car's driving state into lamp, flare and horn output, and carries the same state between
 * games. TailLamps gathers its lamps and projectors in start and sets them each update, for cars
 * tagged as the player's or as traffic. signalsOf condenses a car into a CarSignals value, and
 * showSignals applies such a value to a copy. Both routes share tailLampBrightness and the brake
 * threshold, so a copy's rear lamps follow the same rule as the car it mirrors.
 */
#include "driving/car_signals.h"

#include <string_view>

#include "driving/horn_gear.h"
#include "driving/vehicle_lights.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "vehicle/car_controller.h"

namespace driving {

namespace {

constexpr std::string_view kBrakeLamp = "Taillight";
constexpr std::string_view kHornObject = "Horn";
constexpr float kBraking = 0.05f;  // brake pedal travel that lights the brake lamps

bool isBrakeLamp(const engine::Light& l) { return l.sceneObject().name().starts_with(kBrakeLamp); }

// Stops at the first horn control whose own audio source is playing; a control without a source
// counts as silent.
template <class T>
bool anyPlaying(engine::Scene& scene) {
  for (T* horn : scene.findObjectsOfType<T>())
    if (auto* source = horn->template getComponent<engine::AudioSource>(); source && source->isPlaying()) return true;
  return false;
}

constexpr float kTailGlow = 0.35f;  // a rear lamp's flare while only the headlamps shine
// How strongly the player's brake lamps light the road behind, in the dark
// only: by day they would paint the road red.
constexpr float kBrakeLight = 0.6f;

}  // namespace

// Braking wins over the beams: braking with beams on gives 1, beams alone 0.35, neither 0.
float tailLampBrightness(bool braking, bool beamsOn) { return braking ? 1.f : beamsOn ? kTailGlow : 0.f; }

void TailLamps::describe(engine::Fields& f) { f.field("brightness", brightness_); }

// Clearing first keeps a repeated start from listing a lamp twice. Lamps or projectors added to
// the car later are not picked up until start runs again.
void TailLamps::start() {
  lamps_.clear();
  beams_.clear();
  for (engine::Light* l : sceneObject().getComponentsInChildren<engine::Light>(true))
    if (isBrakeLamp(*l)) lamps_.emplace_back(l);
  for (BeamProjector* p : sceneObject().getComponentsInChildren<BeamProjector>(true)) beams_.emplace_back(p);
}

void TailLamps::update() {
  engine::SceneObject& car = sceneObject();
  const bool players = car.tag == "CarPlayer";
  if (!players && car.tag != "Traffic") return;  // a copy's lamps come from its game; a shown car's stay dark
  const auto* controller = getComponent<vehicle::CarController>();
  const bool braking = controller && (controller->controls().brake > kBraking || controller->controls().handbrake);
  bool beamsOn = false;
  for (const auto& ref : beams_)
    if (const BeamProjector* p = ref.get(); p && p->o && p->o->enabled()) beamsOn = true;
  brightness_ = tailLampBrightness(braking, beamsOn);
  for (const auto& ref : lamps_)
    if (engine::Light* l = ref.get()) {
      // The player's car braking with beams on gets intensity 0.6 and flare 1; traffic in the same
      // state gets intensity 0 and flare 1.
      l->intensity = players && braking && beamsOn ? kBrakeLight : 0.f;
      if (auto* flare = l->getComponent<engine::LensFlare>()) flare->brightness = brightness_;
    }
}

car::CarSignals signalsOf(engine::SceneObject& car) {
  using Beams = car::CarSignals::Beams;
  car::CarSignals s;
  for (BeamProjector* p : car.getComponentsInChildren<BeamProjector>()) {
    if (!p->o || !p->o->enabled()) continue;
    const auto groups = static_cast<int32_t>(p->Light);
    // High beam wins whatever the order of the projectors: low is taken only while beams is still
    // Off, so a low projector visited after a high one cannot lower the result.
    if (groups & static_cast<int32_t>(BeamProjector::Typeofp::frontHigh))
      s.beams = Beams::High;
    else if ((groups & static_cast<int32_t>(BeamProjector::Typeofp::frontLow)) && s.beams == Beams::Off)
      s.beams = Beams::Low;
  }
  for (ExtraLamp* lamp : car.getComponentsInChildren<ExtraLamp>(true))
    if (lamp->sceneObject().activeInHierarchy()) s.lamps = true;
  if (auto* c = car.getComponent<vehicle::CarController>())
    s.brake = c->controls().brake > kBraking || c->controls().handbrake;
  // The horn controls are searched for in the whole scene, not under the car, so without the tag
  // test another car would report the player's horn as its own.
  if (car.tag == "CarPlayer") s.horn = anyPlaying<HornKey>(car.scene()) || anyPlaying<HornButton>(car.scene());
  return s;
}

void showSignals(engine::SceneObject& car, const car::CarSignals& s) {
  using Beams = car::CarSignals::Beams;
  // With the beams off the mask is 0, no group matches, and the loop below switches every
  // projector off.
  const int32_t mask = s.beams == Beams::High  ? static_cast<int32_t>(BeamProjector::Typeofp::frontHigh)
                       : s.beams == Beams::Low ? static_cast<int32_t>(BeamProjector::Typeofp::frontLow)
                                               : 0;
  for (BeamProjector* p : car.getComponentsInChildren<BeamProjector>(true)) {
    if (!p->o) p->o = p->getComponent<engine::Projector>();
    p->turnon((static_cast<int32_t>(p->Light) & mask) != 0);
  }
  for (ExtraLamp* lamp : car.getComponentsInChildren<ExtraLamp>(true)) {
    lamp->switchedBySignals = true;
    lamp->sceneObject().setActive(s.lamps);
  }
  const float tail = tailLampBrightness(s.brake, s.beams != Beams::Off);
  for (engine::Light* l : car.getComponentsInChildren<engine::Light>(true))
    if (isBrakeLamp(*l)) {
      l->intensity = s.brake && s.beams != Beams::Off ? kBrakeLight : 0.f;
      if (auto* flare = l->getComponent<engine::LensFlare>()) flare->brightness = tail;
    }
  // The horn: a source of the copy's own, heard from where the car is.
  engine::SceneObject* horn = nullptr;
  for (engine::Node* child : car.node().children())
    if (child->sceneObject().name() == kHornObject) horn = &child->sceneObject();
  // A copy gets its horn object only when the horn first sounds; later calls find that child by
  // name and reuse it.
  if (!horn && !s.horn) return;
  if (!horn) {
    horn = &car.scene().createObject(std::string(kHornObject), &car.node());
    auto& source = horn->addComponent<engine::AudioSource>();
    source.clip = "@sounds/horn";
    source.loop = true;
    source.spatialBlend = 1;
  }
  auto* source = horn->getComponent<engine::AudioSource>();
  if (!source) return;
  // Checking isPlaying first lets this be called repeatedly while the horn is held without
  // starting the sound again.
  if (s.horn && !source->isPlaying()) source->play();
  if (!s.horn && source->isPlaying()) source->stop();
}

}  // namespace driving
