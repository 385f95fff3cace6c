#pragma once
// The paint a car can be given, and how a saved paint is put on a car.
//
// CarPaints (assets/data/car_paints.json) holds the three lists every scene
// paints from: the body colours of the garage's swatches, the glass tints and
// the light colours of the two paid colour shops. The garage offers them and
// every scene that spawns the player's car (garage, driving, LAN, online, the
// showroom) paints it from the same lists, so the car drives in the colour the
// garage showed.
//
// A body colour index outside the list (-1: nothing chosen) gives the car the
// colour of its own body material file; a tint or light index outside its list
// falls back to entry 0, the free default. Body and tint go on the car's
// shared materials (BodyMat, GlassMat), which the car's description for other
// players reads; the light colour goes on the car's headlights and the beams
// they cast.
//
// Main thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/math.h"

namespace engine {
class Engine;
class Material;
class SceneObject;
}  // namespace engine

namespace car {

class CarParts;

class CarPaints : public engine::DataAsset {
  VANTOREL_ASSET(CarPaints)
 public:
  void describe(engine::Fields& f) override;

  std::vector<engine::Color> bodyColours;   ///< the swatches; an index is stored under "SelectedCarColor"
  std::vector<engine::Color> glassTints;    ///< 0 is the free default; stored under "carglass"
  std::vector<engine::Color> lightColours;  ///< 0 is the free default; stored under "carlight"

  static constexpr const char* kAssetRef = "@data/car_paints";
  /// The engine's shared lists; empty lists (and a console line) when the
  /// asset file is missing or bad.
  static CarPaints& of(engine::Engine& e);

  /// The colour a material's file gives it (what the material held before any
  /// paint); the material's current colour when it was not loaded from a file.
  engine::Color stockColour(engine::Engine& e, const engine::Material& m);

 private:
  std::map<std::string, engine::Color> stock_;  // by asset reference, read once
};

/// What a profile stores about a car's paint (indices into CarPaints' lists).
struct SavedPaint {
  int32_t body = -1;
  int32_t glass = 0;
  int32_t light = 0;
};

/// The body colour a saved index gives a car: the list's entry, or the car's stock colour.
[[nodiscard]] engine::Color bodyColourOf(engine::Engine& e, const CarParts& code, int32_t index);
/// The tint (or light colour) of an index: the list's entry, entry 0 for an
/// index outside it, white for an empty list.
[[nodiscard]] engine::Color entryOrDefault(const std::vector<engine::Color>& list, int32_t index);

/// Puts a saved paint on a car: body and glass materials, then its lights.
void applyPaint(engine::Engine& e, CarParts& code, const SavedPaint& paint);
/// Colours the car's headlights (lights whose object is named Headlight...)
/// and every beam projector under it.
void paintLights(engine::SceneObject& car, const engine::Color& colour);

}  // namespace car
