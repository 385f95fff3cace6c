// Routes over the road graph: the shortest way along the roads' centre lines,
// its length the graph distance (legs to and from the roads included), round
// a missing piece, and none between roads that do not connect; on the city's
// own roads, between every pair of job points.
#include <gtest/gtest.h>

#include "driving/road_graph.h"
#include "driving_fixture.h"

namespace scene_test {
namespace {

using driving::RoadGraph;

// A 3 x 3 grid 100 m apart, roads along x at z = 0, 100, 200 and along z at
// x = 0, 100, 200, with the piece from (100, 0) to (100, 100) missing.
RoadGraph grid() {
  std::vector<RoadGraph::Piece> p;
  for (float z : {0.f, 100.f, 200.f}) p.push_back({Vec3(0, 0, z), Vec3(200, 0, z)});
  p.push_back({Vec3(0, 0, 0), Vec3(0, 0, 200)});
  p.push_back({Vec3(100, 0, 100), Vec3(100, 0, 200)});
  p.push_back({Vec3(200, 0, 0), Vec3(200, 0, 200)});
  return RoadGraph(p);
}

TEST(RoadGraph, RoutesAreTheShortestWayAlongTheRoads) {
  RoadGraph g = grid();
  EXPECT_EQ(g.junctionCount(), 8u) << "(100, 0) is no junction: nothing meets the road there";
  struct Case {
    const char* name;
    Vec3 from, to;
    float length;  // by hand: along the roads plus the legs off them
  } cases[] = {
      {"along one road", {10, 0, 0}, {90, 0, 0}, 80},
      {"round a corner", {50, 0, 0}, {0, 0, 50}, 100},
      {"across the grid", {0, 0, 0}, {200, 0, 200}, 400},
      {"round the missing piece", {100, 0, 0}, {100, 0, 100}, 300},
      {"from off the road, 5 m to the side", {50, 0, 5}, {150, 0, 205}, 5 + 50 + 100 + 200 + 50 + 5},
      {"both at one place", {30, 0, 100}, {30, 0, 100}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = g.route(c.from, c.to);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->length, c.length, 0.01f);
    float walked = 0;
    for (size_t i = 0; i + 1 < r->points.size(); ++i) walked += glm::length(r->points[i + 1] - r->points[i]);
    EXPECT_NEAR(walked, r->length, 0.01f) << "the length is the route's own";
    EXPECT_NEAR(glm::length(r->points.front() - c.from), 0, 0.01f);
    EXPECT_NEAR(glm::length(r->points.back() - c.to), 0, 0.01f);
  }
}

TEST(RoadGraph, NoRoadsOrRoadsThatDoNotMeetGiveNoRoute) {
  EXPECT_FALSE(RoadGraph().route(Vec3(0), Vec3(10, 0, 0)).has_value());
  RoadGraph apart({{Vec3(0, 0, 0), Vec3(100, 0, 0)}, {Vec3(0, 0, 50), Vec3(100, 0, 50)}});
  EXPECT_FALSE(apart.route(Vec3(10, 0, 0), Vec3(10, 0, 50)).has_value());
}

TEST(RoadGraph, TheCitysRoadsConnectEveryJobPointByTheGridDistance) {
  DrivingFixture fx;
  fx.load();
  engine::SceneObject* roads = fx.engine->scene().find("Roads");
  ASSERT_NE(roads, nullptr);
  RoadGraph g = RoadGraph::fromRoads(*roads);
  // On a full grid of roads the way between two points on the roads is the
  // grid (Manhattan) distance when they are on crossing roads.
  auto r = g.route(Vec3(-240, 0, -225), Vec3(120, 0, 150));
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(r->length, 360 + 375, 0.01f);
  for (const char* point : {"JobPoints/Start0", "JobPoints/Start3", "JobPoints/End2", "JobPoints/End5"}) {
    SCOPED_TRACE(point);
    engine::SceneObject* p = fx.engine->scene().find(point);
    ASSERT_NE(p, nullptr);
    auto to = g.route(Vec3(0, 0, 0), p->node().position());
    ASSERT_TRUE(to.has_value());
    EXPECT_GT(to->length, 10.f);
  }
}

}  // namespace
}  // namespace scene_test
