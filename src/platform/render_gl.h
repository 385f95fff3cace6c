#pragma once
// The OpenGL renderer behind both the window and the offscreen renderer:
// forward shading with one directional light and, for each surface, up to
// eight of the point and spot lights that reach it (headlight projectors are
// spot lights that light the road they graze), per-material colour,
// texture and emission, blended materials after opaque ones, lens flares as
// additive sprites, cameras drawing to the screen or to named render targets,
// then the engine's UI on the 1280x720 reference canvas through Dear ImGui.
// Each camera draws only what lies in its view; the world may be drawn at a
// lower resolution than the UI (the graphics setting's render scale).
//
// Runs on desktop GL 3.3 core and GLES 3.0 alike. Every call, constructor and
// destructor included, needs this renderer's GL context current on the
// calling thread (the owner makes it so). Main thread only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class Engine;
}

namespace platform {

/// What the world of the last frame was drawn with: draw calls of its
/// surfaces and the triangles they handed the rasteriser, every camera's
/// (pictures such as the minimap included), the UI left out.
struct FrameStats {
  int draws = 0;
  long triangles = 0;
};

/// A frame read back: RGBA bytes, top row first.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  [[nodiscard]] std::array<uint8_t, 4> at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

/// Writes RGBA pixels (top row first) as a PNG, through a temporary file so
/// that a failed write never leaves half a picture. False with a reason.
bool writePng(const std::string& file, const Pixels& pixels, std::string* error);

class GlRenderer {
 public:
  GlRenderer();
  ~GlRenderer();
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  /// Compiles shaders and loads the UI fonts. False with a reason.
  bool init(const std::filesystem::path& assets, std::string* error);

  /// Draws the scene and UI of the engine into this renderer's frame buffer
  /// of width x height pixels, or with toWindow straight into the context's
  /// default framebuffer (a window; much faster on the software rasteriser
  /// than copying a frame buffer there, and readPixels does not see it).
  void render(engine::Engine& e, int width, int height, bool toWindow = false);
  /// Copies the last frame buffer to the context's default framebuffer.
  void present();
  [[nodiscard]] bool hasFrame() const;
  /// The last frame; empty when none was drawn.
  [[nodiscard]] Pixels readPixels();

  /// The immediate-mode text field that has the keyboard (drawn with a caret).
  void setFocusedField(std::string id);

  /// What the last frame cost to draw and show, in seconds (the window
  /// reports it after each swap): with the graphics setting's render scale on
  /// automatic, frames that run late lower the world's resolution (down to
  /// 0.6 of the frame's) and frames with time to spare raise it again.
  void frameDrawn(double seconds);
  /// The world's resolution that the frame times chose, 0.6..1.
  [[nodiscard]] float autoScale() const;
  /// On: the world is drawn at the frame's resolution whatever the setting
  /// (screenshots).
  void setFullScale(bool on);
  [[nodiscard]] FrameStats lastFrameStats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Draws the engine's UI with Dear ImGui. One ImGui context per painter.
class UiPainter {
 public:
  UiPainter();
  ~UiPainter();
  UiPainter(const UiPainter&) = delete;
  UiPainter& operator=(const UiPainter&) = delete;
  /// Fonts: Latin and Persian/Arabic from the system font folder, else the
  /// game's own font (assets/fonts/ui.ttf), else ImGui's own font. notes gets
  /// a line about what was chosen.
  bool init(const std::filesystem::path& assets, std::string* error, std::string* notes,
            const std::filesystem::path& systemFonts = "/usr/share/fonts/truetype");
  void draw(engine::Engine& e, int width, int height, const std::string& focusedField, class TextureLookup& textures);
  /// On (the default): plain-colour shapes are drawn without the texture, the
  /// opaque ones without blending, gathered into few draws where nothing
  /// between them overlaps; thin lines are plain-colour edges too. Off: every
  /// triangle in its order, textured and blended, thin lines from the atlas
  /// (the picture both must give).
  void setBatching(bool on);
  /// What the last draw sent: draw calls, triangles by kind, and the filled
  /// shapes whose triangles were cut anew.
  struct DrawCounts {
    int draws = 0, opaqueTriangles = 0, blendedTriangles = 0, texturedTriangles = 0, recutShapes = 0;
  };
  [[nodiscard]] DrawCounts lastDraw() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// How the UI painter finds texture ids for images (implemented by GlRenderer).
class TextureLookup {
 public:
  virtual ~TextureLookup() = default;
  /// GL texture id and whether its bottom row comes first; id 0 for none.
  virtual std::pair<unsigned, bool> texture(const std::string& name) = 0;
};

}  // namespace platform

namespace engine {
class Renderer;
}
namespace platform {
/// The last frame of a renderer made by makeOffscreenRenderer (tests, tools);
/// empty for any other renderer or before the first frame.
[[nodiscard]] Pixels readOffscreenPixels(engine::Renderer& renderer);
/// The last frame's figures of a renderer made by makeOffscreenRenderer (none for another).
[[nodiscard]] FrameStats offscreenFrameStats(engine::Renderer& renderer);
}  // namespace platform
