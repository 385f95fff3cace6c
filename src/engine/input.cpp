#include "engine/input.h"

#include <array>
#include <string_view>

namespace engine {
namespace {
constexpr std::array<std::string_view, static_cast<size_t>(Key::Count)> kNames = {
    "None",  "A",     "B",     "C",      "D",   "E",         "F",         "G",          "H",           "I",
    "J",     "K",     "L",     "M",      "N",   "O",         "P",         "Q",          "R",           "S",
    "T",     "U",     "V",     "W",      "X",   "Y",         "Z",         "0",          "1",           "2",
    "3",     "4",     "5",     "6",      "7",   "8",         "9",         "Up",         "Down",        "Left",
    "Right", "Space", "Enter", "Escape", "Tab", "Backspace", "LeftShift", "RightShift", "LeftControl", "RightControl",
    "F1",    "F2",    "F3",    "F4",     "F5",  "F6",        "F7",        "F8",         "F9",          "F10",
    "F11",   "F12"};
}  // namespace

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
}

void Input::setGamepadAxis(GamepadAxis a, float value) { axes_[static_cast<size_t>(a)] = value; }

void Input::setGamepadButton(GamepadButton b, bool down) {
  auto i = static_cast<size_t>(b);
  if (down && !buttons_[i]) buttonsDown_[i] = true;
  buttons_[i] = down;
}

}  // namespace engine
