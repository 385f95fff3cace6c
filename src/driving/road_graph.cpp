/*
 * Turns straight road strips into a graph and answers questions about it: the shortest way between
 * two points, the nearest lane, and where roads meet. The constructor flattens the pieces to y =
 * 0, cuts them at each meeting place and joins the cuts into shared nodes. Later queries first
 * find the closest place on an edge, then work from that edge's two nodes. Edges refer to nodes by
 * index, so the order of the nodes must not change once edges exist.
 */
#include "driving/road_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

#include "engine/render.h"
#include "engine/scene_object.h"

namespace driving {

using engine::Vec3;

namespace {

// Also the shortest piece or stretch that is kept, so anything that could shrink into a single
// node is dropped.
constexpr float kJoin = 0.5f;  // metres: centre lines this close meet

Vec3 flat(Vec3 v) { return Vec3(v.x, 0, v.z); }

// Where p falls on segment ab: the share along it (clamped) and the point.
float shareOn(const Vec3& p, const Vec3& a, const Vec3& b) {
  // For a at 0 and b at 10 along x, a point at x = 4, z = 3 gives 40 / 100 = 0.4; one past b is
  // held to 1. A segment of no length gives 0 instead of dividing by zero.
  Vec3 ab = b - a;
  float l2 = glm::dot(ab, ab);
  if (l2 <= 1e-9f) return 0;
  return std::clamp(glm::dot(p - a, ab) / l2, 0.f, 1.f);
}

// Where two segments' lines cross, as shares along each; false when parallel.
bool crossing(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float& s, float& t) {
  // Works in x and z only. For a line from (0, 0) to (10, 0) and one from (4, -5) to (4, 5), den
  // is 100, s is 0.4 and t is 0.5. The shares are not clamped, so the caller must check that the
  // crossing lies on both segments; s and t are not set when the result is false.
  Vec3 r = b - a, q = d - c;
  float den = r.x * q.z - r.z * q.x;
  if (std::abs(den) < 1e-6f) return false;
  Vec3 ac = c - a;
  s = (ac.x * q.z - ac.z * q.x) / den;
  t = (ac.x * r.z - ac.z * r.x) / den;
  return true;
}

}  // namespace

Vec3 Route::pointAt(float metres) const {
  if (points.empty()) return Vec3(0);
  float left = std::max(metres, 0.f);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    float l = glm::length(points[i + 1] - points[i]);
    // With legs of 10 and 5 metres, 12 metres leaves 2 for the second leg, so the point is 2/5
    // along it. The l > 0 test avoids dividing by zero where two points coincide.
    if (left <= l && l > 0) return points[i] + (points[i + 1] - points[i]) * (left / l);
    left -= l;
  }
  return points.back();
}

// Gives back the first node within kJoin of p, or adds one. nodes_ and edgesOf_ grow together, so
// one index serves both.
int RoadGraph::nodeAt(const Vec3& p) {
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (glm::length(nodes_[i] - p) < kJoin) return static_cast<int>(i);
  nodes_.push_back(p);
  edgesOf_.emplace_back();
  return static_cast<int>(nodes_.size() - 1);
}

RoadGraph::RoadGraph(const std::vector<Piece>& input) {
  std::vector<Piece> pieces;
  // Dropping short pieces here also keeps the divisions by length below away from zero.
  for (const Piece& p : input)
    if (glm::length(flat(p.b - p.a)) > kJoin) pieces.push_back({flat(p.a), flat(p.b)});
  // Cut each piece where others cross it or end on it (or it ends on them).
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Vec3 a = pieces[i].a, b = pieces[i].b;
    float len = glm::length(b - a);
    std::vector<float> cuts{0, 1};
    for (size_t j = 0; j < pieces.size(); ++j) {
      if (j == i) continue;
      const Vec3 c = pieces[j].a, d = pieces[j].b;
      float s, t;
      // Half a metre as a share of each piece: 0.025 on one of 20 metres. A road that stops just
      // short of another's centre line still meets it, and the clamp then keeps the cut on the
      // piece.
      float slackI = kJoin / len, slackJ = kJoin / glm::length(d - c);
      if (crossing(a, b, c, d, s, t) && s >= -slackI && s <= 1 + slackI && t >= -slackJ && t <= 1 + slackJ)
        cuts.push_back(std::clamp(s, 0.f, 1.f));
      for (const Vec3& end : {c, d}) {  // an end of the other lying on this one (pieces end to end)
        float u = shareOn(end, a, b);
        if (glm::length(a + (b - a) * u - end) < kJoin) cuts.push_back(u);
      }
    }
    // Once sorted, each neighbouring pair of cuts bounds one stretch. A 20 metre piece crossed at
    // 8 metres has cuts 0, 0.4 and 1, giving stretches of 8 and 12 metres. The same cut found
    // twice gives a stretch of no length, which is skipped.
    std::sort(cuts.begin(), cuts.end());
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      Vec3 p = a + (b - a) * cuts[k], q = a + (b - a) * cuts[k + 1];
      if (glm::length(q - p) < kJoin) continue;
      int na = nodeAt(p), nb = nodeAt(q);
      if (na == nb) continue;
      // Pieces that overlap would give the same stretch twice, so a pair of nodes keeps only its
      // first edge.
      bool known = false;
      for (int e : edgesOf_[static_cast<size_t>(na)]) {
        const Edge& ed = edges_[static_cast<size_t>(e)];
        known = known || (ed.a == nb || ed.b == nb);
      }
      if (known) continue;
      // Measured between the nodes, not p and q, because nodeAt may have given an existing node
      // slightly to one side.
      edges_.push_back({na, nb, glm::length(nodes_[static_cast<size_t>(nb)] - nodes_[static_cast<size_t>(na)])});
      edgesOf_[static_cast<size_t>(na)].push_back(static_cast<int>(edges_.size() - 1));
      edgesOf_[static_cast<size_t>(nb)].push_back(static_cast<int>(edges_.size() - 1));
    }
  }
}

RoadGraph RoadGraph::fromRoads(engine::SceneObject& roads) {
  std::vector<Piece> pieces;
  for (engine::MeshRenderer* r : roads.getComponentsInChildren<engine::MeshRenderer>()) {
    if (r->sceneObject().node().parent() != &roads.node()) continue;  // a road's markings, not a road
    engine::Bounds b = r->worldBounds();
    Vec3 c = b.center, h = b.size * 0.5f;
    // The centre line runs along x or z, whichever side of the box is longer; a square box counts
    // as running along x.
    if (b.size.x >= b.size.z)
      pieces.push_back({Vec3(c.x - h.x, 0, c.z), Vec3(c.x + h.x, 0, c.z)});
    else
      pieces.push_back({Vec3(c.x, 0, c.z - h.z), Vec3(c.x, 0, c.z + h.z)});
  }
  return RoadGraph(pieces);
}

// With no edges the result keeps edge -1, which callers must check before using it as an index. On
// a tie the earlier edge wins.
RoadGraph::Nearest RoadGraph::nearest(const Vec3& p) const {
  Nearest best;
  best.away = std::numeric_limits<float>::infinity();
  Vec3 q = flat(p);
  for (size_t e = 0; e < edges_.size(); ++e) {
    const Vec3 a = nodes_[static_cast<size_t>(edges_[e].a)], b = nodes_[static_cast<size_t>(edges_[e].b)];
    float u = shareOn(q, a, b);
    Vec3 on = a + (b - a) * u;
    float d = glm::length(on - q);
    if (d < best.away) best = {static_cast<int>(e), u * edges_[e].length, on, d};
  }
  return best;
}

std::vector<RoadGraph::Crossing> RoadGraph::crossings() const {
  std::vector<Crossing> out;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    // One edge is a dead end and two are a bend or a join; a T has three.
    if (edgesOf_[n].size() < 3) continue;
    Crossing c{nodes_[n], {}};
    for (int e : edgesOf_[n]) {
      const Edge& ed = edges_[static_cast<size_t>(e)];
      Vec3 d = nodes_[static_cast<size_t>(ed.a == static_cast<int>(n) ? ed.b : ed.a)] - nodes_[n];
      if (glm::length(d) > 1e-6f) c.ways.push_back(glm::normalize(d));
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<RoadGraph::Lane> RoadGraph::nearestLane(const Vec3& p, float heading, float laneOffset) const {
  Nearest n = nearest(p);
  if (n.edge < 0) return std::nullopt;
  const Edge& e = edges_[static_cast<size_t>(n.edge)];
  Vec3 way = nodes_[static_cast<size_t>(e.b)] - nodes_[static_cast<size_t>(e.a)];
  if (glm::length(way) <= 1e-6f) return std::nullopt;
  way = glm::normalize(way);
  float r = glm::radians(heading);
  // An edge has no direction of its own, so the way is turned round when it points against the
  // heading. On an edge towards +x, a heading of 200 gives the way -x, returned as -90 degrees,
  // and the right-hand side is then +z.
  if (glm::dot(way, Vec3(std::sin(r), 0, std::cos(r))) < 0) way = -way;
  Vec3 right(way.z, 0, -way.x);
  return Lane{n.point + right * laneOffset, glm::degrees(std::atan2(way.x, way.z))};
}

std::optional<Route> RoadGraph::route(const Vec3& from, const Vec3& to) const {
  Nearest s = nearest(from), t = nearest(to);
  if (s.edge < 0 || t.edge < 0) return std::nullopt;
  Route r;
  const Vec3 start = flat(from), end = flat(to);
  const Edge& es = edges_[static_cast<size_t>(s.edge)];
  const Edge& et = edges_[static_cast<size_t>(t.edge)];
  // Builds the points and length from the chosen way, adding the legs from the start and to the
  // end. Points within a millimetre of the one before are left out. Those legs are the same for
  // every candidate, so the comparison below can ignore them.
  auto finish = [&](const std::vector<Vec3>& middle) {
    r.points.clear();
    r.points.push_back(start);
    for (const Vec3& m : middle)
      if (glm::length(m - r.points.back()) > 1e-3f) r.points.push_back(m);
    if (glm::length(end - r.points.back()) > 1e-3f) r.points.push_back(end);
    r.length = 0;
    for (size_t i = 0; i + 1 < r.points.size(); ++i) r.length += glm::length(r.points[i + 1] - r.points[i]);
    return r;
  };
  // Both on one piece: straight along it is one way; round by the junctions another.
  float bestLen = std::numeric_limits<float>::infinity();
  std::vector<Vec3> bestMiddle;
  if (s.edge == t.edge) {
    bestLen = std::abs(s.along - t.along);
    bestMiddle = {s.point, t.point};
  }
  // Dijkstra from the two ends of the start's piece.
  const size_t n = nodes_.size();
  std::vector<float> dist(n, std::numeric_limits<float>::infinity());
  // -1 marks a node reached straight from the start, which is where the walk back along the chain
  // stops.
  std::vector<int> prev(n, -1);
  using Item = std::pair<float, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  // A start 8 metres along a 20 metre edge begins with 8 at node a and 12 at node b.
  dist[static_cast<size_t>(es.a)] = s.along;
  dist[static_cast<size_t>(es.b)] = std::min(dist[static_cast<size_t>(es.b)], es.length - s.along);
  open.push({dist[static_cast<size_t>(es.a)], es.a});
  open.push({dist[static_cast<size_t>(es.b)], es.b});
  while (!open.empty()) {
    auto [d, u] = open.top();
    open.pop();
    // A node is pushed again whenever a shorter way to it is found, so older, longer entries are
    // still in the queue and are passed over here.
    if (d > dist[static_cast<size_t>(u)]) continue;
    for (int e : edgesOf_[static_cast<size_t>(u)]) {
      const Edge& ed = edges_[static_cast<size_t>(e)];
      int v = ed.a == u ? ed.b : ed.a;
      float nd = d + ed.length;
      if (nd < dist[static_cast<size_t>(v)]) {
        dist[static_cast<size_t>(v)] = nd;
        prev[static_cast<size_t>(v)] = u;
        open.push({nd, v});
      }
    }
  }
  for (int endNode : {et.a, et.b}) {
    float tail = endNode == et.a ? t.along : et.length - t.along;
    float total = dist[static_cast<size_t>(endNode)] + tail;
    // A node that was not reached has an infinite distance, so it fails this test too. If neither
    // end was reached, bestLen stays infinite and there is no route.
    if (total >= bestLen) continue;
    bestLen = total;
    std::vector<int> chain;
    for (int k = endNode; k >= 0; k = prev[static_cast<size_t>(k)]) chain.push_back(k);
    std::reverse(chain.begin(), chain.end());
    bestMiddle = {s.point};
    for (int k : chain) bestMiddle.push_back(nodes_[static_cast<size_t>(k)]);
    bestMiddle.push_back(t.point);
  }
  if (!std::isfinite(bestLen)) return std::nullopt;
  return finish(bestMiddle);
}

}  // namespace driving
