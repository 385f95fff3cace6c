#pragma once
// The first five minutes: a new player is shown, one hint at a time, how to
// drive, how to find and take a cargo job, deliver it, and visit the garage —
// each hint naming the keys actually bound (and the on-screen controls). A
// hint moves on when the player has done what it asks. Skip ends it for good;
// so does finishing it. Progress is kept in the profile ("TutorialStep",
// "TutorialDone"), so a restart carries on where the player was.
//
// One guide stands in the driving scene and one in the garage (`garage`
// true): the garage's shows the last hint. Neither shows in a LAN or online
// game, nor to a player who has delivered cargo before. Main thread only.

#include <string>

#include "engine/fields.h"
#include "engine/math.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace ui {

class FirstRunGuide : public engine::Component {
  VANTOREL_COMPONENT(FirstRunGuide)
 public:
  enum Step : int32_t { Drive = 0, FindJob = 1, TakeJob = 2, Deliver = 3, VisitGarage = 4, Done = 5 };

  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  engine::Ref<engine::SceneObject> Panel;
  engine::Ref<engine::Text> Hint;
  bool garage = false;       ///< the garage's guide (the last step) rather than the city's
  float driveMetres = 40;    ///< how far the first hint asks the player to drive
  float garageSeconds = 10;  ///< how long the garage's hint stays

  void skip();
  [[nodiscard]] int32_t step() const { return step_; }
  /// The hint for a step, with the keys bound now.
  [[nodiscard]] std::string hintFor(int32_t step) const;

 private:
  void advance(int32_t to);
  void refresh();
  [[nodiscard]] std::string keysOf(std::string_view action) const;

  int32_t step_ = Done;
  engine::Ref<engine::SceneObject> car_;
  engine::Vec3 from_{0};
  bool haveFrom_ = false;
  bool sawDelivery_ = false;
  double shownFor_ = 0;
};

}  // namespace ui
