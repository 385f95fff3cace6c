/*
 * Switches between the garage menu and the ride height controls, and offers named operations for
 * that and for showing or hiding a single object. Opening and closing mirror each other, and a
 * reference that is not set is skipped.
 */
#include "garage/ride_height_panel.h"

#include "engine/fields.h"

namespace garage {

void RideHeightPanel::describe(engine::Fields& f) {
  f.field("PanelHeight", PanelHeight);
  f.field("ConfirmButton", ConfirmButton);
  f.field("MenuItem", MenuItem);
  f.field("cr", cr);
  f.operation("StartHeight", [this] { StartHeight(); });
  f.operation("EndHeight", [this] { EndHeight(); });
}

void RideHeightPanel::StartHeight() {
  if (PanelHeight) PanelHeight->setActive(true);
  if (ConfirmButton) ConfirmButton->setActive(true);
  if (MenuItem) MenuItem->setActive(false);
}

void RideHeightPanel::EndHeight() {
  if (PanelHeight) PanelHeight->setActive(false);
  if (ConfirmButton) ConfirmButton->setActive(false);
  if (MenuItem) MenuItem->setActive(true);
  // This runs on every close, paid or not, so a height that was bought must be saved before the
  // panel closes.
  if (cr) cr->LoadCustomization();
}

}  // namespace garage

namespace garage {

void ShowHide::describe(engine::Fields& f) {
  f.operation("Show", [this] { sceneObject().setActive(true); });
  f.operation("Hide", [this] { sceneObject().setActive(false); });
}

}  // namespace garage
