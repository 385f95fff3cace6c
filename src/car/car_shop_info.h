#pragma once
// CarShopInfo: a car's shop identity on its template — price, shown name, the
// key word of its preference entries, and its logo.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/assets.h"
#include "engine/scene_object.h"

namespace car {

class CarShopInfo : public engine::Component {
  VANTOREL_COMPONENT(CarShopInfo, "CarManager1")
 public:
  void describe(engine::Fields& f) override;

  int32_t Price = 0;     ///< gold; -1: owned without purchase (not sold)
  std::string Name;      ///< shown in the garage
  std::string NameLogo;  ///< key word: per-car preference keys end in "[" + NameLogo + "]"
  std::string Logo;      ///< texture name of the logo image
};

/// Reads the car info of a car template without instancing it; nullptr when
/// the template's root has no CarShopInfo. Throws engine::FieldError on a
/// malformed entry.
[[nodiscard]] std::unique_ptr<CarShopInfo> carInfo(const engine::Template& tpl);

}  // namespace car
