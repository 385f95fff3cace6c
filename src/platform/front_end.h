#pragma once
// The window front end as the app sees it: a desktop window with its renderer
// and sound, an offscreen renderer for headless screenshots, and the audio
// device. The game never sees what stands behind these (SDL, OpenGL, EGL,
// Dear ImGui); it sees engine::Renderer and engine::AudioDevice.
//
// Main thread only.

#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/render.h"
#include "engine/web.h"

namespace platform {

struct WindowOptions {
  int width = 1280;  ///< client area, pixels
  int height = 720;  ///< client area, pixels
  bool fullscreen = false;
  std::string title = "Vantorel";
  bool sound = true;  ///< open an audio device (a silent one when none opens)
  float volume = 1;   ///< master volume 0..1
};

/// An open desktop window. Its renderer and audio device are installed on the
/// engine by openWindow; they turn into no-ops once the window is gone, so the
/// engine may outlive the window or the other way round.
class Window {
 public:
  virtual ~Window() = default;
  /// Feeds this frame's keys, pointer and touch presses, text typing and
  /// gamepads into engine.input(); false when the player closed the window.
  /// Alt+Enter and F10 toggle fullscreen (F11 is the game's screenshot key).
  [[nodiscard]] virtual bool pollEvents(engine::Engine& engine) = 0;
  virtual void setFullscreen(bool on) = 0;
  /// Client area in screen pixels (a windowed window; fullscreen keeps the screen's).
  virtual void setSize(int width, int height) = 0;
  [[nodiscard]] virtual bool fullscreen() const = 0;
  /// Drawable size in pixels.
  [[nodiscard]] virtual int width() const = 0;
  [[nodiscard]] virtual int height() const = 0;
};

/// Opens a window with an OpenGL 3.3 context and installs its renderer and an
/// audio device on the engine. nullptr with a reason when no window opens.
[[nodiscard]] std::unique_ptr<Window> openWindow(engine::Engine& engine, const WindowOptions& options,
                                                 std::string* error);

/// A renderer that draws width x height pixels offscreen through EGL's
/// surfaceless platform (no X needed), for screenshots in headless runs.
/// nullptr with a reason when no GL context can be made.
[[nodiscard]] std::shared_ptr<engine::Renderer> makeOffscreenRenderer(int width, int height, std::string* error);

/// Plays the scene's audio sources through SDL audio. When no device opens
/// (no sound card; SDL_AUDIODRIVER=dummy opens a silent one) the result is a
/// null device that does nothing, never nullptr. masterVolume 0..1 scales all.
[[nodiscard]] std::shared_ptr<engine::AudioDevice> makeAudioDevice(float masterVolume = 1);

/// The desktop's web browser (SDL's opener; never a shell).
[[nodiscard]] std::shared_ptr<engine::WebBrowser> makeDesktopWebBrowser();

/// An audio device that plays nothing (headless).
[[nodiscard]] std::shared_ptr<engine::AudioDevice> makeNullAudioDevice();

}  // namespace platform
