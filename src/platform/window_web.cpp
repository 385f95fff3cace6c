// The browser window: the page's canvas with a WebGL 2 context, the shared GL
// renderer drawing into it, and the page's keyboard, mouse, touch and gamepad
// events turned into the engine's input. The canvas's drawing buffer follows
// its size on the page times the device's pixel ratio; the 1280x720 reference
// canvas is fitted into whatever shape that is (CanvasFit).
//
// Browser events arrive between frames on the event loop; they queue here and
// reach the engine in pollEvents, at the frame's start, as the desktop's do.

#include <emscripten.h>
#include <emscripten/html5.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <variant>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/frame_pace.h"
#include "platform/front_end_web.h"
#include "platform/render_gl.h"
#include "platform/window_canvas.h"

namespace platform {

namespace {

// Maps a browser key code, which names the physical key and not the letter it types, to the
// engine's key. Letters, digits and function keys are computed as offsets, so Key::A, Key::Num0
// and Key::F1 must each begin an unbroken run in the enum. "KeyC" gives Key::A + 2. A code that
// fits no rule gives nullopt.
std::optional<engine::Key> keyFromCode(const char* code) {
  using engine::Key;
  std::string_view c(code);
  if (c.size() == 4 && c.substr(0, 3) == "Key" && c[3] >= 'A' && c[3] <= 'Z')
    return static_cast<Key>(static_cast<int>(Key::A) + (c[3] - 'A'));
  if (c.size() == 6 && c.substr(0, 5) == "Digit" && c[5] >= '0' && c[5] <= '9')
    return static_cast<Key>(static_cast<int>(Key::Num0) + (c[5] - '0'));
  // The number is read digit by digit, and a character that is no digit throws n far below zero,
  // where further digits cannot lift it back. "F12" gives 1, then 12, and passes; "F13" gives 13
  // and "Fn" gives -100, and both fall through to the table.
  if (c.size() >= 2 && c.size() <= 3 && c[0] == 'F') {
    int n = 0;
    for (char d : c.substr(1)) n = (d >= '0' && d <= '9') ? n * 10 + (d - '0') : -100;
    if (n >= 1 && n <= 12) return static_cast<Key>(static_cast<int>(Key::F1) + (n - 1));
  }
  // Both Enter keys share one engine key, so the game cannot tell them apart; key() compares the
  // code strings where it needs them.
  static const std::pair<std::string_view, Key> named[] = {{"ArrowUp", Key::Up},
                                                           {"ArrowDown", Key::Down},
                                                           {"ArrowLeft", Key::Left},
                                                           {"ArrowRight", Key::Right},
                                                           {"Space", Key::Space},
                                                           {"Enter", Key::Enter},
                                                           {"NumpadEnter", Key::Enter},
                                                           {"Escape", Key::Escape},
                                                           {"Tab", Key::Tab},
                                                           {"Backspace", Key::Backspace},
                                                           {"ShiftLeft", Key::LeftShift},
                                                           {"ShiftRight", Key::RightShift},
                                                           {"ControlLeft", Key::LeftControl},
                                                           {"ControlRight", Key::RightControl}};
  for (const auto& [name, key] : named)
    if (c == name) return key;
  return std::nullopt;
}

// Owns its strings, because the browser's event structure is only good during the callback while
// this waits in the queue until the next pollEvents.
struct KeyEvent {
  std::string code, text;
  bool down = false, repeat = false, alt = false;
};
// Kept in CSS pixels while queued; pointer() converts it later with the size and pixel ratio that
// hold at that moment.
struct PointerInput {
  engine::PointerEvent::Kind kind;
  float x, y;  // CSS pixels from the canvas's top left
  int id;
};
using PageEvent = std::variant<KeyEvent, PointerInput>;

// Shared by the window and the renderer, which have different owners and may be destroyed in
// either order. The window's destructor empties gl and sets context to 0, after which makeCurrent
// fails and the renderer does nothing.
struct CanvasState {
  std::string selector;
  EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = 0;
  std::unique_ptr<GlRenderer> gl;
  // glReady is set once, by the first successful init in draw; failed is never cleared, so a
  // renderer that could not start is not tried again every frame.
  bool glReady = false, failed = false;
  bool fullscreenOnTap = true, yieldEachFrame = false;
  std::function<void()> afterYield;
  // Not owned: the engine must still be alive when screenshot draws it again.
  engine::Engine* engine = nullptr;  // of the last frame drawn
  int width = 0, height = 0;         // drawing buffer, pixels
  // Set by fitBuffer together with the buffer's size, so that pointer() scales positions by the
  // same ratio the buffer was made with.
  double pixelRatio = 1;
  std::deque<PageEvent> events;

  // Valid handles are positive; 0 means not created or already destroyed, and Emscripten reports
  // errors as negative values.
  bool makeCurrent() {
    return context > 0 && emscripten_webgl_make_context_current(context) == EMSCRIPTEN_RESULT_SUCCESS;
  }

  // The drawing buffer follows the canvas's size on the page at the device's pixel ratio.
  void fitBuffer() {
    double cssW = 0, cssH = 0;
    emscripten_get_element_css_size(selector.c_str(), &cssW, &cssH);
    // A ratio below 1, as on a page zoomed out, is raised to 1, so the buffer has at least one
    // pixel for each CSS pixel.
    pixelRatio = std::max(1.0, emscripten_get_device_pixel_ratio());
    // A canvas 390 CSS pixels wide at ratio 3 gets 1170 buffer pixels. A hidden canvas measures 0
    // and still gets 1, so later divisions by the size have no zero to meet.
    int w = std::max(1, static_cast<int>(std::lround(cssW * pixelRatio)));
    int h = std::max(1, static_cast<int>(std::lround(cssH * pixelRatio)));
    // Setting a canvas's size clears its drawing buffer even when the numbers are the same, so it
    // is set only on a real change.
    if (w != width || h != height) {
      emscripten_set_canvas_element_size(selector.c_str(), w, h);
      width = w;
      height = h;
    }
  }
};

// Held by the engine, while the caller of openCanvas holds the window; the two meet only in the
// CanvasState.
class CanvasRenderer final : public engine::Renderer {
 public:
  explicit CanvasRenderer(std::shared_ptr<CanvasState> s) : state_(std::move(s)) {}

  void draw(engine::Engine& e) override {
    CanvasState& s = *state_;
    // After a failed init or a closed window the frame is skipped without a message, so the
    // console gets the error once.
    if (s.failed || !s.makeCurrent()) return;
    // The GL renderer is initialised at the first draw and not in openCanvas, with the assets
    // taken from the engine's options at that time.
    if (!s.glReady) {
      std::string error;
      if (!s.gl->init(e.options().assets, &error)) {
        e.console().log("Renderer: " + error);
        s.failed = true;
        return;
      }
      s.glReady = true;
    }
    // Fitted here as well as in pollEvents, so the frame is drawn at the canvas's present size
    // even if the page changed it in between.
    s.fitBuffer();
    const auto t0 = std::chrono::steady_clock::now();
    // The interval runs from the start of one draw to the start of the next, so it includes
    // everything between them; the first draw has no predecessor and reports 0.
    const double interval = lastDraw_ ? std::chrono::duration<double>(t0 - *lastDraw_).count() : 0;
    lastDraw_ = t0;
    s.gl->render(e, s.width, s.height, true);
    // Times only the render call on the CPU. GL commands may still be running on the GPU when it
    // returns, which is why the interval is passed to the pace as well.
    const double send = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The world's resolution follows the pace of the page's frames (FramePace).
    if (auto cost = pace_.cost(interval, send, s.gl->autoScale())) s.gl->frameDrawn(*cost);
    // Remembered only after a frame was rendered, which is how screenshot knows there is something
    // to draw.
    s.engine = &e;
    // The flag is raised before the page's hook is called, and the hook is optional: a page that
    // defines no Module.firstFrame is left alone.
    if (!firstFrame_) {
      firstFrame_ = true;
      EM_ASM({
        if (Module.firstFrame) Module.firstFrame();
      });
    }
    // The page shows what was drawn when the event loop gets its turn.
    if (s.yieldEachFrame) {
      // Even a sleep of 0 suspends the program and lets the browser run: it shows the frame and
      // calls the input handlers, which add to the queue. afterYield runs once control is back
      // here.
      emscripten_sleep(0);
      if (s.afterYield) s.afterYield();
    }
  }

  // Draws the last engine again and does not read the screen, because the context is created
  // without preserveDrawingBuffer and the shown frame's pixels may be gone. The pixels are read
  // straight after the render, before the event loop gets a turn.
  bool screenshot(const std::string& file, std::string* error) override {
    CanvasState& s = *state_;
    if (!s.makeCurrent() || !s.gl || !s.engine) {
      if (error) *error = "no frame has been drawn yet";
      return false;
    }
    // Full scale is switched on for this one picture and off again before the pixels are read, so
    // the next ordinary frame is back at the paced resolution.
    s.gl->setFullScale(true);
    s.gl->render(*s.engine, s.width, s.height);
    s.gl->setFullScale(false);
    return writePng(file, s.gl->readPixels(), error);
  }

 private:
  std::shared_ptr<CanvasState> state_;
  bool firstFrame_ = false;
  FramePace pace_;
  // Empty until the first draw, so that no interval is measured from a made-up start.
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
};

// Removes one whole UTF-8 character. Continuation bytes have the form 10xxxxxx, so bytes are
// dropped up to and including the first that is not one: for C3 A9 it drops A9, goes on, drops C3
// and stops. An empty string stays empty.
void popCodePoint(std::string& s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

// Gives its own address to the browser as the handlers' user data, so it must stay where it is and
// take the handlers down before it dies.
class CanvasWindow final : public Window {
 public:
  // The state is stored before listen runs, because listen reads the selector from it.
  explicit CanvasWindow(std::shared_ptr<CanvasState> s) : state_(std::move(s)) { listen(); }
  ~CanvasWindow() override {
    const char* sel = state_->selector.c_str();
    // A null callback removes a handler. Targets must match those in listen, or a handler would
    // stay behind with a pointer to a destroyed window.
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    emscripten_set_mousedown_callback(sel, nullptr, false, nullptr);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, false, nullptr);
    emscripten_set_mousemove_callback(sel, nullptr, false, nullptr);
    emscripten_set_touchstart_callback(sel, nullptr, false, nullptr);
    emscripten_set_touchend_callback(sel, nullptr, false, nullptr);
    emscripten_set_touchmove_callback(sel, nullptr, false, nullptr);
    emscripten_set_touchcancel_callback(sel, nullptr, false, nullptr);
    // The renderer goes first, while the context that its GL objects belong to still exists.
    state_->gl.reset();
    if (state_->context > 0) emscripten_webgl_destroy_context(state_->context);
    // Tells a CanvasRenderer that the engine may still hold that there is nothing left to draw
    // into.
    state_->context = 0;
  }

  // Runs once at the frame's start: drop a stale focus, fit the buffer, hand over the queue in
  // order of arrival, then read the gamepads, which are polled and send nothing to the queue.
  bool pollEvents(engine::Engine& e) override {
    // A focused field that is no longer among the GUI's items, for example after a change of
    // screen, loses the focus; otherwise key() would go on swallowing presses for a field nobody
    // can see.
    if (!focused_.empty()) {
      const auto& items = e.ui().guiItems();
      if (std::none_of(items.begin(), items.end(), [&](const engine::Ui::GuiItem& item) {
            return item.kind == engine::Ui::GuiItem::Kind::TextField && item.id == focused_;
          }))
        unfocus();
    }
    // Comes before the queue is emptied, because pointer() uses the width, height and ratio set
    // here.
    state_->fitBuffer();
    while (!state_->events.empty()) {
      PageEvent ev = std::move(state_->events.front());
      state_->events.pop_front();
      if (auto* k = std::get_if<KeyEvent>(&ev)) key(e, *k);
      if (auto* p = std::get_if<PointerInput>(&ev)) pointer(e, *p);
    }
    gamepads(e);
    return true;  // a page is closed by the browser, never by the game
  }

  void setFullscreen(bool on) override {
    if (on) {
      EmscriptenFullscreenStrategy strategy{};
      strategy.scaleMode = EMSCRIPTEN_FULLSCREEN_SCALE_STRETCH;
      // Asks for a canvas resolution that follows the device's pixel ratio in fullscreen, as
      // fitBuffer does on the page.
      strategy.canvasResolutionScaleMode = EMSCRIPTEN_FULLSCREEN_CANVAS_SCALE_HIDEF;
      strategy.filteringMode = EMSCRIPTEN_FULLSCREEN_FILTERING_DEFAULT;
      // Browsers grant fullscreen only inside a user's event: deferred to the next one.
      emscripten_request_fullscreen_strategy(state_->selector.c_str(), true, &strategy);
    } else {
      emscripten_exit_fullscreen();
    }
  }
  void setSize(int, int) override {}  // the page decides the canvas's size
  // Asks the browser each time and keeps no flag, because the player can leave fullscreen with the
  // browser's own keys without the game being told.
  [[nodiscard]] bool fullscreen() const override {
    EmscriptenFullscreenChangeEvent status{};
    return emscripten_get_fullscreen_status(&status) == EMSCRIPTEN_RESULT_SUCCESS && status.isFullscreen;
  }
  [[nodiscard]] int width() const override { return state_->width; }
  [[nodiscard]] int height() const override { return state_->height; }

 private:
  // Keys are heard on the whole window, so the canvas needs no focus of its own. Mouse-up is too,
  // so a button let go outside the canvas still ends the press. Touches need only the canvas,
  // since a touch keeps reporting to the element where it began.
  void listen() {
    const char* sel = state_->selector.c_str();
    void* self = this;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, self, false, &CanvasWindow::onKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, self, false, &CanvasWindow::onKey);
    emscripten_set_mousedown_callback(sel, self, false, &CanvasWindow::onMouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, self, false, &CanvasWindow::onMouse);
    emscripten_set_mousemove_callback(sel, self, false, &CanvasWindow::onMouse);
    emscripten_set_touchstart_callback(sel, self, false, &CanvasWindow::onTouch);
    emscripten_set_touchend_callback(sel, self, false, &CanvasWindow::onTouch);
    emscripten_set_touchmove_callback(sel, self, false, &CanvasWindow::onTouch);
    emscripten_set_touchcancel_callback(sel, self, false, &CanvasWindow::onTouch);
  }

  static EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* k, void* self) {
    auto* w = static_cast<CanvasWindow*>(self);
    // The text is empty unless the key types one character. "a" is one byte and "é" is two with a
    // lead byte of C3, so both pass; names such as "Tab" or "Shift" start with an ASCII letter and
    // are longer than one byte, so they do not.
    KeyEvent ev{k->code, {}, type == EMSCRIPTEN_EVENT_KEYDOWN, k->repeat != 0, k->altKey != 0};
    // A printable key's text (one code point) for a focused text field.
    if (ev.down && !k->ctrlKey && !k->metaKey && std::strlen(k->key) > 0 && std::strlen(k->key) <= 4 &&
        (std::strlen(k->key) == 1 || (static_cast<unsigned char>(k->key[0]) & 0xC0) == 0xC0))
      ev.text = k->key;
    bool ours = keyFromCode(k->code).has_value() || !w->focused_.empty();
    w->state_->events.push_back(std::move(ev));
    return ours;  // the game's keys do not scroll the page; the browser's own (F5, F12) stay the browser's
  }

  static EM_BOOL onMouse(int type, const EmscriptenMouseEvent* m, void* self) {
    auto* w = static_cast<CanvasWindow*>(self);
    // Only the main button presses and releases. Moves skip the test, since their button field
    // does not say which button is held.
    if (m->button != 0 && type != EMSCRIPTEN_EVENT_MOUSEMOVE) return false;
    auto kind = type == EMSCRIPTEN_EVENT_MOUSEDOWN ? engine::PointerEvent::Kind::Down
                : type == EMSCRIPTEN_EVENT_MOUSEUP ? engine::PointerEvent::Kind::Up
                                                   : engine::PointerEvent::Kind::Move;
    // The window's mouse-up (a drag that left the canvas) is relative to the canvas all the same.
    w->state_->events.push_back(PointerInput{kind, static_cast<float>(m->targetX), static_cast<float>(m->targetY), 0});
    // Mouse-up is heard for the whole window, so it is left unconsumed for the rest of the page.
    return type != EMSCRIPTEN_EVENT_MOUSEUP;
  }

  static EM_BOOL onTouch(int type, const EmscriptenTouchEvent* t, void* self) {
    auto* w = static_cast<CanvasWindow*>(self);
    // A cancelled touch, which the browser has taken over, counts as Up, so the engine is not left
    // with a finger held down.
    auto kind = type == EMSCRIPTEN_EVENT_TOUCHSTART  ? engine::PointerEvent::Kind::Down
                : type == EMSCRIPTEN_EVENT_TOUCHMOVE ? engine::PointerEvent::Kind::Move
                                                     : engine::PointerEvent::Kind::Up;
    for (int i = 0; i < t->numTouches; ++i) {
      const EmscriptenTouchPoint& p = t->touches[i];
      // The list also holds fingers that did not change. Without this test, a second finger
      // touching down would send another Down for the first.
      if (!p.isChanged) continue;
      // Touch ids from 1: pointer 0 is the mouse.
      w->state_->events.push_back(PointerInput{kind, static_cast<float>(p.targetX), static_cast<float>(p.targetY),
                                               1 + static_cast<int>(p.identifier & 0xffff)});
    }
    // The end of a touch counts as a user's action, in which browsers grant fullscreen. The test
    // runs at every tap, so a player who has left fullscreen returns to it with the next one.
    if (type == EMSCRIPTEN_EVENT_TOUCHEND && w->state_->fullscreenOnTap && !w->fullscreen()) w->setFullscreen(true);
    return true;  // no emulated mouse events, no scrolling or zooming of the page
  }

  // Tries the uses of a key in order: the fullscreen switch, then the focused text field, then the
  // game's input.
  void key(engine::Engine& e, const KeyEvent& k) {
    // Comes before the text field so that it also works while typing. Repeats are excluded, or
    // holding the key would flip fullscreen back and forth.
    if (k.down && !k.repeat && (k.code == "F10" || ((k.code == "Enter" || k.code == "NumpadEnter") && k.alt))) {
      setFullscreen(!fullscreen());
      return;
    }
    // The release and the repeats of F10 end here, so the engine never sees half of a press.
    if (k.code == "F10") return;
    if (!focused_.empty()) {
      if (k.down && k.code == "Backspace") {
        // The local text is edited and then sent whole, so the engine's field matches it after
        // every key. Repeats count here: a held Backspace goes on deleting.
        popCodePoint(typed_);
        e.ui().setTextInput(focused_, typed_);
      } else if (k.down && (k.code == "Enter" || k.code == "Escape" || k.code == "Tab" || k.code == "NumpadEnter")) {
        unfocus();
      } else if (k.down && !k.text.empty()) {
        typed_ += k.text;
        e.ui().setTextInput(focused_, typed_);
      }
      // Presses stop here, even the Enter or Escape that has just ended the focus, so they do not
      // also act in the game. Releases go on, so a key held since before the field was focused
      // does not stay down.
      if (k.down) return;
    }
    auto code = keyFromCode(k.code.c_str());
    // The engine gets one press for each time a key is held down, not the keyboard's repeats.
    if (!code || k.repeat) return;
    if (k.down)
      e.input().pressKey(*code);
    else
      e.input().releaseKey(*code);
  }

  void pointer(engine::Engine& e, const PointerInput& p) {
    // Goes from CSS pixels to buffer pixels to the reference canvas: at ratio 1.5, x = 100 becomes
    // 150 in the buffer, and CanvasFit takes it from there.
    const double r = state_->pixelRatio;
    engine::Vec2 canvas = CanvasFit::forWindow(state_->width, state_->height)
                              .toCanvas({static_cast<float>(p.x * r), static_cast<float>(p.y * r)});
    // The focus moves before the engine hears of the press; the press is passed on either way.
    if (p.kind == engine::PointerEvent::Kind::Down) focusAt(e, canvas);
    e.input().pointer({p.kind, canvas, p.id});
  }

  void focusAt(engine::Engine& e, engine::Vec2 p) {
    for (const auto& item : e.ui().guiItems()) {
      if (item.kind != engine::Ui::GuiItem::Kind::TextField) continue;
      // The rect holds left, top, width and height in x, y, z and w. The far edges are outside:
      // with x = 100 and z = 200 a press at 299 hits and one at 300 misses, so touching fields
      // never share a point.
      if (p.x >= item.rect.x && p.y >= item.rect.y && p.x < item.rect.x + item.rect.z &&
          p.y < item.rect.y + item.rect.w) {
        // A press on the field already focused changes nothing, so the typed text is kept. A newly
        // focused field starts from the text it shows, and typing adds to its end.
        if (focused_ != item.id) {
          focused_ = item.id;
          typed_ = item.text;
          if (state_->gl) state_->gl->setFocusedField(focused_);
        }
        return;
      }
    }
    unfocus();
  }

  // Clearing the typed text loses nothing, because key() sent it to the engine after each change.
  void unfocus() {
    if (focused_.empty()) return;
    focused_.clear();
    typed_.clear();
    if (state_->gl) state_->gl->setFocusedField({});
  }

  // The standard gamepad layout: sticks on axes 0-3, triggers as buttons 6 and
  // 7 (their value), A B X Y as 0-3, shoulders 4-5, back 8, start 9.
  void gamepads(engine::Engine& e) {
    // Takes a snapshot of all gamepads; the count and status calls below read from it, so it has
    // to come first.
    if (emscripten_sample_gamepad_data() != EMSCRIPTEN_RESULT_SUCCESS) return;
    const int count = emscripten_get_num_gamepads();
    std::optional<EmscriptenGamepadEvent> pad;
    // The first connected gamepad is used. Slots can be empty after one is unplugged, so the
    // search goes past them.
    for (int i = 0; i < count && !pad; ++i) {
      EmscriptenGamepadEvent g{};
      if (emscripten_get_gamepad_status(i, &g) == EMSCRIPTEN_RESULT_SUCCESS && g.connected) pad = g;
    }
    e.input().setGamepadConnected(pad.has_value());
    if (!pad) return;
    using engine::GamepadAxis;
    using engine::GamepadButton;
    // An axis the gamepad lacks reads 0. Small values count as rest, so a worn stick does not
    // drift: 0.1 becomes 0, while 0.5 stays 0.5, as the range is not stretched afterwards.
    auto stick = [&](int i) {
      float v = i < pad->numAxes ? static_cast<float>(pad->axis[i]) : 0;
      return std::abs(v) < 0.12f ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    };
    // The page's vertical axes read +1 pushed down; the game's read +1 up.
    e.input().setGamepadAxis(GamepadAxis::LeftX, stick(0));
    e.input().setGamepadAxis(GamepadAxis::LeftY, -stick(1));
    e.input().setGamepadAxis(GamepadAxis::RightX, stick(2));
    e.input().setGamepadAxis(GamepadAxis::RightY, -stick(3));
    // Triggers are read by their analog value and have no dead zone; a missing one reads 0.
    auto analog = [&](int i) { return i < pad->numButtons ? static_cast<float>(pad->analogButton[i]) : 0.0f; };
    e.input().setGamepadAxis(GamepadAxis::TriggerLeft, analog(6));
    e.input().setGamepadAxis(GamepadAxis::TriggerRight, analog(7));
    static constexpr std::array<std::pair<int, GamepadButton>, 8> buttons{{{0, GamepadButton::South},
                                                                           {1, GamepadButton::East},
                                                                           {2, GamepadButton::West},
                                                                           {3, GamepadButton::North},
                                                                           {4, GamepadButton::LeftShoulder},
                                                                           {5, GamepadButton::RightShoulder},
                                                                           {8, GamepadButton::Back},
                                                                           {9, GamepadButton::Start}}};
    for (auto [i, b] : buttons) {
      bool down = i < pad->numButtons && pad->digitalButton[i];
      // Only changes are sent, so a held button is one press and not one for each frame. padDown_
      // carries the last state to the next call.
      if (down != padDown_[static_cast<size_t>(b)]) e.input().setGamepadButton(b, down);
      padDown_[static_cast<size_t>(b)] = down;
    }
  }

  std::shared_ptr<CanvasState> state_;
  // The id of the focused text field and its text as edited so far; both are empty when no field
  // has the focus.
  std::string focused_, typed_;
  std::array<bool, static_cast<size_t>(engine::GamepadButton::Count)> padDown_{};
};

class PageWebBrowser final : public engine::WebBrowser {
 public:
  bool open(const std::string& url, std::string* error) override {
    // rfind from position 0 finds the text only at the very start, so this is a prefix test. Other
    // schemes, such as javascript: or file:, are refused.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
      if (error) *error = "only http and https addresses open in the browser";
      return false;
    }
    // With noopener the new page gets no handle on this one, and window.open returns null whether
    // or not a tab opened. The true below therefore means that the page asked for it.
    EM_ASM({ window.open(UTF8ToString($0), '_blank', 'noopener'); }, url.c_str());
    return true;
  }
};

}  // namespace

// Builds the shared state, then the window for the caller and the renderer for the engine. If no
// context can be made it returns null before anything is set on the engine.
std::unique_ptr<Window> openCanvas(engine::Engine& engine, const CanvasOptions& options, std::string* error) {
  auto state = std::make_shared<CanvasState>();
  state->selector = options.selector;
  state->fullscreenOnTap = options.fullscreenOnTap;
  state->yieldEachFrame = options.yieldEachFrame;
  state->afterYield = options.afterYield;
  EmscriptenWebGLContextAttributes attrs;
  // Fills in every attribute with its default first, so the lines below need to name only those
  // that matter here.
  emscripten_webgl_init_context_attributes(&attrs);
  attrs.majorVersion = 2;
  attrs.minorVersion = 0;
  // An opaque canvas: alpha values left in the buffer do not let the page show through.
  attrs.alpha = false;
  attrs.depth = true;
  attrs.antialias = false;
  attrs.preserveDrawingBuffer = false;
  attrs.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
  state->context = emscripten_webgl_create_context(options.selector.c_str(), &attrs);
  if (state->context <= 0) {
    if (error) *error = "this browser gives the page no WebGL 2 context";
    return nullptr;
  }
  // Made current before the GL renderer is constructed, so GL calls have a context to go to.
  emscripten_webgl_make_context_current(state->context);
  state->gl = std::make_unique<GlRenderer>();
  // Gives width() and height() real values before the first pollEvents.
  state->fitBuffer();
  auto window = std::make_unique<CanvasWindow>(state);
  engine.setRenderer(std::make_shared<CanvasRenderer>(state));
  if (options.sound) engine.setAudioDevice(makeWebAudioDevice(options.volume));
  return window;
}

std::shared_ptr<engine::WebBrowser> makePageWebBrowser() { return std::make_shared<PageWebBrowser>(); }

}  // namespace platform
