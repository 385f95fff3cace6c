/*
 * Leads a new player through a row of hints, with step_ as the state. start() works out the step
 * from the saved preferences, update() polls the car and the cargo jobs for what that step waits
 * for, and advance() is how a running guide changes step: it saves, then refresh() redraws the
 * panel. The driving scene's guide and the garage's meet only through those preferences, which is
 * how the garage can pick up at VisitGarage.
 */
#include "ui/first_run.h"

#include <algorithm>

#include "driving/cargo_jobs.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "profile/career.h"

namespace ui {

namespace {
constexpr std::string_view kStepKey = "TutorialStep";
constexpr std::string_view kDoneKey = "TutorialDone";
}  // namespace

void FirstRunGuide::describe(engine::Fields& f) {
  f.field("Panel", Panel);
  f.field("Hint", Hint);
  f.field("garage", garage);
  f.field("driveMetres", driveMetres);
  f.field("garageSeconds", garageSeconds);
  f.operation("Skip", [this] { skip(); });
}

void FirstRunGuide::start() {
  engine::Preferences& prefs = engine().prefs();
  const bool multiplayer = scene().findComponentByName("localhost") || scene().findComponentByName("OnlineDriving");
  // A player who delivered cargo before the guide existed needs no guide.
  const bool veteran = !prefs.hasKey(kStepKey) && prefs.getInt(profile::kCareerDeliveries, 0) > 0;
  const bool done = prefs.getInt(kDoneKey, 0) != 0 || veteran;
  // A stored number outside the enum is brought back into it: 9 becomes Done, -2 becomes Drive.
  // Multiplayer gives Done in memory only; start() writes no preference, so saved progress is
  // kept.
  step_ = done || multiplayer ? Done : std::clamp(prefs.getInt(kStepKey, 0), 0, static_cast<int32_t>(Done));
  // The garage's guide has only the last hint; the city's stops before it.
  if (garage && step_ != VisitGarage) step_ = Done;
  car_ = scene().findWithTag("CarPlayer");
  refresh();
}

std::string FirstRunGuide::keysOf(std::string_view action) const {
  std::string out;
  const auto& keys = engine().input().bindings().keys(action);
  // Two keys read "A or B", three read "A, B or C": only the last gap gets the word.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += i + 1 == keys.size() ? " or " : ", ";
    out += engine::keyName(keys[i]);
  }
  return out.empty() ? "(no key)" : out;
}

std::string FirstRunGuide::hintFor(int32_t step) const {
  switch (step) {
    case Drive:
      return "Hold " + keysOf("throttle") + " (or Gas) to drive, " + keysOf("steer_left") + " and " +
             keysOf("steer_right") + " (or the arrows) to steer, " + keysOf("brake") + " to brake";
    case FindJob:
      return "Cargo pays gold: drive to the green marker (on the map, top right) and stop in it";
    case TakeJob:
      return "Press Accept to load the cargo";
    case Deliver:
      return "Take the cargo to the orange marker (on the map) and press Unload";
    case VisitGarage:
      return garage ? "Your garage: buy cars and parts, paint and tune them with the gold you earn"
                    : "Well done! Spend your gold in the garage: " + keysOf("pause") +
                          " (or Pause), then Back to the garage";
    default:
      return {};
  }
}

void FirstRunGuide::advance(int32_t to) {
  step_ = to;
  // The step key stops at VisitGarage; being finished is kept in the done key, which start() tests
  // first. Skipping at Drive stores 4 and sets that flag.
  engine().prefs().setInt(kStepKey, std::min(to, static_cast<int32_t>(VisitGarage)));
  if (to >= Done) engine().prefs().setInt(kDoneKey, 1);
  refresh();
}

void FirstRunGuide::skip() { advance(Done); }

void FirstRunGuide::refresh() {
  // Restarted with each step, so garageSeconds counts from when the hint came up.
  shownFor_ = 0;
  if (Panel) Panel->setActive(step_ < Done);
  if (Hint) Hint->text = hintFor(step_);
}

void FirstRunGuide::update() {
  if (step_ >= Done) return;
  shownFor_ += engine().time().unscaledDeltaTime;
  if (garage) {
    if (shownFor_ >= garageSeconds) advance(Done);
    return;
  }
  auto* jobs = scene().findObjectOfType<driving::CargoJobs>();
  switch (step_) {
    case Drive: {
      engine::SceneObject* car = car_.get();
      if (!car) return;
      engine::Vec3 at = car->node().position();
      if (!haveFrom_) {
        from_ = at;
        haveFrom_ = true;
      }
      // Straight-line distance from where the car was first seen, height left out: 24 metres along
      // x and 32 along z make 40, enough by default. Laps that stay nearer than that do not count.
      engine::Vec3 d = at - from_;
      d.y = 0;
      if (glm::length(d) >= driveMetres) advance(FindJob);
      break;
    }
    case FindJob:
      if (jobs && jobs->Panel_StartMove && jobs->Panel_StartMove->activeInHierarchy()) advance(TakeJob);
      // Tested after the panel, so a job already under way ends this frame on Deliver, not
      // TakeJob.
      if (jobs && jobs->delivering()) advance(Deliver);
      break;
    case TakeJob:
      if (jobs && jobs->delivering()) advance(Deliver);
      // Driven off without taking it: find one again.
      if (jobs && !jobs->delivering() && jobs->Panel_StartMove && !jobs->Panel_StartMove->activeInHierarchy())
        advance(FindJob);
      break;
    case Deliver:
      // This flag is not saved. After a restart at Deliver there may be no job running, and
      // without the flag the first frame would pass for a finished delivery.
      if (jobs && jobs->delivering()) sawDelivery_ = true;
      if (jobs && sawDelivery_ && !jobs->delivering()) advance(VisitGarage);
      break;
    // The driving scene's guide rests at VisitGarage until skip() is called; the garage's guide
    // ends the step by its timer.
    default:
      break;
  }
}

}  // namespace ui
