#include "platform/render_gl.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/render_textures.h"
#include "engine/ui.h"
#include "platform/render_gl_common.h"
#include "platform/render_gl_shaders.h"
#include "platform/render_lists.h"

namespace platform {

// ---------------------------------------------------------------- shared pieces

namespace gl {

#ifdef __EMSCRIPTEN__
bool isEs() { return true; }
#else
bool isEs() { return !epoxy_is_desktop_gl(); }
#endif

namespace {
GLuint compileShader(GLenum kind, std::string_view defines, const char* body, std::string* error) {
  const std::string source = shaderSource(isEs() ? Dialect::Es300 : Dialect::Core330, defines, body);
  GLuint s = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    if (error) *error = std::string(kind == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log;
    glDeleteShader(s);
    return 0;
  }
  return s;
}
}  // namespace

GLuint compileProgram(const char* vertexBody, const char* fragmentBody, std::string* error) {
  return compileProgram("", vertexBody, "", fragmentBody, error);
}

GLuint compileProgram(std::string_view vertexDefines, const char* vertexBody, std::string_view fragmentDefines,
                      const char* fragmentBody, std::string* error) {
  GLuint vs = compileShader(GL_VERTEX_SHADER, vertexDefines, vertexBody, error);
  if (!vs) return 0;
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, fragmentDefines, fragmentBody, error);
  if (!fs) {
    glDeleteShader(vs);
    return 0;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log, nullptr, log);
    if (error) *error = std::string("shader link: ") + log;
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

bool RenderTarget::ensure(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (fbo && w == width && h == height) return true;
  release();
  width = w;
  height = h;
  glGenTextures(1, &color);
  glBindTexture(GL_TEXTURE_2D, color);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return complete;
}

void RenderTarget::release() {
  if (fbo) glDeleteFramebuffers(1, &fbo);
  if (color) glDeleteTextures(1, &color);
  if (depth) glDeleteRenderbuffers(1, &depth);
  fbo = color = depth = 0;
  width = height = 0;
}

TextureCache::~TextureCache() {
  for (auto& [name, id] : files_)
    if (id) glDeleteTextures(1, &id);
}

TextureCache::Entry TextureCache::get(const std::string& name, std::string* errorOut) {
  if (name.empty()) return {};
  if (auto t = targets_.find(name); t != targets_.end()) return {t->second, true};
  if (auto f = files_.find(name); f != files_.end()) return {f->second, false};
  GLuint id = 0;
  if (name.rfind("gen/", 0) == 0) {
    const engine::textures::Image img = engine::textures::generated(name);
    if (img.width > 0) {
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
      glGenerateMipmap(GL_TEXTURE_2D);
      // Made pictures are grain and noise that cover much of the frame:
      // minified, the nearest texel of the nearest mipmap looks the same as
      // a blend of eight and on the software rasteriser costs about half the
      // textures' share of the frame (render bench: x_all_on_over_no_textures
      // 1.13 blended, 1.055 nearest). Up close they are filtered.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    } else if (errorOut) {
      *errorOut = "No texture is made under the name " + name;
    }
    files_[name] = id;
    return {id, false};
  }
  // Names come from scene files: they stay inside the texture folder.
  std::filesystem::path rel(name);
  bool inside = !rel.is_absolute() && std::none_of(rel.begin(), rel.end(), [](const auto& p) { return p == ".."; });
  std::filesystem::path file;
  if (inside) {
    for (const char* ext : {"", ".png", ".jpg"}) {
      std::filesystem::path candidate = folder_ / (name + ext);
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        file = candidate;
        break;
      }
    }
  }
  if (!file.empty()) {
    int w = 0, h = 0, n = 0;
    // The header's size is checked before the image is decoded: a small file
    // can claim a picture of gigabytes.
    const bool fits = stbi_info(file.string().c_str(), &w, &h, &n) && w > 0 && h > 0 && w <= 8192 && h <= 8192;
    stbi_uc* data = fits ? stbi_load(file.string().c_str(), &w, &h, &n, 4) : nullptr;
    if (data && w > 0 && h > 0 && w <= 8192 && h <= 8192) {
      glGenTextures(1, &id);
      glBindTexture(GL_TEXTURE_2D, id);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
      glGenerateMipmap(GL_TEXTURE_2D);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    } else if (errorOut) {
      *errorOut = "Texture " + name + (w > 8192 || h > 8192 ? " is larger than 8192x8192" : " cannot be read");
    }
    if (data) stbi_image_free(data);
  } else if (errorOut) {
    *errorOut = inside ? "Texture not found: " + name : "Texture name outside the texture folder: " + name;
  }
  files_[name] = id;
  return {id, false};
}

}  // namespace gl

bool writePng(const std::string& file, const Pixels& pixels, std::string* error) {
  if (pixels.width <= 0 || pixels.height <= 0 ||
      pixels.rgba.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height) * 4) {
    if (error) *error = "no frame to save";
    return false;
  }
  std::string tmp = file + ".tmp";
  stbi_flip_vertically_on_write(0);
  // Written through our own file so that a write that fails part way (a full
  // disk) is seen: stbi_write_png does not check its writes.
  struct Sink {
    std::FILE* f;
    bool ok;
  } sink{std::fopen(tmp.c_str(), "wb"), true};
  if (!sink.f) {
    if (error) *error = "cannot write " + file;
    return false;
  }
  auto put = [](void* context, void* data, int size) {
    auto* s = static_cast<Sink*>(context);
    if (s->ok && size > 0 && std::fwrite(data, 1, static_cast<size_t>(size), s->f) != static_cast<size_t>(size))
      s->ok = false;
  };
  bool encoded =
      stbi_write_png_to_func(put, &sink, pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4) != 0;
  bool closed = std::fclose(sink.f) == 0;
  if (!encoded || !sink.ok || !closed) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot write " + file;
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot write " + file + ": " + ec.message();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- the renderer

namespace {

constexpr int kMaxLights = 8;
// What drawing one frame may take before the automatic resolution steps
// down (seconds): the frame has 1/60 s, and the simulation needs its part.
constexpr double kFrameBudget = 0.0135;
constexpr float kMinAutoScale = 0.6f;

struct GpuMesh {
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei count = 0;
  const engine::Mesh* source = nullptr;
  uint64_t version = 0;              // of the source when it was uploaded (engine::Mesh::version)
  size_t vertices = 0, indices = 0;  // and its sizes then
  long lastUsed = 0;
  engine::Vec3 lo{0}, hi{0};        // bounds of the drawn vertices, mesh frame
  std::vector<draw::Piece> pieces;  // a large surface is drawn piece by piece
  int winding = 0;                  // closed surfaces: which way their faces wind (draw::closedWinding)
};

// The software rasteriser starts shading a frame only once it is handed
// over: handed over every so many draws, its threads shade the nearest
// surfaces while this thread still sends the rest, instead of waiting idle.
constexpr int kDrawsPerFlush = 24;

// Surfaces wider than this are drawn in pieces of about this size (metres),
// each with the lights near it.
constexpr float kPieceSize = 60;
// The texture that marks a contact shadow's material (see gatherFrame).
constexpr const char* kContactShadowTexture = "gen/contact_shadow";
// Frames a renderer stays unchanged before it is batched with its neighbours.
constexpr int kSettleFrames = 60;

// The scene program is built once for each number of lights, as the
// software rasteriser runs every pass of a light loop for every pixel,
// whatever a uniform count says: a surface pays only for the lights that
// reach it. Opaque surfaces use builds that never discard, so that depth is
// tested before shading; blended ones drop faces turned away from the camera.
// Textured materials have builds of their own.
struct SceneProgram {
  GLuint id = 0;
  bool failed = false;
  long pass = -1;  // camera pass whose view and sun uniforms it holds
  struct {
    GLint model, viewProj, normalMat, color, emission, tex, ambient, sunDir, sunColor, camPos, lightPos, lightColor,
        lightCone, fogColor, zenith, shoulder, tile, windowGlow;
  } u{};
  // What the last draw with it set, so that a draw sets only what differs.
  engine::Mat4 model{0};
  engine::Vec4 color{-1};
  float emission = -1;
  engine::Vec2 tile{-1};
};

// A point or spot light (or projector) of this frame, as the shader reads it.
struct FrameLight {
  float pos[4];    // xyz, 1 / range^2
  float color[4];  // rgb, the light a surface turned away from it still gets at the edge (projectors)
  float cone[4];   // -axis * edge scale, and where the edge starts on that scale
};

// Beams are drawn brighter than their colour alone: the pool a headlamp
// throws on the road at night must stand out from the moonlit surroundings.
constexpr float kProjectorGain = 2.2f;

// Whether a camera with this culling mask draws a renderer on this layer;
// layers outside 0..31 are drawn by cameras that draw everything.
bool inMask(int32_t mask, int32_t layer) {
  if (layer < 0 || layer > 31) return mask == -1;
  return (static_cast<uint32_t>(mask) >> layer) & 1u;
}

// One material slot of one renderer, with what every camera pass of the
// frame needs: worked out once a frame, whatever the number of cameras.
struct FrameItem {
  engine::MeshRenderer* renderer;
  const engine::Material* material;
  GpuMesh* mesh;
  engine::Mat4 model;
  glm::mat3 normalMat;
  draw::Box box;
  engine::Vec3 position;
  int32_t layer;
  bool blend;
  uint32_t first, count;  // the piece of the mesh, in indices
  // A closed surface (winding +1 or -1 as drawn, mirroring included) hides its
  // own far side from a camera outside it: the box around it, or around each
  // of the closed surfaces merged into a batch.
  int winding;
  draw::Box hull;
  const std::vector<draw::Box>* hulls;
  bool unlit = false;      // a lamp's lens whose lamp is off: drawn without its glow
  GpuMesh* far = nullptr;  // the coarser shape drawn for a camera farther than kFarMetres, or none
};

// Beyond this a car's parts are drawn from their coarser shapes (NAME@far):
// a few pixels on screen, but every triangle costs the rasteriser its setup.
constexpr float kFarMetres = 40;

struct DrawItem {
  const FrameItem* item;
  float distance;
  GLenum cull;  // the faces left out (GL_FRONT or GL_BACK), or GL_NONE
  bool ground;  // a wide flat surface seen from above: drawn after the rest, highest first
  float top;    // of its box
};

// Opaque surfaces in the order that shades the fewest hidden pixels: what
// stands up, nearest first, then the ground's wide flat surfaces, highest
// first (a road before the ground it lies on). Seen from above, a flat
// surface can hide only what lies below its top, so drawing it last hides
// nothing that was drawn in vain, and everything drawn before it (a car, a
// house, the road on it) spares the pixels it covers from being shaded twice.
bool drawnBefore(const DrawItem& a, const DrawItem& b) {
  if (a.ground != b.ground) return b.ground;
  if (a.ground && a.top != b.top) return a.top > b.top;
  return a.distance < b.distance;
}

// Whether a box is a wide flat surface (a ground tile, a road, a lane line).
bool flatAndWide(const draw::Box& b) {
  const engine::Vec3 size = b.hi - b.lo;
  const float wide = std::max(size.x, size.z);
  return wide >= 4 && size.y <= 0.1f * wide;
}

// The distance from p to the box's nearest point (0 inside).
float distanceTo(const draw::Box& b, engine::Vec3 p) { return glm::length(glm::clamp(p, b.lo, b.hi) - p); }

}  // namespace

struct GlRenderer::Impl final : TextureLookup {
  std::filesystem::path assets;
  SceneProgram scenePrograms[2][3][kMaxLights + 1];  // [front faces only][gl::Texturing][lights]
  long cameraPass = 0;
  GLuint flareProgram = 0, presentProgram = 0, presentVao = 0, skyProgram = 0;
  struct {
    GLint invViewProj, camPos, horizon, zenith, toSun, sunColor, cloudColor, cloudShift, clouds;
  } su{};
  GLuint flareVao = 0, flareVbo = 0;
  GLuint particleProgram = 0, particleVao = 0, particleVbo = 0;
  struct {
    GLint viewProj, right, up, light;
  } pu{};
  // This frame's particles as corners (see kParticleVertex): the covering
  // ones (smoke) first, then the glowing ones (sparks), added.
  std::vector<float> particleData;
  GLsizei smokeCorners = 0, glowCorners = 0;
  struct {
    GLint center, size, depth, color;
  } fu{};
  gl::RenderTarget frame;
  std::map<std::string, gl::RenderTarget> targets;
  std::unique_ptr<gl::TextureCache> textures;
  std::unordered_map<int32_t, GpuMesh> meshes;
  std::unordered_map<int32_t, GpuMesh> farMeshes;  // by renderer: its shape's coarser form
  UiPainter ui;
  std::string focused;
  bool drawn = false;
  long frameNo = 0;
  engine::Engine* lastEngine = nullptr;
  gl::RenderTarget world;  // the world at a lower resolution than the frame
  float autoScale = 1;     // chosen from the frame times reported (frameDrawn)
  double frameCost = 0;    // seconds, a moving average
  int framesSinceScaleChange = 0;
  bool fullScale = false;  // screenshots: the world at the frame's resolution

  // The resolution of the world, as a share of the frame's: the graphics
  // setting's, or chosen from the frame times when it says automatic.
  float worldScale(engine::Engine& e) const {
    if (fullScale) return 1;
    const auto* graphics = e.services().find<engine::GraphicsSettings>();
    const float set = graphics ? graphics->renderScale : 0.0f;
    if (set > 0) return std::clamp(set, 0.25f, 1.0f);
    return autoScale;
  }

  // Draws a texture over the whole of the bound frame buffer, filtered.
  void stretch(GLuint texture, int width, int height) {
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glUseProgram(presentProgram);  // its texture unit is set once, at init
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(presentVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
  }

  // This frame's scene, gathered once for all camera passes.
  std::vector<FrameItem> items;
  std::vector<FrameLight> frameLights;
  std::vector<draw::LightReach> reach;
  std::vector<engine::LensFlare*> flares;
  std::vector<engine::Vec3> lampsOn;  // where this frame's lamps that are on stand (lenses glow by them)
  engine::Vec3 sunDir{0, -1, 0}, sunColor{0};
  int lightBudget = kMaxLights;
  std::vector<DrawItem> opaque, blended;  // kept between passes: no allocation per frame
  // A mirroring floor's reflections: what stands on it drawn upside down
  // below it, then the floor blended over them.
  std::vector<FrameItem> mirroredItems;
  std::vector<DrawItem> mirrored;
  float mirrorPlane = 0;  // the mirroring floor's height

  // Static batching: a renderer that has not moved or changed for a while is
  // drawn with the others of its material and layer near it, as one mesh
  // merged in world space. It leaves its batch the frame it moves, changes
  // mesh or material, is switched off or destroyed, and the batch is merged
  // again without it.
  struct Settled {
    engine::Mat4 model{1};
    uint64_t version = 0;  // of the mesh
    const engine::Material* material = nullptr;
    int32_t layer = 0;
    int frames = 0;  // frames unchanged
    int batch = -1;  // index in batches, or -1
    long seen = 0;   // last frame it was drawn
  };
  struct Batch {
    const engine::Material* material = nullptr;
    int32_t layer = 0;
    uint64_t cell = 0;
    std::vector<engine::Ref<engine::MeshRenderer>> members;
    GpuMesh mesh;
    draw::Box box;
    std::vector<draw::Box> hulls;  // of the closed members, when all are
    bool dirty = true;
  };
  std::unordered_map<int32_t, Settled> settled;
  std::vector<Batch> batches;
  std::vector<uint16_t> used;

  std::pair<unsigned, bool> texture(const std::string& name) override {
    std::string err;
    auto t = textures->get(name, &err);
    if (!err.empty() && lastEngine) lastEngine->console().log(err);
    return {t.id, t.flipped};
  }

  // Built on first use; nullptr (logged once) when it does not build.
  SceneProgram* sceneProgram(bool frontOnly, gl::Texturing texturing, int lights, std::string* error = nullptr) {
    SceneProgram& prog = scenePrograms[frontOnly ? 1 : 0][static_cast<int>(texturing)][lights];
    if (prog.id || prog.failed) return prog.id ? &prog : nullptr;
    const gl::SceneDefines defines = gl::sceneDefines(frontOnly, texturing, lights);
    std::string why;
    prog.id = gl::compileProgram(defines.vertex, gl::kSceneVertex, defines.fragment, gl::kSceneFragment, &why);
    if (!prog.id) {
      prog.failed = true;
      if (error)
        *error = why;
      else if (lastEngine)
        lastEngine->console().log("Renderer: " + why);
      return nullptr;
    }
    GLuint p = prog.id;
    glBindAttribLocation(p, 0, "aPos");
    glBindAttribLocation(p, 1, "aNormal");
    glLinkProgram(p);  // the attribute places take effect on relinking
    prog.u = {glGetUniformLocation(p, "uModel"),     glGetUniformLocation(p, "uViewProj"),
              glGetUniformLocation(p, "uNormalMat"), glGetUniformLocation(p, "uColor"),
              glGetUniformLocation(p, "uEmission"),  glGetUniformLocation(p, "uTex"),
              glGetUniformLocation(p, "uAmbient"),   glGetUniformLocation(p, "uSunDir"),
              glGetUniformLocation(p, "uSunColor"),  glGetUniformLocation(p, "uCamPos"),
              glGetUniformLocation(p, "uLightPos"),  glGetUniformLocation(p, "uLightColor"),
              glGetUniformLocation(p, "uLightCone"), glGetUniformLocation(p, "uFogColor"),
              glGetUniformLocation(p, "uZenith"),    glGetUniformLocation(p, "uShoulder"),
              glGetUniformLocation(p, "uTile"),      glGetUniformLocation(p, "uWindowGlow")};
    return &prog;
  }

  GpuMesh* upload(engine::MeshRenderer& r) {
    engine::Mesh& m = r.mesh();
    GpuMesh& g = meshes[r.id()];
    g.lastUsed = frameNo;
    // Unchanged since it was uploaded: its version, and its sizes as a check
    // on a writer that forgot to mark its change.
    if (g.vao && g.source == &m && g.version == m.version() && g.vertices == m.vertices.size() &&
        g.indices == m.indices.size())
      return g.count ? &g : nullptr;
    if (!g.vao) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ibo);
    }
    g.source = &m;
    g.version = m.version();
    g.vertices = m.vertices.size();
    g.indices = m.indices.size();
    g.lo = g.hi = m.vertices.empty() ? engine::Vec3(0) : m.vertices[0];
    for (const engine::Vec3& v : m.vertices) {
      g.lo = glm::min(g.lo, v);
      g.hi = glm::max(g.hi, v);
    }
    std::vector<float> data = draw::vertexData(m);
    // Indices past the vertices would read outside the buffer: drop those triangles.
    std::vector<uint32_t> idx;
    idx.reserve(m.indices.size());
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
      if (m.indices[t] < m.vertices.size() && m.indices[t + 1] < m.vertices.size() &&
          m.indices[t + 2] < m.vertices.size())
        idx.insert(idx.end(), {m.indices[t], m.indices[t + 1], m.indices[t + 2]});
    g.winding = draw::closedWinding(data, idx);
    // A dented part's mesh is its shape split many times over, so that a
    // dent has vertices to move: where it was not dented it is drawn from
    // the triangles it was split from.
    draw::joinSplits(data, idx);
    store(g, data, idx);
    return g.count ? &g : nullptr;
  }

  // The coarser form of a renderer's shape (NAME@far), sized and placed as
  // its own mesh is; nullptr for a shape without one, or one that is not in
  // one piece.
  GpuMesh* uploadFar(engine::MeshRenderer& r) {
    auto it = farMeshes.find(r.id());
    if (it != farMeshes.end() && it->second.source == nullptr) {
      it->second.lastUsed = frameNo;
      return it->second.count ? &it->second : nullptr;
    }
    GpuMesh& g = farMeshes[r.id()];
    g.lastUsed = frameNo;
    g.source = nullptr;
    auto coarse = engine::Mesh::primitive(r.shape + "@far");
    if (!coarse) return nullptr;
    coarse->place(r.size, r.offset);  // as the renderer's own mesh is placed
    std::vector<float> data = draw::vertexData(*coarse);
    std::vector<uint32_t> idx(coarse->indices.begin(), coarse->indices.end());
    g.winding = draw::closedWinding(data, idx);
    store(g, data, idx);
    if (g.pieces.size() != 1) g.count = 0;
    return g.count ? &g : nullptr;
  }

  // Cuts a large mesh into pieces and puts it in its buffers.
  static void store(GpuMesh& g, std::vector<float>& data, std::vector<uint32_t>& idx) {
    if (!g.vao) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ibo);
    }
    g.pieces = draw::splitLarge(data, idx, kPieceSize);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(uint32_t)), idx.data(),
                 GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    glBindVertexArray(0);
    g.count = static_cast<GLsizei>(idx.size());
  }

  void purgeMeshes() {
    for (auto it = farMeshes.begin(); it != farMeshes.end();) {
      if (frameNo - it->second.lastUsed > 120) {
        glDeleteVertexArrays(1, &it->second.vao);
        glDeleteBuffers(1, &it->second.vbo);
        glDeleteBuffers(1, &it->second.ibo);
        it = farMeshes.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(settled,
                  [&](const auto& entry) { return entry.second.batch < 0 && frameNo - entry.second.seen > 120; });
    for (auto it = meshes.begin(); it != meshes.end();) {
      if (frameNo - it->second.lastUsed > 120) {
        glDeleteVertexArrays(1, &it->second.vao);
        glDeleteBuffers(1, &it->second.vbo);
        glDeleteBuffers(1, &it->second.ibo);
        it = meshes.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Gathers the frame's lights, flares and surfaces (uploading meshes that
  // changed) once, for every camera that draws this frame.
  void gatherFrame(engine::Engine& e) {
    // The brightest directional light is the sun; every point and spot light
    // that is on, and every projector, may light the surfaces it reaches.
    sunDir = {0, -1, 0};
    sunColor = engine::Vec3(0);
    float sunPower = -1;
    frameLights.clear();
    reach.clear();
    auto add = [&](engine::Vec3 pos, engine::Vec3 dir, engine::Vec3 colour, float range, int kind, float cosHalf) {
      engine::Vec3 d = glm::length(dir) > 0 ? glm::normalize(dir) : engine::Vec3(0, 0, 1);
      const float r = std::max(range, 0.001f);
      // The cone's edge: full light from a quarter of the way in from its
      // rim. The shader reads (cos(angle off the axis) - outer) * edge as
      // dot(toLight / distance, -axis * edge) - outer * edge.
      const float outer = kind == 0 ? -2.0f : cosHalf;
      const float edge = kind == 0 ? 1.0f : 1.0f / std::max(0.25f * (1.0f - cosHalf), 1e-4f);
      // A beam lights what it grazes: a surface barely turned toward it
      // gets 55 % of the light at once.
      FrameLight l{{pos.x, pos.y, pos.z, 1.0f / (r * r)},
                   {colour.x, colour.y, colour.z, kind == 2 ? 0.55f : 0.0f},
                   {-d.x * edge, -d.y * edge, -d.z * edge, -outer * edge}};
      frameLights.push_back(l);
      float strength = std::max({colour.x, colour.y, colour.z});
      reach.push_back({pos, std::max(range, 0.001f), d, kind == 0 ? -1.0f : cosHalf, strength});
    };
    for (engine::Light* l : e.scene().findObjectsOfType<engine::Light>()) {
      if (!l->enabled()) continue;
      engine::Vec3 c = engine::Vec3(l->color.r, l->color.g, l->color.b) * std::max(l->intensity, 0.0f);
      if (l->type == engine::Light::Type::Directional) {
        if (l->intensity > sunPower) {
          sunPower = l->intensity;
          sunDir = l->node().forward();
          sunColor = c;
        }
        continue;
      }
      if (c == engine::Vec3(0)) continue;  // switched off (zero intensity): lights nothing
      const bool spot = l->type == engine::Light::Type::Spot;
      add(l->node().position(), l->node().forward(), c, l->range, spot ? 1 : 0,
          std::cos(glm::radians(std::clamp(l->spotAngle, 1.0f, 179.0f) * 0.5f)));
    }
    for (engine::Projector* p : e.scene().findObjectsOfType<engine::Projector>()) {
      if (!p->enabled() || (p->color.r == 0 && p->color.g == 0 && p->color.b == 0)) continue;
      add(p->node().position(), p->node().forward(), engine::Vec3(p->color.r, p->color.g, p->color.b) * kProjectorGain,
          p->range, 2, std::cos(glm::radians(std::clamp(p->fieldOfView, 1.0f, 179.0f) * 0.5f)));
    }
    // The graphics setting's budget: lights that may shade one surface.
    const auto* graphics = e.services().find<engine::GraphicsSettings>();
    lightBudget = std::clamp(graphics ? graphics->maxLights : kMaxLights, 0, kMaxLights);

    flares.clear();
    lampsOn.clear();
    for (engine::LensFlare* f : e.scene().findObjectsOfType<engine::LensFlare>())
      if (f->enabled() && f->brightness > 0) {
        flares.push_back(f);
        lampsOn.push_back(f->node().position());
      }
    for (engine::Projector* p : e.scene().findObjectsOfType<engine::Projector>())
      if (p->enabled() && (p->color.r > 0 || p->color.g > 0 || p->color.b > 0)) lampsOn.push_back(p->node().position());
    // A lens glows while a lamp that is on (its glow or its beam) sits within
    // this distance of the lens's middle (metres).
    constexpr float kLensReach = 1.0f;
    auto lensLit = [&](const draw::Box& lens) {
      const engine::Vec3 c = lens.centre();
      return std::any_of(lampsOn.begin(), lampsOn.end(), [&](engine::Vec3 p) {
        return glm::dot(p - c, p - c) <=
               (kLensReach + glm::length(lens.half())) * (kLensReach + glm::length(lens.half()));
      });
    };

    // Every material slot draws the mesh once (a mesh has one part here), so
    // extra slots layer over the first, as overlays and glass do.
    items.clear();
    // Contact shadows (a soft dark patch under each car) fall on the side
    // away from the sun, as far as a body half a metre up would throw them;
    // off where the quality setting turns shadows off.
    const engine::Vec3 fall = glm::length(sunDir) > 0 ? glm::normalize(sunDir) : engine::Vec3(0, -1, 0);
    engine::Vec3 shadowShift = engine::Vec3(fall.x, 0, fall.z) * (0.5f / std::max(-fall.y, 0.35f));
    if (glm::length(shadowShift) > 1.2f) shadowShift *= 1.2f / glm::length(shadowShift);
    // The quality setting's low step (two lights) leaves them out too.
    const bool shadows = !graphics || (graphics->shadows && graphics->maxLights > 2);
    for (engine::MeshRenderer* r : e.scene().findObjectsOfType<engine::MeshRenderer>()) {
      if (!r->enabled()) continue;
      const bool contactShadow = r->sharedMaterials.size() == 1 && r->sharedMaterials[0] &&
                                 r->sharedMaterials[0]->texture == kContactShadowTexture;
      if (contactShadow && !shadows) continue;
      GpuMesh* g = upload(*r);
      if (!g) continue;
      engine::Mat4 model = r->node().localToWorld();
      if (contactShadow) model = glm::translate(engine::Mat4(1), shadowShift) * model;
      glm::mat3 m3(model);
      if (std::abs(glm::determinant(m3)) < 1e-12f) continue;  // squashed flat: nothing to see
      if (batched(*r, *g, model)) continue;
      const glm::mat3 normalMat = glm::transpose(glm::inverse(m3));
      const int winding = glm::determinant(m3) > 0 ? g->winding : -g->winding;
      const draw::Box hull = draw::worldBox(model, g->lo, g->hi);
      // A dented part is drawn as it is at every distance: its far form would
      // show it undented.
      GpuMesh* far = g->pieces.size() == 1 && !r->mesh().reshaped ? uploadFar(*r) : nullptr;
      for (size_t slot = 0; slot < std::max<size_t>(r->sharedMaterials.size(), 1); ++slot) {
        const engine::Material* mat = slot < r->sharedMaterials.size() ? r->sharedMaterials[slot].get() : nullptr;
        const bool blend = mat && (mat->transparent || mat->color.a < 0.999f);
        const bool unlit = mat && mat->lens && !lensLit(hull);
        for (const draw::Piece& piece : g->pieces)
          items.push_back({r, mat, g, model, normalMat, draw::worldBox(model, piece.lo, piece.hi),
                           engine::Vec3(model[3]), r->layer, blend, piece.first, piece.count, winding, hull, nullptr,
                           unlit, far});
      }
    }
    gatherParticles(e);
    mergeBatches();
    for (Batch& b : batches) {
      if (!b.mesh.count) continue;
      for (const draw::Piece& piece : b.mesh.pieces)
        items.push_back({nullptr,
                         b.material,
                         &b.mesh,
                         engine::Mat4(1),
                         glm::mat3(1),
                         {piece.lo, piece.hi},
                         b.box.centre(),
                         b.layer,
                         false,
                         piece.first,
                         piece.count,
                         b.mesh.winding,
                         b.box,
                         &b.hulls});
    }
  }

  // Two triangles per particle, its size and fading worked out here.
  void gatherParticles(engine::Engine& e) {
    particleData.clear();
    smokeCorners = glowCorners = 0;
    const auto* graphics = e.services().find<engine::GraphicsSettings>();
    if (graphics && !graphics->effects) return;
    auto emitters = e.scene().findObjectsOfType<engine::ParticleEmitter>();
    for (int glow = 0; glow < 2; ++glow) {
      for (engine::ParticleEmitter* pe : emitters) {
        if (!pe->enabled() || pe->additive != (glow == 1)) continue;
        const float life = std::max(pe->lifetime, 0.01f);
        const engine::Color c = pe->color;
        for (const engine::ParticleEmitter::Particle& p : pe->particles()) {
          const float t = std::clamp(p.age / life, 0.0f, 1.0f);
          const float size = (pe->startSize + (pe->endSize - pe->startSize) * t) * (0.8f + 0.4f * p.spin);
          const float alpha = c.a * std::min(1.0f, t * 10.0f) * (1.0f - t);  // in fast, out slowly
          static constexpr float kCorners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
          for (const auto& k : kCorners)
            particleData.insert(particleData.end(),
                                {p.position.x, p.position.y, p.position.z, k[0], k[1], size, c.r, c.g, c.b, alpha});
        }
      }
      (glow ? glowCorners : smokeCorners) = static_cast<GLsizei>(particleData.size() / 10) - (glow ? smokeCorners : 0);
    }
    if (particleData.empty() || !particleVbo) return;
    glBindBuffer(GL_ARRAY_BUFFER, particleVbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(particleData.size() * sizeof(float)), particleData.data(),
                 GL_STREAM_DRAW);
  }

  // The particles over the scene, depth-tested against it but writing no
  // depth: smoke blended by its opacity, sparks added.
  void drawParticles(const engine::Mat4& viewProj, const engine::Quat& rot, engine::Vec3 light) {
    if (!particleProgram || smokeCorners + glowCorners == 0) return;
    const engine::Vec3 right = rot * engine::Vec3(1, 0, 0), up = rot * engine::Vec3(0, 1, 0);
    glUseProgram(particleProgram);
    glUniformMatrix4fv(pu.viewProj, 1, GL_FALSE, glm::value_ptr(viewProj));
    glUniform3f(pu.right, right.x, right.y, right.z);
    glUniform3f(pu.up, up.x, up.y, up.z);
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glBindVertexArray(particleVao);
    if (smokeCorners > 0) {
      glUniform3f(pu.light, light.x, light.y, light.z);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glDrawArrays(GL_TRIANGLES, 0, smokeCorners);
    }
    if (glowCorners > 0) {
      glUniform3f(pu.light, 1, 1, 1);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE);
      glDrawArrays(GL_TRIANGLES, smokeCorners, glowCorners);
    }
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }

  // Whether the renderer is drawn by a batch this frame (it may join one now).
  bool batched(engine::MeshRenderer& r, const GpuMesh& g, const engine::Mat4& model) {
    Settled& s = settled[r.id()];
    const engine::Material* mat = r.sharedMaterials.size() == 1 ? r.sharedMaterials[0].get() : nullptr;
    if (s.model != model || s.version != g.version || s.material != mat || s.layer != r.layer) {
      if (s.batch >= 0) batches[static_cast<size_t>(s.batch)].dirty = true;
      s = Settled{model, g.version, mat, r.layer, 0, -1, frameNo};
      return false;
    }
    s.seen = frameNo;
    if (s.batch >= 0) return true;
    // One opaque material, one piece, and still for a second: it joins the
    // batch of its material, layer and cell.
    // Lenses stay apart: each glows by its own lamp.
    if (++s.frames < kSettleFrames || !mat || mat->transparent || mat->lens || mat->color.a < 0.999f ||
        g.pieces.size() != 1)
      return false;
    const draw::Box box = draw::worldBox(model, g.lo, g.hi);
    const engine::Vec3 size = box.hi - box.lo;
    if (std::max(size.x, size.z) > kPieceSize) return false;
    const engine::Vec3 c = box.centre();
    // Far out (or not a number), everything shares the outermost cell.
    auto cellOf = [](float v) {
      const float k = std::floor(v / kPieceSize);
      return static_cast<uint32_t>(static_cast<int32_t>(k >= -1e6f && k <= 1e6f ? k : 1e6f));
    };
    const uint64_t cell = (static_cast<uint64_t>(cellOf(c.x)) << 32) | cellOf(c.z);
    size_t i = 0;
    while (i < batches.size() &&
           !(batches[i].material == mat && batches[i].layer == r.layer && batches[i].cell == cell))
      ++i;
    if (i == batches.size()) {
      batches.emplace_back();
      batches.back().material = mat;
      batches.back().layer = r.layer;
      batches.back().cell = cell;
    }
    batches[i].members.emplace_back(&r);
    batches[i].dirty = true;
    s.batch = static_cast<int>(i);
    return true;
  }

  // Merges again every batch that gained or lost a member (one that was not
  // drawn this frame, or no longer belongs to it, is left out).
  void mergeBatches() {
    for (size_t i = 0; i < batches.size(); ++i) {
      Batch& b = batches[i];
      std::erase_if(b.members, [&](const engine::Ref<engine::MeshRenderer>& ref) {
        engine::MeshRenderer* r = ref.get();
        auto it = r ? settled.find(r->id()) : settled.end();
        const bool keep = it != settled.end() && it->second.batch == static_cast<int>(i) && it->second.seen == frameNo;
        if (!keep) {
          b.dirty = true;
          if (it != settled.end() && it->second.batch == static_cast<int>(i)) it->second.batch = -1;
        }
        return !keep;
      });
      if (!b.dirty) continue;
      b.dirty = false;
      std::vector<float> data;
      std::vector<uint32_t> idx;
      // Closed only when every member is, all winding the same way.
      b.hulls.clear();
      int winding = 0;
      bool closed = true;
      for (auto& ref : b.members) {
        engine::MeshRenderer* r = ref.get();
        const engine::Mesh& m = r->mesh();
        const engine::Mat4& model = settled[r->id()].model;
        const glm::mat3 normalMat = glm::transpose(glm::inverse(glm::mat3(model)));
        const GpuMesh& own = meshes[r->id()];
        const int w = glm::determinant(glm::mat3(model)) > 0 ? own.winding : -own.winding;
        closed = closed && w != 0 && (winding == 0 || w == winding);
        winding = w;
        b.hulls.push_back(draw::worldBox(model, own.lo, own.hi));
        const auto base = static_cast<uint32_t>(data.size() / 6);
        for (size_t v = 0; v < m.vertices.size(); ++v) {
          engine::Vec3 p = engine::Vec3(model * engine::Vec4(m.vertices[v], 1));
          const engine::Vec3 n = draw::drawnNormal(m, v, normalMat);
          data.insert(data.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
        }
        for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
          if (m.indices[t] < m.vertices.size() && m.indices[t + 1] < m.vertices.size() &&
              m.indices[t + 2] < m.vertices.size())
            idx.insert(idx.end(), {base + m.indices[t], base + m.indices[t + 1], base + m.indices[t + 2]});
      }
      b.box = {};
      for (size_t v = 0; v < data.size(); v += 6) {
        engine::Vec3 p(data[v], data[v + 1], data[v + 2]);
        b.box.lo = v ? glm::min(b.box.lo, p) : p;
        b.box.hi = v ? glm::max(b.box.hi, p) : p;
      }
      store(b.mesh, data, idx);
      b.mesh.winding = closed ? winding : 0;
    }
  }

  // The first mirroring floor in view (a flat surface whose material has a
  // mirror share) reflects the opaque surfaces standing over it: each is
  // drawn turned upside down about the floor's top, below it, its faces'
  // winding turned too. Only such floors pay for it (the garage's).
  void gatherReflections(const draw::Frustum& frustum) {
    mirrored.clear();
    mirroredItems.clear();
    const DrawItem* floor = nullptr;
    for (const DrawItem& d : opaque)
      if (d.ground && d.item->material && d.item->material->mirror > 0) {
        floor = &d;
        break;
      }
    if (!floor) return;
    const draw::Box fb = floor->item->box;
    const float plane = fb.hi.y;
    mirrorPlane = plane;
    const engine::Mat4 flip = glm::translate(engine::Mat4(1), engine::Vec3(0, 2 * plane, 0)) *
                              glm::scale(engine::Mat4(1), engine::Vec3(1, -1, 1));
    mirroredItems.reserve(opaque.size());
    for (const DrawItem& d : opaque) {
      const FrameItem& it = *d.item;
      if (d.ground || it.box.lo.y < plane - 0.05f || it.box.hi.x < fb.lo.x || it.box.lo.x > fb.hi.x ||
          it.box.hi.z < fb.lo.z || it.box.lo.z > fb.hi.z)
        continue;
      FrameItem m = it;
      m.model = flip * it.model;
      m.normalMat = glm::transpose(glm::inverse(glm::mat3(m.model)));
      m.box = {{it.box.lo.x, 2 * plane - it.box.hi.y, it.box.lo.z},
               {it.box.hi.x, 2 * plane - it.box.lo.y, it.box.hi.z}};
      if (!frustum.sees(m.box)) continue;
      m.renderer = nullptr;  // never merged with the upright draws into one
      mirroredItems.push_back(m);
    }
    for (const FrameItem& m : mirroredItems) {
      // Mirrored, a closed surface's faces wind the other way round.
      const GLenum cull = m.winding == 0 ? GL_NONE : (m.winding > 0 ? GL_BACK : GL_FRONT);
      mirrored.push_back({&m, 0, cull, false, m.box.hi.y});
    }
  }

  // The sky where nothing was drawn (see kSkyFragment).
  void drawSky(const engine::Mat4& viewProj, engine::Vec3 eye, engine::Vec3 horizon, engine::Vec3 zenith,
               engine::Vec3 sunFall) {
    if (!skyProgram) return;
    glUseProgram(skyProgram);
    const engine::Mat4 inv = glm::inverse(viewProj);
    glUniformMatrix4fv(su.invViewProj, 1, GL_FALSE, glm::value_ptr(inv));
    glUniform3f(su.camPos, eye.x, eye.y, eye.z);
    glUniform3f(su.horizon, horizon.x, horizon.y, horizon.z);
    glUniform3f(su.zenith, zenith.x, zenith.y, zenith.z);
    glUniform3f(su.toSun, -sunFall.x, -sunFall.y, -sunFall.z);
    glUniform3f(su.sunColor, sunColor.x, sunColor.y, sunColor.z);
    // Clouds lit by the sun: white by day, a dim grey at night.
    const float lit = std::clamp(glm::dot(sunColor, engine::Vec3(0.3f, 0.59f, 0.11f)) * 1.4f, 0.12f, 1.0f);
    const engine::Vec3 cloud = glm::mix(horizon, engine::Vec3(1), 0.75f) * lit;
    glUniform3f(su.cloudColor, cloud.x, cloud.y, cloud.z);
    const float t = static_cast<float>(frameNo % 100000) * 0.00002f;  // a slow drift
    glUniform2f(su.cloudShift, t, t * 0.4f);
    glUniform1i(su.clouds, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture("gen/clouds").first);
    glDepthMask(GL_FALSE);
    glBindVertexArray(presentVao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
  }

  // What one camera pass shares between its stages: its view, the look's
  // settings for it, and what the last draw left bound and set, so that a
  // draw sets only what differs. Kept between passes: no allocation per frame.
  struct Pass {
    engine::Camera* cam = nullptr;
    engine::Vec3 eye{0}, forward{0, 0, 1};
    engine::Quat rot{1, 0, 0, 0};
    float aspect = 1;
    engine::Mat4 viewProj{1};
    draw::Frustum frustum;
    const engine::GraphicsSettings* graphics = nullptr;
    engine::Vec3 sunFall{0, -1, 0};  // the sun's direction, unit length
    engine::Vec3 horizon{0}, zenith{0}, windowGlow{0};
    float fogDensity = 0;
    bool sky = false, texturesOn = true;
    long id = 0;              // the programs' view and sun uniforms are set once for each
    bool mirrorPass = false;  // reflections: the sun and the lamps are mirrored too
    int budget = 0;           // lights one surface may be shaded by
    SceneProgram* current = nullptr;
    std::vector<uint16_t> uploaded;  // the lights in the current program's list
    bool uploadedValid = false;
    std::vector<uint16_t> nextUsed;
    int drawsSinceFlush = 0;
    GLenum culling = GL_NONE;
    GLuint boundVao = ~0u, boundTexture = ~0u;
  };
  Pass pass;
  FrameStats stats, lastStats;  // this frame's so far, the last whole one's

  // The camera's view and the look it is drawn with; clears its frame.
  void beginPass(engine::Camera& cam, int width, int height) {
    Pass& p = pass;
    p.cam = &cam;
    const engine::Color bg = cam.background;
    glViewport(0, 0, width, height);
    glClearColor(bg.r, bg.g, bg.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    engine::Node& cn = cam.node();
    p.eye = cn.position();
    p.rot = cn.rotation();
    p.aspect = static_cast<float>(width) / static_cast<float>(std::max(height, 1));
    const float nearClip = std::max(cam.nearClipPlane, 0.001f);
    const float farClip = std::max(cam.farClipPlane, nearClip + 0.01f);
    p.forward = p.rot * engine::Vec3(0, 0, 1);
    const engine::Mat4 view = glm::lookAtLH(p.eye, p.eye + p.forward, p.rot * engine::Vec3(0, 1, 0));
    engine::Mat4 proj;
    if (cam.orthographic) {
      const float s = std::max(cam.orthographicSize, 0.001f);
      proj = glm::orthoLH_NO(-s * p.aspect, s * p.aspect, -s, s, nearClip, farClip);
    } else {
      const float fov = std::clamp(cam.fieldOfView, 1.0f, 179.0f);
      proj = glm::perspectiveLH_NO(glm::radians(fov), p.aspect, nearClip, farClip);
    }
    p.viewProj = proj * view;
    p.frustum = draw::Frustum::fromViewProj(p.viewProj);

    p.sunFall = glm::length(sunDir) > 0 ? glm::normalize(sunDir) : engine::Vec3(0, -1, 0);
    // Out of doors (a perspective camera that sees far): fog toward the
    // horizon and the sky dome behind everything. Pictures drawn into
    // textures (the minimap, part views) and short views keep their plain
    // background.
    p.graphics = lastEngine ? lastEngine->services().find<engine::GraphicsSettings>() : nullptr;
    const bool outdoors = !cam.orthographic && cam.targetTexture.empty() && farClip >= 300;
    p.fogDensity = outdoors && (!p.graphics || p.graphics->fog) ? 1.6f / farClip : 0.0f;
    p.horizon = engine::Vec3(bg.r, bg.g, bg.b);
    p.zenith = p.horizon * engine::Vec3(0.55f, 0.7f, 0.95f);
    p.sky = outdoors && (!p.graphics || p.graphics->sky);
    // Lit windows glow as the sun goes down: nothing by day, full at night.
    const float sunLuma = glm::dot(sunColor, engine::Vec3(0.3f, 0.59f, 0.11f));
    const float night = 1.0f - std::clamp((sunLuma - 0.15f) * 2.5f, 0.0f, 1.0f);
    p.windowGlow = engine::Vec3(1.0f, 0.78f, 0.45f) * (0.85f * night);
    p.texturesOn = !p.graphics || p.graphics->textures;
    p.id = ++cameraPass;
    p.mirrorPass = false;
    // Each surface gets only the lights that reach its bounds.
    p.budget = cam.pointLights ? lightBudget : 0;
    p.current = nullptr;
    p.uploadedValid = false;
    p.drawsSinceFlush = 0;
    p.culling = GL_NONE;
    p.boundVao = p.boundTexture = ~0u;  // this pass binds them itself first
  }

  // What this camera sees: its layers, inside its view. Opaque surfaces
  // near to far by the nearest point of their boxes, so that hidden ones
  // fail the depth test before they are shaded, the ground last (a
  // renderer's slots keep their order); blended ones far to near.
  void gatherVisible() {
    const Pass& p = pass;
    const engine::Camera& cam = *p.cam;
    opaque.clear();
    blended.clear();
    // The far side of a closed surface is hidden behind its near side when the
    // camera is outside it and no part of it is nearer than the near plane:
    // the camera farther from its box than the near plane's corners, or the
    // box wholly beyond that plane (the one way for a parallel projection).
    const float nearClip = std::max(cam.nearClipPlane, 0.001f);
    const float tanY = std::tan(glm::radians(std::clamp(cam.fieldOfView, 1.0f, 179.0f)) * 0.5f);
    const float nearReach =
        cam.orthographic ? -1.0f : nearClip * std::sqrt(1 + tanY * tanY * (1 + p.aspect * p.aspect)) * 1.01f + 1e-3f;
    auto seenFromOutside = [&](const draw::Box& b) {
      const engine::Vec3 n(p.frustum.planes[4]);
      if (glm::dot(n, b.centre()) - glm::dot(glm::abs(n), b.half()) + p.frustum.planes[4].w > 0) return true;
      return nearReach >= 0 &&
             glm::any(glm::lessThan(p.eye, b.lo - nearReach) || glm::greaterThan(p.eye, b.hi + nearReach));
    };
    for (const FrameItem& it : items) {
      if (!inMask(cam.cullingMask, it.layer) || !p.frustum.sees(it.box)) continue;
      GLenum cull = GL_NONE;
      if (!it.blend && it.winding != 0) {
        bool outside =
            it.hulls ? std::all_of(it.hulls->begin(), it.hulls->end(), seenFromOutside) : seenFromOutside(it.hull);
        // Faces wound counter-clockwise seen from outside turn clockwise on
        // the screen (the view is left-handed): those are the front faces.
        if (outside) cull = it.winding > 0 ? GL_FRONT : GL_BACK;
      }
      if (it.blend) {
        blended.push_back({&it, glm::length(it.position - p.eye), cull, false, 0});
      } else {
        const bool ground = flatAndWide(it.box) && (cam.orthographic ? p.forward.y < 0 : it.box.hi.y < p.eye.y);
        opaque.push_back({&it, distanceTo(it.box, p.eye), cull, ground, it.box.hi.y});
      }
    }
    std::stable_sort(opaque.begin(), opaque.end(), drawnBefore);
    gatherReflections(p.frustum);
    std::stable_sort(blended.begin(), blended.end(), [](auto& a, auto& b) { return a.distance > b.distance; });
  }

  // Switches to the build for this many lights; the view and the sun are set
  // once per camera pass in each build, the lights whenever they change.
  SceneProgram* useProgram(bool frontOnly, gl::Texturing texturing, const std::vector<uint16_t>& list) {
    Pass& p = pass;
    SceneProgram* prog = sceneProgram(frontOnly, texturing, static_cast<int>(list.size()));
    if (!prog) return nullptr;
    if (prog != p.current) {
      glUseProgram(prog->id);
      p.current = prog;
      p.uploadedValid = false;
    }
    if (prog->pass != p.id) {
      prog->pass = p.id;
      const engine::Color a = p.cam->ambient;
      const engine::Vec3 sd = p.sunFall;
      glUniformMatrix4fv(prog->u.viewProj, 1, GL_FALSE, glm::value_ptr(p.viewProj));
      glUniform3f(prog->u.ambient, a.r, a.g, a.b);
      glUniform3f(prog->u.sunDir, sd.x, p.mirrorPass ? -sd.y : sd.y, sd.z);
      glUniform3f(prog->u.sunColor, sunColor.x, sunColor.y, sunColor.z);
      glUniform3f(prog->u.camPos, p.eye.x, p.eye.y, p.eye.z);
      glUniform4f(prog->u.fogColor, p.horizon.x, p.horizon.y, p.horizon.z, p.fogDensity);
      glUniform3f(prog->u.zenith, p.zenith.x, p.zenith.y, p.zenith.z);
      glUniform1f(prog->u.shoulder, !p.graphics || p.graphics->toneMapping ? 4.0f : 0.0f);
      if (prog->u.tex >= 0) glUniform1i(prog->u.tex, 0);
      if (prog->u.windowGlow >= 0) glUniform3f(prog->u.windowGlow, p.windowGlow.x, p.windowGlow.y, p.windowGlow.z);
      p.uploadedValid = false;
    }
    if (!list.empty() && (!p.uploadedValid || list != p.uploaded)) {
      float pos[kMaxLights * 4], col[kMaxLights * 4], cone[kMaxLights * 4];
      int n = 0;
      for (uint16_t i : list) {
        std::copy_n(frameLights[i].pos, 4, pos + n * 4);
        std::copy_n(frameLights[i].color, 4, col + n * 4);
        std::copy_n(frameLights[i].cone, 4, cone + n * 4);
        if (p.mirrorPass) {
          pos[n * 4 + 1] = 2 * mirrorPlane - pos[n * 4 + 1];
          cone[n * 4 + 1] = -cone[n * 4 + 1];
        }
        ++n;
      }
      glUniform4fv(prog->u.lightPos, n, pos);
      glUniform4fv(prog->u.lightColor, n, col);
      glUniform4fv(prog->u.lightCone, n, cone);
    }
    p.uploaded = list;
    p.uploadedValid = true;
    return prog;
  }

  void cullFaces(GLenum faces) {
    Pass& p = pass;
    if (faces == p.culling) return;
    if (faces == GL_NONE)
      glDisable(GL_CULL_FACE);
    else if (p.culling == GL_NONE)
      glEnable(GL_CULL_FACE);
    if (faces != GL_NONE) glCullFace(faces);
    p.culling = faces;
  }

  // One draw: `count` indices from `first` of the item's mesh (or of its far
  // form), with the lights in `used`.
  void drawOne(const DrawItem& d, const GpuMesh& mesh, uint32_t first, uint32_t count, bool frontOnly) {
    Pass& p = pass;
    const FrameItem& it = *d.item;
    // A missing material draws light grey.
    const engine::Material* mat = it.material;
    GLuint tex = 0;
    const bool tiled = mat && mat->tile > 0;
    if (mat && !mat->texture.empty() && (p.texturesOn || !tiled)) tex = texture(mat->texture).first;
    const gl::Texturing texturing =
        tex == 0 ? gl::Texturing::None : (tiled ? gl::Texturing::Tiled : gl::Texturing::Stretched);
    SceneProgram* prog = useProgram(frontOnly, texturing, used);
    if (!prog) return;
    cullFaces(d.cull);
    if (prog->model != it.model) {
      prog->model = it.model;
      glUniformMatrix4fv(prog->u.model, 1, GL_FALSE, glm::value_ptr(it.model));
      glUniformMatrix3fv(prog->u.normalMat, 1, GL_FALSE, glm::value_ptr(it.normalMat));
    }
    engine::Color c = mat ? mat->color : engine::Color{0.7f, 0.7f, 0.7f, 1};
    // A mirroring floor over its reflections lets them show through.
    const bool overReflections = !frontOnly && mat && mat->mirror > 0 && !mirrored.empty();
    if (overReflections) {
      c.a = 1.0f - std::clamp(mat->mirror, 0.0f, 1.0f);
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    if (prog->color != engine::Vec4(c.r, c.g, c.b, c.a)) {
      prog->color = engine::Vec4(c.r, c.g, c.b, c.a);
      glUniform4f(prog->u.color, c.r, c.g, c.b, c.a);
    }
    const float emission = mat && !it.unlit ? mat->emission : 0.0f;
    if (prog->emission != emission) {
      prog->emission = emission;
      glUniform1f(prog->u.emission, emission);
    }
    if (texturing == gl::Texturing::Tiled) {
      const engine::Vec2 tile(1.0f / mat->tile, mat->walls ? 1.0f : 0.0f);
      if (prog->tile != tile) {
        prog->tile = tile;
        glUniform2f(prog->u.tile, tile.x, tile.y);
      }
    }
    if (tex != p.boundTexture) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, tex);
      p.boundTexture = tex;
    }
    if (mesh.vao != p.boundVao) {
      glBindVertexArray(mesh.vao);
      p.boundVao = mesh.vao;
    }
    ++stats.draws;
    stats.triangles += count / 3;
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<uintptr_t>(first) * sizeof(uint32_t)));
    if (overReflections) glDisable(GL_BLEND);
    if (++p.drawsSinceFlush >= kDrawsPerFlush) {
      glFlush();
      p.drawsSinceFlush = 0;
    }
  }

  // The list in its order, each surface with the lights that reach it.
  void drawItems(const std::vector<DrawItem>& list, bool frontOnly) {
    Pass& p = pass;
    if (!list.empty()) draw::lightsFor(list[0].item->box, reach, p.budget, used);
    for (size_t k = 0; k < list.size(); ++k) {
      const FrameItem& it = *list[k].item;
      // Pieces of one surface that follow each other in its mesh and have
      // the same lights go in one draw.
      uint32_t count = it.count;
      size_t last = k;
      bool ahead = false;  // nextUsed holds the lights of list[last + 1]
      while (last + 1 < list.size()) {
        const FrameItem& next = *list[last + 1].item;
        draw::lightsFor(next.box, reach, p.budget, p.nextUsed);
        ahead = true;
        if (next.renderer != it.renderer || next.mesh != it.mesh || next.material != it.material ||
            next.first != it.first + count || p.nextUsed != used)
          break;
        count += next.count;
        ++last;
        ahead = false;
      }
      // A far car's part: its coarser shape, whole (it is one piece).
      if (it.far && list[k].distance > kFarMetres)
        drawOne(list[k], *it.far, 0, static_cast<uint32_t>(it.far->count), frontOnly);
      else
        drawOne(list[k], *it.mesh, it.first, count, frontOnly);
      if (last + 1 < list.size()) {
        if (ahead)
          used.swap(p.nextUsed);
        else
          draw::lightsFor(list[last + 1].item->box, reach, p.budget, used);
      }
      k = last;
    }
  }

  // Lens flares: additive sprites of constant screen size at their light,
  // depth-tested so that a wall in front hides them.
  void drawFlares() {
    const Pass& p = pass;
    glEnable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glUseProgram(flareProgram);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindVertexArray(flareVao);
    for (engine::LensFlare* f : flares) {
      engine::Vec3 wp = f->node().position();
      engine::Vec3 toCam = p.eye - wp;
      float len = glm::length(toCam);
      if (len > 0.5f) wp += toCam / len * 0.4f;  // in front of the lamp's own glass
      engine::Vec4 clip = p.viewProj * engine::Vec4(wp, 1);
      if (clip.w <= 0.0001f) continue;
      engine::Vec3 ndc = engine::Vec3(clip) / clip.w;
      if (std::abs(ndc.x) > 1.2f || std::abs(ndc.y) > 1.2f || ndc.z > 1 || ndc.z < -1) continue;
      float radius = 0.06f * std::min(f->brightness, 4.0f);  // of the screen height
      glUniform2f(fu.center, ndc.x, ndc.y);
      glUniform2f(fu.size, radius / p.aspect, radius);
      glUniform1f(fu.depth, ndc.z);
      float b = std::min(f->brightness, 2.0f);
      glUniform3f(fu.color, f->color.r * b, f->color.g * b, f->color.b * b);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
  }

  // One camera's pass: its view, what it sees, the reflections on a
  // mirroring floor, the opaque surfaces, the sky where they left it, the
  // blended ones, the particles and the flares.
  void drawCamera(engine::Camera& cam, int width, int height) {
    beginPass(cam, width, height);
    gatherVisible();
    Pass& p = pass;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    if (!mirrored.empty()) {
      p.mirrorPass = true;
      p.id = ++cameraPass;
      drawItems(mirrored, false);
      p.mirrorPass = false;
      p.id = ++cameraPass;
      p.current = nullptr;
    }
    drawItems(opaque, false);
    if (p.sky) {
      cullFaces(GL_NONE);
      drawSky(p.viewProj, p.eye, p.horizon, p.zenith, p.sunFall);
      // The sky bound a program, a texture and a vertex array of its own.
      p.current = nullptr;
      p.boundVao = p.boundTexture = ~0u;
    }
    // Blended surfaces show their front faces only (by their normals, whatever
    // the winding), or a pane would tint twice.
    if (!blended.empty()) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glDepthMask(GL_FALSE);
      drawItems(blended, true);
    }
    cullFaces(GL_NONE);
    // Particles in the views of the world (not in pictures such as the minimap).
    if (!cam.orthographic && cam.targetTexture.empty()) {
      const engine::Vec3 light =
          glm::min(engine::Vec3(cam.ambient.r, cam.ambient.g, cam.ambient.b) + sunColor * 0.7f, engine::Vec3(1.2f));
      drawParticles(p.viewProj, p.rot, light);
    }
    drawFlares();
  }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}

GlRenderer::~GlRenderer() {
  Impl& m = *impl_;
  for (auto& [id, g] : m.meshes) {
    glDeleteVertexArrays(1, &g.vao);
    glDeleteBuffers(1, &g.vbo);
    glDeleteBuffers(1, &g.ibo);
  }
  for (auto& [name, t] : m.targets) t.release();
  for (auto& b : m.batches)
    if (b.mesh.vao) {
      glDeleteVertexArrays(1, &b.mesh.vao);
      glDeleteBuffers(1, &b.mesh.vbo);
      glDeleteBuffers(1, &b.mesh.ibo);
    }
  m.frame.release();
  m.world.release();
  if (m.flareVao) glDeleteVertexArrays(1, &m.flareVao);
  if (m.particleVao) glDeleteVertexArrays(1, &m.particleVao);
  if (m.particleVbo) glDeleteBuffers(1, &m.particleVbo);
  if (m.particleProgram) glDeleteProgram(m.particleProgram);
  if (m.flareVbo) glDeleteBuffers(1, &m.flareVbo);
  for (auto& faces : m.scenePrograms)
    for (auto& builds : faces)
      for (SceneProgram& prog : builds)
        if (prog.id) glDeleteProgram(prog.id);
  if (m.flareProgram) glDeleteProgram(m.flareProgram);
  if (m.presentProgram) glDeleteProgram(m.presentProgram);
  if (m.skyProgram) glDeleteProgram(m.skyProgram);
  if (m.presentVao) glDeleteVertexArrays(1, &m.presentVao);
}

bool GlRenderer::init(const std::filesystem::path& assets, std::string* error) {
  Impl& m = *impl_;
  m.assets = assets;
  m.textures = std::make_unique<gl::TextureCache>(assets / "textures");
  // The other builds differ only in their light count and are made when a
  // frame first needs them; these show at once whether the sources build.
  if (!m.sceneProgram(false, gl::Texturing::None, kMaxLights, error) ||
      !m.sceneProgram(true, gl::Texturing::None, kMaxLights, error) ||
      !m.sceneProgram(false, gl::Texturing::Stretched, kMaxLights, error) ||
      !m.sceneProgram(false, gl::Texturing::Tiled, kMaxLights, error))
    return false;
  m.flareProgram = gl::compileProgram(gl::kFlareVertex, gl::kFlareFragment, error);
  if (!m.flareProgram) return false;
  m.presentProgram = gl::compileProgram(gl::kPresentVertex, gl::kPresentFragment, error);
  if (!m.presentProgram) return false;
  // Looked up once: in a browser a look-up in the frame is a call to the page's graphics side.
  glUseProgram(m.presentProgram);
  glUniform1i(glGetUniformLocation(m.presentProgram, "uFrame"), 0);
  glUseProgram(0);
  m.skyProgram = gl::compileProgram(gl::kSkyVertex, gl::kSkyFragment, error);
  if (!m.skyProgram) return false;
  {
    const GLuint k = m.skyProgram;
    m.su = {glGetUniformLocation(k, "uInvViewProj"), glGetUniformLocation(k, "uCamPos"),
            glGetUniformLocation(k, "uHorizon"),     glGetUniformLocation(k, "uZenith"),
            glGetUniformLocation(k, "uToSun"),       glGetUniformLocation(k, "uSunColor"),
            glGetUniformLocation(k, "uCloudColor"),  glGetUniformLocation(k, "uCloudShift"),
            glGetUniformLocation(k, "uClouds")};
  }
  m.particleProgram = gl::compileProgram(gl::kParticleVertex, gl::kParticleFragment, error);
  if (!m.particleProgram) return false;
  {
    const GLuint k = m.particleProgram;
    glBindAttribLocation(k, 0, "aCenter");
    glBindAttribLocation(k, 1, "aCornerSize");
    glBindAttribLocation(k, 2, "aColor");
    glLinkProgram(k);
    m.pu = {glGetUniformLocation(k, "uViewProj"), glGetUniformLocation(k, "uRight"), glGetUniformLocation(k, "uUp"),
            glGetUniformLocation(k, "uLight")};
    glGenVertexArrays(1, &m.particleVao);
    glGenBuffers(1, &m.particleVbo);
    glBindVertexArray(m.particleVao);
    glBindBuffer(GL_ARRAY_BUFFER, m.particleVbo);
    const GLsizei stride = 10 * sizeof(float);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(6 * sizeof(float)));
    glBindVertexArray(0);
  }
  glGenVertexArrays(1, &m.presentVao);
  GLuint f = m.flareProgram;
  glBindAttribLocation(f, 0, "aCorner");
  glLinkProgram(f);
  m.fu = {glGetUniformLocation(f, "uCenter"), glGetUniformLocation(f, "uSize"), glGetUniformLocation(f, "uDepth"),
          glGetUniformLocation(f, "uColor")};
  const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenVertexArrays(1, &m.flareVao);
  glGenBuffers(1, &m.flareVbo);
  glBindVertexArray(m.flareVao);
  glBindBuffer(GL_ARRAY_BUFFER, m.flareVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
  glBindVertexArray(0);
  std::string notes;
  return m.ui.init(assets, error, &notes);
}

void GlRenderer::render(engine::Engine& e, int width, int height, bool toWindow) {
  Impl& m = *impl_;
  m.lastEngine = &e;
  ++m.frameNo;
  if (!toWindow && !m.frame.ensure(width, height)) {
    e.console().log("Renderer: the frame buffer cannot be made");
    return;
  }
  m.stats = {};
  m.gatherFrame(e);
  // Cameras that draw into a texture go first, in depth order, so that the
  // screen camera and the UI can show them.
  std::vector<engine::Camera*> cams;
  for (engine::Camera* c : e.scene().findObjectsOfType<engine::Camera>())
    if (c->enabled() && !c->targetTexture.empty()) cams.push_back(c);
  std::stable_sort(cams.begin(), cams.end(), [](auto* a, auto* b) { return a->depth < b->depth; });
  for (engine::Camera* c : cams) {
    gl::RenderTarget& t = m.targets[c->targetTexture];
    int side = std::clamp(c->targetSize, 16, 2048);
    // A picture drawn every few frames keeps its last frame in between.
    long interval = std::clamp(c->targetInterval, 1, 60);
    if (t.width == side && t.height == side && m.frameNo % interval != 0) continue;
    if (!t.ensure(side, side)) continue;
    m.textures->setTarget(c->targetTexture, t.color);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    m.drawCamera(*c, t.width, t.height);
  }
  const GLuint out = toWindow ? 0 : m.frame.fbo;
  glBindFramebuffer(GL_FRAMEBUFFER, out);
  if (engine::Camera* c = engine::Camera::current(e)) {
    // The world may be drawn at a lower resolution and stretched to the
    // frame; the UI is drawn over it at the frame's own.
    const float scale = m.worldScale(e);
    const int sw = std::max(1, static_cast<int>(std::lround(static_cast<float>(width) * scale)));
    const int sh = std::max(1, static_cast<int>(std::lround(static_cast<float>(height) * scale)));
    if ((sw < width || sh < height) && m.world.ensure(sw, sh)) {
      glBindFramebuffer(GL_FRAMEBUFFER, m.world.fbo);
      m.drawCamera(*c, sw, sh);
      glBindFramebuffer(GL_FRAMEBUFFER, out);
      m.stretch(m.world.color, width, height);
    } else {
      m.drawCamera(*c, width, height);
      glFlush();  // the world is shaded while the UI is sent
    }
  } else {
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  m.ui.draw(e, width, height, m.focused, m);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // What has not been drawn for two seconds goes, looked for twice a second
  // (a walk over every mesh and renderer held: not worth doing every frame).
  if (m.frameNo % 30 == 0) m.purgeMeshes();
  m.lastStats = m.stats;
  if (!toWindow) m.drawn = true;
}

void GlRenderer::present() {
  Impl& m = *impl_;
  if (!m.drawn) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  m.stretch(m.frame.color, m.frame.width, m.frame.height);
}

void GlRenderer::frameDrawn(double seconds) {
  Impl& m = *impl_;
  m.frameCost = m.frameCost <= 0 ? seconds : m.frameCost * 0.9 + seconds * 0.1;
  if (++m.framesSinceScaleChange < 30) return;
  // Frames that run late lower the world's resolution a step at a time
  // (the cost follows the pixel count, the square of the scale); frames with
  // room to spare raise it again when the next step up would still fit.
  const float step = 0.05f;
  float next = m.autoScale;
  if (m.frameCost > kFrameBudget && m.autoScale > kMinAutoScale + 1e-4f) {
    next = std::max(kMinAutoScale, m.autoScale - step);
  } else if (m.autoScale < 1) {
    const float up = std::min(1.0f, m.autoScale + step);
    if (m.frameCost * (up * up) / (m.autoScale * m.autoScale) < kFrameBudget * 0.8) next = up;
  }
  if (next != m.autoScale) {
    m.autoScale = next;
    m.framesSinceScaleChange = 0;
  }
}

float GlRenderer::autoScale() const { return impl_->autoScale; }

void GlRenderer::setFullScale(bool on) { impl_->fullScale = on; }

FrameStats GlRenderer::lastFrameStats() const { return impl_->lastStats; }

bool GlRenderer::hasFrame() const { return impl_->drawn; }

Pixels GlRenderer::readPixels() {
  Impl& m = *impl_;
  Pixels px;
  if (!m.drawn) return px;
  px.width = m.frame.width;
  px.height = m.frame.height;
  std::vector<uint8_t> raw(static_cast<size_t>(px.width) * static_cast<size_t>(px.height) * 4);
  glBindFramebuffer(GL_FRAMEBUFFER, m.frame.fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, px.width, px.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL's rows start at the bottom; pictures start at the top. Alpha is opaque.
  px.rgba.resize(raw.size());
  size_t row = static_cast<size_t>(px.width) * 4;
  for (int y = 0; y < px.height; ++y)
    std::copy_n(raw.data() + static_cast<size_t>(px.height - 1 - y) * row, row,
                px.rgba.data() + static_cast<size_t>(y) * row);
  for (size_t i = 3; i < px.rgba.size(); i += 4) px.rgba[i] = 255;
  return px;
}

void GlRenderer::setFocusedField(std::string id) { impl_->focused = std::move(id); }

}  // namespace platform
