/*
 * Sums the car's horizontal movement per physics step and moves it into the stored career totals
 * in whole metres. start finds the car and its name suffix, fixedUpdate accumulates and calls
 * flush when the interval has passed, and onDestroy flushes what is left.
 */
#include "driving/career_log.h"

#include <cmath>

#include "driving/driving_manager.h"
#include "driving/replay.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/scene.h"
#include "profile/career.h"

namespace driving {

namespace {
// Farther than a car goes in one step at any speed it can reach: a jump, not driving.
constexpr float kJump = 5.f;
}  // namespace

void CareerLog::describe(engine::Fields& f) {
  f.field("writeEverySeconds", writeEverySeconds);
  f.operation("Flush", [this] { flush(); });
}

void CareerLog::start() {
  car_ = scene().findWithTag("CarPlayer");
  if (auto* manager = scene().findObjectOfType<DrivingManager>()) {
    try {
      suffix_ = manager->IdToname(manager->ID);
    } catch (const std::exception&) {
      suffix_.clear();  // a car outside the list is counted in all only
    }
  }
}

void CareerLog::fixedUpdate() {
  engine::SceneObject* car = car_.get();
  if (!car) return;
  engine::Vec3 at = car->node().position();
  auto* recorder = scene().findObjectOfType<RunRecorder>();
  const bool replaying = recorder && recorder->playing();
  if (haveLast_ && !replaying) {
    engine::Vec3 d = at - last_;
    d.y = 0;
    float step = glm::length(d);
    if (step < kJump) {
      unwritten_ += step;
      total_ += step;
    }
  }
  // Updated even after a jump or during a replay, so the next step is measured from the new place
  // and the skipped stretch is never added later.
  last_ = at;
  haveLast_ = true;
  sinceWrite_ += engine().time().fixedDeltaTime;
  if (sinceWrite_ >= writeEverySeconds) flush();
}

void CareerLog::flush() {
  sinceWrite_ = 0;
  // Only whole metres are written and the fraction is carried over: 12.7 writes 12 and keeps 0.7
  // for the next flush.
  auto whole = static_cast<int64_t>(std::floor(unwritten_));
  if (whole <= 0) return;
  unwritten_ -= static_cast<double>(whole);
  engine::Preferences& prefs = engine().prefs();
  prefs.transaction([&] {
    profile::addToCareer(prefs, profile::kCareerDistance, whole);
    if (!suffix_.empty()) profile::addToCareer(prefs, std::string(profile::kCareerDistance) + suffix_, whole);
  });
}

void CareerLog::onDestroy() { flush(); }

}  // namespace driving
