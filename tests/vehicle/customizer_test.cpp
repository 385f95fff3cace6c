// The customiser's ride height: previewed on the active car, saved per car in
// the preference store, loaded back by cars when they start and on request.
#include <gtest/gtest.h>

#include "engine/preferences.h"
#include "engine/ui.h"
#include "vehicle/customizer.h"
#include "vehicle_fixture.h"

namespace vehicle_test {
namespace {

// A panel and real cars share one engine, and a ride height is followed from SetHeight into the
// car's suspensionRestLength, through SaveHeight into the preferences, and back. The store holds
// whole millimetres under a key that ends in the car's name. The panel is never handed a car; it
// works on the active one. Cars read their own saved height when they start, so a preference must
// be in place before the first step.
class CustomizerTest : public CarFixture, public ::testing::Test {
 protected:
  vehicle::CarCustomizer& panel() {
    auto& o = scene().createObject("HeightPanel");
    auto& slider = scene().createObject("Slider", &o.node()).addComponent<engine::Slider>();
    auto& c = o.addComponent<vehicle::CarCustomizer>();
    c.heightSlider = &slider;
    return c;
  }
};

TEST_F(CustomizerTest, PreviewRaisesTheCarAndLoadingPutsTheSavedHeightBack) {
  auto& car = spawn();
  auto& cr = panel();
  seconds(2);
  float templateHeight = car.suspensionRestLength;
  float restY = car.node().position().y;
  EXPECT_FLOAT_EQ(cr.heightSlider->value(), templateHeight);

  cr.SetHeight(templateHeight + 0.1f);
  seconds(2);
  // The springs carry the same weight and compress equally, so 0.1 more rest length lifts the body
  // by about 0.1.
  EXPECT_NEAR(car.node().position().y, restY + 0.1f, 0.02f);
  cr.LoadCustomization();  // nothing saved: back to the template's height
  EXPECT_FLOAT_EQ(car.suspensionRestLength, templateHeight);

  cr.SetHeight(0.2f);
  cr.SaveHeight();
  // 0.2 is stored as the integer 200 and divided back on loading.
  EXPECT_EQ(engine->prefs().getInt("RideHeight[TestCar]"), 200);
  cr.SetHeight(0.4f);  // an unsaved change
  cr.LoadCustomization();
  EXPECT_FLOAT_EQ(car.suspensionRestLength, 0.2f);
  EXPECT_FLOAT_EQ(cr.heightSlider->value(), 0.2f);
}

TEST_F(CustomizerTest, HeightsAreKeptPerCarAndLoadedWhenACarStarts) {
  writeAsset("templates/other_car.json", carTemplate("OtherCar"));
  engine->prefs().setInt("RideHeight[TestCar]", 150);
  auto& saved = spawn(Vec3(-4, 0.2f, 0));
  auto& other = spawn(Vec3(4, 0.2f, 0), 0, "@templates/other_car");
  // Read before the first step, while the car still has its template's height.
  float otherDefault = other.suspensionRestLength;
  steps(1);
  EXPECT_FLOAT_EQ(saved.suspensionRestLength, 0.15f);
  EXPECT_FLOAT_EQ(other.suspensionRestLength, otherDefault);
  EXPECT_EQ(saved.carKeySuffix(), "[TestCar]");
  EXPECT_EQ(vehicle::rideHeightKey(other.carKeySuffix()), "RideHeight[OtherCar]");
}

TEST_F(CustomizerTest, ARideHeightThatIsNoNumberIsNeitherDrivenNorSaved) {
  auto& car = spawn();
  auto& cr = panel();
  seconds(1);
  cr.SetHeight(0.25f);
  cr.SaveHeight();
  EXPECT_THROW(engine::writeField(car, "suspensionRestLength", "nan"), engine::FieldError);  // scripts cannot
  // Direct assignment goes round the field reader, which refuses the text "nan" above.
  car.suspensionRestLength = std::nanf("");  // but a computed height can be no number
  seconds(2);
  Vec3 p = car.node().position();
  EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  // Must leave the stored 250 alone, since NaN has no whole-number form; the load below then
  // replaces the NaN in the car.
  cr.SaveHeight();
  EXPECT_EQ(engine->prefs().getInt("RideHeight[TestCar]"), 250);  // the saved height survives
  cr.LoadCustomization();
  EXPECT_FLOAT_EQ(car.suspensionRestLength, 0.25f);
}

TEST_F(CustomizerTest, PreviewsStayWithinTheRangeAndAPanelWithoutACarDoesNothing) {
  auto& cr = panel();
  cr.SetHeight(0.3f);
  cr.SaveHeight();
  // With no car to work on, even a height within range leaves the store empty.
  cr.LoadCustomization();
  EXPECT_TRUE(engine->prefs().keys().empty());
  auto& car = spawn();
  steps(1);
  cr.SetHeight(5.f);
  EXPECT_FLOAT_EQ(car.suspensionRestLength, cr.maxHeight);
  cr.SetHeight(-1.f);
  EXPECT_FLOAT_EQ(car.suspensionRestLength, cr.minHeight);
  // NaN fails every comparison, so a plain range check could let it through; the car stays at the
  // minimum set just before.
  cr.SetHeight(std::nanf(""));
  EXPECT_FLOAT_EQ(car.suspensionRestLength, cr.minHeight);
  // The slider drives the preview through its binding, as in the garage.
  engine::Binding b;
  // The binding finds its target by component and operation name, and the slider's new value
  // arrives as SetHeight's argument.
  b.target = &cr.sceneObject();
  b.component = "CarCustomizer";
  b.operation = "SetHeight";
  cr.heightSlider->onValueChanged.push_back(b);
  cr.heightSlider->setValue(0.33f);
  EXPECT_NEAR(car.suspensionRestLength, 0.33f, 1e-5f);
}

}  // namespace
}  // namespace vehicle_test
