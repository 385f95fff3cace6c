#pragma once
// What the front end draws and plays: meshes, renderers, lights, lens flares,
// projectors, cameras and audio sources. Headless runs keep them as state; the
// window front end (behind Renderer and AudioDevice) draws and plays them.

#include <memory>
#include <string>
#include <vector>

#include "engine/assets.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {

class Engine;

/// Vertices a component may read and change (deformation), with bounds.
/// Whoever changes the vertices, normals, indices or occlusion of a mesh that may have
/// been drawn calls changed(): the renderer sends a mesh to the rasteriser
/// again only when its version moved.
class Mesh {
 public:
  Mesh();
  // Copied with its version; a move copies too, so that the mesh moved from
  // still holds what its version says.
  Mesh(const Mesh& other) = default;
  Mesh& operator=(const Mesh& other) = default;
  ~Mesh() = default;
  std::vector<Vec3> vertices;
  std::vector<Vec3> normals;
  std::vector<uint32_t> indices;  // triangles
  /// Light each vertex gets of what reaches an open surface (1), baked in
  /// where the shape shuts it in: under the sills, in the wheel arches. One
  /// per vertex, or empty for 1 everywhere.
  std::vector<float> occlusion;
  /// Its vertices were moved from the shape as made (a dent): the shape's
  /// coarser far form (NAME@far) no longer stands for it.
  bool reshaped = false;
  [[nodiscard]] Bounds bounds() const;
  /// Scales the vertices by `size` and moves them by `offset` (a renderer's
  /// placing of a unit shape), turning the normals as the surface turns:
  /// a body stretched long has a flatter bonnet than its unit shape.
  void place(const Vec3& size, const Vec3& offset);
  /// Marks the mesh as changed: it takes a version no mesh has had before.
  void changed();
  /// Differs from every earlier version of this mesh and from every other
  /// mesh's, unless one is a copy of the other as they stand.
  [[nodiscard]] uint64_t version() const { return version_; }

  /// Procedural shapes of unit size centred on the origin: "box", "cylinder"
  /// (along Y), "sphere", "plane" (XZ, facing +Y), "wedge", and the car
  /// bodies, glass, tyres and rims of render_shapes.h. nullptr for other names.
  static std::shared_ptr<Mesh> primitive(std::string_view name);

 private:
  uint64_t version_;
};

class MeshRenderer : public Component {
  VANTOREL_COMPONENT(MeshRenderer)
 public:
  void describe(Fields& f) override;
  /// The mesh of this renderer, made from `shape` on first use.
  [[nodiscard]] Mesh& mesh();
  /// World-space bounds of the mesh.
  [[nodiscard]] Bounds worldBounds();

  std::string shape = "box";  ///< primitive name
  Vec3 size{1};               ///< scale of the primitive, metres
  Vec3 offset{0};             ///< centre in the node's frame
  /// Drawing layer 0..31: a camera draws the renderers whose layer bit is in
  /// its cullingMask (the minimap's icons are on a layer of their own).
  int32_t layer = 0;
  std::vector<std::shared_ptr<Material>> sharedMaterials;

 private:
  std::shared_ptr<Mesh> mesh_;
  std::string meshShape_;
};

class Light : public Component {
  VANTOREL_COMPONENT(Light)
 public:
  enum class Type { Directional = 0, Point = 1, Spot = 2 };
  void describe(Fields& f) override;
  Type type = Type::Point;
  Color color;
  float intensity = 1;
  float range = 10;      ///< metres
  float spotAngle = 45;  ///< degrees, full cone
};

/// A screen-space glow drawn where its light is.
class LensFlare : public Component {
  VANTOREL_COMPONENT(LensFlare)
 public:
  void describe(Fields& f) override;
  Color color;
  float brightness = 1;
};

/// Cheap particles (tyre smoke, exhaust, sparks, dust): soft round sprites
/// that face the camera, simulated here in world space and drawn by the
/// front end after the glass. An emitter emits `rate` particles a second at
/// its node while enabled, and bursts or streams at any point when asked
/// (a car's sliding wheels). The graphics settings' `effects` turns them off,
/// and the lower quality steps (fewer lights) keep fewer of them alive. Its
/// randomness is its own: particles never change the game's random numbers.
class ParticleEmitter : public Component {
  VANTOREL_COMPONENT(ParticleEmitter)
 public:
  void describe(Fields& f) override;
  void update() override;
  void onDisable() override;

  float rate = 0;                          ///< particles a second from the node while enabled
  float lifetime = 1.5f;                   ///< seconds a particle lives
  float startSize = 0.3f;                  ///< metres across at birth
  float endSize = 1.5f;                    ///< metres across when it dies
  Color color{0.85f, 0.85f, 0.85f, 0.5f};  ///< alpha: its opacity at birth, fading to 0
  Vec3 velocity{0, 0.5f, 0};               ///< world metres a second at birth
  float spread = 0.4f;                     ///< random metres a second added in every direction
  float gravity = 0;                       ///< metres a second squared, downward (sparks fall)
  float drag = 1;                          ///< share of its speed a particle loses in a second
  bool additive = false;                   ///< glows (sparks) instead of covering what lies behind (smoke)
  int32_t maxParticles = 64;               ///< alive at once, at the highest quality

  struct Particle {
    Vec3 position, velocity;
    float age;   ///< seconds
    float spin;  ///< 0..1, to vary the sprites
  };
  [[nodiscard]] const std::vector<Particle>& particles() const { return particles_; }
  /// Particles emitted this frame over `seconds` at `at` at the rate (a stream
  /// that follows a moving point); fractions carry over to the next call.
  void streamAt(const Vec3& at, float seconds, float perSecond);
  /// `count` particles at once at `at` (a crash's sparks).
  void burstAt(const Vec3& at, int count);
  /// How many may live at once now: maxParticles scaled by the quality.
  [[nodiscard]] int capacity() const;

 private:
  void spawn(const Vec3& at);
  float random01();
  std::vector<Particle> particles_;
  float carry_ = 0, streamCarry_ = 0;
  uint32_t state_ = 0x9e3779b9u;
};

/// Casts a light pattern onto surfaces (headlight beams); on when enabled.
class Projector : public Component {
  VANTOREL_COMPONENT(Projector)
 public:
  void describe(Fields& f) override;
  Color color;
  float range = 30;
  float fieldOfView = 40;
};

class Camera : public Component {
  VANTOREL_COMPONENT(Camera)
 public:
  void describe(Fields& f) override;
  void onEnable() override;
  void onDisable() override;
  /// The enabled camera drawn last to the screen (highest depth), or nullptr.
  [[nodiscard]] static Camera* current(Engine& e);
  float fieldOfView = 60;  ///< vertical, degrees
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  bool orthographic = false;
  float orthographicSize = 5;  ///< half height, metres
  float depth = 0;
  std::string targetTexture;  ///< render target name; empty draws to the screen
  Color background{0.55f, 0.7f, 0.9f, 1};
  /// Layers this camera draws, one bit per MeshRenderer layer; -1 draws all.
  int32_t cullingMask = -1;
  /// Light that reaches every surface seen by this camera (night is dark).
  Color ambient{0.28f, 0.29f, 0.32f, 1};
  /// Side of the square texture a camera with a targetTexture draws into, pixels.
  int32_t targetSize = 512;
  /// Draws into its target every this many frames (1: each frame); a slow
  /// picture such as the minimap need not cost a full pass each frame.
  int32_t targetInterval = 1;
  /// Point and spot lights (and projectors) light what this camera draws;
  /// false: the sun and the ambient light alone, for pictures such as the
  /// minimap that need no light pools and draw much faster without them.
  bool pointLights = true;
};

/// A sound emitter. Headless it keeps its state; an AudioDevice plays it.
class AudioSource : public Component {
  VANTOREL_COMPONENT(AudioSource)
 public:
  void describe(Fields& f) override;
  void start() override;
  void play();
  void stop();
  [[nodiscard]] bool isPlaying() const { return playing_; }
  /// Counts play() calls, for the device to notice restarts.
  [[nodiscard]] uint64_t playCount() const { return plays_; }

  std::string clip;  ///< "@sounds/horn" or a file under assets/sounds
  float volume = 1;
  float pitch = 1;
  bool loop = false;
  bool playOnAwake = false;
  float minDistance = 1;
  float maxDistance = 500;
  float dopplerLevel = 1;
  float reverbZoneMix = 1;
  float spatialBlend = 1;  ///< 0: 2D, 1: fully 3D

 private:
  bool playing_ = false;
  uint64_t plays_ = 0;
};

/// Draws a frame of the engine's scene and UI. Implemented by the front end.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void draw(Engine& e) = 0;
  /// Writes the last frame as PNG; false with a reason when it cannot.
  virtual bool screenshot(const std::string& file, std::string* error) = 0;
};

/// Plays the scene's audio sources. Implemented by the front end.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual void update(Engine& e) = 0;
  /// The master volume, 0..1 (the settings' audio.volume).
  virtual void setMasterVolume(float volume) { (void)volume; }
};

/// The graphics settings the renderer and the HUD read (a service in
/// Engine::services(); absent: everything on).
struct GraphicsSettings {
  int maxLights = 8;    ///< point and spot lights that may shade one surface, 0..8
  bool minimap = true;  ///< the driving scene's minimap is drawn
  /// Resolution of the 3D world as a share of the window's, 0.25..1 (the UI
  /// is always drawn at the window's); 0: automatic, lowered while frames run
  /// late and raised again when they have time to spare.
  float renderScale = 0;
  bool sky = true;  ///< out of doors: the sky dome (gradient, sun, clouds) instead of a plain background
  bool fog = true;  ///< out of doors: distance fog toward the horizon's colour
  /// Bright colours roll off softly toward white instead of clipping (the
  /// pixel tests that read exact colours turn it off).
  bool toneMapping = true;
  /// Contact shadows under the cars (materials textured "gen/contact_shadow");
  /// the low quality step (maxLights 2 or fewer) leaves them out as well.
  bool shadows = true;
  /// Tiled textures (road, ground, pavement, façades); false draws those
  /// surfaces in their material's colour alone.
  bool textures = true;
  /// Particles: tyre smoke, exhaust, crash sparks (the light budget's
  /// quality steps keep fewer alive).
  bool effects = true;
};

}  // namespace engine
