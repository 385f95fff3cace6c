/*
 * Binds a car's shop values to their field names and reads them from a template into a component
 * that the caller owns.
 */
#include "car/car_shop_info.h"

#include "car/template_fields.h"
#include "engine/fields.h"

namespace car {

void CarShopInfo::describe(engine::Fields& f) {
  f.field("Price", Price);
  f.field("Name", Name);
  f.field("NameLogo", NameLogo);
  f.field("Logo", Logo);
}

std::unique_ptr<CarShopInfo> carInfo(const engine::Template& tpl) {
  auto info = std::make_unique<CarShopInfo>();
  if (!readTemplateComponent(tpl, *info)) return nullptr;
  return info;
}

}  // namespace car
