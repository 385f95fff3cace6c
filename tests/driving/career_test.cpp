// The player's record: each count lands with what it counts, and the garage's
// career page reads it back.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <utility>

#include "driving/career_log.h"
#include "driving/cargo_jobs.h"
#include "driving/leaderboards.h"
#include "driving_fixture.h"
#include "garage/career_page.h"
#include "profile/career.h"
#include "profile/wallet.h"

namespace scene_test {
namespace {

TEST(Career, CountsStopAtTheTopAndGoldEarnedLandsWithTheGold) {
  DrivingFixture f;
  auto& prefs = f.prefs();
  profile::addToCareer(prefs, "CareerX", 5);
  // A negative amount is ignored, so a count can only grow through this call.
  profile::addToCareer(prefs, "CareerX", -3);  // nothing taken away
  EXPECT_EQ(prefs.getInt("CareerX"), 5);
  // The amount is far past what the stored 32-bit count can hold, and the count must stop at
  // 2147483647 instead of wrapping. Half the 64-bit maximum still leaves room to add the 5 already
  // there.
  profile::addToCareer(prefs, "CareerX", std::numeric_limits<int64_t>::max() / 2);
  EXPECT_EQ(prefs.getInt("CareerX"), std::numeric_limits<int32_t>::max());

  auto& wallet = profile::wallet(*f.engine);
  // Setting the balance is not earning: after set(100) and credit(50) the wallet holds 150, but
  // only 50 is counted. Spending 120 then leaves 30.
  wallet.set(100);
  wallet.credit(50);
  EXPECT_TRUE(wallet.trySpend(120));
  EXPECT_EQ(prefs.getInt(profile::kCareerGoldEarned), 50) << "spending earns nothing";
  // A credit whose transaction fails takes neither the gold nor the count.
  try {
    // The credit has already run when the throw comes, so both writes must be undone together. Had
    // they stayed, the balance would be 100 and the count 120.
    prefs.transaction([&] {
      wallet.credit(70);
      throw std::runtime_error("the disk went");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(wallet.balance(), 30);
  EXPECT_EQ(prefs.getInt(profile::kCareerGoldEarned), 50);
  // At the top of the balance only what was really added counts.
  wallet.set(std::numeric_limits<int32_t>::max() - 10);
  // Only 10 fits below the top, so the count goes from 50 to 60 and not to 1050.
  wallet.credit(1000);
  EXPECT_EQ(prefs.getInt(profile::kCareerGoldEarned), 60);
}

TEST(Career, ADamagedStoreIsReadForWhatItHolds) {
  DrivingFixture f;
  auto& prefs = f.prefs();
  prefs.setInt("", 3);  // a key no game writes
  prefs.setInt("]", 3);
  prefs.setInt("RaceMedal[]", 3);        // a route with no name: still a gold medal
  prefs.setInt("RaceMedal[a]", 7);       // no such medal
  prefs.setString("RaceMedal[b]", "x");  // text where a number belongs
  prefs.setInt("RaceBest[c]", -5);       // no such time
  prefs.setInt(profile::kCareerDeliveries, -9);
  const profile::CareerRecord r = profile::readCareer(prefs, {"[Sedan]"});
  // The one gold comes from "RaceMedal[]". The 7 and the text are passed over without stopping the
  // read.
  EXPECT_EQ(r.gold, 1);
  EXPECT_EQ(r.silver + r.bronze, 0);
  EXPECT_TRUE(r.bestTimes.empty());
  // A negative count reads as 0.
  EXPECT_EQ(r.deliveries, 0);
}

TEST(Career, TheDrivenDistanceAndDeliveriesAreCountedAndJumpsAreNot) {
  DrivingFixture f;
  f.load();
  f.steps(2);
  auto* log = f.engine->scene().findObjectOfType<driving::CareerLog>();
  ASSERT_NE(log, nullptr);
  const engine::Vec3 from = f.car()->sceneObject().node().position();
  f.engine->input().pressKey(engine::Key::Up);
  f.seconds(6);
  f.engine->input().releaseKey(engine::Key::Up);
  // The car rolls on after the key is released, and that stretch has to be in both measurements.
  f.seconds(3);
  engine::Vec3 d = f.car()->sceneObject().node().position() - from;
  // Height is left out, so the comparison is made on the ground plane.
  d.y = 0;
  const float driven = glm::length(d);  // a straight run
  // A long run keeps the tolerance of 2 below meaningful: counting the jump back would roughly
  // double the result.
  ASSERT_GT(driven, 50.f);
  // Put back at the start: a jump of the car, not distance driven.
  f.manager()->resetpos();
  f.steps(2);
  // Flush comes before the read so that the distance driven is in the preferences by then.
  log->flush();
  const int32_t metres = f.prefs().getInt(profile::kCareerDistance);
  EXPECT_NEAR(metres, driven, 2.f);
  // Only one car was driven, so its own count equals the total.
  EXPECT_EQ(f.prefs().getInt(std::string(profile::kCareerDistance) + "[" + "Sedan" + "]"), metres);

  auto* jobs = f.engine->scene().findObjectOfType<driving::CargoJobs>();
  ASSERT_NE(jobs, nullptr);
  jobs->startJob();
  // Read while the job is on, before deliver() can change it.
  const int32_t pay = jobs->jobPrice;
  jobs->deliver();
  jobs->deliver();  // a second press pays, and counts, nothing
  EXPECT_EQ(f.prefs().getInt(profile::kCareerDeliveries), 1);
  EXPECT_EQ(f.prefs().getInt(profile::kCareerGoldEarned), pay);
}

TEST(Career, TheGaragePageShowsTheRecord) {
  DrivingFixture f;
  auto& prefs = f.prefs();
  // Shown in kilometres with one decimal: 12345 gives 12.3. The two cars' distances add up to it.
  prefs.setInt(profile::kCareerDistance, 12345);
  prefs.setInt("CareerDistance[Sedan]", 2000);
  prefs.setInt("CareerDistance[Pickup]", 10345);
  prefs.setInt(profile::kCareerDeliveries, 4);
  prefs.setInt(profile::kCareerGoldEarned, 930);
  prefs.setInt(profile::kCareerRaces, 3);
  // A stored 3 is a gold medal and a 1 is bronze.
  prefs.setInt("RaceMedal[harbour_sprint]", 3);
  prefs.setInt("RaceMedal[ramp_run]", 1);
  // Times are stored in milliseconds: 17240 is shown as 17.24 s.
  prefs.setInt("RaceBest[harbour_sprint]", 17240);
  f.engine->setSceneList({{"Garage", "scenes/garage.json"}});
  f.engine->loadSceneNow(0);
  f.steps(2);
  auto* page = f.engine->scene().findObjectOfType<garage::CareerPage>();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->Panel->activeSelf());
  page->show();
  EXPECT_TRUE(page->Panel->activeSelf());
  const std::string text = page->Body->text;
  // Each line is looked for on its own, so their order on the page is not checked.
  for (const char* line : {"Distance driven: 12.3 km", "Deliveries made: 4", "Gold earned: 930",
                           "Races finished: 3   Medals: 1 gold, 0 silver, 1 bronze",
                           "Car driven most: Pickup (10.3 km)", "Harbour Sprint  17.24 s"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// Leaderboards that answer at the next poll: route -> (place, entries).
struct FakeBoards : driving::LeaderboardReader {
  std::map<std::string, std::pair<long long, size_t>> places;
  std::vector<std::function<void()>> pending;
  std::vector<std::string> asked;
  void read(const std::string& route, const std::string& name,
            std::function<void(driving::LeaderboardStanding)> done) override {
    asked.push_back(route + " " + name);
    // The route and callback are captured by copy, because the references passed to read() may be
    // gone by the time poll() runs this.
    pending.push_back([this, route, done] {
      driving::LeaderboardStanding s;
      s.route = route;
      if (auto it = places.find(route); it != places.end()) {
        s.rank = it->second.first;
        s.entries = it->second.second;
      } else {
        s.problem = "no times";
      }
      done(s);
    });
  }
  void poll() override {
    // The queue is emptied before the callbacks run. A callback that calls read() then adds to the
    // new queue, answered at the next poll, and does not disturb this loop.
    auto now = std::exchange(pending, {});
    for (auto& p : now) p();
  }
};

TEST(Career, TheGaragePageShowsEachBestTimesPlaceOnTheLeaderboards) {
  DrivingFixture f;
  auto boards = std::make_shared<FakeBoards>();
  boards->places["harbour_sprint"] = {3, 12};
  // Set before the garage scene is loaded, so the service is there when the page comes to use it.
  f.engine->services().set<driving::LeaderboardReader>(boards);
  f.prefs().setInt("RaceBest[harbour_sprint]", 17240);
  f.prefs().setInt("RaceBest[ramp_run]", 19000);
  f.engine->setSceneList({{"Garage", "scenes/garage.json"}});
  f.engine->loadSceneNow(0);
  f.steps(2);
  auto* page = f.engine->scene().findObjectOfType<garage::CareerPage>();
  ASSERT_NE(page, nullptr);
  page->show();
  EXPECT_EQ(page->Body->text.find("online"), std::string::npos) << "before the answers";
  // The test never calls poll() itself; the answers must arrive through the engine's own steps.
  f.steps(2);
  EXPECT_NE(page->Body->text.find("Harbour Sprint  17.24 s (place 3 of 12 online)"), std::string::npos)
      << page->Body->text;
  const auto ramp = page->Body->text.find("Ramp Run  19.00 s");
  ASSERT_NE(ramp, std::string::npos);
  // The search starts at the Ramp Run line, so the place shown for Harbour Sprint before it does
  // not count.
  EXPECT_EQ(page->Body->text.find("(place", ramp), std::string::npos) << "a board without the time: no place";
  // One question for each stored best time; the assertion also guards the index below.
  ASSERT_EQ(boards->asked.size(), 2u);
  EXPECT_EQ(boards->asked[0], "harbour_sprint Player");
}

}  // namespace
}  // namespace scene_test
