#pragma once
// Assets: materials, templates and data assets, loaded on demand from the
// asset folder by name and shared by everyone who refers to them:
//   "@materials/NAME"  assets/materials/NAME.json  {"color": [r,g,b,a], "texture": "..."}
//   "@templates/NAME"  assets/templates/NAME.json  one object entry (see scene files)
//   "@data/NAME"       assets/data/NAME.json       {"type": "GamesData", ...fields}
// Main thread only.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Material : public Object {
 public:
  Material() = default;
  /// A material with a named identity number (see AssetStore::materialId).
  explicit Material(int32_t namedId) : Object(namedId) {}
  Color color;
  std::string texture;       ///< image file under assets/textures, or empty
  bool transparent = false;  ///< blended (glass)
  float emission = 0;        ///< self-lit amount 0..1 (lamps)
  /// Metres one repeat of the texture covers, laid by the world so that it
  /// keeps its size on every surface (road, ground, façades); 0: the texture
  /// is stretched once over the mesh.
  float tile = 0;
  /// A tiled texture shows on upright faces only (façades); roofs and floors
  /// take the colour of its corner.
  bool walls = false;
  /// A lamp's lens: its emission shows only while a lamp that is on (a lens
  /// flare or a beam) stands at it, so that a lens glows when its lamp does.
  bool lens = false;
  /// A flat floor that mirrors what stands on it by this share, 0..1 (the
  /// showroom's polished floor); 0: none.
  float mirror = 0;

  /// A copy with the same settings and a new identity number.
  [[nodiscard]] std::shared_ptr<Material> copy() const;
  /// Every live material, oldest first.
  [[nodiscard]] static std::vector<Material*> allLoaded();
};

/// A template (a saved object hierarchy) that instantiate copies.
class Template : public Object {
 public:
  Template();
  ~Template() override;
  /// The object entry (include <nlohmann/json.hpp> to read or change it).
  [[nodiscard]] nlohmann::json& root() { return *root_; }
  [[nodiscard]] const nlohmann::json& root() const { return *root_; }

 private:
  std::unique_ptr<nlohmann::json> root_;  // held apart so this header needs no JSON library
};

class AssetStore {
 public:
  explicit AssetStore(std::filesystem::path root) : root_(std::move(root)) {}

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

  /// The asset behind "@kind/name"; nullptr (and error set) when missing or bad.
  [[nodiscard]] Object* get(std::string_view ref, std::string* error = nullptr);
  [[nodiscard]] std::shared_ptr<Material> material(std::string_view ref);
  [[nodiscard]] Template* templ(std::string_view ref);
  /// The reference string of a loaded asset ("@materials/x"), or empty.
  [[nodiscard]] std::string refOf(const Object* asset) const;

  /// The identity number a material loaded from the asset folder gets: derived
  /// from its name, so every process that has the same asset folder numbers
  /// its materials alike (paint words carry the number to other players).
  /// Names whose numbers collide are settled in name order over every
  /// material file of the folder, so the answer never depends on load order.
  [[nodiscard]] int32_t materialId(const std::string& name);
  /// The number a name hashes to before collisions are settled.
  [[nodiscard]] static int32_t hashedMaterialId(std::string_view name);

  /// Registers an asset made in code under a reference.
  void put(std::string ref, std::shared_ptr<Object> asset);

  /// Reads a whole text file; throws std::runtime_error naming the file.
  [[nodiscard]] static std::string readText(const std::filesystem::path& file);

 private:
  std::filesystem::path root_;
  std::map<std::string, std::shared_ptr<Object>, std::less<>> loaded_;
  std::map<std::string, int32_t, std::less<>> materialIds_;  // made on first use
  bool materialIdsMade_ = false;
};

}  // namespace engine
