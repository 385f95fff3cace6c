#pragma once
// Watching a run again: after a race (the result panel's "Watch replay"), the
// run just driven plays on a copy of the car that only looks like it, seen
// through a camera of its own: behind the car, from the roadside, or from
// above. Playback can be paused and moved back and forward; the game's own
// car waits where it stopped. While the replay runs, the HUD objects listed in
// `hide` are put away and come back when it is closed.
//
// The copy follows the recording's keyframes (straight lines between them,
// turning evenly), so any moment can be reached at once without driving the
// physics there. Main thread only.

#include <string>
#include <vector>

#include "driving/replay.h"
#include "engine/fields.h"
#include "engine/render.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace driving {

class DayNight;

class ReplayViewer : public engine::Component {
  VANTOREL_COMPONENT(ReplayViewer)
 public:
  enum class View : int32_t { Chase = 0, Roadside = 1, Overhead = 2 };

  void describe(engine::Fields& f) override;
  void update() override;
  void onDestroy() override;

  engine::Ref<engine::SceneObject> Panel;  ///< the replay's controls
  engine::Ref<engine::Text> TimeText;
  engine::Ref<engine::Text> ViewText;
  engine::Ref<engine::Camera> camera;  ///< drawn over the game's cameras while watching
  std::vector<engine::Ref<engine::SceneObject>> hide;
  float skipSeconds = 5;

  /// Plays the run recorded so far (the player's last race or delivery).
  void watch();
  /// Plays a given replay from its start.
  void watch(Replay replay);
  void playPause();
  /// Moves the playback by seconds (negative: back), within the run.
  void skip(float seconds);
  void nextView();
  void close();

  [[nodiscard]] bool watching() const { return watching_; }
  [[nodiscard]] bool paused() const { return paused_; }
  [[nodiscard]] View view() const { return view_; }
  /// Seconds into the run being watched.
  [[nodiscard]] double seconds() const;
  [[nodiscard]] double length() const;
  /// The copy of the car that plays the run, while watching.
  [[nodiscard]] engine::SceneObject* look() const { return look_.get(); }

 private:
  void place();
  void showLabels();
  void lightLook();  // the replayed car's lamps follow the time of day

  Replay run_;
  bool watching_ = false;
  bool paused_ = false;
  double step_ = 0;
  View view_ = View::Chase;
  engine::Vec3 roadside_{0};
  bool roadsideSet_ = false;
  engine::Ref<engine::SceneObject> look_;
  engine::Ref<DayNight> dayNight_;
  bool lampsLit_ = false, lampsSet_ = false;
  std::vector<char> wasActive_;
};

}  // namespace driving
