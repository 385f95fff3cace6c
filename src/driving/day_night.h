#pragma once
// Day or night in the driving scene: the sun, the sky and the ambient light of
// the listed cameras, the street lamps (lights tagged "StreetLamp") and the
// glow of their heads. It starts as the driving.night setting says (the
// scene's own `night` without one); `night` may change at any time (the
// Day/Night button, a script, the settings panel); the scene follows at the
// next frame. Main thread only.

#include <vector>

#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene_object.h"

namespace driving {

/// The driving.night setting, set by the program; absent: each scene's own
/// `night`. Read when a DayNight starts.
struct DrivingSettings {
  bool night = false;
};

class DayNight : public engine::Component {
  VANTOREL_COMPONENT(DayNight)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  bool night = false;
  engine::Ref<engine::Light> Sun;
  std::vector<engine::Ref<engine::Camera>> Cameras;  ///< cameras whose sky and ambient follow

  void toggle() { night = !night; }
  /// Puts the scene in the state `night` asks for now.
  void apply();

  static constexpr const char* kLampTag = "StreetLamp";

 private:
  bool applied_ = false;
  bool appliedNight_ = false;
};

}  // namespace driving
