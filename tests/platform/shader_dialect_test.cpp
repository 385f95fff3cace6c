// Every shader the renderer can build compiles and links both as desktop GL
// 3.3 core and as GLES 3.0 (what WebGL 2 runs), from the same bodies with
// the version header put in front: a body that leans on one dialect only
// (an implicit int-to-float, a layout qualifier, a missing precision) fails
// here on whichever machine runs the suite, not on a player's phone or page.

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/render_gl_common.h"
#include "platform/render_gl_shaders.h"

namespace {

// A surfaceless context of one API, current while it lives; ok() false when
// the machine has no such context (the case is then skipped).
class Context {
 public:
  Context(EGLenum api, EGLint renderable, EGLint major, EGLint minor, bool core) {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return;
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint ma = 0, mi = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &ma, &mi) || !eglBindAPI(api)) return;
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) return;
    const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 major,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 minor,
                                 core ? EGL_CONTEXT_OPENGL_PROFILE_MASK : EGL_NONE,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, ctxAttribs);
    if (context_ != EGL_NO_CONTEXT) current_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~Context() {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  [[nodiscard]] bool ok() const { return current_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool current_ = false;
};

void expectEveryProgramBuilds(bool es) {
  ASSERT_EQ(platform::gl::isEs(), es);
  for (const auto& p : platform::gl::allPrograms(8)) {
    std::string error;
    GLuint id = platform::gl::compileProgram(p.vertexDefines, p.vertex, p.fragmentDefines, p.fragment, &error);
    EXPECT_NE(id, 0u) << p.name << ": " << error;
    if (id) glDeleteProgram(id);
  }
}

TEST(ShaderDialects, EveryProgramBuildsAsGles300) {
  Context c(EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, 3, 0, false);
  if (!c.ok()) GTEST_SKIP() << "no GLES 3.0 context here";
  expectEveryProgramBuilds(true);
}

TEST(ShaderDialects, EveryProgramBuildsAsDesktopGl330Core) {
  Context c(EGL_OPENGL_API, EGL_OPENGL_BIT, 3, 3, true);
  if (!c.ok()) GTEST_SKIP() << "no GL 3.3 core context here";
  expectEveryProgramBuilds(false);
}

TEST(ShaderDialects, BodiesCarryNoVersionOrPrecisionOfTheirOwn) {
  for (const auto& p : platform::gl::allPrograms(8))
    for (const char* body : {p.vertex, p.fragment}) {
      const std::string text(body);
      EXPECT_EQ(text.find("#version"), std::string::npos) << p.name;
      EXPECT_EQ(text.find("precision "), std::string::npos) << p.name;
    }
  EXPECT_EQ(platform::gl::versionHeader(platform::gl::Dialect::Core330), "#version 330 core\n");
  const std::string es(platform::gl::versionHeader(platform::gl::Dialect::Es300));
  EXPECT_EQ(es.rfind("#version 300 es\n", 0), 0u);
  EXPECT_NE(es.find("precision highp float;"), std::string::npos);
}

}  // namespace
