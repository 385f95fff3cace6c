/*
 * Turns saved paint indices into colours and puts them on a car. applyPaint fetches the shared
 * lists, resolves body, glass and lights separately, and writes body and glass into the materials
 * themselves, so whatever shares those materials changes too. Because that overwrites a material's
 * colour, stockColour reads the original back from the material's file and caches it.
 */
#include "car/car_paints.h"

#include "car/car_parts.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/json_fields.h"
#include "engine/render.h"

namespace car {

void CarPaints::describe(engine::Fields& f) {
  f.field("bodyColours", bodyColours);
  f.field("glassTints", glassTints);
  f.field("lightColours", lightColours);
}

CarPaints& CarPaints::of(engine::Engine& e) {
  std::string error;
  if (auto* p = dynamic_cast<CarPaints*>(e.assets().get(kAssetRef, &error))) return *p;
  e.console().log(std::string("Paint: no colour lists (") + (error.empty() ? "not a CarPaints asset" : error) +
                  "); cars keep their own colours");
  auto made = std::make_shared<CarPaints>();
  CarPaints& ref = *made;
  // The returned reference outlives the local pointer, so it depends on the store keeping the
  // object put here.
  e.assets().put(kAssetRef, made);
  return ref;
}

engine::Color CarPaints::stockColour(engine::Engine& e, const engine::Material& m) {
  std::string ref = e.assets().refOf(&m);
  const std::string prefix = "@materials/";
  if (ref.rfind(prefix, 0) != 0) return m.color;
  if (auto it = stock_.find(ref); it != stock_.end()) return it->second;
  engine::Color c = m.color;
  try {
    // The reference @materials/body leads to materials/body.json under the asset root.
    auto file = e.assets().root() / "materials" / (ref.substr(prefix.size()) + ".json");
    auto doc = nlohmann::json::parse(engine::AssetStore::readText(file));
    struct ColourOnly : engine::DataAsset {
      engine::Color color;
      [[nodiscard]] std::string_view typeName() const override { return "Material"; }
      void describe(engine::Fields& f) override { f.field("color", color); }
    } read;
    // Preset with the current colour, for when the reader leaves the field unset.
    read.color = c;
    engine::JsonFields reader(doc, ref);
    read.describe(reader);
    c = read.color;
  } catch (const std::exception& ex) {
    e.console().log("Paint: the stock colour of " + ref + " is unknown: " + ex.what());
  }
  // A failed read is cached too, so it is logged once per reference and the colour held at that
  // moment stays the stock colour.
  stock_.emplace(ref, c);
  return c;
}

engine::Color entryOrDefault(const std::vector<engine::Color>& list, int32_t index) {
  if (list.empty()) return engine::Color{1, 1, 1, 1};
  if (index < 0 || static_cast<size_t>(index) >= list.size()) index = 0;
  return list[static_cast<size_t>(index)];
}

engine::Color bodyColourOf(engine::Engine& e, const CarParts& code, int32_t index) {
  const CarPaints& paints = CarPaints::of(e);
  if (index >= 0 && static_cast<size_t>(index) < paints.bodyColours.size())
    return paints.bodyColours[static_cast<size_t>(index)];
  if (!code.BodyMat) return engine::Color{1, 1, 1, 1};
  return CarPaints::of(e).stockColour(e, *code.BodyMat);
}

void applyPaint(engine::Engine& e, CarParts& code, const SavedPaint& paint) {
  CarPaints& paints = CarPaints::of(e);
  if (code.BodyMat) code.BodyMat->color = bodyColourOf(e, code, paint.body);
  // An empty tint list means the material's own file colour, not the white that entryOrDefault
  // would give; an empty light list leaves the lights alone.
  if (code.GlassMat) {
    code.GlassMat->color = paints.glassTints.empty() ? paints.stockColour(e, *code.GlassMat)
                                                     : entryOrDefault(paints.glassTints, paint.glass);
  }
  if (!paints.lightColours.empty()) paintLights(code.sceneObject(), entryOrDefault(paints.lightColours, paint.light));
}

void paintLights(engine::SceneObject& car, const engine::Color& colour) {
  // Only the start of the name counts: HeadlightLeft is coloured, RearHeadlight is not.
  for (engine::Light* l : car.getComponentsInChildren<engine::Light>(true))
    if (l->sceneObject().name().rfind("Headlight", 0) == 0) l->color = colour;
  for (engine::Projector* p : car.getComponentsInChildren<engine::Projector>(true)) p->color = colour;
}

}  // namespace car
