#pragma once
// The scene list: every scene of the game with its build index (its place in
// the list), its name and its file under the asset folder, read from the
// asset data/scenes.json. Buttons load scenes by index or by name; the first
// entry is the start-up scene.

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace app {

/// Reads the scene list; false with a reason (naming the file and the entry)
/// when it cannot be read, is empty, repeats a name or names a file outside
/// the asset folder.
bool readSceneList(const std::filesystem::path& file, std::vector<engine::SceneEntry>& out, std::string* error);

}  // namespace app
