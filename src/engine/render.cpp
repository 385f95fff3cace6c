/*
 * Builds meshes and keeps the state behind drawing and sound: bounds, particles, the choice of
 * camera and whether an audio source plays. Mesh::primitive() makes a shape, place() scales and
 * shifts it, changed() gives it a new version, and MeshRenderer::mesh() keeps the result for later
 * calls. Particles enter through spawn(), called by streamAt(), burstAt() and the emitter's own
 * rate, while update() moves, ages and removes them. The describe() methods hand fields and their
 * names to a visitor.
 */
#include "engine/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/render_shapes.h"

namespace engine {

// ---------------------------------------------------------------- meshes

namespace {
// process-wide: versions are drawn from one count for all meshes (of every
// engine), so that a mesh made where another one was freed never takes a
// version the renderer still holds.
std::atomic<uint64_t> lastMeshVersion{0};
}  // namespace

// fetch_add returns the count before the addition, so the first mesh gets version 1. Relaxed order
// is enough, since the numbers need only be unique.
Mesh::Mesh() : version_(lastMeshVersion.fetch_add(1, std::memory_order_relaxed) + 1) {}

void Mesh::changed() { version_ = lastMeshVersion.fetch_add(1, std::memory_order_relaxed) + 1; }

Bounds Mesh::bounds() const {
  // An empty mesh has zero bounds at the origin; without this, vertices[0] below would not exist.
  if (vertices.empty()) return {};
  Vec3 lo = vertices[0], hi = vertices[0];
  for (auto& v : vertices) {
    lo = glm::min(lo, v);
    hi = glm::max(hi, v);
  }
  return {(lo + hi) * 0.5f, hi - lo};
}

namespace {
// Corners run counter-clockwise as seen from the front, which makes the normal point at the
// viewer. They must lie in one plane, because the normal comes from a, b and c alone. Each quad
// has its own four vertices, so neighbouring faces keep a hard edge between them.
void addQuad(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  Vec3 n = glm::normalize(glm::cross(b - a, c - a));
  auto base = static_cast<uint32_t>(m.vertices.size());
  for (Vec3 v : {a, b, c, d}) {
    m.vertices.push_back(v);
    m.normals.push_back(n);
  }
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
}
void addTriangle(Mesh& m, Vec3 a, Vec3 b, Vec3 c) {
  Vec3 n = glm::normalize(glm::cross(b - a, c - a));
  auto base = static_cast<uint32_t>(m.vertices.size());
  for (Vec3 v : {a, b, c}) {
    m.vertices.push_back(v);
    m.normals.push_back(n);
  }
  for (uint32_t i : {0u, 1u, 2u}) m.indices.push_back(base + i);
}
}  // namespace

std::shared_ptr<Mesh> Mesh::primitive(std::string_view name) {
  auto m = std::make_shared<Mesh>();
  const float h = 0.5f;
  if (name == "box") {
    // Corners 0 to 3 go round the face at -Z and 4 to 7 round the one at +Z, in the same x, y
    // order. The faces below list them so that every normal points outward.
    Vec3 p[8] = {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}};
    addQuad(*m, p[0], p[3], p[2], p[1]);  // -Z
    addQuad(*m, p[4], p[5], p[6], p[7]);  // +Z
    addQuad(*m, p[0], p[4], p[7], p[3]);  // -X
    addQuad(*m, p[1], p[2], p[6], p[5]);  // +X
    addQuad(*m, p[3], p[7], p[6], p[2]);  // +Y
    addQuad(*m, p[0], p[1], p[5], p[4]);  // -Y
  } else if (name == "plane") {
    // A single quad facing +Y, with no underside.
    addQuad(*m, {-h, 0, -h}, {-h, 0, h}, {h, 0, h}, {h, 0, -h});
  } else if (name == "wedge") {
    // Slope rising toward -Z: full height at the back, zero at the front.
    Vec3 a{-h, -h, -h}, b{h, -h, -h}, c{h, -h, h}, d{-h, -h, h}, e{-h, h, -h}, f{h, h, -h};
    // In order: bottom, back, slope, then the -X and +X ends. The slope's normal lies along (0, 1,
    // 1), halfway between up and forward.
    addQuad(*m, a, b, c, d);
    addQuad(*m, a, e, f, b);
    addQuad(*m, e, d, c, f);
    addTriangle(*m, a, d, e);
    addTriangle(*m, b, f, c);
  } else if (name == "cylinder") {
    // Each step of 22.5 degrees adds one flat side and a slice of the top and bottom caps.
    constexpr int kSides = 16;
    for (int i = 0; i < kSides; ++i) {
      float a0 = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / kSides;
      float a1 = 2 * std::numbers::pi_v<float> * static_cast<float>(i + 1) / kSides;
      Vec3 p0{h * std::cos(a0), 0, h * std::sin(a0)}, p1{h * std::cos(a1), 0, h * std::sin(a1)};
      addQuad(*m, p0 + Vec3(0, -h, 0), p0 + Vec3(0, h, 0), p1 + Vec3(0, h, 0), p1 + Vec3(0, -h, 0));
      addTriangle(*m, Vec3(0, h, 0), p1 + Vec3(0, h, 0), p0 + Vec3(0, h, 0));
      addTriangle(*m, Vec3(0, -h, 0), p0 + Vec3(0, -h, 0), p1 + Vec3(0, -h, 0));
    }
  } else if (name == "sphere") {
    constexpr int kRings = 8, kSegments = 16;
    auto at = [&](int r, int s) {
      float theta = std::numbers::pi_v<float> * static_cast<float>(r) / kRings;
      float phi = 2 * std::numbers::pi_v<float> * static_cast<float>(s) / kSegments;
      return Vec3(h * std::sin(theta) * std::cos(phi), h * std::cos(theta), h * std::sin(theta) * std::sin(phi));
    };
    for (int r = 0; r < kRings; ++r)
      for (int s = 0; s < kSegments; ++s) {
        Vec3 a = at(r, s), b = at(r + 1, s), c = at(r + 1, s + 1), d = at(r, s + 1);
        auto base = static_cast<uint32_t>(m->vertices.size());
        for (Vec3 v : {a, b, c, d}) {
          m->vertices.push_back(v);
          // The direction from the centre serves as normal, which shades the sphere smoothly.
          // addQuad() would give flat faces, and no usable normal at the bottom pole, where b and
          // c meet.
          m->normals.push_back(glm::length(v) > 0 ? glm::normalize(v) : Vec3(0, 1, 0));
        }
        // Taken as a, b, c the corners would face inward, so the indices run the other way round.
        for (uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) m->indices.push_back(base + i);
      }
  } else {
    return shapes::generated(name);
  }
  return m;
}

// ---------------------------------------------------------------- components

void MeshRenderer::describe(Fields& f) {
  f.field("shape", shape);
  f.field("size", size);
  f.field("offset", offset);
  f.field("materials", sharedMaterials);
  f.field("layer", layer);
}

void Mesh::place(const Vec3& size, const Vec3& offset) {
  for (auto& v : vertices) v = v * size + offset;
  // Normals go by the inverse scale; a size flat on an axis keeps them as
  // they are (nothing to turn them by).
  if (size.x == 0 || size.y == 0 || size.z == 0 || !std::isfinite(size.x + size.y + size.z)) return;
  // For size (1, 2, 1) a normal along (0, 1, 1) becomes (0, 0.5, 1): the stretched slope is
  // steeper, so its normal leans further forward. Multiplying by size would tilt it the wrong way.
  for (auto& n : normals) {
    const Vec3 turned = n / size;
    const float l = glm::length(turned);
    if (l > 1e-12f && std::isfinite(l)) n = turned / l;
  }
}

Mesh& MeshRenderer::mesh() {
  // Only the shape name is compared, so size and offset take effect when the mesh is built.
  if (!mesh_ || meshShape_ != shape) {
    auto base = Mesh::primitive(shape);
    if (!base) base = Mesh::primitive("box");
    base->place(size, offset);
    base->changed();
    mesh_ = base;
    // Records the name asked for, even when the box stood in for it, so an unknown shape is not
    // rebuilt on every call.
    meshShape_ = shape;
  }
  return *mesh_;
}

Bounds MeshRenderer::worldBounds() {
  Bounds local = mesh().bounds();
  Bounds out;
  bool first = true;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the signs: 5 (binary 101) is the corner at +x, -y, +z. The box round all
    // eight turned corners can be larger than the mesh needs.
    Vec3 corner = local.center + local.size * 0.5f * Vec3(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1);
    Bounds p{node().transformPoint(corner), Vec3(0)};
    // The first corner replaces the default bounds, which would otherwise pull the origin into the
    // result.
    if (first) {
      out = p;
      first = false;
    } else {
      out.encapsulate(p);
    }
  }
  return out;
}

void Light::describe(Fields& f) {
  f.field("lightType", type);  // "type" names the component in scene files
  f.field("color", color);
  f.field("intensity", intensity);
  f.field("range", range);
  f.field("spotAngle", spotAngle);
}

void LensFlare::describe(Fields& f) {
  f.field("color", color);
  f.field("brightness", brightness);
}

void ParticleEmitter::describe(Fields& f) {
  f.field("rate", rate);
  f.field("lifetime", lifetime);
  f.field("startSize", startSize);
  f.field("endSize", endSize);
  f.field("color", color);
  f.field("velocity", velocity);
  f.field("spread", spread);
  f.field("gravity", gravity);
  f.field("drag", drag);
  f.field("additive", additive);
  f.field("maxParticles", maxParticles);
}

// With maxParticles 200 and 4 lights this gives 100. Without a settings service the full number
// holds; with effects off, 0 makes spawn() refuse and update() remove what is left.
int ParticleEmitter::capacity() const {
  const auto* graphics = engine().services().find<GraphicsSettings>();
  if (graphics && !graphics->effects) return 0;
  // The quality steps: 8 lights keep all, 4 half, 2 or fewer a quarter.
  const float share = graphics ? std::clamp(static_cast<float>(graphics->maxLights) / 8.0f, 0.25f, 1.0f) : 1.0f;
  return static_cast<int>(static_cast<float>(std::clamp(maxParticles, 0, 4096)) * share);
}

// An xorshift generator: state_ must not be 0, or it would stay 0. The low 24 bits fit a float
// exactly and give 0 to 1, both ends included.
float ParticleEmitter::random01() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return static_cast<float>(state_ & 0xffffffu) / static_cast<float>(0xffffff);
}

void ParticleEmitter::spawn(const Vec3& at) {
  // When full, the new particle is dropped and the older ones stay.
  if (static_cast<int>(particles_.size()) >= capacity()) return;
  const Vec3 jitter(random01() * 2 - 1, random01() * 2 - 1, random01() * 2 - 1);
  particles_.push_back({at, velocity + jitter * spread, 0.0f, random01()});
}

void ParticleEmitter::streamAt(const Vec3& at, float seconds, float perSecond) {
  if (!(seconds > 0) || !(perSecond > 0)) return;
  // The fraction is carried over: 0.016 s at 100 a second is 1.6, so one spawns and 0.6 waits; the
  // next such call reaches 2.2 and spawns two. Whole particles beyond 256 in a call are dropped,
  // not owed.
  streamCarry_ += seconds * perSecond;
  for (int n = std::min(static_cast<int>(streamCarry_), 256); n > 0; --n) spawn(at);
  streamCarry_ -= std::floor(streamCarry_);
}

void ParticleEmitter::burstAt(const Vec3& at, int count) {
  for (int n = std::clamp(count, 0, 256); n > 0; --n) spawn(at);
}

void ParticleEmitter::update() {
  const float dt = static_cast<float>(engine().time().deltaTime);
  if (!(dt > 0)) return;
  // Held at 0 so that strong drag stops a particle instead of reversing it: drag 20 over 0.1 s
  // would otherwise give -1.
  const float keep = std::clamp(1.0f - drag * dt, 0.0f, 1.0f);
  const float life = std::max(lifetime, 0.01f);
  // Erasing keeps the order and spawn() appends, so the oldest stay in front, as the trimming
  // below needs.
  std::erase_if(particles_, [&](Particle& p) {
    p.age += dt;
    p.velocity = p.velocity * keep - Vec3(0, gravity * dt, 0);
    p.position += p.velocity * dt;
    return p.age >= life;
  });
  // The quality may have been lowered: the oldest go first.
  const int cap = capacity();
  if (static_cast<int>(particles_.size()) > cap)
    particles_.erase(particles_.begin(), particles_.begin() + (static_cast<int>(particles_.size()) - cap));
  // Spawning comes after the ageing, so a new particle is first moved in the next update.
  if (rate > 0) {
    carry_ += dt * rate;
    for (int n = std::min(static_cast<int>(carry_), 256); n > 0; --n) spawn(node().position());
    carry_ -= std::floor(carry_);
  }
}

void ParticleEmitter::onDisable() { particles_.clear(); }

void Projector::describe(Fields& f) {
  f.field("color", color);
  f.field("range", range);
  f.field("fieldOfView", fieldOfView);
}

void Camera::describe(Fields& f) {
  f.field("fieldOfView", fieldOfView);
  f.field("nearClipPlane", nearClipPlane);
  f.field("farClipPlane", farClipPlane);
  f.field("orthographic", orthographic);
  f.field("orthographicSize", orthographicSize);
  f.field("depth", depth);
  f.field("targetTexture", targetTexture);
  f.field("background", background);
  f.field("cullingMask", cullingMask);
  f.field("ambient", ambient);
  f.field("targetSize", targetSize);
  f.field("targetInterval", targetInterval);
  f.field("pointLights", pointLights);
}

void Camera::onEnable() {}
void Camera::onDisable() {}

// Searches the scene on each call; cameras that draw to a texture do not count. With equal depths
// the later one found wins, and the result is null when none qualifies.
Camera* Camera::current(Engine& e) {
  Camera* best = nullptr;
  for (Camera* c : e.scene().findObjectsOfType<Camera>())
    if (c->enabled() && c->targetTexture.empty() && (!best || c->depth >= best->depth)) best = c;
  return best;
}

void AudioSource::describe(Fields& f) {
  f.field("clip", clip);
  f.field("volume", volume);
  f.field("pitch", pitch);
  f.field("loop", loop);
  f.field("playOnAwake", playOnAwake);
  f.field("minDistance", minDistance);
  f.field("maxDistance", maxDistance);
  f.field("dopplerLevel", dopplerLevel);
  f.field("reverbZoneMix", reverbZoneMix);
  f.field("spatialBlend", spatialBlend);
  // The operations capture this, so they must not be called once the source is gone.
  f.operation("Play", [this] { play(); });
  f.operation("Stop", [this] { stop(); });
}

void AudioSource::start() {
  if (playOnAwake) play();
}

void AudioSource::play() {
  playing_ = true;
  // Counts every call, so a restart shows even while playing_ is already true.
  ++plays_;
}

void AudioSource::stop() { playing_ = false; }

}  // namespace engine
