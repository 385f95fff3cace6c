/*
 * Picks the first component entry whose type text equals the target's type name, passing over
 * malformed entries, and lets the target's own describe pull its values through a JSON reader.
 */
#include "car/template_fields.h"

#include "engine/json_fields.h"

namespace car {

using nlohmann::json;

bool readTemplateComponent(const engine::Template& tpl, engine::Component& into) {
  const json& root = tpl.root();
  if (!root.is_object()) return false;
  auto comps = root.find("components");
  if (comps == root.end() || !comps->is_array()) return false;
  for (const json& c : *comps) {
    if (!c.is_object()) continue;
    auto type = c.find("type");
    if (type == c.end() || !type->is_string() || type->get<std::string>() != into.typeName()) continue;
    engine::JsonFields reader(c, tpl.name() + "/" + std::string(into.typeName()));
    into.describe(reader);
    return true;
  }
  return false;
}

}  // namespace car
