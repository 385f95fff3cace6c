/*
 * Copies the readings of the car controller on the same object into the dashboard's fields at
 * every update, then formats them into whichever HUD labels were found. The controller and the
 * labels are looked up in start() alone, so update() just reads the stored references and skips an
 * absent one.
 */
#include "vehicle/dashboard.h"

#include <cmath>
#include <cstdio>

#include "engine/scene.h"
#include "vehicle/car_controller.h"

namespace vehicle {

void CarDashboard::describe(engine::Fields& f) {
  f.field("speedLabel", speedLabel);
  f.field("rpmLabel", rpmLabel);
  f.field("gearLabel", gearLabel);
  f.field("fuelLabel", fuelLabel);
  f.field("speed", speed);
  f.field("rpm", rpm);
  f.field("gear", gear);
  f.field("fuel", fuel);
}

std::string CarDashboard::gearText(int32_t g) {
  if (g < 0) return "R";
  if (g == 0) return "N";
  return std::to_string(g);
}

void CarDashboard::start() {
  car_ = getComponent<CarController>();
  auto label = [&](const std::string& path, engine::Ref<engine::Text>& out) {
    if (path.empty()) return;
    if (engine::SceneObject* o = scene().find(path)) out = o->getComponent<engine::Text>();
  };
  label(speedLabel, speedText_);
  label(rpmLabel, rpmText_);
  label(gearLabel, gearText_);
  label(fuelLabel, fuelText_);
  // Fills the readings and labels straight away, so they don't show their defaults until the next
  // regular update.
  update();
}

void CarDashboard::update() {
  CarController* car = car_.get();
  if (!car) return;
  // lround rounds halves away from zero: 87.5 becomes 88 and -0.5 becomes -1.
  speed = static_cast<int32_t>(std::lround(car->speed));
  rpm = static_cast<int32_t>(std::lround(car->engineRpm));
  gear = gearText(car->currentGear);
  fuel = car->fuel;
  if (auto* t = speedText_.get()) t->text = std::to_string(speed) + " km/h";
  if (auto* t = rpmText_.get()) t->text = std::to_string(rpm) + " rpm";
  if (auto* t = gearText_.get()) t->text = gear;
  if (auto* t = fuelText_.get()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f L", static_cast<double>(fuel));
    t->text = buf;
  }
}

}  // namespace vehicle
