#pragma once
// The player's web browser, as a service (Engine::services()): the window
// front end opens addresses with the desktop's browser; headless runs log
// them instead.

#include <string>

namespace engine {

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  /// Opens url; false with a reason when it cannot. Main thread.
  virtual bool open(const std::string& url, std::string* error) = 0;
};

}  // namespace engine
