#pragma once
// What each camera pass draws and with which lights, worked out on the CPU
// before any GL call: world boxes of meshes, the camera's view volume, and
// for each surface the lights that reach it, strongest first, within the
// budget of lights one surface may be shaded by. No GL here; main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/math.h"

namespace engine {
class Mesh;
}

namespace platform::draw {

/// An axis-aligned box in world space.
struct Box {
  engine::Vec3 lo{0}, hi{0};
  [[nodiscard]] engine::Vec3 centre() const { return (lo + hi) * 0.5f; }
  [[nodiscard]] engine::Vec3 half() const { return (hi - lo) * 0.5f; }
};

/// The world box around a mesh-frame box [lo, hi] carried by model.
[[nodiscard]] Box worldBox(const engine::Mat4& model, engine::Vec3 lo, engine::Vec3 hi);

/// A camera's view volume: six planes taken from its view-projection matrix
/// (clip depth -1..1), normals pointing inward.
struct Frustum {
  std::array<engine::Vec4, 6> planes{};
  [[nodiscard]] static Frustum fromViewProj(const engine::Mat4& viewProj);
  /// False only when the box lies wholly outside one plane: a box that may
  /// show is never dropped (some near the corners are kept needlessly).
  [[nodiscard]] bool sees(const Box& b) const;
};

/// What the light lists need of a point or spot light.
struct LightReach {
  engine::Vec3 position{0};
  float range = 10;  ///< metres; the light adds nothing from there on
  engine::Vec3 direction{0, 0, 1};
  float cosHalfAngle = -1;  ///< spot lights: cosine of half the cone; -1: all round
  float strength = 1;       ///< brightness, to rank lights that reach one surface
};

/// Whether a light adds anything inside the box: within its range of the box
/// and, for a spot light, with the box not wholly outside its cone.
[[nodiscard]] bool reaches(const LightReach& light, const Box& b);

/// The indices of the lights that reach the box, strongest there first, at
/// most budget of them (ties keep the lights' order). out is overwritten.
void lightsFor(const Box& b, const std::vector<LightReach>& lights, int budget, std::vector<uint16_t>& out);

/// Whether the triangles (vertices: position and normal, six floats a vertex)
/// close around what they hold, so that faces turned away from a camera
/// outside are always hidden behind faces turned toward it and need not be
/// drawn. Corners are matched by position, so faces with their own normals
/// still meet at their edges. +1 when every closed part winds its faces
/// counter-clockwise seen from outside (positive volume), -1 when every part
/// winds them the other way, 0 when the surface is open somewhere, a part is
/// flat (no volume) or the parts disagree.
[[nodiscard]] int closedWinding(const std::vector<float>& vertices, const std::vector<uint32_t>& indices);

/// A run of triangles of one mesh and the box around them, mesh frame.
struct Piece {
  uint32_t first = 0, count = 0;  ///< in indices
  engine::Vec3 lo{0}, hi{0};
};

/// Cuts a mesh wider than `cell` metres across x or z (a ground tile, a long
/// road) into pieces on a grid of about that size, so that each piece is shaded
/// by the lights near it alone, not by every light along the whole surface.
/// vertices holds position and normal (six floats a vertex), indices whole
/// triangles that are all in range; both are rewritten when the mesh is cut.
/// Triangles crossing a grid line are cut along it (normals interpolated).
/// Returns the pieces, one covering everything for a mesh that is not cut.
std::vector<Piece> splitLarge(std::vector<float>& vertices, std::vector<uint32_t>& indices, float cell);

/// The normal a vertex is drawn with: unit length times the light it gets
/// (its baked occlusion, 1 where it has none), which the vertex shader reads
/// off the length, so that the vertices keep their six floats.
[[nodiscard]] engine::Vec3 drawnNormal(const engine::Mesh& m, size_t i, const glm::mat3& normalMat = glm::mat3(1));

/// A mesh's vertices as they are uploaded: position and drawn normal, six
/// floats each.
[[nodiscard]] std::vector<float> vertexData(const engine::Mesh& m);

/// Draws with fewer triangles a mesh made by splitting triangles in four
/// (each into its corners' three and the middle one: a, ab, ca / ab, b, bc /
/// ca, bc, c / ab, bc, ca, in that order, one level after another): every
/// four that still lie as they were split (each middle corner halfway
/// between its two, their normals halfway between those at the corners) are
/// put back as the one triangle they came from, level by level, so only the
/// parts that were moved since (a dent) keep their fine triangles. The
/// surface is drawn where it was; indices are rewritten, vertices no longer
/// used are dropped from `vertices` (position and normal, six floats each).
/// Returns the number of triangles joined away.
size_t joinSplits(std::vector<float>& vertices, std::vector<uint32_t>& indices);

}  // namespace platform::draw
