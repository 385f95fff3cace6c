#pragma once
// Counts the distance the player's car drives, for the player's record
// (profile/career.h): in all and for the car driven. Written every few
// seconds and when the scene goes, in whole metres; a jump of the car (put
// back on the road, a replay's keyframe) is not distance driven, and nothing
// counts while a replay plays. Main thread only.

#include <string>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace driving {

class CareerLog : public engine::Component {
  VANTOREL_COMPONENT(CareerLog)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void fixedUpdate() override;
  void onDestroy() override;

  float writeEverySeconds = 5;

  /// Writes what has been driven since the last write.
  void flush();
  /// Metres driven since the scene began (written or not).
  [[nodiscard]] double metres() const { return total_; }

 private:
  engine::Ref<engine::SceneObject> car_;
  std::string suffix_;
  engine::Vec3 last_{0};
  bool haveLast_ = false;
  double unwritten_ = 0;
  double total_ = 0;
  double sinceWrite_ = 0;
};

}  // namespace driving
