#pragma once
// An engine on the virtual clock with its own asset and profile folders in a
// fresh temporary directory. Files written with writeAsset() are visible to
// the engine's asset store and scene loading.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/engine.h"

namespace testing_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

/// The repository's own asset folder (for tests that use the game's content).
inline std::filesystem::path sourceAssets() {
  const char* src = std::getenv("VANTOREL_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "assets";
}

class EngineFixture {
 public:
  explicit EngineFixture(std::filesystem::path assets = {}, bool persistentProfile = false) {
    engine::EngineOptions o;
    o.clock = &clock;
    o.assets = assets.empty() ? dir.path() / "assets" : assets;
    if (persistentProfile) o.profileDir = dir.path() / "profile";
    engine = std::make_unique<engine::Engine>(o);
  }
  void writeAsset(const std::string& relative, const std::string& text) {
    writeFile(engine->options().assets / relative, text);
  }

  TempDir dir;
  engine::VirtualClock clock;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace testing_support
