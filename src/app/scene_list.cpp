/*
 * Turns a JSON file into the ordered list of scenes, checking the entries one by one and stopping
 * at the first bad one with a reason.
 */
#include "app/scene_list.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace app {

bool readSceneList(const std::filesystem::path& file, std::vector<engine::SceneEntry>& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = file.string() + ": " + why;
    return false;
  };
  std::ifstream in(file);
  if (!in) return fail("cannot read the scene list");
  // With exceptions turned off, broken JSON comes back as a discarded value and is reported like a
  // wrong shape.
  nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("scenes") || !doc["scenes"].is_array())
    return fail("expected {\"scenes\": [{\"name\": ..., \"file\": ...}, ...]}");
  std::vector<engine::SceneEntry> list;
  std::set<std::string> names;
  for (const auto& e : doc["scenes"]) {
    const std::string where = "scene " + std::to_string(list.size());
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("file") ||
        !e["file"].is_string())
      return fail(where + ": expected a name and a file");
    const std::string name = e["name"].get<std::string>(), path = e["file"].get<std::string>();
    // insert() reports a name already in the set, so one step both checks and records it.
    if (name.empty() || !names.insert(name).second)
      return fail(where + ": the name \"" + name + "\" is empty or taken");
    const std::filesystem::path rel(path);
    // Refuses a ".." in any place, so "a/../b.json" fails too although it would stay inside.
    if (path.empty() || rel.is_absolute() ||
        std::any_of(rel.begin(), rel.end(), [](const auto& part) { return part == ".."; }))
      return fail(where + ": the file \"" + path + "\" is not inside the asset folder");
    list.push_back({name, path});
  }
  if (list.empty()) return fail("no scenes");
  // Written only after all entries passed; a failure leaves the caller's list as it was.
  out = std::move(list);
  return true;
}

}  // namespace app
