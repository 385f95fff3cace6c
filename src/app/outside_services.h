#pragma once
// The services that stand for the outside world beside the room service: the
// advert network (house adverts or an advert server, by the settings) with
// the advert settings, and the web browser.

#include <filesystem>

#include "app/settings.h"
#include "engine/engine.h"

namespace app {

/// Puts the advert network, the advert settings and the web browser into the
/// engine's services. windowed: a desktop window is open (its browser is
/// used); otherwise addresses are written to the console.
void installOutsideServices(engine::Engine& engine, const Settings& settings, const std::filesystem::path& assets,
                            bool windowed);

}  // namespace app
