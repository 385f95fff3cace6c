// The first five minutes: each hint moves on when the player has done what it
// asks, names the keys bound now, and the progress outlives the run.
#include <gtest/gtest.h>

#include "driving/cargo_jobs.h"
#include "driving_fixture.h"
#include "ui/first_run.h"

namespace scene_test {
namespace {

using Guide = ui::FirstRunGuide;

// Plays through the first-run hints in a two-scene list, with the driving scene at index 0 and the
// garage at index 1. The tests advance the guide by driving, by taking and delivering a job, or by
// writing preferences before a scene opens. guide() and jobs() search the current scene on each
// call, so they still work after open() has loaded another one. They dereference the result
// unchecked, so open() has to come first.
struct NewPlayer : DrivingFixture {
  NewPlayer() { engine->setSceneList({{"Driving", "scenes/driving.json"}, {"Garage", "scenes/garage.json"}}); }
  void open(int index) {
    engine->loadSceneNow(index);
    steps(2);
  }
  Guide& guide() { return *engine->scene().findObjectOfType<Guide>(); }
  driving::CargoJobs& jobs() { return *engine->scene().findObjectOfType<driving::CargoJobs>(); }
  bool shown() { return guide().Panel->activeSelf(); }
};

TEST(FirstRun, TeachesByDoingFromTheFirstDriveToTheGarage) {
  NewPlayer p;
  p.open(0);
  ASSERT_TRUE(p.shown());
  EXPECT_EQ(p.guide().step(), Guide::Drive);
  EXPECT_NE(p.guide().Hint->text.find("Hold W or Up (or Gas) to drive"), std::string::npos) << p.guide().Hint->text;
  p.engine->input().pressKey(engine::Key::Up);
  p.seconds(5);
  p.engine->input().releaseKey(engine::Key::Up);
  EXPECT_EQ(p.guide().step(), Guide::FindJob);
  p.jobs().GoToMarker();
  p.steps(5);
  EXPECT_EQ(p.guide().step(), Guide::TakeJob);
  p.jobs().startJob();
  p.steps(1);
  EXPECT_EQ(p.guide().step(), Guide::Deliver);
  p.jobs().GoToMarker();
  p.steps(3);
  p.jobs().deliver();
  p.steps(1);
  EXPECT_EQ(p.guide().step(), Guide::VisitGarage);
  EXPECT_NE(p.guide().Hint->text.find("Escape (or Pause)"), std::string::npos) << p.guide().Hint->text;

  p.open(1);  // the garage
  ASSERT_TRUE(p.shown());
  EXPECT_NE(p.guide().Hint->text.find("Your garage"), std::string::npos);
  // One second past the guide's own garageSeconds, so the wait follows that field if it changes.
  p.seconds(p.guide().garageSeconds + 1);
  EXPECT_FALSE(p.shown());
  EXPECT_EQ(p.prefs().getInt("TutorialDone"), 1);
  p.open(0);
  EXPECT_FALSE(p.shown()) << "never again once done";
}

TEST(FirstRun, ProgressOutlivesTheRunAndSkipEndsItForGood) {
  NewPlayer p;
  p.prefs().setInt("TutorialStep", Guide::Deliver);  // where an earlier run stopped
  p.open(0);
  ASSERT_TRUE(p.shown());
  EXPECT_EQ(p.guide().step(), Guide::Deliver);
  p.open(1);
  EXPECT_FALSE(p.shown()) << "the garage's hint waits for its step";
  p.open(0);
  p.guide().skip();
  EXPECT_FALSE(p.shown());
  // Loading the scene again shows that skip() is remembered, and did more than hide the panel that
  // was open.
  p.open(0);
  EXPECT_FALSE(p.shown());
}

TEST(FirstRun, HintsNameTheKeysBoundNowAndPlayersWhoHaveDeliveredSeeNone) {
  NewPlayer p;
  ASSERT_TRUE(p.engine->input().bindings().bind("throttle", {engine::Key::I}));
  p.open(0);
  EXPECT_NE(p.guide().Hint->text.find("Hold I (or Gas)"), std::string::npos) << p.guide().Hint->text;

  NewPlayer veteran;
  // No tutorial preference is written here: the delivery count alone keeps the hint hidden.
  veteran.prefs().setInt("CareerDeliveries", 3);
  veteran.open(0);
  EXPECT_FALSE(veteran.shown());
}

}  // namespace
}  // namespace scene_test
