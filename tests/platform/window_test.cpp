// The desktop window path under SDL's offscreen video driver (no X): events
// pushed into SDL's queue reach the engine's input and UI as a player's would.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/front_end.h"
#include "platform/window_canvas.h"
#include "platform/window_sdl.h"
#include "scene_fixture.h"

namespace platform_test {
namespace {

// Drives a real platform window through SDL's own event queue: tests push synthetic mouse, key and
// text events, pollEvents carries them into the engine, and a frame lets the UI and components
// react. Event positions are window pixels while UI elements are placed in canvas units, twice as
// large here. Key-down edges last only until the frame ends, so tests check them between a poll
// and the next frame. The tests at the end need no window and check the key mapping and the canvas
// fit directly.
class WindowTest : public ::testing::Test, public SceneFixture {
 protected:
  // The variables must be set before openWindow, because SDL picks its drivers when its subsystems
  // start. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::WindowOptions o;
    o.width = 640;  // half the reference canvas: UI places scale by 0.5
    o.height = 360;
    std::string error;
    window = platform::openWindow(*engine, o, &error);
    ASSERT_TRUE(window) << error;
    ASSERT_NE(engine->renderer(), nullptr);
    ASSERT_NE(engine->audioDevice(), nullptr);
  }
  // The window goes first, while the fixture's engine is still alive; clearing the variables keeps
  // the driver choice from leaking into later tests of the same process.
  void TearDown() override {
    window.reset();
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
  }
  // Takes window pixels. The mouse id 0 differs from SDL_TOUCH_MOUSEID, so the event does not look
  // like one synthesised from touch.
  static void push(Uint32 type, int x, int y) {
    SDL_Event ev{};
    ev.type = type;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.which = 0;
    ev.button.x = x;
    ev.button.y = y;
    SDL_PushEvent(&ev);
  }
  static void pushKey(Uint32 type, SDL_Keycode code, Uint16 mod = 0) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.keysym.sym = code;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
  }
  // A failed ASSERT only leaves this helper: the frame is skipped, but the calling test carries
  // on.
  void frame() {
    ASSERT_TRUE(window->pollEvents(*engine));
    engine->runFrames(1);
  }
  /// Delivers the queued events; the next frame will see them (key-down edges
  /// last until that frame ends).
  void poll() { ASSERT_TRUE(window->pollEvents(*engine)); }
  std::unique_ptr<platform::Window> window;
};

TEST_F(WindowTest, PointerPressAtAButtonsPlaceRunsItsOperation) {
  auto [button, counter] = counterButton(800, 400, 200, 100);  // canvas; window (400..500, 200..250)
  frame();
  push(SDL_MOUSEBUTTONDOWN, 450, 225);
  frame();
  EXPECT_TRUE(button->pressed());
  EXPECT_EQ(counter->bumps, 0) << "a click is a press and a release";
  push(SDL_MOUSEBUTTONUP, 450, 225);
  frame();
  EXPECT_EQ(counter->bumps, 1);
  EXPECT_EQ(counter->lastArgument, "pressed");
  // A press beside it, or one released elsewhere, runs nothing.
  push(SDL_MOUSEBUTTONDOWN, 100, 100);
  push(SDL_MOUSEBUTTONUP, 100, 100);
  push(SDL_MOUSEBUTTONDOWN, 450, 225);
  // Window (10, 10) is canvas (20, 20), well outside the button, so the press at its centre must
  // not count as a click.
  push(SDL_MOUSEBUTTONUP, 10, 10);
  frame();
  EXPECT_EQ(counter->bumps, 1);
}

TEST_F(WindowTest, KeysReachTheGameAndFullscreenKeysStayWithTheWindow) {
  pushKey(SDL_KEYDOWN, SDLK_h);
  frame();
  EXPECT_TRUE(engine->input().getKey(engine::Key::H));
  pushKey(SDL_KEYUP, SDLK_h);
  pushKey(SDL_KEYDOWN, SDLK_F11);
  // Polls without running a frame, since a frame would end the F11 key-down edge before it is
  // checked.
  poll();
  EXPECT_FALSE(engine->input().getKey(engine::Key::H));
  EXPECT_TRUE(engine->input().getKeyDown(engine::Key::F11)) << "F11 belongs to the game (screenshots)";
  engine->runFrames(1);
  pushKey(SDL_KEYDOWN, SDLK_F10);
  poll();
  EXPECT_FALSE(engine->input().getKeyDown(engine::Key::F10));
  engine->runFrames(1);
  pushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT);
  poll();
  EXPECT_FALSE(engine->input().getKeyDown(engine::Key::Enter));
  pushKey(SDL_KEYDOWN, SDLK_RETURN);
  poll();
  EXPECT_TRUE(engine->input().getKeyDown(engine::Key::Enter)) << "Enter alone is the game's";
}

/// An immediate-mode text field at canvas (100, 100, 400 x 60).
class Typer : public engine::Component {
  VANTOREL_COMPONENT(Typer)
 public:
  // The field exists only in frames where this call is made, and edits arrive as its return value,
  // so the result must be stored for the next call.
  void onGUI() override { text = engine().ui().textField("name", {100, 100, 400, 60}, text); }
  std::string text = "ab";
};

TEST_F(WindowTest, TypingGoesToTheFocusedTextField) {
  auto& o = engine->scene().createObject("Typer");
  Typer& t = o.addComponent<Typer>();
  frame();
  frame();
  push(SDL_MOUSEBUTTONDOWN, 100, 60);  // canvas (200, 120): inside the field
  push(SDL_MOUSEBUTTONUP, 100, 60);
  frame();
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  // SDL's text buffer is a fixed array, so the copy is bounded and terminated; "cß" takes three
  // bytes of UTF-8.
  std::snprintf(ev.text.text, sizeof ev.text.text, "%s", "cß");
  SDL_PushEvent(&ev);
  pushKey(SDL_KEYDOWN, SDLK_x);  // typed text, not the game's X key
  poll();
  EXPECT_FALSE(engine->input().getKeyDown(engine::Key::X));
  // The typed text reaches the component only when onGUI runs, so the string is checked after this
  // frame, not after the poll.
  engine->runFrames(1);
  EXPECT_EQ(t.text, "abcß");
  pushKey(SDL_KEYDOWN, SDLK_BACKSPACE);  // removes the whole two-byte letter
  frame();
  EXPECT_EQ(t.text, "abc");
  // Both keys go through one poll with no frame between, so Enter has to release the focus while
  // events are being handled for X to reach the game.
  pushKey(SDL_KEYDOWN, SDLK_RETURN);
  pushKey(SDL_KEYDOWN, SDLK_x);
  poll();
  EXPECT_TRUE(engine->input().getKeyDown(engine::Key::X)) << "Enter let the field go";
}

TEST_F(WindowTest, AFocusedTextFieldThatIsNoLongerDrawnLetsTheKeyboardGo) {
  // The lobby's name field has the keyboard when its panel closes (a scene
  // load, a timer): the arrow keys must drive again without a click first.
  auto& o = engine->scene().createObject("Typer");
  Typer& t = o.addComponent<Typer>();
  frame();
  push(SDL_MOUSEBUTTONDOWN, 100, 60);
  push(SDL_MOUSEBUTTONUP, 100, 60);
  frame();
  pushKey(SDL_KEYDOWN, SDLK_UP);
  poll();
  ASSERT_FALSE(engine->input().getKeyDown(engine::Key::Up)) << "the field has the keyboard";
  engine->runFrames(1);
  t.setEnabled(false);  // its onGUI no longer draws the field
  // One frame has to pass without the field being drawn before the keyboard is expected back.
  frame();
  // The release comes first so that the second press counts as a new key-down edge.
  pushKey(SDL_KEYUP, SDLK_UP);
  pushKey(SDL_KEYDOWN, SDLK_UP);
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  std::snprintf(ev.text.text, sizeof ev.text.text, "%s", "z");
  SDL_PushEvent(&ev);
  poll();
  EXPECT_TRUE(engine->input().getKeyDown(engine::Key::Up));
  engine->runFrames(1);
  // Drawing the field again would reveal a "z" that had been kept for it.
  t.setEnabled(true);
  frame();
  EXPECT_EQ(t.text, "ab") << "nothing typed into the hidden field";
}

TEST_F(WindowTest, ScreenshotInTheWindowAndAfterItCloses) {
  camera->background = {0, 1, 0, 1};
  std::string file = (dir.path() / "window.png").string(), error;
  frame();
  ASSERT_TRUE(engine->renderer()->screenshot(file, &error)) << error;
  EXPECT_TRUE(std::filesystem::exists(file));
  // Taken before the window closes, so the renderer can still be asked for a screenshot
  // afterwards.
  auto renderer = engine->renderer();
  window.reset();  // the engine still holds the renderer: it draws nothing now
  engine->runFrames(1);
  EXPECT_FALSE(renderer->screenshot(file, &error));
  EXPECT_EQ(error, "the window is closed");
}

TEST_F(WindowTest, QuitEventClosesTheLoop) {
  SDL_Event ev{};
  ev.type = SDL_QUIT;
  SDL_PushEvent(&ev);
  // Called directly because frame() and poll() assert that the loop goes on.
  EXPECT_FALSE(window->pollEvents(*engine));
}

TEST(WindowKeys, SdlKeysMapToTheGamesKeys) {
  const std::pair<int, engine::Key> cases[] = {{SDLK_l, engine::Key::L},
                                               {SDLK_h, engine::Key::H},
                                               {SDLK_c, engine::Key::C},
                                               {SDLK_F11, engine::Key::F11},
                                               {SDLK_UP, engine::Key::Up},
                                               {SDLK_0, engine::Key::Num0},
                                               {SDLK_9, engine::Key::Num9},
                                               {SDLK_SPACE, engine::Key::Space},
                                               {SDLK_KP_ENTER, engine::Key::Enter},
                                               {SDLK_LSHIFT, engine::Key::LeftShift}};
  // An unmapped key gives an empty optional, which never equals a key, so a missing mapping fails
  // here too.
  for (auto [sdl, key] : cases) {
    SCOPED_TRACE(engine::keyName(key));
    EXPECT_EQ(platform::keyFromSdl(sdl), key);
  }
  EXPECT_FALSE(platform::keyFromSdl(SDLK_CAPSLOCK).has_value());
}

// A window size larger than the display shrinks to fit it, keeping its shape.
TEST(WindowCanvas, AWindowLargerThanTheDisplayShrinksToFit) {
  struct Case {
    int w, h, dw, dh, ew, eh;
  } cases[] = {
      {1280, 720, 1920, 1080, 1280, 720},   // fits: as asked
      {1920, 1080, 1366, 728, 1294, 728},   // too tall and too wide: the tighter side decides
      {1920, 1080, 1280, 1024, 1280, 720},  // too wide only
      {1600, 900, 0, 0, 1600, 900},         // display unknown: as asked
      {100, 50, 1920, 1080, 320, 200},      // never below the smallest window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.dw));
    auto s = platform::WindowSize::fitting(c.w, c.h, c.dw, c.dh);
    EXPECT_EQ(s.width, c.ew);
    EXPECT_EQ(s.height, c.eh);
  }
}

TEST(WindowCanvas, CanvasFitsAnyWindowCentred) {
  struct Case {
    int w, h;
    float scale;
    engine::Vec2 offset;
  };
  // The scale is the smaller of w/1280 and h/720, and the space left over is split evenly. For
  // 1280x1024 the scale is 1 and the y offset (1024 - 720) / 2 = 152. A 0x0 window is expected to
  // fit like 1x1: scale 1/1280, y offset (1 - 720/1280) / 2 = 0.21875, which keeps the scale above
  // zero for the way back to canvas units.
  const Case cases[] = {{1280, 720, 1, {0, 0}},    {640, 360, 0.5f, {0, 0}}, {1920, 1080, 1.5f, {0, 0}},
                        {1280, 1024, 1, {0, 152}}, {1600, 720, 1, {160, 0}}, {0, 0, 1 / 1280.0f, {0, 0.21875f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto fit = platform::CanvasFit::forWindow(c.w, c.h);
    // Compared relatively, because 1/1280 is itself smaller than the 1e-3 tolerance used for the
    // offsets.
    EXPECT_FLOAT_EQ(fit.scale, c.scale);
    EXPECT_NEAR(fit.offset.x, c.offset.x, 1e-3);
    EXPECT_NEAR(fit.offset.y, c.offset.y, 1e-3);
    engine::Vec2 back = fit.toCanvas(fit.toWindow({640, 360}));
    EXPECT_NEAR(back.x, 640, 1e-3);
    EXPECT_NEAR(back.y, 360, 1e-3);
  }
}

}  // namespace
}  // namespace platform_test
