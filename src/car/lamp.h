#pragma once
// Lamp: a light that scene files can describe. The engine's Light reads its
// kind from a field named "type", which in a scene file is the key that names
// the component, so no Light entry loads; Lamp is the same light with its kind
// under "lightType". Everything that looks for lights finds it as a Light.

#include "engine/render.h"

namespace car {

class Lamp : public engine::Light {
  VANTOREL_COMPONENT(Lamp)
 public:
  void describe(engine::Fields& f) override;
};

}  // namespace car
