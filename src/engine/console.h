#pragma once
// The one console of the game: diagnostic lines, kept for tests and scripts to
// read back and optionally echoed to a stream. Safe to write from any thread.
//
// A line said again within kRepeatWindow seconds of its first saying is not
// said again: it is counted, and once the window has passed the console says
// it once more with the count ("... (41 more times)"). So a peer
// that makes the same fault every frame costs one line every 10 s, not 60 a
// second.
//
// Debug lines (`debug`) are dropped unless debug lines are on (the
// `debug.console` setting).

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace engine {

class Console {
 public:
  /// Seconds within which a repeated line is counted instead of said.
  static constexpr double kRepeatWindow = 10;

  Console();
  void log(std::string line);
  /// A line for whoever is looking into the game's workings; dropped unless
  /// debug lines are on.
  void debug(std::string line);
  void setDebug(bool on);
  [[nodiscard]] bool debugOn() const;
  /// Says the counts of repeated lines whose window has passed (all: every
  /// count now, as the game ends). The engine calls it every frame.
  void flushRepeats(bool all = false);
  /// Every line logged so far, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const;
  /// True when some line logged so far contains text.
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] size_t size() const;
  void clear();
  /// Echo each new line to out (nullptr: stop echoing). out must outlive the console's use.
  void echoTo(std::ostream* out);
  /// Where the console reads the time, seconds (the engine's clock; empty:
  /// the steady clock, the default). Called from any thread.
  void useClock(std::function<double()> now);

 private:
  struct Said {
    double at = 0;    // when the line was last said
    int counted = 0;  // repeats since then, not said
  };
  void say(std::string line);              // mutex held
  void flushLocked(double now, bool all);  // mutex held
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::unordered_map<std::string, Said> recent_;  // lines said within the window
  std::ostream* echo_ = nullptr;
  bool debug_ = false;
  std::function<double()> now_;
  double nextFlush_ = 0;
};

}  // namespace engine
