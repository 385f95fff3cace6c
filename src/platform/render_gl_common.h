#pragma once
// Pieces shared by the scene and UI passes of the OpenGL renderer: shader
// programs written once for desktop GL 3.3 core and GLES 3.0
// (their sources in render_gl_shaders.h), textures read
// from the asset folder, and render targets. Everything here needs a current
// GL context on the calling thread.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>  // WebGL 2
#else
#include <epoxy/gl.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace platform::gl {

/// True when the current context is OpenGL ES.
[[nodiscard]] bool isEs();

/// Compiles and links a program from shader bodies; the version line (and a
/// default precision for ES) is put in front. 0 with a reason on failure.
[[nodiscard]] GLuint compileProgram(const char* vertexBody, const char* fragmentBody, std::string* error);
/// The same with #defines put between the version header and each body.
[[nodiscard]] GLuint compileProgram(std::string_view vertexDefines, const char* vertexBody,
                                    std::string_view fragmentDefines, const char* fragmentBody, std::string* error);

/// An offscreen colour + depth buffer.
struct RenderTarget {
  GLuint fbo = 0, color = 0, depth = 0;
  int width = 0, height = 0;
  /// (Re)creates the buffers when the size changed; false when incomplete.
  bool ensure(int w, int h);
  void release();
};

/// Textures by name: an image under assets/textures (PNG, JPEG, ...) loaded on
/// first use, or a camera's render target registered by name. A missing or
/// unreadable file is reported once and reads as 0.
class TextureCache {
 public:
  struct Entry {
    GLuint id = 0;
    bool flipped = false;  ///< bottom row first (render targets)
  };
  explicit TextureCache(std::filesystem::path textureFolder) : folder_(std::move(textureFolder)) {}
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  /// The texture for a name; nullptr-like entry (id 0) when none. errorOut
  /// gets a reason the first time a name fails.
  Entry get(const std::string& name, std::string* errorOut = nullptr);
  /// Makes a render target readable under a name (replaces a file of that name).
  void setTarget(const std::string& name, GLuint texture) { targets_[name] = texture; }

 private:
  std::filesystem::path folder_;
  std::map<std::string, GLuint> files_;  // 0: failed, do not retry
  std::map<std::string, GLuint> targets_;
};

}  // namespace platform::gl
