#include "app/script.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/parse.h"
#include "driving/replay.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "physics/body.h"

namespace app {
namespace {

// With a limit of 3, "label Menu/Title New  game" gives "label", "Menu/Title" and "New  game": the
// last piece keeps its inner spaces and loses those at the end. Fewer words give a shorter list,
// so callers check the size before they index.
std::vector<std::string> words(const std::string& s, size_t maxWords) {
  // Splits on spaces; the last word keeps the rest of the line.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    if (out.size() + 1 == maxWords) {
      size_t end = s.find_last_not_of(" \t\r");
      out.push_back(s.substr(i, end - i + 1));
      break;
    }
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

bool number(const std::string& s, double& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

bool integer(const std::string& s, int32_t& out) { return base::parseNumber(s, out) == base::NumberFault::None; }

// One item that is no number empties the whole result, so "1,2,x" is not taken for a list of two.
// An empty result therefore means "compare as text".
std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    double d;
    if (!number(item, d)) return {};
    out.push_back(d);
  }
  return out;
}

/// Compares what a field reads with what the script expects.
bool compare(const std::string& seen, const std::string& op, const std::string& want) {
  double a, b;
  // a and b hold values only when this is true, as the second parse is skipped if the first fails.
  bool numeric = number(seen, a) && number(want, b);
  if (op == "==" || op.empty()) {
    // The tolerance grows with the expected value but not below 0.0001: expecting 200 allows 0.02
    // either way, expecting 0.5 allows 0.0001.
    if (numeric) return std::abs(a - b) <= 1e-4 * std::max(1.0, std::abs(b));
    // Lists such as "1,2,3" are compared item by item with a wider tolerance of 0.001, scaled the
    // same way. Lists of different length fall through to the comparison as text.
    auto sa = numbers(seen), sb = numbers(want);
    if (!sa.empty() && sa.size() == sb.size()) {
      for (size_t i = 0; i < sa.size(); ++i)
        if (std::abs(sa[i] - sb[i]) > 1e-3 * std::max(1.0, std::abs(sb[i]))) return false;
      return true;
    }
    return seen == want;
  }
  // The exact opposite of ==, tolerance included: 1.00005 != 1 does not pass, because the two
  // count as equal.
  if (op == "!=") return !compare(seen, "==", want);
  // Order has no meaning for text here, so the remaining operators do not pass unless both sides
  // are numbers.
  if (!numeric) return false;
  if (op == ">") return a > b;
  if (op == "<") return a < b;
  if (op == ">=") return a >= b;
  if (op == "<=") return a <= b;
  // About equal: within 5 percent, but at least 0.05. Expecting 200 accepts 190 to 210, expecting
  // 0 accepts -0.05 to 0.05.
  if (op == "~") return std::abs(a - b) <= 0.05 * std::max(1.0, std::abs(b));
  return false;
}

bool isOperator(const std::string& w) {
  return w == "==" || w == "!=" || w == ">" || w == "<" || w == ">=" || w == "<=" || w == "~";
}

// Not derived from std::exception, so Script::run catches it on its own and returns its code. The
// code also steers the waiting commands: 1 is tried again, 2 ends the wait at once.
struct Failure {
  int code;
  std::string message;
};

// A missing component is code 1, not a usage error, so a wait can go on until a scene that has it
// is loaded.
engine::Component& component(engine::Engine& e, const std::string& typeName) {
  engine::Component* c = e.scene().findComponentByName(typeName);
  if (!c) throw Failure{1, "no " + typeName + " in scene \"" + e.scene().name() + "\""};
  return *c;
}

engine::SceneObject& object(engine::Engine& e, const std::string& path) {
  engine::SceneObject* o = e.scene().find(path);
  if (!o) throw Failure{1, "no object at " + path + " in scene \"" + e.scene().name() + "\""};
  return *o;
}

std::pair<std::string, std::string> splitComponentPath(const std::string& s) {
  // The first dot splits, so "Car.wheel.size" gives "Car" and "wheel.size". An empty side, as in
  // ".size" or "Car.", is refused.
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == s.size())
    throw Failure{2, "expected Component.field, saw \"" + s + "\""};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

// ---------------------------------------------------------------- commands
//
// Each command is one function and one row in kCommands (each `expect WHAT`
// one function and one row in kExpectations). A command throws Failure{2} for
// a line it cannot read and Failure{1} for one that did not pass.

/// One line being run: the engine, the script, and the words after the command.
struct Step {
  engine::Engine& e;
  const Script& script;
  // A reference to a string in Script::run that lives for the one call, so a Step must not be kept
  // after the command returns.
  const std::string& rest;

  /// The first count words of rest (the last keeps the rest of the line);
  /// fewer is a usage error.
  [[nodiscard]] std::vector<std::string> need(size_t count, const char* usage) const {
    auto parts = words(rest, count);
    if (parts.size() < count) throw Failure{2, std::string("usage: ") + usage};
    return parts;
  }
  /// A failed expect: what it expected and what it saw.
  [[noreturn]] void fail(const std::string& expected, const std::string& seen) const {
    throw Failure{1, "expect " + rest + ": expected " + expected + ", saw \"" + seen + "\""};
  }
};

using Command = void (*)(const Step&);

void sceneCommand(const Step& s) {
  auto p = s.need(1, "scene NAME|INDEX");
  int32_t index;
  // A number is read as a build index first, and anything else is looked up as a name. An unknown
  // name comes back negative and fails the range check below.
  if (!integer(p[0], index)) index = s.e.sceneIndex(p[0]);
  if (index < 0 || index >= static_cast<int>(s.e.sceneList().size())) throw Failure{2, "no scene \"" + p[0] + "\""};
  s.e.loadSceneNow(index);
}

// The command that `within` and `wait until` run, one level deeper; the
// levels are bounded (each is a call deeper into this runner).
Script nested(const Step& s, const std::string& text) {
  if (s.script.depth() >= Script::kMaxNesting)
    throw Failure{2, "within and wait until nested more than " + std::to_string(Script::kMaxNesting) + " deep"};
  return Script::fromText(s.script.name(), text, s.script.depth() + 1);
}

// Background work (a scene read in the background) runs on real time: run
// frames, letting real time pass, until it is done.
// The bound only matters when the work never comes; it is generous so that a
// loaded machine (a sanitizer build, tests side by side on two cores) that
// runs the frames slowly still gets there.
constexpr int kWaitSeconds = 30;

void waitCommand(const Step& s) {
  auto p = s.need(2, "wait scene NAME | wait until COMMAND");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  if (p[0] == "until") {
    // wait until COMMAND...: for work of other threads (advert callbacks,
    // network answers), at most kWaitSeconds of real time whatever the clock.
    const Script inner = nested(s, p[1]);
    for (;;) {
      std::ostringstream why;
      const int code = inner.run(s.e, why);
      if (code == 0) return;
      if (code == 2 || std::chrono::steady_clock::now() > deadline || s.e.quitRequested()) {
        std::string message = why.str();
        const auto colon = message.find(": ");
        if (colon != std::string::npos) message = message.substr(colon + 2);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw Failure{code, message + (code == 2 ? "" : " (waited " + std::to_string(kWaitSeconds) + " s)")};
      }
      s.e.frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (p[0] != "scene") throw Failure{2, "usage: wait scene NAME | wait until COMMAND"};
  while (s.e.scene().name() != p[1]) {
    if (std::chrono::steady_clock::now() > deadline)
      throw Failure{1, "wait scene " + p[1] + ": still in \"" + s.e.scene().name() + "\" after " +
                           std::to_string(kWaitSeconds) + " s"};
    s.e.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// within S COMMAND...: runs frames until the command passes, for at most S
// seconds of the game's clock (real ones under --real-time).
void withinCommand(const Step& s) {
  auto p = s.need(2, "within S COMMAND");
  double limit;
  if (!number(p[0], limit) || !std::isfinite(limit) || limit < 0) throw Failure{2, "within needs a number"};
  const Script inner = nested(s, p[1]);
  const double end = s.e.clock().now() + limit;
  for (;;) {
    std::ostringstream why;
    const int code = inner.run(s.e, why);
    if (code == 0) return;
    if (code == 2 || s.e.clock().now() >= end || s.e.quitRequested()) {
      std::string message = why.str();
      const auto colon = message.find(": ");  // drop the inner script's own place
      if (colon != std::string::npos) message = message.substr(colon + 2);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      throw Failure{code, message + (code == 2 ? "" : " (within " + p[0] + " s)")};
    }
    s.e.frame();
  }
}

void framesCommand(const Step& s) {
  int32_t n;
  if (!integer(s.need(1, "frames N")[0], n) || n < 0) throw Failure{2, "frames needs a whole number"};
  s.e.runFrames(n);
}

void secondsCommand(const Step& s) {
  double seconds;
  // inf would run for ever; nan would run nothing and pass.
  if (!number(s.need(1, "seconds S")[0], seconds) || !std::isfinite(seconds) || seconds < 0)
    throw Failure{2, "seconds needs a number"};
  s.e.runSeconds(seconds);
}

void pressCommand(const Step& s) {
  auto& o = object(s.e, s.need(1, "press PATH")[0]);
  auto* b = o.getComponent<engine::Button>();
  if (!b) throw Failure{1, o.path() + " is not a button"};
  // Checked before the click, so a script cannot get past a hidden button that a player could not
  // use.
  if (!o.activeInHierarchy()) throw Failure{1, o.path() + " is not active: a player could not press it"};
  b->click();
}

void callCommand(const Step& s) {
  // The argument is optional, so this uses words() instead of need(). An argument keeps its
  // spaces, as it takes the rest of the line.
  auto p = words(s.rest, 2);
  if (p.empty()) throw Failure{2, "usage: call Component.Operation [ARG]"};
  auto [type, op] = splitComponentPath(p[0]);
  try {
    engine::callOperation(component(s.e, type), op, p.size() > 1 ? p[1] : "");
  } catch (const engine::FieldError& fe) {
    throw Failure{1, fe.what()};
  }
}

void keyCommand(const Step& s) {
  auto p = s.need(2, "key KEY down|up|tap");
  auto k = engine::keyFromName(p[0]);
  if (!k) throw Failure{2, "unknown key \"" + p[0] + "\""};
  // A key put down stays down through the following lines until an "up" releases it.
  if (p[1] == "down") {
    s.e.input().pressKey(*k);
  } else if (p[1] == "up") {
    s.e.input().releaseKey(*k);
  } else if (p[1] == "tap") {
    s.e.input().pressKey(*k);
    // One frame runs between press and release, so the game gets to see the key held.
    s.e.runFrames(1);
    s.e.input().releaseKey(*k);
  } else {
    throw Failure{2, "key needs down, up or tap"};
  }
}

// touch X,Y: a finger taps the screen at that point of the 1280x720 canvas
// (down, a frame, up), as a player's thumb does.
void touchCommand(const Step& s) {
  auto at = numbers(s.need(1, "touch X,Y")[0]);
  if (at.size() != 2 || !std::isfinite(at[0]) || !std::isfinite(at[1])) throw Failure{2, "touch needs X,Y"};
  const engine::Vec2 p(static_cast<float>(at[0]), static_cast<float>(at[1]));
  s.e.input().pointer({engine::PointerEvent::Kind::Down, p, 1});
  s.e.runFrames(1);
  s.e.input().pointer({engine::PointerEvent::Kind::Up, p, 1});
  s.e.runFrames(1);
}

void setCommand(const Step& s) {
  auto p = s.need(2, "set Component.field VALUE");
  auto [type, field] = splitComponentPath(p[0]);
  try {
    engine::writeField(component(s.e, type), field, p[1]);
  } catch (const engine::FieldError& fe) {
    throw Failure{1, fe.what()};
  }
}

// place OBJECT X Y Z [HEADING]: puts an object (a path, or else the first
// active object with that tag, such as CarPlayer) at a point, facing HEADING
// degrees about the vertical (0 looks along +z, 90 along +x); without a
// heading it keeps its rotation. A physics body is put there at rest.
void placeCommand(const Step& s) {
  // Asks for one word more than is allowed, so a surplus shows up as a sixth. With a limit of 5 it
  // would be glued to the heading.
  auto p = words(s.rest, 6);
  if (p.size() < 4 || p.size() > 5) throw Failure{2, "usage: place OBJECT X Y Z [HEADING]"};
  double v[4] = {0, 0, 0, 0};
  // Word i goes to slot i - 1: X, Y, Z, then the heading. Infinite, NaN and values beyond a
  // million are refused before they reach the node or the body.
  for (size_t i = 1; i < p.size(); ++i)
    if (!number(p[i], v[i - 1]) || !std::isfinite(v[i - 1]) || std::abs(v[i - 1]) > 1e6)
      throw Failure{2, "place needs numbers for X Y Z and HEADING, saw \"" + p[i] + "\""};
  engine::SceneObject* o = s.e.scene().find(p[0]);
  if (!o) o = s.e.scene().findWithTag(p[0]);
  if (!o)
    throw Failure{1, "place: no object at " + p[0] + " and none tagged so in scene \"" + s.e.scene().name() + "\""};
  engine::Node& n = o->node();
  const engine::Quat rot =
      p.size() == 5 ? engine::fromEuler(engine::Vec3(0, static_cast<float>(v[3]), 0)) : n.rotation();
  n.setPositionAndRotation(engine::Vec3(v[0], v[1], v[2]), rot);
  if (auto* body = o->getComponent<physics::PhysicsBody>()) {
    // Without this the body would carry its old speed and spin on from the new place.
    body->setVelocity(engine::Vec3(0));
    body->setAngularVelocity(engine::Vec3(0));
  }
}

void prefCommand(const Step& s) {
  auto p = s.need(2, "pref KEY VALUE");
  int32_t v;
  // The text decides the type of the entry: "500" is stored as an integer, while "1.5" and "Ann"
  // are stored as strings.
  if (integer(p[1], v)) {
    s.e.prefs().setInt(p[0], v);
  } else {
    s.e.prefs().setString(p[0], p[1]);
  }
}

void printCommand(const Step& s) { s.e.console().log(s.rest); }

// type FIELD TEXT: what a player types into a text box of the immediate-mode
// GUI (the LAN lobby's address, port, room number and pass).
void typeCommand(const Step& s) {
  auto p = words(s.rest, 2);
  if (p.empty()) throw Failure{2, "usage: type FIELD TEXT"};
  s.e.ui().setTextInput(p[0], p.size() > 1 ? p[1] : "");
}

void showCommand(const Step& s) {
  auto [type, field] = splitComponentPath(s.need(1, "show Component.field")[0]);
  try {
    s.e.console().log(type + "." + field + " = " + engine::readField(component(s.e, type), field));
  } catch (const engine::FieldError& fe) {
    throw Failure{1, fe.what()};
  }
}

void screenshotCommand(const Step& s) {
  auto file = s.need(1, "screenshot FILE")[0];
  std::string error;
  // A renderer made here stays with the engine, so later screenshots use it again and skip this
  // step.
  if (!s.e.renderer() && s.script.makeRenderer) {
    auto r = s.script.makeRenderer(&error);
    if (r) {
      s.e.setRenderer(r);
      s.e.runFrames(1);  // draw once so there is a frame to save
    }
  }
  if (!s.e.renderer()) throw Failure{1, "screenshot: no renderer" + (error.empty() ? "" : ": " + error)};
  if (!s.e.renderer()->screenshot(file, &error)) throw Failure{1, "screenshot: " + error};
}

// replay save FILE: the current run's recording, ending where the player's car is now.
void replayCommand(const Step& s) {
  auto p = s.need(2, "replay save FILE");
  if (p[0] != "save") throw Failure{2, "usage: replay save FILE"};
  auto* recorder = s.e.scene().findObjectOfType<driving::RunRecorder>();
  if (!recorder || !recorder->car())
    throw Failure{1, "replay save: no run is being recorded in scene \"" + s.e.scene().name() + "\""};
  driving::Replay replay = recorder->recording();
  try {
    replay.save(p[1]);
  } catch (const driving::ReplayError& e) {
    throw Failure{1, std::string("replay save: ") + e.what()};
  }
  s.e.console().log("Replay saved to " + p[1] + ", ending at " + driving::formatPosition(replay.endPosition()));
}

// ---------------------------------------------------------------- expect WHAT

void expectActive(const Step& s) {
  // The words start with WHAT itself, so q[0] is "active" and the arguments begin at q[1]; the
  // other expectations count the same way.
  auto q = s.need(3, "expect active PATH true|false");
  if (q[2] != "true" && q[2] != "false") throw Failure{2, "expect active needs true or false"};
  engine::SceneObject* o = s.e.scene().find(q[1]);
  // A missing object reads as "missing", which matches neither answer: "expect active PATH false"
  // needs the object to exist.
  std::string seen = o ? (o->activeInHierarchy() ? "true" : "false") : "missing";
  if (seen != q[2]) s.fail(q[2], seen);
}

void expectLabel(const Step& s) {
  auto q = words(s.rest, 3);
  if (q.size() < 2) throw Failure{2, "usage: expect label PATH TEXT"};
  auto& o = object(s.e, q[1]);
  std::string seen;
  if (auto* t = o.getComponent<engine::Text>())
    seen = t->text;
  else if (auto* b = o.getComponent<engine::Button>())
    seen = b->label;  // a button's own label
  else
    throw Failure{1, o.path() + " has no text label"};
  std::string want = q.size() > 2 ? q[2] : "";
  if (seen != want) s.fail("\"" + want + "\"", seen);
}

// expect image PATH NAME: the picture an image or raw image shows.
void expectImage(const Step& s) {
  auto q = words(s.rest, 3);
  if (q.size() < 2) throw Failure{2, "usage: expect image PATH NAME"};
  auto& o = object(s.e, q[1]);
  std::string seen;
  if (auto* img = o.getComponent<engine::Image>())
    seen = img->sprite;
  else if (auto* raw = o.getComponent<engine::RawImage>())
    seen = raw->texture;
  else
    throw Failure{1, o.path() + " has no image"};
  std::string want = q.size() > 2 ? q[2] : "";
  if (seen != want) s.fail("\"" + want + "\"", seen);
}

void expectPosition(const Step& s) {
  auto q = words(s.rest, 4);
  if (q.size() < 3) throw Failure{2, "usage: expect position PATH x,y,z [tolerance]"};
  auto& o = object(s.e, q[1]);
  auto want = numbers(q[2]);
  double tol = 0.01;
  // The coordinates must be one word without spaces, such as 1,0,2.5. The tolerance stays at 0.01
  // when not given, and a bad one makes the whole line a usage error. The size check also covers
  // want[0] to want[2] below.
  bool usable = want.size() == 3 && (q.size() <= 3 || number(q[3], tol)) && std::isfinite(tol) && tol >= 0;
  for (double x : want) usable = usable && std::isfinite(x);
  if (!usable) throw Failure{2, "expect position needs x,y,z"};
  engine::Vec3 pos = o.node().position();
  std::string seen = std::to_string(pos.x) + "," + std::to_string(pos.y) + "," + std::to_string(pos.z);
  // Written as "within", so that a NaN position fails.
  auto within = [&](float got, double expected) { return std::abs(got - expected) <= tol; };
  if (!within(pos.x, want[0]) || !within(pos.y, want[1]) || !within(pos.z, want[2]))
    s.fail(q[2] + " within " + std::to_string(tol), seen);
}

void expectPref(const Step& s) {
  auto q = s.need(3, "expect pref KEY VALUE");
  std::string seen;
  if (!s.e.prefs().hasKey(q[1])) {
    seen = "(no entry)";
  } else {
    // The default is a marker: getting it back means there is no string under the key, and the
    // entry is read as an integer.
    std::string text = s.e.prefs().getString(q[1], "\x01");
    seen = text != "\x01" ? text : std::to_string(s.e.prefs().getInt(q[1]));
  }
  if (seen != q[2]) s.fail(q[2], seen);
}

void expectTagged(const Step& s) {
  auto q = s.need(3, "expect tagged TAG COUNT");
  int32_t want;
  if (!integer(q[2], want) || want < 0) throw Failure{2, "expect tagged needs a whole number"};
  const size_t seen = s.e.scene().findAllWithTag(q[1]).size();
  if (seen != static_cast<size_t>(want)) s.fail(q[2] + " active objects tagged " + q[1], std::to_string(seen));
}

void expectScene(const Step& s) {
  // Indexing is covered by expectCommand, which refuses fewer than two words before it calls any
  // expectation.
  const std::string want = words(s.rest, 2)[1];
  if (s.e.scene().name() != want) s.fail(want, s.e.scene().name());
}

void expectLog(const Step& s) {
  auto q = words(s.rest, 2);
  if (!s.e.console().contains(q[1])) s.fail("a console line containing \"" + q[1] + "\"", "no such line");
}

// expect Component.field [OP] VALUE
void expectField(const Step& s) {
  auto q = words(s.rest, 3);
  std::string op, want;
  // "Car.speed > 10" has an operator in second place. In "Car.name New car" the second word is
  // none, so the whole "New car" is the value, and an empty operator compares like ==.
  if (q.size() == 3 && isOperator(q[1])) {
    op = q[1];
    want = q[2];
  } else {
    want = words(s.rest, 2)[1];
  }
  auto [type, field] = splitComponentPath(q[0]);
  std::string seen;
  try {
    seen = engine::readField(component(s.e, type), field);
  } catch (const engine::FieldError& fe) {
    throw Failure{1, fe.what()};
  }
  if (!compare(seen, op, want)) s.fail((op.empty() ? "" : op + " ") + want, seen);
}

const std::map<std::string_view, Command> kExpectations = {
    {"active", expectActive}, {"label", expectLabel},   {"image", expectImage}, {"position", expectPosition},
    {"pref", expectPref},     {"tagged", expectTagged}, {"scene", expectScene}, {"log", expectLog},
};

void expectCommand(const Step& s) {
  auto p = words(s.rest, 2);
  if (p.size() < 2) throw Failure{2, "usage: expect WHAT VALUE"};
  // A first word without a row is taken as Component.field. The names in the table have no dot, so
  // they cannot hide a field path.
  auto it = kExpectations.find(p[0]);
  (it != kExpectations.end() ? it->second : expectField)(s);
}

const std::map<std::string_view, Command> kCommands = {
    {"scene", sceneCommand},     {"wait", waitCommand},
    {"within", withinCommand},   {"frames", framesCommand},
    {"seconds", secondsCommand}, {"press", pressCommand},
    {"call", callCommand},       {"key", keyCommand},
    {"set", setCommand},         {"place", placeCommand},
    {"pref", prefCommand},       {"print", printCommand},
    {"show", showCommand},       {"screenshot", screenshotCommand},
    {"replay", replayCommand},   {"expect", expectCommand},
    {"type", typeCommand},       {"touch", touchCommand},
};

}  // namespace

Script Script::load(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw std::runtime_error("script " + file.string() + " is a folder, not a script file");
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read script " + file.string());
  std::stringstream s;
  s << in.rdbuf();
  return fromText(file.string(), s.str());
}

Script Script::fromText(std::string name, const std::string& text, int depth) {
  Script sc;
  sc.name_ = std::move(name);
  sc.depth_ = depth;
  std::stringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line[a] == '#') continue;
    size_t b = line.find_last_not_of(" \t\r");
    sc.lines_.push_back({n, line.substr(a, b - a + 1)});
  }
  return sc;
}

// Stops at the first line that does not pass, writes one message for it and returns its code. An
// empty script passes.
int Script::run(engine::Engine& e, std::ostream& err) const {
  for (const ScriptLine& line : lines_) {
    try {
      auto w = words(line.text, 2);
      const std::string rest = w.size() > 1 ? w[1] : "";
      // w[0] exists because fromText drops lines that have no words.
      auto it = kCommands.find(w[0]);
      if (it == kCommands.end()) throw Failure{2, "unknown command \"" + w[0] + "\""};
      it->second(Step{e, *this, rest});
    } catch (const Failure& f) {
      err << name_ << ":" << line.number << ": " << f.message << "\n";
      return f.code;
    } catch (const std::exception& ex) {
      err << name_ << ":" << line.number << ": " << ex.what() << "\n";
      return 1;
    }
    // A game that asked to quit ends the script as passed, and the remaining lines are not run.
    if (e.quitRequested()) break;
  }
  return 0;
}

}  // namespace app
