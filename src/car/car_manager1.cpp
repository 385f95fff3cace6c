/*
 * Registers the shop fields by name and reads them from a car template into a component that is
 * attached to no object.
 */
#include "car/car_manager1.h"

#include "car/template_fields.h"
#include "engine/fields.h"

namespace car {

void CarManager1::describe(engine::Fields& f) {
  f.field("Price", Price);
  f.field("Name", Name);
  f.field("NameLogo", NameLogo);
  f.field("Logo", Logo);
}

std::unique_ptr<CarManager1> carInfo(const engine::Template& tpl) {
  auto info = std::make_unique<CarManager1>();
  if (!readTemplateComponent(tpl, *info)) return nullptr;
  return info;
}

}  // namespace car
