#pragma once
// The garage's career page: what the player has done, from the profile's
// record (profile/career.h) — distance driven, deliveries, gold earned, races
// and medals, best times per route, the car driven most. Show fills it from
// the profile each time it opens. Where the engine can read the room
// service's leaderboards, each best time also shows its place there as the
// answers arrive. Main thread only.

#include <map>
#include <string>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace car {
class CarList;
}
namespace driving {
class RaceRoutes;
}

namespace garage {

class CareerPage : public engine::Component {
  VANTOREL_COMPONENT(CareerPage)
 public:
  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  engine::Ref<engine::SceneObject> Panel;
  engine::Ref<engine::Text> Body;
  engine::Ref<car::CarList> list;           ///< the cars, for the one driven most
  engine::Ref<driving::RaceRoutes> routes;  ///< the races, for their names

  void show();
  void hide();
  /// The page's text as it stands in the profile now.
  [[nodiscard]] std::string text();

 private:
  void askLeaderboards();
  std::map<std::string, std::string> standings_;  // route key -> its place on the leaderboard, in words
  int asking_ = 0;                                // answers still to come
};

}  // namespace garage
