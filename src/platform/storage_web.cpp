// The profile folder written back to the browser's IndexedDB (emscripten's
// IDBFS, mounted and loaded by the page before the game starts).
//
// Why whole commits survive a closed tab: the game's store commits inside one
// call on this thread, so between frames every file in the folder is a whole
// commit; a write-back copies every changed file in one IndexedDB
// transaction, which the browser keeps whole or drops whole.

#include <emscripten.h>

#include <filesystem>

#include "platform/front_end_web.h"

namespace platform {

// clang-format off
EM_JS(void, vantorel_storage_write, (), {
  if (Module.vantorelPersist) Module.vantorelPersist();
});
// clang-format on

std::string BrowserStorage::signature() const {
  std::string s;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const auto time = static_cast<long long>(entry.last_write_time(ec).time_since_epoch().count());
    const auto size = static_cast<unsigned long long>(entry.is_regular_file(ec) ? entry.file_size(ec) : 0);
    s += entry.path().filename().string() + ':' + std::to_string(time) + ':' + std::to_string(size) + ';';
  }
  return s;
}

void BrowserStorage::persistChanges() {
  std::string now = signature();
  if (now == written_) return;
  written_ = std::move(now);
  vantorel_storage_write();
}

void BrowserStorage::persistNow() {
  written_ = signature();
  vantorel_storage_write();
}

}  // namespace platform
