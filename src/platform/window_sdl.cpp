// The desktop window: SDL2 with an OpenGL 3.3 core context, the shared GL
// renderer drawing into it, and SDL's events turned into the engine's input.
//
// The window's state lives in a shared block that both the Window and its
// renderer hold: closing the window releases GL and SDL there, and the
// renderer, which the engine may keep longer, then draws nothing.

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/front_end.h"
#include "platform/render_gl.h"
#include "platform/window_canvas.h"
#include "platform/window_sdl.h"

namespace platform {

// The range checks map by distance from the first key, so SDLK_c gives Key::A + 2; they need A to
// Z, Num0 to Num9 and F1 to F12 to stay consecutive in engine::Key. A keycode with no case gives
// nullopt, and SdlWindow::key then ignores the event.
std::optional<engine::Key> keyFromSdl(int code) {
  using engine::Key;
  if (code >= SDLK_a && code <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (code - SDLK_a));
  if (code >= SDLK_0 && code <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (code - SDLK_0));
  if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
  switch (code) {
    case SDLK_UP:
      return Key::Up;
    case SDLK_DOWN:
      return Key::Down;
    case SDLK_LEFT:
      return Key::Left;
    case SDLK_RIGHT:
      return Key::Right;
    case SDLK_SPACE:
      return Key::Space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Enter;
    case SDLK_ESCAPE:
      return Key::Escape;
    case SDLK_TAB:
      return Key::Tab;
    case SDLK_BACKSPACE:
      return Key::Backspace;
    case SDLK_LSHIFT:
      return Key::LeftShift;
    case SDLK_RSHIFT:
      return Key::RightShift;
    case SDLK_LCTRL:
      return Key::LeftControl;
    case SDLK_RCTRL:
      return Key::RightControl;
    default:
      return std::nullopt;
  }
}

namespace {

// A window size that fits on the display's usable area (a larger size asked
// for in the settings would open a window partly off the screen).
WindowSize fittingDisplay(int display, int width, int height) {
  SDL_Rect usable{};
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) usable = SDL_Rect{};
  return WindowSize::fitting(width, height, usable.w, usable.h);
}

// Held by both SdlWindow and WindowRenderer. close() clears window, context and gl, after which
// open() and makeCurrent() return false, and that is how either holder learns that SDL and GL are
// gone. glReady and failed record the outcome of the single attempt at gl->init().
struct WindowState {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  std::unique_ptr<GlRenderer> gl;
  bool glReady = false;
  bool failed = false;
  bool framePending = false;         // drawn into the back buffer, not shown yet
  engine::Engine* engine = nullptr;  // of the last frame drawn
  int width = 0, height = 0;

  [[nodiscard]] bool open() const { return window && context; }
  bool makeCurrent() { return open() && SDL_GL_MakeCurrent(window, context) == 0; }
  void close() {
    // GL objects can only be deleted with their context current, so the renderer goes first, while
    // the context still exists. The second reset drops it even when the context could not be made
    // current.
    if (gl && makeCurrent()) gl.reset();
    gl.reset();
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    // Balances the SDL_InitSubSystem in openWindow. Both pointers are cleared below, so a second
    // close() does not give up the subsystem twice.
    if (context || window) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    context = nullptr;
    window = nullptr;
  }
};

class WindowRenderer final : public engine::Renderer {
 public:
  explicit WindowRenderer(std::shared_ptr<WindowState> s) : state_(std::move(s)) {}

  void draw(engine::Engine& e) override {
    WindowState& s = *state_;
    if (s.failed || !s.makeCurrent()) return;
    // GL setup waits for the first draw, when the context is current and the engine's options
    // supply the assets. A failure is logged once: failed stays set, and later frames return above
    // without trying again.
    if (!s.glReady) {
      std::string error;
      if (!s.gl->init(e.options().assets, &error)) {
        e.console().log("Renderer: " + error);
        s.failed = true;
        return;
      }
      s.glReady = true;
    }
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(s.window, &w, &h);
    if (w <= 0 || h <= 0) return;  // minimised
    // A frame is shown at the start of the next one: on the software
    // rasteriser its shading then goes on while the game waits for the next
    // frame and runs its simulation, instead of the game waiting for it.
    auto t0 = std::chrono::steady_clock::now();
    if (s.framePending) SDL_GL_SwapWindow(s.window);
    s.gl->render(e, w, h, true);
    // Sends the queued commands to GL now; without it they could wait in the driver's queue until
    // the next swap, and the shading would not overlap the simulation.
    glFlush();
    s.framePending = true;
    s.gl->frameDrawn(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    s.engine = &e;
    s.width = w;
    s.height = h;
  }

  // The window's back buffer is gone after the swap: the same state (a
  // screenshot comes between frames) is drawn again into a frame buffer.
  bool screenshot(const std::string& file, std::string* error) override {
    WindowState& s = *state_;
    if (!s.makeCurrent() || !s.gl || !s.engine) {
      if (error) *error = s.open() ? "no frame has been drawn yet" : "the window is closed";
      return false;
    }
    // The setting belongs to the GlRenderer that draw() also uses, so it is switched off again
    // right after this render and does not carry over to window frames.
    s.gl->setFullScale(true);
    s.gl->render(*s.engine, s.width, s.height);
    s.gl->setFullScale(false);
    return writePng(file, s.gl->readPixels(), error);
  }

 private:
  std::shared_ptr<WindowState> state_;
};

// When known comes back false the returned axis is only a filler: the caller must test known
// first, or an unmapped axis would move LeftX.
engine::GamepadAxis axisFromSdl(Uint8 a, bool& known) {
  known = true;
  switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX:
      return engine::GamepadAxis::LeftX;
    case SDL_CONTROLLER_AXIS_LEFTY:
      return engine::GamepadAxis::LeftY;
    case SDL_CONTROLLER_AXIS_RIGHTX:
      return engine::GamepadAxis::RightX;
    case SDL_CONTROLLER_AXIS_RIGHTY:
      return engine::GamepadAxis::RightY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      return engine::GamepadAxis::TriggerLeft;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      return engine::GamepadAxis::TriggerRight;
    default:
      known = false;
      return engine::GamepadAxis::LeftX;
  }
}

engine::GamepadButton buttonFromSdl(Uint8 b, bool& known) {
  known = true;
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A:
      return engine::GamepadButton::South;
    case SDL_CONTROLLER_BUTTON_B:
      return engine::GamepadButton::East;
    case SDL_CONTROLLER_BUTTON_X:
      return engine::GamepadButton::West;
    case SDL_CONTROLLER_BUTTON_Y:
      return engine::GamepadButton::North;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      return engine::GamepadButton::LeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      return engine::GamepadButton::RightShoulder;
    case SDL_CONTROLLER_BUTTON_START:
      return engine::GamepadButton::Start;
    case SDL_CONTROLLER_BUTTON_BACK:
      return engine::GamepadButton::Back;
    default:
      known = false;
      return engine::GamepadButton::South;
  }
}

// Removes one whole UTF-8 code point, not one byte. Continuation bytes have the form 10xxxxxx: for
// the two bytes C3 A9, A9 & C0 is 80, so the loop goes on, and C3 & C0 is C0, so it stops after
// removing that byte. An empty string is left as it is.
void popCodePoint(std::string& s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;  // stopped at the first byte of the code point
  }
}

class SdlWindow final : public Window {
 public:
  explicit SdlWindow(std::shared_ptr<WindowState> s) : state_(std::move(s)) {}
  ~SdlWindow() override {
    // Controllers are closed first, because state_->close() shuts down the SDL subsystem they
    // belong to.
    for (auto* c : controllers_) SDL_GameControllerClose(c);
    state_->close();
  }

  bool pollEvents(engine::Engine& e) override {
    if (!state_->open()) return false;
    // A focused field that the last GUI pass no longer drew (its panel closed)
    // lets the keyboard go back to the game.
    if (!focused_.empty()) {
      const auto& items = e.ui().guiItems();
      if (std::none_of(items.begin(), items.end(), [&](const engine::Ui::GuiItem& item) {
            return item.kind == engine::Ui::GuiItem::Kind::TextField && item.id == focused_;
          }))
        unfocus();
    }
    SDL_Event ev;
    bool keepOpen = true;
    while (SDL_PollEvent(&ev)) {
      switch (ev.type) {
        case SDL_QUIT:
          keepOpen = false;
          break;
        case SDL_WINDOWEVENT:
          if (ev.window.event == SDL_WINDOWEVENT_CLOSE) keepOpen = false;
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          key(e, ev.key);
          break;
        case SDL_TEXTINPUT:
          if (!focused_.empty()) {
            typed_ += ev.text.text;
            e.ui().setTextInput(focused_, typed_);
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) break;
          pointer(e, ev.type == SDL_MOUSEBUTTONDOWN ? engine::PointerEvent::Kind::Down : engine::PointerEvent::Kind::Up,
                  static_cast<float>(ev.button.x), static_cast<float>(ev.button.y), 0, true);
          break;
        case SDL_MOUSEMOTION:
          if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
          pointer(e, engine::PointerEvent::Kind::Move, static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y),
                  0, true);
          break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION: {
          int w = 0, h = 0;
          SDL_GetWindowSize(state_->window, &w, &h);
          auto kind = ev.type == SDL_FINGERDOWN ? engine::PointerEvent::Kind::Down
                      : ev.type == SDL_FINGERUP ? engine::PointerEvent::Kind::Up
                                                : engine::PointerEvent::Kind::Move;
          pointer(e, kind, ev.tfinger.x * static_cast<float>(w), ev.tfinger.y * static_cast<float>(h),
                  1 + static_cast<int>(ev.tfinger.fingerId & 0x3fffffff), true);  // pointer 0 is the mouse
          break;
        }
        case SDL_CONTROLLERDEVICEADDED:
          if (SDL_GameController* c = SDL_GameControllerOpen(ev.cdevice.which)) controllers_.push_back(c);
          e.input().setGamepadConnected(!controllers_.empty());
          break;
        case SDL_CONTROLLERDEVICEREMOVED:
          for (auto it = controllers_.begin(); it != controllers_.end(); ++it)
            if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == ev.cdevice.which) {
              SDL_GameControllerClose(*it);
              controllers_.erase(it);
              break;
            }
          e.input().setGamepadConnected(!controllers_.empty());
          break;
        case SDL_CONTROLLERAXISMOTION: {
          bool known = false;
          auto a = axisFromSdl(ev.caxis.axis, known);
          if (!known) break;
          float v = engine::stickValue(ev.caxis.value);  // with the stick's dead zone
          // Sticks read +1 pushed up, as the game's vertical axes do.
          if (a == engine::GamepadAxis::LeftY || a == engine::GamepadAxis::RightY) v = -v;
          e.input().setGamepadAxis(a, v);
          break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
          bool known = false;
          auto b = buttonFromSdl(ev.cbutton.button, known);
          if (known) e.input().setGamepadButton(b, ev.type == SDL_CONTROLLERBUTTONDOWN);
          break;
        }
        default:
          break;
      }
    }
    return keepOpen;
  }

  void setFullscreen(bool on) override {
    if (!state_->open()) return;
    SDL_SetWindowFullscreen(state_->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void setSize(int w, int h) override {
    if (!state_->open()) return;
    const WindowSize size = fittingDisplay(SDL_GetWindowDisplayIndex(state_->window), w, h);
    SDL_SetWindowSize(state_->window, size.width, size.height);
  }
  [[nodiscard]] bool fullscreen() const override {
    return state_->open() && (SDL_GetWindowFlags(state_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  }
  [[nodiscard]] int width() const override {
    int w = 0, h = 0;
    if (state_->open()) SDL_GL_GetDrawableSize(state_->window, &w, &h);
    return w;
  }
  [[nodiscard]] int height() const override {
    int w = 0, h = 0;
    if (state_->open()) SDL_GL_GetDrawableSize(state_->window, &w, &h);
    return h;
  }

 private:
  void key(engine::Engine& e, const SDL_KeyboardEvent& k) {
    bool down = k.type == SDL_KEYDOWN;
    SDL_Keycode code = k.keysym.sym;
    // Repeats are excluded so that holding the keys switches the mode once, not back and forth.
    if (down && !k.repeat &&
        (code == SDLK_F10 || ((code == SDLK_RETURN || code == SDLK_KP_ENTER) && (k.keysym.mod & KMOD_ALT)))) {
      setFullscreen(!fullscreen());
      return;  // the fullscreen keys are the window's, not the game's
    }
    if (code == SDLK_F10) return;
    if (!focused_.empty()) {
      // A focused text field takes the keyboard; Enter, Escape and Tab let go.
      if (down && code == SDLK_BACKSPACE) {
        popCodePoint(typed_);
        e.ui().setTextInput(focused_, typed_);
      } else if (down && (code == SDLK_RETURN || code == SDLK_ESCAPE || code == SDLK_TAB || code == SDLK_KP_ENTER)) {
        unfocus();
      }
      // Only presses stop here. Releases go on to the game, so a key that was held when the field
      // took focus does not stay pressed.
      if (down) return;
    }
    auto key = keyFromSdl(code);
    if (!key) return;
    if (down) {
      e.input().pressKey(*key);
    } else {
      e.input().releaseKey(*key);
    }
  }

  // Converts a window point to canvas coordinates in two steps. With a 1280x720 window of
  // 2560x1440 drawable pixels, a click at (640, 360) becomes pixel (1280, 720), and the fit, with
  // scale 2 and offset 0, takes it back to (640, 360). Points on the bars are passed on too, with
  // coordinates outside the canvas.
  void pointer(engine::Engine& e, engine::PointerEvent::Kind kind, float x, float y, int id, bool windowCoords) {
    (void)windowCoords;
    // Window points are in screen units; the canvas fits the drawable pixels.
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(state_->window, &ww, &wh);
    SDL_GL_GetDrawableSize(state_->window, &dw, &dh);
    float sx = ww > 0 ? static_cast<float>(dw) / static_cast<float>(ww) : 1;
    float sy = wh > 0 ? static_cast<float>(dh) / static_cast<float>(wh) : 1;
    engine::Vec2 canvas = CanvasFit::forWindow(dw, dh).toCanvas({x * sx, y * sy});
    if (kind == engine::PointerEvent::Kind::Down) focusAt(e, canvas);
    e.input().pointer({kind, canvas, id});
  }

  void focusAt(engine::Engine& e, engine::Vec2 p) {
    for (const auto& item : e.ui().guiItems()) {
      if (item.kind != engine::Ui::GuiItem::Kind::TextField) continue;
      // rect holds left, top, width and height in x, y, z and w. The left and top edges count as
      // inside and the right and bottom ones do not, so two touching fields never both claim a
      // point; where fields overlap, the first in the list wins.
      if (p.x >= item.rect.x && p.y >= item.rect.y && p.x < item.rect.x + item.rect.z &&
          p.y < item.rect.y + item.rect.w) {
        // A press in the field that already has focus leaves typed_ alone; a newly focused one
        // starts from the item's text.
        if (focused_ != item.id) {
          focused_ = item.id;
          typed_ = item.text;
          SDL_StartTextInput();
          if (state_->gl) state_->gl->setFocusedField(focused_);
        }
        return;
      }
    }
    unfocus();
  }

  void unfocus() {
    if (focused_.empty()) return;
    focused_.clear();
    typed_.clear();
    SDL_StopTextInput();
    if (state_->gl) state_->gl->setFocusedField({});
  }

  std::shared_ptr<WindowState> state_;
  std::vector<SDL_GameController*> controllers_;
  std::string focused_, typed_;
};

}  // namespace

std::unique_ptr<Window> openWindow(engine::Engine& engine, const WindowOptions& options, std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<Window> {
    if (error) *error = what + ": " + SDL_GetError();
    return nullptr;
  };
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return fail("SDL video");
  auto state = std::make_shared<WindowState>();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  const WindowSize size = fittingDisplay(0, options.width, options.height);
  state->window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                                   size.height, flags);
  if (!state->window) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return fail("window");
  }
  state->context = SDL_GL_CreateContext(state->window);
  if (!state->context) {
    std::string why = SDL_GetError();
    state->close();  // also leaves the video subsystem
    if (error) *error = "OpenGL 3.3 context: " + why;
    return nullptr;
  }
  SDL_GL_MakeCurrent(state->window, state->context);
  SDL_GL_SetSwapInterval(1);  // paced to the display where it can; the loop paces to 60 fps otherwise
  state->gl = std::make_unique<GlRenderer>();
  SDL_StopTextInput();  // typing goes to a text field only once one has focus
  auto window = std::make_unique<SdlWindow>(state);
  engine.setRenderer(std::make_shared<WindowRenderer>(state));
  if (options.sound) engine.setAudioDevice(makeAudioDevice(options.volume));
  return window;
}

}  // namespace platform

namespace platform {

namespace {

// The desktop's web browser through SDL, which hands the address to the
// desktop's opener directly (no shell).
class DesktopWebBrowser final : public engine::WebBrowser {
 public:
  bool open(const std::string& url, std::string* error) override {
    // 0 means that the address was handed over, not that a page was opened.
    if (SDL_OpenURL(url.c_str()) == 0) return true;
    if (error) *error = SDL_GetError();
    return false;
  }
};

}  // namespace

std::shared_ptr<engine::WebBrowser> makeDesktopWebBrowser() { return std::make_shared<DesktopWebBrowser>(); }

}  // namespace platform
