#pragma once
// The garage's paid colour changers: GlassTintShop tints the glass of the
// selected car, LightColourShop colours its lights. SetColor picks a colour and
// shows the confirmation panel; buy charges 700 gold for a colour other than
// the default (0) and the saved one, then saves and applies it, debit and
// choice in one preference transaction. Too little gold shows goldErrorPanel
// and changes nothing.
//
// The glass tint is stored under "carglass" + the car's suffix, the light
// colour under "carlight" + the suffix; the garage's re-fit applies both.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "car/car_list.h"
#include "engine/assets.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace car {
class CarPaints;
}

namespace garage {

class GarageManager;

/// What the two changers share; each says where its choice is stored and what
/// it colours.
class PaidColour : public engine::Component {
 public:
  /// Gold for a colour other than the default and the saved one.
  static constexpr int32_t kPrice = 700;

  /// Takes the colours on offer from the shared paint lists unless the scene gave its own.
  void awake() override;
  void takeOffer();

  void SetColor(int32_t newId);
  void buy();
  /// Applies colour index of CarColor to the selected car (no charge, nothing stored).
  void apply(int32_t index);

  std::vector<engine::Color> CarColor;  ///< on offer; 0 is the default
  engine::Ref<car::CarList> Cars;
  engine::Ref<GarageManager> garage;
  engine::Ref<engine::SceneObject> buyPanel;
  engine::Ref<engine::SceneObject> goldErrorPanel;
  int32_t id = 0;  ///< the colour chosen last

 protected:
  void describeShared(engine::Fields& f, const std::function<void()>& targets);
  [[nodiscard]] virtual std::string keyOf(const std::string& suffix) const = 0;
  /// The shared list this changer offers.
  [[nodiscard]] virtual const std::vector<engine::Color>& offered(const car::CarPaints& paints) const = 0;
  /// Colours the selected car's target (car index carId).
  virtual void paint(int32_t carId, const engine::Color& color) = 0;
};

class GlassTintShop : public PaidColour {
  VANTOREL_COMPONENT(GlassTintShop, "ColorChanger")
 public:
  void describe(engine::Fields& f) override;
  std::vector<engine::Ref<engine::Material>> CarMaterial;  ///< glass material per car index

 protected:
  [[nodiscard]] std::string keyOf(const std::string& suffix) const override;
  [[nodiscard]] const std::vector<engine::Color>& offered(const car::CarPaints& paints) const override;
  void paint(int32_t carId, const engine::Color& color) override;
};

class LightColourShop : public PaidColour {
  VANTOREL_COMPONENT(LightColourShop, "ColorChanger1")
 public:
  void describe(engine::Fields& f) override;
  std::vector<engine::Ref<engine::Light>> CarLight;  ///< light per car index

 protected:
  [[nodiscard]] std::string keyOf(const std::string& suffix) const override;
  [[nodiscard]] const std::vector<engine::Color>& offered(const car::CarPaints& paints) const override;
  /// Sets CarLight[carId] and the headlights of the car on the stand.
  void paint(int32_t carId, const engine::Color& color) override;
};

}  // namespace garage
