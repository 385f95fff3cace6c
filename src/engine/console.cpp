/*
 * Keeps logged lines in memory and can copy each one to a stream; a single mutex guards both, so
 * lines logged from several threads never mix.
 */
#include "engine/console.h"

namespace engine {

void Console::log(std::string line) {
  std::lock_guard lock(mutex_);
  // Written first, because the push below moves the text out of line.
  if (echo_) *echo_ << line << '\n' << std::flush;
  lines_.push_back(std::move(line));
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
}

void Console::echoTo(std::ostream* out) {
  std::lock_guard lock(mutex_);
  echo_ = out;
}

}  // namespace engine
