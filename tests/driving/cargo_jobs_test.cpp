// Cargo delivery jobs in the game's driving scene: the offer at the start
// marker (it waits for a car that rolled through), acceptance, the cargo on
// the car, the end marker, the payment (the base price here, and the price
// grown with the way's length), and the way shown along the roads.
#include <gtest/gtest.h>

#include <map>

#include "car/car_parts.h"
#include "driving/cargo_jobs.h"
#include "driving_fixture.h"
#include "engine/render.h"
#include "profile/gold.h"

namespace scene_test {
namespace {

class CargoJobTest : public DrivingFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    profile::SetFakeGold(*engine, 1000);
    load();
    steps(2);  // the first frame places the start marker
    jobs = engine->scene().findObjectOfType<driving::CargoJobs>();
    ASSERT_NE(jobs, nullptr);
    jobs->PricePerKm = 0;  // the base price alone, but where a test says otherwise
  }
  engine::SceneObject* tagged(const char* tag) { return engine->scene().findWithTag(tag); }
  size_t count(const char* tag) { return engine->scene().findAllWithTag(tag).size(); }
  bool shown(const char* panel) { return engine->scene().find(std::string("Canvas/") + panel)->activeInHierarchy(); }
  /// Puts the car at rest at a place and lets the triggers see it.
  void driveTo(Vec3 at) {
    car()->node().setPositionAndRotation(at + Vec3(0, 0.05f, 0), engine::Quat(1, 0, 0, 0));
    auto* body = car()->body();
    body->setVelocity(Vec3(0));
    body->setAngularVelocity(Vec3(0));
    steps(3);
  }
  size_t cargoOnCar() {
    size_t n = 0;
    for (auto& point : car()->getComponent<car::CarParts>()->Bar) n += point->childCount();
    return n;
  }
  void accept() {
    engine::SceneObject* start = tagged("StartMove");
    ASSERT_NE(start, nullptr);
    driveTo(start->node().position());
    ASSERT_TRUE(shown("Panel_StartMove"));
    jobs->startJob();
    steps(1);
  }

  driving::CargoJobs* jobs = nullptr;
};

TEST_F(CargoJobTest, ADeliveryPaysThePriceOnceAndPlacesANewStartMarker) {
  EXPECT_EQ(count("StartMove"), 1u);
  EXPECT_EQ(count("EndMove"), 0u);
  EXPECT_FALSE(shown("Panel_StartMove"));
  EXPECT_FALSE(shown("Panel_Score"));
  EXPECT_EQ(jobs->Price, 150);

  accept();
  EXPECT_TRUE(jobs->delivering());
  EXPECT_EQ(count("StartMove"), 0u);
  EXPECT_EQ(count("EndMove"), 1u);
  EXPECT_FALSE(shown("Panel_StartMove"));
  EXPECT_TRUE(shown("Panel_Score"));
  EXPECT_EQ(jobs->ShowScore->text, "150");
  EXPECT_EQ(cargoOnCar(), 1u);  // the sedan has one cargo point

  // Through the end marker twice, and the unload button pressed twice.
  Vec3 end = tagged("EndMove")->node().position();
  driveTo(end + Vec3(40, 0, 0));
  EXPECT_FALSE(shown("Panel_EndMove"));
  driveTo(end);
  EXPECT_TRUE(shown("Panel_EndMove"));
  driveTo(end + Vec3(40, 0, 0));
  EXPECT_TRUE(shown("Panel_EndMove")) << "leaving the end marker keeps the delivery panel";
  driveTo(end);
  jobs->deliver();
  jobs->deliver();
  steps(1);

  EXPECT_EQ(profile::FakeGold(*engine), 1150);
  EXPECT_EQ(engine->scene().find("Canvas/Hud/Gold")->getComponent<engine::Text>()->text, "1150");
  EXPECT_FALSE(jobs->delivering());
  EXPECT_EQ(count("EndMove"), 0u);
  EXPECT_EQ(count("StartMove"), 1u);
  EXPECT_FALSE(shown("Panel_EndMove"));
  EXPECT_FALSE(shown("Panel_Score"));
  EXPECT_EQ(cargoOnCar(), 0u);

  // Back through where the old end marker stood: nothing more is paid.
  driveTo(end + Vec3(40, 0, 0));
  driveTo(end);
  EXPECT_FALSE(shown("Panel_EndMove"));
  EXPECT_EQ(profile::FakeGold(*engine), 1150);
}

TEST_F(CargoJobTest, AnAcceptedJobSurvivesLeavingAndReenteringTheStartMarker) {
  Vec3 start = tagged("StartMove")->node().position();
  accept();
  engine::SceneObject* end = tagged("EndMove");
  ASSERT_NE(end, nullptr);
  for (int i = 0; i < 2; ++i) {
    driveTo(start + Vec3(0, 0, 30));
    driveTo(start);
  }
  EXPECT_TRUE(jobs->delivering());
  EXPECT_FALSE(shown("Panel_StartMove")) << "the taken offer is not made again";
  EXPECT_TRUE(shown("Panel_Score"));
  EXPECT_EQ(tagged("EndMove"), end);
  EXPECT_EQ(cargoOnCar(), 1u);
  jobs->startJob();  // a second acceptance (a double press) loads nothing more
  steps(1);
  EXPECT_EQ(cargoOnCar(), 1u);
  EXPECT_EQ(count("EndMove"), 1u);
}

TEST_F(CargoJobTest, TheOfferWaitsForACarThatRollsThroughUntilDeclinedOrLeftBehind) {
  Vec3 start = tagged("StartMove")->node().position();
  driveTo(start);
  EXPECT_TRUE(shown("Panel_StartMove"));
  driveTo(start + Vec3(0, 0, 12));  // rolled out of the zone before stopping
  EXPECT_TRUE(shown("Panel_StartMove")) << "the offer waits for the car to stop";
  jobs->decline();
  EXPECT_FALSE(shown("Panel_StartMove"));
  driveTo(start);
  EXPECT_TRUE(shown("Panel_StartMove")) << "offered again when the car comes back";
  driveTo(start + Vec3(0, 0, jobs->offerRadius + 10));
  steps(2);
  EXPECT_FALSE(shown("Panel_StartMove")) << "driven away: the offer goes";
  EXPECT_FALSE(jobs->delivering());
  EXPECT_EQ(count("StartMove"), 1u);
}

TEST_F(CargoJobTest, TheRewardGrowsWithTheWaysLengthAlongTheRoads) {
  jobs->PricePerKm = 100;
  Vec3 start = tagged("StartMove")->node().position();
  accept();
  Vec3 end = tagged("EndMove")->node().position();
  auto way = jobs->roads().route(start, end);
  ASSERT_TRUE(way.has_value());
  ASSERT_GT(way->length, 100.f);
  const int32_t expected = 150 + static_cast<int32_t>(std::lround(100 * way->length / 1000));
  EXPECT_EQ(jobs->jobPrice, expected);
  EXPECT_EQ(engine->scene().find("Canvas/Panel_Score/ShowScore")->getComponent<engine::Text>()->text,
            std::to_string(expected));
  driveTo(end);
  jobs->deliver();
  steps(1);
  EXPECT_EQ(profile::FakeGold(*engine), 1000 + expected);
}

TEST_F(CargoJobTest, TheWayToTheMarkerIsShownAlongTheRoads) {
  accept();
  steps(15);  // the way is worked out four times a second
  Vec3 end = tagged("EndMove")->node().position();
  auto way = jobs->roads().route(car()->node().position(), end);
  ASSERT_TRUE(way.has_value());
  EXPECT_NEAR(jobs->routeLength, way->length, 1.f) << "the road-graph distance";
  std::string label = engine->scene().find("Canvas/Panel_Score/Route")->getComponent<engine::Text>()->text;
  EXPECT_EQ(label.rfind("Route: ", 0), 0u) << label;
  int onRoad = 0, onMap = 0;
  for (engine::MeshRenderer* r : engine->scene().findObjectsOfType<engine::MeshRenderer>()) {
    if (r->sceneObject().name() != "Route") continue;
    (r->layer == 5 ? onMap : onRoad) += 1;
  }
  EXPECT_GT(onRoad, 0) << "a ribbon on the road ahead";
  EXPECT_GE(onMap, static_cast<int>(way->points.size()) - 1) << "and the whole way on the minimap";
  // Half way along, the way left is about half.
  driveTo(way->pointAt(way->length / 2));
  steps(15);
  EXPECT_NEAR(jobs->routeLength, way->length / 2, 15.f);
}

// The way is laid again four times a second: its pieces are moved, not made
// anew (each new one is a new surface for the renderer to upload).
TEST_F(CargoJobTest, TheWayKeepsItsPiecesWhenLaidAgain) {
  auto pieces = [&] {
    std::map<int32_t, engine::MeshRenderer*> out;
    for (engine::MeshRenderer* r : engine->scene().findObjectsOfType<engine::MeshRenderer>())
      if (r->sceneObject().name() == "Route") out[r->id()] = r;
    return out;
  };
  accept();
  steps(15);
  const auto before = pieces();
  ASSERT_FALSE(before.empty());
  steps(15);  // laid again with the car at rest
  const auto still = pieces();
  EXPECT_EQ(still.size(), before.size());
  for (const auto& [id, r] : still) EXPECT_TRUE(before.count(id)) << "a piece made anew at rest";

  auto way = jobs->roads().route(car()->node().position(), tagged("EndMove")->node().position());
  ASSERT_TRUE(way.has_value());
  driveTo(way->pointAt(way->length / 2));
  steps(15);
  const auto moved = pieces();
  size_t made = 0;
  for (const auto& [id, r] : moved) made += before.count(id) ? 0 : 1;
  EXPECT_LE(made, moved.size() > before.size() ? moved.size() - before.size() : 0)
      << "only pieces beyond the old count";
  // Each piece is as wide and as thin as the way is drawn (the node's scale on a unit box).
  for (const auto& [id, r] : moved) {
    const engine::Bounds b = r->worldBounds();
    EXPECT_NEAR(b.size.y, 0.02f, 1e-3f);
    EXPECT_GE(std::max(b.size.x, b.size.z), r->layer == 5 ? 5.f : 0.9f);
  }
}

TEST_F(CargoJobTest, EveryCargoPointGetsCargoAndLosesItOnDelivery) {
  // Three cargo points on the player's car.
  auto* code = car()->getComponent<car::CarParts>();
  for (int i = 0; i < 2; ++i) code->Bar.emplace_back(&engine->scene().createObject("Extra", &car()->node()).node());
  accept();
  EXPECT_EQ(cargoOnCar(), 3u);
  driveTo(tagged("EndMove")->node().position());
  jobs->deliver();
  steps(1);
  EXPECT_EQ(cargoOnCar(), 0u);
  EXPECT_EQ(profile::FakeGold(*engine), 1150);
}

TEST_F(CargoJobTest, AcceptingWithoutAStartMarkerLoadsTheCargoButPlacesNoEndMarker) {
  engine::SceneObject* start = tagged("StartMove");
  start->tag = "Untagged";
  EXPECT_THROW(jobs->startJob(), std::runtime_error);
  steps(1);
  EXPECT_EQ(cargoOnCar(), 1u);
  EXPECT_TRUE(shown("Panel_Score"));
  EXPECT_EQ(count("EndMove"), 0u);
}

TEST_F(CargoJobTest, WithOneStartAndOneEndPointEveryJobUsesThoseTwoPlaces) {
  jobs->StartPosition.resize(1);
  jobs->EndPositions.resize(1);
  Vec3 s = jobs->StartPosition[0]->position(), e = jobs->EndPositions[0]->position();
  engine->scene().destroy(*tagged("StartMove"));
  steps(1);
  jobs->RandomInstanc();
  steps(1);
  for (int job = 0; job < 3; ++job) {
    SCOPED_TRACE(job);
    ASSERT_NE(tagged("StartMove"), nullptr);
    EXPECT_EQ(tagged("StartMove")->node().position(), s);
    accept();
    ASSERT_NE(tagged("EndMove"), nullptr);
    EXPECT_EQ(tagged("EndMove")->node().position(), e);
    driveTo(e);
    jobs->deliver();
    steps(1);
  }
  EXPECT_EQ(profile::FakeGold(*engine), 1000 + 3 * 150);
}

TEST_F(CargoJobTest, AGoldBalanceAtTheTopOfItsRangeStaysThere) {
  profile::SetFakeGold(*engine, 2147483600);
  accept();
  driveTo(tagged("EndMove")->node().position());
  jobs->deliver();
  EXPECT_EQ(profile::FakeGold(*engine), 2147483647);
}

}  // namespace
}  // namespace scene_test
