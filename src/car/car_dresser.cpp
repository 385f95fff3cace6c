#include "car/car_dresser.h"

#include "car/car_code.h"
#include "engine/engine.h"
#include "engine/fields.h"

namespace car {

void CarDresser::describe(engine::Fields& f) {
  f.field("Egzoz", Egzoz);
  f.field("Farman", Farman);
  f.field("Plack", Plack);
  f.field("Barband", Barband);
  f.field("Antn", Antn);
  f.field("light", light);
  f.field("Meh", Meh);
  f.field("Police", Police);
  f.field("Wheel", Wheel);
  f.field("Abr", Abr);
  f.field("paint", paint);
  f.field("bodyColor", bodyColor);
}

void CarDresser::start() {
  auto* code = getComponent<CarCode>();
  if (!code) {
    engine().console().log(sceneObject().name() + ": CarDresser needs a CarCode on the same object");
    return;
  }
  const std::pair<UpgradingType, int32_t> order[] = {{UpgradingType::Egzoz, Egzoz},  {UpgradingType::Farman, Farman},
                                                     {UpgradingType::Plack, Plack},  {UpgradingType::Barband, Barband},
                                                     {UpgradingType::Antn, Antn},    {UpgradingType::light, light},
                                                     {UpgradingType::Meh, Meh},      {UpgradingType::Police, Police},
                                                     {UpgradingType::Wheeel, Wheel}, {UpgradingType::Abr, Abr}};
  for (auto [kind, n] : order) {
    try {
      code->activate(kind, n < 0 ? 0 : n);
    } catch (const std::exception& e) {
      engine().console().log(std::string("CarDresser: ") + e.what());
    }
  }
  if (paint) code->changec(bodyColor);
}

}  // namespace car
