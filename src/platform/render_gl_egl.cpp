// Headless drawing: an EGL context on Mesa's surfaceless platform (no X, no
// window), drawing into the renderer's own frame buffer. GLES 3 is asked for
// first, as phones have it; desktop GL 3.3 core is the fallback.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <memory>

#include "engine/engine.h"
#include "platform/front_end.h"
#include "platform/render_gl.h"

namespace platform {

namespace {

// Holds one EGL display and one context. No surface is ever bound, so there is no default
// framebuffer to draw to and the pixels must go into a frame buffer object.
class EglContext {
 public:
  // The context is unbound first because EGL puts off destroying a context that is still current.
  // A display that open() never got initialised is skipped here.
  ~EglContext() {
    if (display_ != EGL_NO_DISPLAY) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
      eglTerminate(display_);
    }
  }

  // On success the new context is already current on the calling thread, since tryApi() binds it
  // as its last test.
  bool open(std::string* error) {
    // This is an extension function, so it is looked up at run time and may be missing.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return fail(error, "EGL has no eglGetPlatformDisplayEXT");
    display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) return fail(error, "no surfaceless EGL display");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor)) {
      // Forgets the display, so that the destructor does not terminate one that was never
      // initialised.
      display_ = EGL_NO_DISPLAY;
      return fail(error, "eglInitialize failed");
    }
    if (tryApi(EGL_OPENGL_ES_API, EGL_OPENGL_ES3_BIT, 3, 0, false)) return true;
    if (tryApi(EGL_OPENGL_API, EGL_OPENGL_BIT, 3, 3, true)) return true;
    return fail(error, "no GLES 3 or GL 3.3 context on the surfaceless EGL display");
  }

  bool makeCurrent() { return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_TRUE; }
  [[nodiscard]] bool isCurrent() const { return eglGetCurrentContext() == context_; }

 private:
  static bool fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
  }

  // Tries one client API and leaves context_ at EGL_NO_CONTEXT on failure, so the next attempt
  // starts afresh. eglBindAPI comes first because eglCreateContext makes a context for whichever
  // API is bound.
  bool tryApi(EGLenum api, EGLint renderable, EGLint major, EGLint minor, bool core) {
    if (!eglBindAPI(api)) return false;
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RENDERABLE_TYPE,
                                    renderable,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig can succeed with no match at all, so the count is tested too.
    if (!eglChooseConfig(display_, configAttribs, &config, 1, &count) || count < 1) return false;
    // For GLES the fifth entry is EGL_NONE, which ends the list there: 3, 0 and no profile, with
    // the entries after it ignored.
    EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                           major,
                           EGL_CONTEXT_MINOR_VERSION,
                           minor,
                           core ? EGL_CONTEXT_OPENGL_PROFILE_MASK : EGL_NONE,
                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                           EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, ctxAttribs);
    if (context_ == EGL_NO_CONTEXT) return false;
    // A context can be created and still refuse to be current without a surface; it is destroyed
    // so that the fallback API gets its turn.
    if (!makeCurrent()) {
      eglDestroyContext(display_, context_);
      context_ = EGL_NO_CONTEXT;
      return false;
    }
    return true;
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

// Set up in two steps: open() makes the context and the GlRenderer, and the first draw() runs
// init(). If init() fails, gl_ is dropped and stays null.
class OffscreenRenderer final : public engine::Renderer {
 public:
  OffscreenRenderer(int width, int height) : width_(width), height_(height) {}
  // Another context may be current by now, so this one is bound before gl_ goes; context_ itself
  // is destroyed after this body.
  ~OffscreenRenderer() override {
    if (gl_) {
      context_.makeCurrent();
      gl_.reset();  // GL objects go while their context is current
    }
  }

  // The context must be open before GlRenderer is constructed, as its constructor needs a current
  // one.
  bool open(std::string* error) {
    if (!context_.open(error)) return false;
    gl_ = std::make_unique<GlRenderer>();
    assets_.clear();
    return true;
  }

  void draw(engine::Engine& e) override {
    if (!current()) return;
    if (!initialised_) {
      std::string error;
      // Fonts and textures come from the engine's asset folder, known only now.
      if (!gl_->init(e.options().assets, &error)) {
        // With gl_ gone, current() is false from here on, so the failure is logged once and later
        // draws return at once.
        e.console().log("Renderer: " + error);
        gl_.reset();
        return;
      }
      initialised_ = true;
    }
    gl_->render(e, width_, height_);
  }

  bool screenshot(const std::string& file, std::string* error) override {
    if (!current() || !gl_->hasFrame()) {
      if (error) *error = "no frame has been drawn yet";
      return false;
    }
    return writePng(file, gl_->readPixels(), error);
  }

  Pixels pixels() { return current() ? gl_->readPixels() : Pixels{}; }
  [[nodiscard]] FrameStats stats() const { return gl_ ? gl_->lastFrameStats() : FrameStats{}; }

 private:
  // Tests gl_ first, so callers may use it whenever this is true; binds the context only if
  // another is current.
  bool current() { return gl_ && (context_.isCurrent() || context_.makeCurrent()); }

  int width_, height_;
  EglContext context_;
  std::unique_ptr<GlRenderer> gl_;
  std::string assets_;
  bool initialised_ = false;
};

}  // namespace

// Both sides may be 1 to 16384 inclusive. Returns null with a reason on failure.
std::shared_ptr<engine::Renderer> makeOffscreenRenderer(int width, int height, std::string* error) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    if (error) *error = "offscreen size out of range: " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  auto r = std::make_shared<OffscreenRenderer>(width, height);
  if (!r->open(error)) return nullptr;
  return r;
}

// The cast yields null for any other kind of renderer, which then reads as an empty picture.
Pixels readOffscreenPixels(engine::Renderer& renderer) {
  if (auto* r = dynamic_cast<OffscreenRenderer*>(&renderer)) return r->pixels();
  return {};
}

FrameStats offscreenFrameStats(engine::Renderer& renderer) {
  if (auto* r = dynamic_cast<OffscreenRenderer*>(&renderer)) return r->stats();
  return {};
}

}  // namespace platform
