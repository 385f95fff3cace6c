#pragma once
// RideHeightPanel: the garage's ride height panel. StartHeight opens it,
// EndHeight closes it and puts the car's saved ride height back (undoing an
// unpaid change); the price is charged by GarageManager.BuyHeight, which
// saves the height with the debit. Main thread only.

#include "engine/scene_object.h"
#include "vehicle/customizer.h"

namespace garage {

class RideHeightPanel : public engine::Component {
  VANTOREL_COMPONENT(RideHeightPanel, "Customizatio")
 public:
  void describe(engine::Fields& f) override;
  void StartHeight();
  void EndHeight();

  engine::Ref<engine::SceneObject> PanelHeight, ConfirmButton, MenuItem;
  engine::Ref<vehicle::CarCustomizer> cr;  ///< the shown car's customiser (its ride height)
};

}  // namespace garage

namespace garage {

/// ShowHide: lets a button show or hide the object it sits on (the glass
/// tint and light colour views, whose controls the scene switches).
class ShowHide : public engine::Component {
  VANTOREL_COMPONENT(ShowHide)
 public:
  void describe(engine::Fields& f) override;
};

}  // namespace garage
