#pragma once
// The renderer's shader sources, kept apart from GL so that every build of
// the game (desktop GL 3.3 core, GLES 3.0, WebGL 2) compiles the same text.
// A body carries no #version line: the version header of the dialect it is
// compiled for is put in front of it, then the build's #defines. Bodies are
// written in what GLSL 3.30 and GLSL ES 3.00 share (explicit float literals
// and conversions, no implicit int-to-float, `in`/`out`, `texture()`, no
// layout qualifiers, no double).

#include <string>
#include <string_view>
#include <vector>

namespace platform::gl {

enum class Dialect { Core330, Es300 };

/// The lines in front of every shader of a dialect: its #version, and for ES
/// the default precisions.
[[nodiscard]] std::string_view versionHeader(Dialect dialect);
/// The version header, the build's #defines, then the body.
[[nodiscard]] std::string shaderSource(Dialect dialect, std::string_view defines, std::string_view body);

extern const char* const kSceneVertex;
extern const char* const kSceneFragment;
extern const char* const kSkyVertex;
extern const char* const kSkyFragment;
extern const char* const kParticleVertex;
extern const char* const kParticleFragment;
extern const char* const kFlareVertex;
extern const char* const kFlareFragment;
extern const char* const kPresentVertex;
extern const char* const kPresentFragment;
extern const char* const kUiVertex;
extern const char* const kUiFragment;
extern const char* const kPlainVertex;
extern const char* const kPlainFragment;

/// The #defines of one build of the scene program (vertex and fragment).
struct SceneDefines {
  std::string vertex, fragment;
};
/// How a build of the scene program lays a material's texture on a surface.
enum class Texturing {
  None = 0,
  Stretched = 1,  ///< once over the mesh, by its own frame (a car's shadow patch)
  Tiled = 2,      ///< repeated every so many metres in the world (road, ground, façades)
};
[[nodiscard]] SceneDefines sceneDefines(bool frontOnly, Texturing texturing, int lights);

/// One program the renderer may build: its name, the defines and bodies.
struct ProgramSource {
  std::string name;
  std::string vertexDefines, fragmentDefines;
  const char* vertex;
  const char* fragment;
};
/// Every program and every build of it that the renderer can make, for the
/// test that compiles them all in both dialects.
[[nodiscard]] std::vector<ProgramSource> allPrograms(int maxLights);

}  // namespace platform::gl
