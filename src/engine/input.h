#pragma once
// Keyboard, pointer and gamepad state for one frame. The window front end (or
// an automation script) feeds events; components read them on the main thread.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math.h"

namespace engine {

enum class Key {
  None,
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  Up,
  Down,
  Left,
  Right,
  Space,
  Enter,
  Escape,
  Tab,
  Backspace,
  LeftShift,
  RightShift,
  LeftControl,
  RightControl,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  Count
};

/// Key by name, as scripts and settings write it ("L", "H", "F11", "Up", "Space").
[[nodiscard]] std::optional<Key> keyFromName(std::string_view name);
[[nodiscard]] std::string_view keyName(Key k);

enum class GamepadAxis { LeftX, LeftY, RightX, RightY, TriggerLeft, TriggerRight, Count };
enum class GamepadButton { South, East, West, North, LeftShoulder, RightShoulder, Start, Back, Count };

/// A pointer or touch press on the UI, in reference-canvas pixels (1280x720,
/// origin top left). Pointer 0 is the mouse; every other pointer is a finger.
struct PointerEvent {
  enum class Kind { Down, Up, Move } kind = Kind::Down;
  Vec2 position{0};
  int pointer = 0;
};

/// The game's named actions and the keys that drive them. Every action has
/// one or two keys; the player can rebind them (the settings' [keys] table).
class KeyBindings {
 public:
  struct Action {
    std::string name;   ///< as in settings: "throttle", "lights", ...
    std::string label;  ///< as the settings panel shows it
    std::vector<Key> keys;
  };
  KeyBindings();
  /// Every action in a fixed order, with its keys.
  [[nodiscard]] const std::vector<Action>& actions() const { return actions_; }
  /// The keys of an action (empty for an unknown name).
  [[nodiscard]] const std::vector<Key>& keys(std::string_view action) const;
  /// Binds keys to an action; false for an unknown action or no keys. A key
  /// taken from another action leaves that action (it keeps its other keys).
  bool bind(std::string_view action, std::vector<Key> keys);
  /// Back to the game's own keys.
  void reset();
  /// "W,Up" for settings; parse() reads it back (false when a name is unknown).
  [[nodiscard]] static std::string format(const std::vector<Key>& keys);
  [[nodiscard]] static bool parse(std::string_view text, std::vector<Key>& out);

 private:
  std::vector<Action> actions_;
};

/// How far a stick may lean off centre and still read 0, as a fraction of
/// its travel: a worn stick that never quite centres does not steer the car.
inline constexpr float kStickDeadZone = 0.12f;

/// A stick's raw reading (-32768 to 32767, as gamepads report it) as the
/// game's axis value, -1 to 1; within the dead zone, 0.
[[nodiscard]] float stickValue(int raw);

class Input {
 public:
  /// End of a frame: the down and up edges it saw are cleared.
  void endFrame();

  // Events, from the front end or a script, arrive between frames and count
  // in the next frame.
  void pressKey(Key k);
  void releaseKey(Key k);
  void pointer(const PointerEvent& e);
  void setGamepadAxis(GamepadAxis a, float value);
  void setGamepadButton(GamepadButton b, bool down);
  void setGamepadConnected(bool connected) { gamepadConnected_ = connected; }

  [[nodiscard]] bool getKeyDown(Key k) const { return down_[idx(k)]; }
  [[nodiscard]] bool getKey(Key k) const { return held_[idx(k)]; }
  [[nodiscard]] bool getKeyUp(Key k) const { return up_[idx(k)]; }
  [[nodiscard]] float gamepadAxis(GamepadAxis a) const { return axes_[static_cast<size_t>(a)]; }
  [[nodiscard]] bool gamepadButton(GamepadButton b) const { return buttons_[static_cast<size_t>(b)]; }
  [[nodiscard]] bool gamepadButtonDown(GamepadButton b) const { return buttonsDown_[static_cast<size_t>(b)]; }
  [[nodiscard]] bool gamepadConnected() const { return gamepadConnected_; }

  /// A named action's keys: held, or pressed this frame.
  [[nodiscard]] bool action(std::string_view name) const;
  [[nodiscard]] bool actionDown(std::string_view name) const;
  [[nodiscard]] bool actionUp(std::string_view name) const;
  [[nodiscard]] KeyBindings& bindings() { return bindings_; }
  /// The first key pressed this frame, if any (for rebinding).
  [[nodiscard]] std::optional<Key> firstKeyDown() const;

  /// Pointer events of this frame, in order; the UI consumes them.
  [[nodiscard]] const std::vector<PointerEvent>& pointerEvents() const { return pointerEvents_; }
  [[nodiscard]] Vec2 pointerPosition() const { return pointerPos_; }
  [[nodiscard]] bool pointerHeld() const { return pointerHeld_; }
  /// Whether a finger has touched the screen in this run (a pointer other
  /// than 0, which is the mouse's).
  [[nodiscard]] bool touched() const { return touched_; }
  /// Calls fn when the first finger of the run comes down, as that event
  /// arrives (before the frame routes it to the UI, so that what fn shows can
  /// take that very touch). Returns an id for removeTouchListener.
  int addTouchListener(std::function<void()> fn);
  void removeTouchListener(int id);

 private:
  static size_t idx(Key k) { return static_cast<size_t>(k); }
  static constexpr size_t kKeys = static_cast<size_t>(Key::Count);
  std::array<bool, kKeys> held_{}, down_{}, up_{};
  std::array<float, static_cast<size_t>(GamepadAxis::Count)> axes_{};
  std::array<bool, static_cast<size_t>(GamepadButton::Count)> buttons_{}, buttonsDown_{};
  bool gamepadConnected_ = false;
  KeyBindings bindings_;
  std::vector<PointerEvent> pointerEvents_;
  Vec2 pointerPos_{0};
  bool pointerHeld_ = false;
  bool touched_ = false;
  std::map<int, std::function<void()>> touchListeners_;
  int nextTouchListener_ = 0;
};

}  // namespace engine
