/*
 * Turns names such as "@materials/x" into shared objects, reading each JSON file when it is first
 * asked for. get does the work: it looks in loaded_, checks the name with splitRef, parses the
 * file, builds the object for its kind and stores it. material and templ go through get and narrow
 * the type. The store shares ownership of what it loads, while get and templ hand out plain
 * pointers.
 */
#include "engine/assets.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/fields.h"
#include "engine/json_fields.h"

namespace engine {

// Defined here because unique_ptr needs the complete JSON type to destroy it, and the header only
// declares that type.
Template::Template() : root_(std::make_unique<nlohmann::json>()) {}
Template::~Template() = default;

// Copied field by field because the new object needs its own number; a field added to Material
// must be added here too.
std::shared_ptr<Material> Material::copy() const {
  auto m = std::make_shared<Material>();
  m->setName(name());
  m->color = color;
  m->texture = texture;
  m->transparent = transparent;
  m->emission = emission;
  m->tile = tile;
  m->walls = walls;
  m->lens = lens;
  m->mirror = mirror;
  return m;
}

std::vector<Material*> Material::allLoaded() { return Registry::all<Material>(); }

std::string AssetStore::readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
// Accepts "@kind/name" with a kind of letters, digits and '_', and names of
// letters, digits, '_', '-', '.' and '/' (no "..", no absolute paths): asset
// names never leave the asset folder.
bool splitRef(std::string_view ref, std::string& kind, std::string& name) {
  if (ref.size() < 3 || ref[0] != '@') return false;
  ref.remove_prefix(1);
  size_t slash = ref.find('/');
  // Refuses an empty kind ("@/x") and an empty name ("@materials/"), so name.front() below has a
  // character to read. Only the first slash splits: "@materials/road/wet" gives the name
  // "road/wet".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= ref.size()) return false;
  kind = std::string(ref.substr(0, slash));
  name = std::string(ref.substr(slash + 1));
  for (char c : kind)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  if (name.find("..") != std::string::npos || name.front() == '/') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == '/')) return false;
  return true;
}
}  // namespace

// An entry already under ref is replaced, and plain pointers to the old asset stay valid only
// while someone else owns it. The name isn't checked, as get finds it in loaded_ before splitRef
// runs.
void AssetStore::put(std::string ref, std::shared_ptr<Object> asset) { loaded_[std::move(ref)] = std::move(asset); }

// Searches every entry; an asset stored under several names gives the first in string order.
std::string AssetStore::refOf(const Object* asset) const {
  for (auto& [ref, obj] : loaded_)
    if (obj.get() == asset) return ref;
  return {};
}

// On success error is left as it was. Failures are not remembered, so the next call tries the file
// again.
Object* AssetStore::get(std::string_view ref, std::string* error) {
  if (auto it = loaded_.find(ref); it != loaded_.end()) return it->second.get();
  std::string kind, name;
  auto setError = [&](std::string e) {
    if (error) *error = std::move(e);
    return nullptr;
  };
  if (!splitRef(ref, kind, name)) return setError("not an asset name: \"" + std::string(ref) + "\"");
  auto file = root_ / kind / (name + ".json");
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(readText(file));
  } catch (const std::exception& e) {
    return setError(std::string(ref) + ": " + e.what());
  }
  std::shared_ptr<Object> asset;
  try {
    if (kind == "materials") {
      auto m = std::make_shared<Material>(materialId(name));
      m->setName(name);
      // Each value is refused by its name when it is not of its kind.
      JsonFields reader(doc, std::string(ref));
      reader.value("color", m->color);
      reader.value("texture", m->texture);
      reader.value("transparent", m->transparent);
      reader.value("emission", m->emission);
      reader.value("tile", m->tile);
      // Written as a negation so that NaN is refused too.
      if (!(m->tile >= 0 && m->tile < 1e6f)) return setError(std::string(ref) + ": tile must be 0 or more metres");
      reader.value("walls", m->walls);
      reader.value("lens", m->lens);
      reader.value("mirror", m->mirror);
      m->mirror = std::clamp(m->mirror, 0.0f, 1.0f);
      asset = m;
    } else if (kind == "templates") {
      auto t = std::make_shared<Template>();
      t->setName(name);
      t->root() = std::move(doc);
      asset = t;
    } else if (kind == "data") {
      // A document that isn't a JSON object throws here, and the catch below turns that into an
      // error.
      std::string type = doc.value("type", "");
      auto obj = TypeRegistry::createAsset(type);
      auto* data = dynamic_cast<DataAsset*>(obj.get());
      if (!data) return setError(std::string(ref) + ": unknown data asset type \"" + type + "\"");
      data->setName(name);
      // Data assets hold plain values.
      JsonFields reader(doc, type);
      data->describe(reader);
      asset = std::shared_ptr<Object>(std::move(obj));
    } else {
      return setError("unknown asset kind \"" + kind + "\" in " + std::string(ref));
    }
  } catch (const std::exception& e) {
    return setError(std::string(ref) + ": " + e.what());
  }
  Object* raw = asset.get();
  // Reached only by a fully built asset, so a half-read one never gets into loaded_.
  loaded_[std::string(ref)] = std::move(asset);
  return raw;
}

// get gives no ownership, so the entry is looked up again for its shared_ptr. An asset of another
// kind gives null.
std::shared_ptr<Material> AssetStore::material(std::string_view ref) {
  if (!get(ref)) return nullptr;
  return std::dynamic_pointer_cast<Material>(loaded_.find(ref)->second);
}

int32_t AssetStore::hashedMaterialId(std::string_view name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  // Keeping 30 bits puts the number between kNamedIdBase and kNamedIdBase + 1073741823.
  return Object::kNamedIdBase + static_cast<int32_t>(h & 0x3FFFFFFFu);
}

// The first call numbers every material file found; files added later get the bare hash, which may
// equal a number already taken.
int32_t AssetStore::materialId(const std::string& name) {
  if (!materialIdsMade_) {
    materialIdsMade_ = true;
    std::vector<std::string> names;
    std::error_code ec;
    const auto dir = root_ / "materials";
    // With the error code a missing folder simply ends the loop instead of throwing.
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().extension() != ".json") continue;
      auto rel = it->path().lexically_relative(dir);
      rel.replace_extension();
      // Forward slashes on every platform, to match the names used in references.
      names.push_back(rel.generic_string());
    }
    // Directory order is unspecified, and the order decides who keeps a contested number: if "a"
    // and "b" both hash to base + 5, "a" keeps it and "b" gets base + 6.
    std::sort(names.begin(), names.end());
    std::set<int32_t> taken;
    for (const auto& n : names) {
      int32_t id = hashedMaterialId(n);
      while (taken.contains(id)) id = id == INT32_MAX ? Object::kNamedIdBase : id + 1;
      taken.insert(id);
      materialIds_[n] = id;
    }
  }
  if (auto it = materialIds_.find(name); it != materialIds_.end()) return it->second;
  return hashedMaterialId(name);
}

Template* AssetStore::templ(std::string_view ref) { return dynamic_cast<Template*>(get(ref)); }

}  // namespace engine
