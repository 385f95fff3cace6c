/*
 * Searches the loaded materials one by one for a given identity number.
 */
#include "car/material_lookup.h"

#include "engine/assets.h"

namespace car {

engine::Material* materialg(int32_t instance) {
  for (engine::Material* m : engine::Material::allLoaded())
    if (m->id() == instance) return m;
  return nullptr;
}

}  // namespace car
