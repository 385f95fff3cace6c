/*
 * Turns JSON entries into live scene objects in three passes that share one LoadContext. The build
 * pass creates objects and reads their component fields, but queues references to scene objects,
 * since a path may name an object that comes later in the document. The resolve pass then looks up
 * the queued paths, and the wake pass runs the hooks on finished objects. An error in the first
 * two passes destroys what was made and is rethrown, so no hook runs on a half-built tree.
 */
#include "engine/scene_loader.h"

#include <algorithm>

#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/json_fields.h"

namespace engine {

// Loading sets state without running hooks: objects wake once all are built.
struct SceneLoaderAccess {
  static void setActive(SceneObject& o, bool on) { o.active_ = on; }
  static void setKeepAlive(SceneObject& o) { o.keepAlive_ = true; }
  static void setEnabled(Component& c, bool on) { c.enabled_ = on; }
  static void wake(SceneObject& o, Component& c) { o.wake(c); }
};

namespace {

using nlohmann::json;

// A reference field waiting for its target; the queue is worked off in order, so an instance
// entry's path is set after the template's own path for the same field.
struct PendingRef {
  RefSlot slot;
  std::string path;
  SceneObject* root;  // template instance root for relative paths; nullptr: scene paths
  std::string where;  // for error messages
};

// State of one load. An object enters created before its children are built, so parents stand
// before children there and wake first.
struct LoadContext {
  Scene& scene;
  bool wholeScene;  // loading a scene file (paths name its own objects), not a copy made at run time
  std::vector<PendingRef> pending;
  std::vector<SceneObject*> created;
  std::vector<const Template*> expanding;  // templates being copied, outermost first
};

/// Reads a component's fields from one JSON object; references to scene
/// objects wait until every object of the load is built.
class JsonReader final : public JsonFields {
 public:
  JsonReader(LoadContext& ctx, const json& obj, SceneObject* root, std::string owner)
      : JsonFields(obj, std::move(owner)), ctx_(ctx), root_(root) {}

  // A missing or null field leaves the slot as it is. Assets are set at once because they don't
  // depend on the objects being built.
  void reference(std::string_view n, RefSlot& slot) override {
    auto* j = pick(n);
    if (!j || j->is_null()) return;
    if (!j->is_string()) fail(n, "a path or an @asset name");
    std::string path = j->get<std::string>();
    if (!path.empty() && path[0] == '@') {
      std::string error;
      Object* asset = ctx_.scene.engine().assets().get(path, &error);
      if (!asset) throw FieldError(where(n) + ": " + error);
      if (!slot.set(asset)) throw FieldError(where(n) + ": " + path + " is not of the field's type");
      return;
    }
    ctx_.pending.push_back({slot, path, root_, where(n)});
  }
  void materials(std::string_view n, std::vector<std::shared_ptr<Material>>& list) override {
    auto* j = pick(n);
    if (!j) return;
    if (!j->is_array()) fail(n, "a list of @materials");
    // The given list replaces the old one, so an override in an instance entry doesn't append to
    // the template's materials.
    list.clear();
    for (auto& m : *j) {
      if (!m.is_string()) fail(n, "a list of @materials");
      auto mat = ctx_.scene.engine().assets().material(m.get<std::string>());
      if (!mat) throw FieldError(where(n) + ": no material " + m.get<std::string>());
      list.push_back(std::move(mat));
    }
  }

 private:
  LoadContext& ctx_;
  SceneObject* root_;
};

// A missing key gives the fallback, which lets an entry with just a position keep the template's
// scale. A value of the wrong shape throws.
Vec3 readVec3(const json& e, const char* key, Vec3 fallback, const std::string& owner) {
  auto it = e.find(key);
  if (it == e.end()) return fallback;
  float x[3];
  if (!it->is_array() || it->size() != 3 || !floatNumber((*it)[0], x[0]) || !floatNumber((*it)[1], x[1]) ||
      !floatNumber((*it)[2], x[2]))
    throw FieldError(owner + "." + key + ": expected [x, y, z]");
  return {x[0], x[1], x[2]};
}

// An entry's text under key (fallback when it has none).
std::string readText(const json& e, const char* key, const std::string& fallback, const std::string& owner) {
  auto it = e.find(key);
  if (it == e.end()) return fallback;
  if (!it->is_string()) throw FieldError(owner + "." + key + ": expected text");
  return it->get<std::string>();
}

// Strict: 1 or "true" in place of a JSON boolean throws.
bool readFlag(const json& e, const char* key, bool fallback, const std::string& owner) {
  auto it = e.find(key);
  if (it == e.end()) return fallback;
  if (!it->is_boolean()) throw FieldError(owner + "." + key + ": expected true or false");
  return it->get<bool>();
}

SceneObject& build(LoadContext& ctx, const json& e, Node* parent, SceneObject* root);

// Changes just what the entry mentions, so it can run twice on one object: first with the
// template's content, then with the entry that uses the template. root is the object that relative
// reference paths start from.
void applyEntry(LoadContext& ctx, const json& e, SceneObject& o, SceneObject* root) {
  std::string owner = o.name();
  if (e.contains("name")) {
    o.setName(readText(e, "name", owner, owner));
    owner = o.name();
  }
  if (e.contains("tag")) o.tag = readText(e, "tag", o.tag, owner);
  Node& n = o.node();
  n.localPosition = readVec3(e, "position", n.localPosition, owner);
  if (e.contains("rotation")) n.localRotation = fromEuler(readVec3(e, "rotation", Vec3(0), owner));
  n.localScale = readVec3(e, "scale", n.localScale, owner);
  if (e.contains("active")) SceneLoaderAccess::setActive(o, readFlag(e, "active", true, owner));
  // A false here leaves the flag alone, so an entry can't take back a keepAlive set by its
  // template.
  if (readFlag(e, "keepAlive", false, owner)) SceneLoaderAccess::setKeepAlive(o);
  if (auto it = e.find("components"); it != e.end()) {
    if (!it->is_array()) throw FieldError(owner + ".components: expected a list");
    for (const json& cj : *it) {
      if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string())
        throw FieldError(owner + ": a component without a \"type\"");
      std::string type = cj["type"].get<std::string>();
      // A component that a template instance already has takes the entry's fields as overrides.
      Component* target = nullptr;
      // The lookup gives the first component of that type. In an entry with a template, listing
      // one type twice therefore writes both sets of fields to the same component; without a
      // template it makes two.
      if (e.contains("template")) target = o.getComponentByName(type);
      if (!target) {
        auto c = TypeRegistry::createComponent(type);
        if (!c) throw FieldError(owner + ": unknown component type \"" + type + "\"");
        // Attached without waking, since its fields are read below and its references come later
        // still.
        target = &o.attach(std::move(c), false);
      }
      if (cj.contains("enabled"))
        SceneLoaderAccess::setEnabled(*target, readFlag(cj, "enabled", true, owner + "/" + type));
      JsonReader reader(ctx, cj, root, owner + "/" + type);
      target->describe(reader);
    }
  }
  if (auto it = e.find("children"); it != e.end()) {
    if (!it->is_array()) throw FieldError(owner + ".children: expected a list");
    // Children are added to those the template made, even when the names match.
    for (const json& cj : *it) build(ctx, cj, &n, root);
  }
}

// Makes one object and, through applyEntry, its subtree. For a template copy, the template's
// content goes on first and the entry's own keys override it.
SceneObject& build(LoadContext& ctx, const json& e, Node* parent, SceneObject* root) {
  if (!e.is_object()) throw FieldError("an object entry must be a JSON object");
  const std::string name =
      readText(e, "name", "Object", parent ? parent->sceneObject().name() + "/(a child)" : "Object");
  if (e.contains("template")) {
    std::string ref = readText(e, "template", "", name);
    Template* tpl = ctx.scene.engine().assets().templ(ref);
    if (!tpl) throw FieldError("no template " + ref);
    // A template that holds a copy of itself, directly or through others,
    // would be copied without end.
    if (std::find(ctx.expanding.begin(), ctx.expanding.end(), tpl) != ctx.expanding.end())
      throw FieldError("template " + ref + " contains itself");
    // The template's own references resolve inside the copy.
    SceneObject& o = ctx.scene.createObject(readText(tpl->root(), "name", "Object", ref), parent);
    // Recorded before anything is applied, so cleanup finds the object if a later step throws.
    ctx.created.push_back(&o);
    // Works on a copy because the name, already given to the object, is taken out.
    json inner = tpl->root();
    inner.erase("name");
    ctx.expanding.push_back(tpl);
    applyEntry(ctx, inner, o, &o);
    // Just nesting counts as a cycle: after the pop, a sibling may use the same template. On a
    // throw the pop is skipped, but then the whole context is dropped.
    ctx.expanding.pop_back();
    // References in the entry itself belong to its surroundings, so they use the outer root, not
    // the copy.
    applyEntry(ctx, e, o, root);
    return o;
  }
  SceneObject& o = ctx.scene.createObject(name, parent);
  ctx.created.push_back(&o);
  applyEntry(ctx, e, o, root);
  return o;
}

// A scene path names an object of the scene being loaded (the old scene is
// still there while the new one is built), or one kept alive across loads.
SceneObject* findInLoad(LoadContext& ctx, std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "/Canvas/GaragePanel" has lost its leading slash here and splits into "Canvas" and
  // "GaragePanel".
  size_t slash = path.find('/');
  std::string_view first = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  auto within = [&](SceneObject* root) -> SceneObject* {
    if (root->node().parent() || root->name() != first) return nullptr;
    if (rest.empty()) return root;
    Node* n = root->node().find(rest);
    return n ? &n->sceneObject() : nullptr;
  };
  // New objects come before kept ones, so they win when names are equal. If a root has the right
  // name but lacks the rest of the path, the search goes on to the next root.
  for (SceneObject* o : ctx.created)
    if (o->alive())
      if (SceneObject* t = within(o)) return t;
  for (SceneObject* o : ctx.scene.roots())
    if (o->keptAlive())
      if (SceneObject* t = within(o)) return t;
  return nullptr;
}

// Inside a template copy, "" or "." means the copy's root, "Body/WheelFL" starts below it, and a
// leading slash leaves the copy for a scene path. The first path without a match ends the load.
void resolve(LoadContext& ctx) {
  for (auto& p : ctx.pending) {
    SceneObject* target = nullptr;
    std::string_view path = p.path;
    if (p.root && (path.empty() || path == ".")) {
      target = p.root;
    } else if (p.root && path.front() != '/') {
      Node* n = p.root->node().find(path);
      target = n ? &n->sceneObject() : nullptr;
    } else {
      target = ctx.wholeScene ? findInLoad(ctx, path) : ctx.scene.find(path);
    }
    if (!target) throw FieldError(p.where + ": nothing at \"" + p.path + "\"");
    if (!p.slot.set(target)) throw FieldError(p.where + ": \"" + p.path + "\" has no part of the field's type");
  }
}

// A hook may destroy objects further down the list, hence the alive check. Objects under an
// inactive parent are passed over by wake and get awake when they are activated.
void wakeAll(LoadContext& ctx) {
  for (SceneObject* o : ctx.created) {
    if (!o->alive()) continue;
    // The count is taken up front because components attached by a hook are woken by attach; the
    // second bound covers a list that shrinks.
    auto comps = o->components().size();
    for (size_t i = 0; i < comps && i < o->components().size(); ++i) SceneLoaderAccess::wake(*o, *o->components()[i]);
  }
}

}  // namespace

void SceneLoader::loadScene(Scene& scene, const json& doc, const std::function<void()>& beforeWake) {
  if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array())
    throw FieldError("a scene file needs an \"objects\" list");
  LoadContext ctx{scene, true, {}, {}, {}};
  try {
    for (const json& e : doc["objects"]) build(ctx, e, nullptr, nullptr);
    resolve(ctx);
  } catch (...) {
    // Destroying a root takes its subtree along, so children are skipped.
    for (SceneObject* o : ctx.created)
      if (o->alive() && !o->node().parent()) scene.destroyImmediate(*o);
    throw;
  }
  if (beforeWake) beforeWake();
  wakeAll(ctx);
}

// The entry is treated like a template's content: its relative paths start at the new object,
// while scene paths search the whole running scene.
SceneObject& SceneLoader::instantiate(Scene& scene, const json& entry, Node* parent, const Vec3* worldPosition,
                                      const Quat* worldRotation) {
  LoadContext ctx{scene, false, {}, {}, {}};
  SceneObject* made = nullptr;
  try {
    // Build as a template copy so its references resolve inside it.
    made = &scene.createObject(readText(entry, "name", "Object", "Object"), parent);
    ctx.created.push_back(made);
    json inner = entry;
    inner.erase("name");
    applyEntry(ctx, inner, *made, made);
    // Set after the entry's own pose, to replace it, and before waking, so that awake sees the
    // final place.
    if (worldPosition) made->node().setPosition(*worldPosition);
    if (worldRotation) made->node().setRotation(*worldRotation);
    resolve(ctx);
  } catch (...) {
    // made is still null when reading the name or creating the object failed.
    if (made && made->alive()) scene.destroyImmediate(*made);
    throw;
  }
  wakeAll(ctx);
  return *made;
}

}  // namespace engine
