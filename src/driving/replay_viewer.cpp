/*
 * Plays a recorded run on a look-alike copy of the car, placing it each frame at the pose for the
 * current moment and aiming a separate camera at it. The position in the run is one fractional
 * count of fixed physics steps, which playing, skipping and restarting all move and from which the
 * pose and labels are worked out. Starting a run stops the player's car and hides the listed
 * objects; closing undoes this, so each start needs its close before the next one.
 */
#include "driving/replay_viewer.h"

#include <algorithm>
#include <cmath>

#include "car/car_list.h"
#include "driving/day_night.h"
#include "driving/driving_manager.h"
#include "driving/races.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace driving {

namespace {

const char* viewName(ReplayViewer::View v) {
  switch (v) {
    case ReplayViewer::View::Chase:
      return "Behind the car";
    case ReplayViewer::View::Roadside:
      return "Roadside";
    case ReplayViewer::View::Overhead:
      return "From above";
  }
  return "";
}

}  // namespace

void ReplayViewer::describe(engine::Fields& f) {
  f.field("Panel", Panel);
  f.field("TimeText", TimeText);
  f.field("ViewText", ViewText);
  f.field("camera", camera);
  f.field("hide", hide);
  f.field("skipSeconds", skipSeconds);
  f.operation("Watch", [this] { watch(); });
  f.operation("PlayPause", [this] { playPause(); });
  // Back and Forward share one field and differ only in sign, so a positive skipSeconds is what
  // makes Back go back.
  f.operation("Back", [this] { skip(-skipSeconds); });
  f.operation("Forward", [this] { skip(skipSeconds); });
  f.operation("NextView", [this] { nextView(); });
  f.operation("Close", [this] { close(); });
}

void ReplayViewer::watch() {
  // After a race, the race as it was driven; after a delivery, the delivery; else the run recorded so far.
  if (auto* races = scene().findObjectOfType<CheckpointRaces>();
      races && races->state() == CheckpointRaces::State::Finished && races->lastRun()) {
    watch(*races->lastRun());
    return;
  }
  // After a delivery, the delivery.
  if (auto* recorder = scene().findObjectOfType<RunRecorder>(); recorder && recorder->lastDelivery()) {
    if (recorder->WatchButton) recorder->WatchButton->setActive(false);
    watch(*recorder->lastDelivery());
    return;
  }
  auto* recorder = scene().findObjectOfType<RunRecorder>();
  if (!recorder || !recorder->car()) {
    engine().console().log("ReplayViewer: there is no run to watch");
    return;
  }
  watch(recorder->recording());
}

void ReplayViewer::watch(Replay replay) {
  // Two keyframes are the least that give a stretch to move along. This and the car check come
  // before anything is changed, so a refused replay leaves a running one untouched.
  if (replay.keyframes.size() < 2) {
    engine().console().log("ReplayViewer: the run is too short to watch");
    return;
  }
  auto* manager = scene().findObjectOfType<DrivingManager>();
  const auto id = static_cast<size_t>(replay.carId);
  if (!manager || !manager->list || id >= manager->list->vehicles.size() || !manager->list->vehicles[id]) {
    engine().console().log("ReplayViewer: the replay's car is not in this scene");
    return;
  }
  // Closing first brings the hidden objects back. Otherwise wasActive_ would be filled below while
  // they are still put away, and they would stay hidden after the replay.
  if (watching_) close();
  run_ = std::move(replay);
  if (auto* old = look_.get()) scene().destroy(*old);
  look_ = &spawnCarLook(scene(), *manager->list->vehicles[id], run_.keyframes.front(), 1.f, "Replay", true);
  // The new copy has had no lamps set yet. Clearing this makes lightLook act even when the time of
  // day is the same as for the last copy.
  lampsSet_ = false;
  lightLook();
  // The player's own car waits, still, where it stopped.
  if (auto* player = scene().findWithTag("CarPlayer")) {
    if (auto* car = player->getComponent<vehicle::CarController>()) car->canControl = false;
    if (auto* body = player->getComponent<physics::PhysicsBody>()) {
      body->setVelocity(engine::Vec3(0));
      body->setAngularVelocity(engine::Vec3(0));
    }
  }
  // Runs parallel to hide, one entry for each, with 0 for an empty reference, so that close can
  // match them by index.
  wasActive_.clear();
  for (auto& o : hide) {
    wasActive_.push_back(o && o->activeSelf() ? 1 : 0);
    if (o) o->setActive(false);
  }
  if (Panel) Panel->setActive(true);
  if (auto* cam = camera.get()) cam->setEnabled(true);
  watching_ = true;
  paused_ = false;
  step_ = 0;
  roadsideSet_ = false;
  place();
  showLabels();
}

// With a fixedStep of 0.02, step 150 is 3 seconds into the run.
double ReplayViewer::seconds() const { return step_ * run_.fixedStep; }
double ReplayViewer::length() const { return static_cast<double>(run_.steps.size()) * run_.fixedStep; }

void ReplayViewer::playPause() {
  if (!watching_) return;
  // At the end, play starts the run again.
  if (paused_ && step_ >= static_cast<double>(run_.steps.size())) step_ = 0;
  paused_ = !paused_;
  showLabels();
}

void ReplayViewer::skip(float seconds) {
  if (!watching_) return;
  // Seconds become steps: 5 seconds at a fixedStep of 0.02 are 250 steps. Going back that far from
  // step 100 stops at 0. The paused state is kept, so a paused replay can be searched through.
  step_ = std::clamp(step_ + seconds / run_.fixedStep, 0.0, static_cast<double>(run_.steps.size()));
  // The roadside camera was chosen for the old place, so place() must pick a new spot near where
  // the car is now.
  roadsideSet_ = false;
  place();
  showLabels();
}

void ReplayViewer::nextView() {
  if (!watching_) return;
  // Goes round through the enum's values 0, 1, 2 and back to 0; the 3 must match the number of
  // views.
  view_ = static_cast<View>((static_cast<int32_t>(view_) + 1) % 3);
  roadsideSet_ = false;
  place();
  showLabels();
}

void ReplayViewer::close() {
  if (!watching_) return;
  watching_ = false;
  if (auto* cam = camera.get()) cam->setEnabled(false);
  if (Panel) Panel->setActive(false);
  // Only objects that were active before come back, so one that was already hidden stays hidden.
  // Both sizes are checked in case hide has changed length since the replay began.
  for (size_t i = 0; i < hide.size() && i < wasActive_.size(); ++i)
    if (hide[i] && wasActive_[i]) hide[i]->setActive(true);
  if (auto* old = look_.get()) scene().destroy(*old);
  look_ = nullptr;
  if (auto* player = scene().findWithTag("CarPlayer"))
    if (auto* car = player->getComponent<vehicle::CarController>()) car->canControl = true;
}

void ReplayViewer::onDestroy() {
  // The copy is an object of its own in the scene, so it has to be destroyed here if the viewer
  // goes while a run is open.
  if (auto* old = look_.get()) scene().destroy(*old);
}

void ReplayViewer::lightLook() {
  engine::SceneObject* car = look_.get();
  if (!car) return;
  if (!dayNight_) dayNight_ = scene().findObjectOfType<DayNight>();
  const bool night = dayNight_ && dayNight_->night;
  // Runs every frame while watching, so the lamps are touched only when night changes or when this
  // copy has not been lit yet.
  if (night == lampsLit_ && lampsSet_) return;
  lightCarLook(*car, night);
  lampsLit_ = night;
  lampsSet_ = true;
}

void ReplayViewer::update() {
  if (!watching_) return;
  lightLook();
  if (!paused_) {
    // Real time: a paused game can still watch its replay.
    step_ += engine().time().unscaledDeltaTime / run_.fixedStep;
    // Stopping exactly on the last step lets playPause recognise the end and begin again from 0.
    if (step_ >= static_cast<double>(run_.steps.size())) {
      step_ = static_cast<double>(run_.steps.size());
      paused_ = true;
    }
  }
  place();
  showLabels();
}

void ReplayViewer::place() {
  engine::SceneObject* car = look_.get();
  if (!car) return;
  ReplayKeyframe k = poseAt(run_, step_);
  car->node().setPositionAndRotation(k.position, k.rotation);
  auto* cam = camera.get();
  if (!cam) return;
  engine::Node& eye = cam->sceneObject().node();
  const engine::Vec3 forward = k.rotation * engine::Vec3(0, 0, 1);
  const engine::Vec3 up(0, 1, 0);
  switch (view_) {
    case View::Chase:
      eye.setPosition(k.position - forward * 7.f + up * 2.8f);
      break;
    case View::Overhead:
      // The 4 metres back keep the line of sight from being straight down, where it would be
      // parallel to the up vector given to lookAt and leave the view's turn undefined.
      eye.setPosition(k.position + up * 35.f - forward * 4.f);
      break;
    case View::Roadside: {
      // A camera stands beside the road ahead and waits there while the car goes by.
      engine::Vec3 away = k.position - roadside_;
      away.y = 0;
      // Height is left out of the distance. A new spot is at most 40 metres ahead and 9 to the
      // side, about 41 away, so it is within the 45 and is not replaced at once.
      if (!roadsideSet_ || glm::length(away) > 45.f) {
        engine::Vec3 side = glm::normalize(glm::cross(up, forward));
        float speed = glm::length(k.velocity);
        // About two seconds of driving ahead: 20 metres at 10 m/s, but never under 12, so a
        // standing car is still seen from some way off, nor over 40.
        roadside_ = k.position + forward * std::clamp(speed * 2.f, 12.f, 40.f) + side * 9.f + up * 1.6f;
        roadsideSet_ = true;
      }
      eye.setPosition(roadside_);
      break;
    }
  }
  eye.lookAt(k.position + up * 0.8f, up);
}

void ReplayViewer::showLabels() {
  if (TimeText)
    TimeText->text = formatSeconds(static_cast<float>(seconds())) + " / " +
                     formatSeconds(static_cast<float>(length())) + " s" + (paused_ ? "   paused" : "");
  if (ViewText) ViewText->text = viewName(view_);
}

}  // namespace driving
