/*
 * Keeps the console's lines in memory and folds quick repeats of a line into a count. Lines from
 * log, and from debug when it is on, meet the table of recent lines first; say alone appends to
 * the kept lines and echoes them. Expired counts go out either from log or from the periodic
 * flush, whichever comes first, and one mutex covers all of this state.
 */
#include "engine/console.h"

namespace engine {

namespace {

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string countLine(const std::string& line, int counted) {
  return line + " (" + std::to_string(counted) + " more time" + (counted == 1 ? "" : "s") + ")";
}

}  // namespace

Console::Console() : now_(steadySeconds) {}

void Console::say(std::string line) {
  if (echo_) *echo_ << line << '\n' << std::flush;
  lines_.push_back(std::move(line));
}

// A line said at 0 s and repeated 41 times by 9 s is counted out at about 10 s, which restarts its
// window. If it then stays silent for another window, its entry is erased.
void Console::flushLocked(double now, bool all) {
  if ((!all && now < nextFlush_) || recent_.empty()) return;
  nextFlush_ = now + 1;  // at most once a second: the table is walked whole
  for (auto it = recent_.begin(); it != recent_.end();) {
    Said& s = it->second;
    if (!all && now - s.at < kRepeatWindow) {
      ++it;
      continue;
    }
    if (s.counted == 0) {
      it = recent_.erase(it);
      continue;
    }
    // The count goes out, and the line's new window starts with it.
    say(countLine(it->first, s.counted));
    s = Said{now, 0};
    ++it;
  }
}

void Console::log(std::string line) {
  std::lock_guard lock(mutex_);
  const double now = now_();
  flushLocked(now, false);
  auto [it, fresh] = recent_.try_emplace(line, Said{now, 0});
  if (!fresh) {
    Said& said = it->second;
    if (now - said.at < kRepeatWindow) {
      ++said.counted;
      return;
    }
    // The window has passed before its count was said: this saying goes
    // into the count, which starts the line's next window.
    const int counted = said.counted;
    said = Said{now, 0};
    // With nothing counted, the line has merely come back after a quiet window and is said plainly
    // below.
    if (counted > 0) {
      say(countLine(it->first, counted + 1));
      return;
    }
  }
  say(std::move(line));
}

void Console::debug(std::string line) {
  {
    // The lock ends with this block because log takes the same mutex, which is not recursive.
    std::lock_guard lock(mutex_);
    if (!debug_) return;
  }
  log(std::move(line));
}

void Console::setDebug(bool on) {
  std::lock_guard lock(mutex_);
  debug_ = on;
}

bool Console::debugOn() const {
  std::lock_guard lock(mutex_);
  return debug_;
}

void Console::flushRepeats(bool all) {
  std::lock_guard lock(mutex_);
  flushLocked(now_(), all);
}

std::vector<std::string> Console::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool Console::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

size_t Console::size() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void Console::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  recent_.clear();
}

void Console::echoTo(std::ostream* out) {
  std::lock_guard lock(mutex_);
  echo_ = out;
}

void Console::useClock(std::function<double()> now) {
  std::lock_guard lock(mutex_);
  now_ = now ? std::move(now) : std::function<double()>(steadySeconds);
  // A flush time from the old clock could hold back flushes on a clock that starts near zero.
  nextFlush_ = 0;
}

}  // namespace engine
