#pragma once
// The browser front end as the web build's app sees it: the page's canvas with
// a WebGL 2 context, the page's input, sound through Web Audio, the browser's
// HTTP (fetch), and the profile folder kept in the browser's IndexedDB.
//
// Main thread (the browser's event loop) only.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/web.h"
#include "online/http_client.h"
#include "platform/front_end.h"

namespace platform {

struct CanvasOptions {
  std::string selector = "#canvas";  ///< the page's canvas
  bool sound = true;
  float volume = 1;
  /// A tap (a touch lifted) asks the browser for fullscreen, as phones expect.
  bool fullscreenOnTap = true;
  /// Scripts: after each frame drawn, hand the event loop a turn (the page
  /// shows the frame, events and fetches arrive). Needs the build's Asyncify.
  bool yieldEachFrame = false;
  /// Runs after each such turn, before the script's next frame (the app
  /// feeds the page's input to the engine there).
  std::function<void()> afterYield;
};

/// Opens the page's canvas as the game's window: installs its renderer and an
/// audio device on the engine. nullptr with a reason when WebGL 2 is missing.
[[nodiscard]] std::unique_ptr<Window> openCanvas(engine::Engine& engine, const CanvasOptions& options,
                                                 std::string* error);

/// Sound through Web Audio (a script node pulling the scene mixer on the
/// event loop); a null device when the browser has no audio. Browsers start
/// it at the player's first tap, click or key. masterVolume 0..1.
[[nodiscard]] std::shared_ptr<engine::AudioDevice> makeWebAudioDevice(float masterVolume);

/// HTTP over the browser's fetch: completions run inside poll(), on the event
/// loop's thread. The page's origin rules apply (the service must allow it).
[[nodiscard]] online::HttpClientFactory fetchHttpClientFactory(int totalTimeoutMs);

/// Opens addresses in a new tab of the browser.
[[nodiscard]] std::shared_ptr<engine::WebBrowser> makePageWebBrowser();

/// The profile folder kept in the browser (IndexedDB under the page's origin).
/// The page mounts and loads it before the game starts (web_shell.js); this
/// writes changes back. A write takes every changed file of the folder in one
/// IndexedDB transaction, so a commit of the preference store is kept whole or
/// not at all, whenever the tab is closed.
class BrowserStorage {
 public:
  explicit BrowserStorage(std::filesystem::path folder) : folder_(std::move(folder)) {}
  /// Writes the folder back when a file in it changed since the last write
  /// (cheap: a look at the folder's few files). Call once per frame.
  void persistChanges();
  /// Writes the folder back now (the page also does when it is hidden).
  void persistNow();

 private:
  [[nodiscard]] std::string signature() const;
  std::filesystem::path folder_;
  std::string written_;
};

}  // namespace platform
