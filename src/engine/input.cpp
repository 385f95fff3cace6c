/*
 * Keeps the input state of keys, pointer and gamepad, and maps named actions to keys. Events set a
 * lasting held state plus marks that something went down or up; endFrame() wipes the marks, so it
 * has to run after the frame's readers and before the next frame's events. Action queries look up
 * the keys in the bindings and ask about them one by one. Bindings can be changed, reset, and
 * turned into text and back.
 */
#include "engine/input.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace engine {

// Scales a raw 16-bit axis to -1..1. The clamp matters for -32768, which would give slightly less
// than -1. Values inside the dead zone become 0; the rest are not rescaled, so the output jumps
// from 0 to the edge of the zone.
float stickValue(int raw) {
  float v = std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f);
  return std::abs(v) < kStickDeadZone ? 0.0f : v;
}
namespace {
// Indexed by the value of Key, so the order must follow the enum. These names are also the text
// that format() writes and parse() reads.
constexpr std::array<std::string_view, static_cast<size_t>(Key::Count)> kNames = {
    "None",  "A",     "B",     "C",      "D",   "E",         "F",         "G",          "H",           "I",
    "J",     "K",     "L",     "M",      "N",   "O",         "P",         "Q",          "R",           "S",
    "T",     "U",     "V",     "W",      "X",   "Y",         "Z",         "0",          "1",           "2",
    "3",     "4",     "5",     "6",      "7",   "8",         "9",         "Up",         "Down",        "Left",
    "Right", "Space", "Enter", "Escape", "Tab", "Backspace", "LeftShift", "RightShift", "LeftControl", "RightControl",
    "F1",    "F2",    "F3",    "F4",     "F5",  "F6",        "F7",        "F8",         "F9",          "F10",
    "F11",   "F12"};
}  // namespace

// The search starts at 1, so "None" is not accepted as a key. The lower-case rule covers single
// letters only and needs A to Z to be consecutive in Key: 'l' is 11 past 'a', giving A + 11 = L.
std::optional<Key> keyFromName(std::string_view name) {
  for (size_t i = 1; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Key>(i);
  // Lower-case letters are accepted too ("l" is L).
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return static_cast<Key>(static_cast<size_t>(Key::A) + static_cast<size_t>(name[0] - 'a'));
  return std::nullopt;
}

std::string_view keyName(Key k) { return kNames[static_cast<size_t>(k)]; }

void Input::endFrame() {
  down_.fill(false);
  up_.fill(false);
  buttonsDown_.fill(false);
  pointerEvents_.clear();
}

// The mark is set only on the change from released to held, so repeated presses of a held key do
// not count again. A press and release within one frame leaves both marks set, and firstKeyDown()
// still sees the tap.
void Input::pressKey(Key k) {
  if (!held_[idx(k)]) down_[idx(k)] = true;
  held_[idx(k)] = true;
}

void Input::releaseKey(Key k) {
  if (held_[idx(k)]) up_[idx(k)] = true;
  held_[idx(k)] = false;
}

void Input::pointer(const PointerEvent& e) {
  pointerEvents_.push_back(e);
  pointerPos_ = e.position;
  if (e.kind == PointerEvent::Kind::Down) pointerHeld_ = true;
  if (e.kind == PointerEvent::Kind::Up) pointerHeld_ = false;
  if (e.pointer != 0 && !touched_) {
    // Set before the listeners run, so a pointer event raised by one of them does not start a
    // second round.
    touched_ = true;
    auto listeners = touchListeners_;  // a listener may remove itself
    for (auto& [id, fn] : listeners) fn();
  }
}

// Returns the id that removeTouchListener() takes. Listeners run at the first event with a nonzero
// pointer; one added after that is not called on registration.
int Input::addTouchListener(std::function<void()> fn) {
  touchListeners_.emplace(++nextTouchListener_, std::move(fn));
  return nextTouchListener_;
}

void Input::removeTouchListener(int id) { touchListeners_.erase(id); }

void Input::setGamepadAxis(GamepadAxis a, float value) { axes_[static_cast<size_t>(a)] = value; }

void Input::setGamepadButton(GamepadButton b, bool down) {
  auto i = static_cast<size_t>(b);
  if (down && !buttons_[i]) buttonsDown_[i] = true;
  buttons_[i] = down;
}

}  // namespace engine

namespace engine {

KeyBindings::KeyBindings() { reset(); }

// Replaces the whole table, so references obtained from keys() must not be held across a reset.
void KeyBindings::reset() {
  actions_ = {
      {"throttle", "Throttle", {Key::W, Key::Up}},
      {"brake", "Brake / reverse", {Key::S, Key::Down}},
      {"steer_left", "Steer left", {Key::A, Key::Left}},
      {"steer_right", "Steer right", {Key::D, Key::Right}},
      {"handbrake", "Handbrake", {Key::Space}},
      {"shift_up", "Shift up", {Key::E}},
      {"shift_down", "Shift down", {Key::Q}},
      {"lights", "Lights", {Key::L}},
      {"horn", "Horn", {Key::H}},
      {"camera", "Camera place", {Key::C}},
      {"switch_camera", "Switch camera", {Key::X}},
      {"watch_traffic", "Watch the traffic", {Key::V}},
      {"screenshot", "Screenshot", {Key::F11}},
      {"pause", "Pause", {Key::Escape}},
  };
}

// An unknown action gives a shared empty list, so the returned reference is valid and the action
// queries simply answer false.
const std::vector<Key>& KeyBindings::keys(std::string_view action) const {
  static const std::vector<Key> none;
  for (const auto& a : actions_)
    if (a.name == action) return a.keys;
  return none;
}

// Returns false, with no binding changed, when no real key is given or the action is unknown.
bool KeyBindings::bind(std::string_view action, std::vector<Key> keys) {
  std::erase(keys, Key::None);
  if (keys.empty()) return false;
  Action* target = nullptr;
  for (auto& a : actions_)
    if (a.name == action) target = &a;
  if (!target) return false;
  // One key drives one action: it leaves the others, unless that would leave
  // one with no key at all (then the two share it).
  for (auto& a : actions_) {
    if (&a == target) continue;
    // Works on a copy so the old list survives if nothing would remain. Binding Up to "horn"
    // leaves "throttle" with W; binding L to "horn" would empty "lights", so both keep L.
    std::vector<Key> rest = a.keys;
    std::erase_if(rest, [&](Key k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); });
    if (!rest.empty()) a.keys = std::move(rest);
  }
  target->keys = std::move(keys);
  return true;
}

std::string KeyBindings::format(const std::vector<Key>& keys) {
  std::string out;
  for (Key k : keys) {
    if (!out.empty()) out += ',';
    out += keyName(k);
  }
  return out;
}

// Reads the form that format() writes, with optional spaces: "W, Up" gives W and Up. One unknown
// or empty name refuses the whole text, and out is assigned only on success.
bool KeyBindings::parse(std::string_view text, std::vector<Key>& out) {
  std::vector<Key> keys;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view name = text.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    auto k = keyFromName(name);
    if (!k || *k == Key::None) return false;
    keys.push_back(*k);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  if (keys.empty()) return false;
  out = std::move(keys);
  return true;
}

bool Input::action(std::string_view name) const {
  for (Key k : bindings_.keys(name))
    if (getKey(k)) return true;
  return false;
}

bool Input::actionDown(std::string_view name) const {
  for (Key k : bindings_.keys(name))
    if (getKeyDown(k)) return true;
  return false;
}

// One key reported by getKeyUp is enough; whether another key of the action is still held is not
// considered.
bool Input::actionUp(std::string_view name) const {
  for (Key k : bindings_.keys(name))
    if (getKeyUp(k)) return true;
  return false;
}

// Gives the lowest key in enum order, not the one pressed first: with A and Space down in the same
// frame it returns A.
std::optional<Key> Input::firstKeyDown() const {
  for (size_t i = 1; i < kKeys; ++i)
    if (down_[i]) return static_cast<Key>(i);
  return std::nullopt;
}

}  // namespace engine
