// Cargo with character: fragile cargo loses pay to dents (never below
// nothing), urgent cargo pays a bonus for the time left, and the offer and the
// job board say which it is.
#include <gtest/gtest.h>

#include "driving/cargo_jobs.h"
#include "driving_fixture.h"
#include "profile/wallet.h"
#include "vehicle/car_damage.h"

namespace scene_test {
namespace {

struct Jobs : DrivingFixture {
  // The scene with every bay's cargo `kind`; the first job (always plain) delivered already.
  explicit Jobs(int32_t kind) {
    load();
    steps(2);
    jobs().bayCargo.assign(jobs().StartPosition.size(), kind);
    EXPECT_EQ(jobs().cargoKind, 0) << "a drive's first job is plain cargo";
    jobs().startJob();
    jobs().deliver();
    steps(1);
  }
  driving::CargoJobs& jobs() { return *engine->scene().findObjectOfType<driving::CargoJobs>(); }
  vehicle::CarDamage& damage() { return *car()->getComponent<vehicle::CarDamage>(); }
  std::string text(const char* path) { return engine->scene().find(path)->getComponent<engine::Text>()->text; }
  // Takes the job on offer, runs `seconds`, takes `hits` full-strength hits, delivers; what it paid.
  int32_t deliver(float seconds, float hits) {
    jobs().startJob();
    this->seconds(seconds);
    damage().damage += hits;
    const int32_t before = profile::wallet(*engine).balance();
    jobs().deliver();
    return profile::wallet(*engine).balance() - before;
  }
};

TEST(CargoKinds, FragileCargoPaysLessForEachDentAndNeverBelowNothing) {
  Jobs j(1);
  ASSERT_EQ(j.jobs().cargoKind, 1);
  EXPECT_NE(j.text("Canvas/Panel_StartMove/Offer").find("Fragile cargo"), std::string::npos);
  struct Case {
    float hits;
    double share;  // of the job's price
  };
  for (const Case c : {Case{0, 1.0}, Case{1, 0.75}, Case{2, 0.5}, Case{10, 0.0}}) {
    ASSERT_EQ(j.jobs().cargoKind, 1);
    const int32_t price = j.jobs().jobPrice;
    EXPECT_EQ(j.deliver(1, c.hits), static_cast<int32_t>(std::lround(price * c.share))) << c.hits << " hits";
    EXPECT_GE(j.jobs().lastPay, 0);
  }
  // Dents from before the job was taken cost nothing.
  const int32_t price = j.jobs().jobPrice;
  j.damage().damage += 5;
  EXPECT_EQ(j.deliver(1, 0), price);
}

TEST(CargoKinds, UrgentCargoPaysABonusForTheTimeLeftAndThePriceWhenLate) {
  Jobs j(2);
  ASSERT_EQ(j.jobs().cargoKind, 2);
  ASSERT_GT(j.jobs().timeLimit, j.jobs().urgentGraceSeconds);
  EXPECT_NE(j.text("Canvas/Panel_StartMove/Offer").find("Urgent cargo"), std::string::npos);
  int32_t price = j.jobs().jobPrice;
  // Delivered at once: nearly the whole bonus.
  EXPECT_NEAR(j.deliver(0.1f, 0), price * (1 + j.jobs().urgentBonus), price * 0.01 + 1);
  // Half the time gone: half the bonus; the board counts down meanwhile.
  price = j.jobs().jobPrice;
  j.jobs().startJob();
  const float limit = j.jobs().timeLimit;
  j.seconds(limit / 2);
  EXPECT_NE(j.text("JobBoard/Text").find("left"), std::string::npos) << j.text("JobBoard/Text");
  EXPECT_NEAR(j.jobs().payNow(), price * (1 + j.jobs().urgentBonus / 2), price * 0.02 + 1);
  j.jobs().deliver();
  // Late: the price, no bonus.
  price = j.jobs().jobPrice;
  EXPECT_EQ(j.deliver(j.jobs().timeLimit + 60, 0), price);
}

}  // namespace
}  // namespace scene_test
