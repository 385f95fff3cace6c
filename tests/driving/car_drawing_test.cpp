// What the rasteriser is handed for a car: each of the five cars' dent-ready
// parts (split many times over so that a dent has vertices to move) is drawn
// from no more triangles than its shape was made with while it is whole, and
// a dent adds fine triangles only where it moved the panel.
#include <gtest/gtest.h>

#include <string>

#include "driving_fixture.h"
#include "engine/render.h"
#include "platform/render_lists.h"
#include "vehicle/car_damage.h"
#include "vehicle/mesh_deformation.h"

namespace scene_test {
namespace {

// The triangles the renderer draws a mesh with.
size_t drawnTriangles(const engine::Mesh& m) {
  std::vector<float> data = platform::draw::vertexData(m);
  std::vector<uint32_t> idx = m.indices;
  platform::draw::joinSplits(data, idx);
  return idx.size() / 3;
}

TEST(CarDrawing, AWholeCarIsDrawnFromItsShapesTrianglesAndADentAddsOnlyWhereItMoved) {
  for (const char* name : {"sedan", "pickup", "coupe", "hatch", "roadster"}) {
    SCOPED_TRACE(name);
    DrivingFixture fx;
    engine::Template* t = fx.engine->assets().templ(std::string("@templates/car_") + name);
    ASSERT_NE(t, nullptr);
    auto& o = fx.engine->scene().instantiate(*t, Vec3(0, 0.2f, 0), engine::Quat(1, 0, 0, 0));
    auto* damage = o.getComponent<vehicle::CarDamage>();
    ASSERT_NE(damage, nullptr);
    fx.steps(2);
    size_t made = 0, split = 0, drawn = 0;
    vehicle::MeshDeformation* body = nullptr;
    for (vehicle::MeshDeformation* d : damage->deformations()) {
      engine::MeshRenderer* r = d->renderer();
      ASSERT_NE(r, nullptr);
      const auto shape = engine::Mesh::primitive(r->shape);
      ASSERT_NE(shape, nullptr);
      made += shape->indices.size() / 3;
      split += r->mesh().indices.size() / 3;
      drawn += drawnTriangles(r->mesh());
      if (r->shape.rfind("car_body_", 0) == 0) body = d;
    }
    EXPECT_GT(split, made * 3) << "split for the dents";
    EXPECT_LE(drawn, made) << "drawn as made while whole";
    ASSERT_NE(body, nullptr);
    const engine::Bounds b = body->renderer()->worldBounds();
    const size_t before = drawnTriangles(body->renderer()->mesh());
    ASSERT_TRUE(body->hit(b.center + Vec3(0, 0, b.size.z * 0.5f), 30)) << "a hard hit on the nose";
    const size_t dented = drawnTriangles(body->renderer()->mesh());
    EXPECT_GT(dented, before) << "the dent keeps its fine triangles";
    EXPECT_LT(dented, body->renderer()->mesh().indices.size() / 3 / 2) << "the rest of the body is still drawn coarse";
  }
}

}  // namespace
}  // namespace scene_test
