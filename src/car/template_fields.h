#pragma once
// Reading a component's plain values (numbers, text, truth values, colours,
// vectors, nested groups and lists of them) straight from a template's JSON,
// without instancing the template: the garage and the profile read a car's
// info and settings from the car list this way. References are skipped.

#include "engine/assets.h"
#include "engine/scene_object.h"

namespace car {

/// Fills into from the first component entry of its type on the template's
/// root object. False when the root has no such component. Throws
/// engine::FieldError naming the template and field on a malformed value.
bool readTemplateComponent(const engine::Template& tpl, engine::Component& into);

}  // namespace car
