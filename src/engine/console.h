#pragma once
// The one console of the game: diagnostic lines, kept for tests and scripts to
// read back and optionally echoed to a stream. Safe to write from any thread.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Console {
 public:
  void log(std::string line);
  /// Every line logged so far, oldest first.
  [[nodiscard]] std::vector<std::string> lines() const;
  /// True when some line logged so far contains text.
  [[nodiscard]] bool contains(std::string_view text) const;
  [[nodiscard]] size_t size() const;
  void clear();
  /// Echo each new line to out (nullptr: stop echoing). out must outlive the console's use.
  void echoTo(std::ostream* out);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::ostream* echo_ = nullptr;
};

}  // namespace engine
