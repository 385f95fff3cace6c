#pragma once
// Automation scripts: one command a line, run between frames of the engine.
//
//   # a comment
//   scene Start                     load a scene by name or build index (at once)
//   frames 10 / seconds 2.5         run frames
//   wait scene NAME                 run frames until a background load has brought that scene (30 s at most)
//   press Canvas/BuyButton          click a button (its bound operations run)
//   call GarageManager.NextCar [ARG]
//   key L down|up|tap
//   set GarageManager.Gold 500
//   place CarPlayer 0 0.05 -200 90  put an object (path or tag) at x y z, heading in degrees
//   expect GarageManager.Gold 500   (also: > < >= <= != and ~ for "about")
//   expect active PATH true|false
//   expect label PATH TEXT
//   expect position PATH x,y,z [tolerance]
//   expect pref KEY VALUE
//   expect log TEXT
//   expect scene NAME
//   expect tagged TAG COUNT         how many active objects carry the tag
//   within S COMMAND                run frames until COMMAND passes, S seconds at most
//   pref KEY VALUE                  seed the preference store (whole numbers as integers)
//   print TEXT                      write a line to the console
//   show Component.field            write a field's value to the console
//   screenshot FILE
//   type FIELD TEXT                 type into a text box (the LAN lobby's computername, port, roomId, roomPass)
// A failed expect prints what it expected and what it saw, with the file and
// line, and makes the run fail. Each command is one function and one row of
// the command table in script.cpp.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace engine {
class Engine;
class Renderer;
}  // namespace engine

namespace app {

struct ScriptLine {
  int number = 0;
  std::string text;
};

class Script {
 public:
  /// How deep `within` and `wait until` may nest one in another.
  static constexpr int kMaxNesting = 32;

  /// Reads a script; throws std::runtime_error naming the file when it cannot
  /// (a folder included).
  static Script load(const std::filesystem::path& file);
  /// depth: how many `within` / `wait until` this text runs inside.
  static Script fromText(std::string name, const std::string& text, int depth = 0);

  /// Runs every command; returns 0 when all passed, 1 on a failed expect, 2 on
  /// a bad command. Messages go to err.
  int run(engine::Engine& e, std::ostream& err) const;

  /// Makes a renderer for `screenshot` in a headless run (nullptr: none).
  std::function<std::shared_ptr<engine::Renderer>(std::string* error)> makeRenderer;

  [[nodiscard]] const std::vector<ScriptLine>& lines() const { return lines_; }
  /// The file name (or the name given to fromText) that messages start with.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int depth() const { return depth_; }

 private:
  std::string name_;
  int depth_ = 0;
  std::vector<ScriptLine> lines_;
};

}  // namespace app
