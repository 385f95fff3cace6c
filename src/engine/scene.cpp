/*
 * Owns the objects of a scene, takes them apart in a fixed order and keeps sorted lists of their
 * components. Destruction runs in two steps: destroy() queues a request, and flushDestroyed()
 * carries it out, calling the hooks and then freeing the memory. Between the two, dead objects and
 * components wait in graveyard_ and deadComponents_, so pointers held by hooks or loops further up
 * the stack stay valid. Delayed requests reach the queue through processDelayed(), which has to
 * run before the flush that should act on them. The component lists are sorted by object number,
 * then component number, and can change while being walked.
 */
#include "engine/scene.h"

#include <algorithm>

#include "base/assert.h"
#include "engine/assets.h"
#include "engine/engine.h"
#include "engine/scene_loader.h"

namespace engine {

// Asks for the roots again after each tree, since a tree's hooks may destroy other roots or create
// new ones.
Scene::~Scene() {
  // Tear down in order: every hook sees a consistent world.
  for (auto r = roots(); !r.empty(); r = roots()) destroyTree(*r.front());
  objects_.clear();
  graveyard_.clear();
  deadComponents_.clear();
}

void Scene::onOwnThread() const {
  VANTOREL_ASSERT(std::this_thread::get_id() == owner_, "the scene changed off the main thread");
}

// Numbers rise and new objects go at the end, so objects_ stays in creation order. makeTypeList()
// relies on this to build a sorted list without sorting.
SceneObject& Scene::createObject(std::string name, Node* parent) {
  onOwnThread();
  auto o = std::make_unique<SceneObject>(*this, std::move(name));
  SceneObject& ref = *o;
  ref.order_ = nextObject_++;
  objects_.push_back(std::move(o));
  if (parent) ref.node_.setParent(parent, false);
  return ref;
}

SceneObject& Scene::instantiate(const Template& tpl, Node* parent) {
  onOwnThread();
  return SceneLoader::instantiate(*this, tpl.root(), parent);
}

SceneObject& Scene::instantiate(const Template& tpl, const Vec3& position, const Quat& rotation) {
  onOwnThread();
  return SceneLoader::instantiate(*this, tpl.root(), nullptr, &position, &rotation);
}

// A positive delay counts from the engine's current time: 1.5 asked for at 12.0 falls due at 13.5.
// Zero or less queues the object for the next flush, and it stays alive until then.
void Scene::destroy(Object& object, double delayS) {
  onOwnThread();
  if (delayS > 0) {
    delayed_.push_back({Ref<Object>(&object), engine_->time().time + delayS});
  } else {
    toDestroy_.push_back(Ref<Object>(&object));
  }
}

void Scene::destroyImmediate(Object& object) {
  onOwnThread();
  if (auto* so = dynamic_cast<SceneObject*>(&object)) {
    if (so->destroyed_) return;
    destroyTree(*so);
  } else if (auto* c = dynamic_cast<Component*>(&object)) {
    destroyComponentNow(*c);
  }
}

namespace {
// A hook that throws a std::exception is logged and the caller carries on, so one failing
// component does not stop the others. Anything else thrown passes through.
void callGuarded(Component& c, const char* hook, void (Component::*fn)()) {
  try {
    (c.*fn)();
  } catch (const std::exception& e) {
    c.engine().console().log(std::string("Exception in ") + std::string(c.typeName()) + "." + hook + ": " + e.what());
  }
}
}  // namespace

void Scene::destroyComponentNow(Component& c) {
  if (c.destroyed_) return;
  if (c.enabledCalled_) {
    c.enabledCalled_ = false;
    running(c, false);
    callGuarded(c, "onDisable", &Component::onDisable);
  }
  c.destroyed_ = true;
  removed(c);
  // A component that was never awoken gets no onDestroy.
  if (c.awoken_) callGuarded(c, "onDestroy", &Component::onDestroy);
  c.detachRefs();
  SceneObject& o = *c.owner_;
  auto it = std::find_if(o.components_.begin(), o.components_.end(), [&](auto& p) { return p.get() == &c; });
  if (it != o.components_.end()) {
    // Ownership moves here instead of ending, because the component may be destroying itself from
    // one of its own methods.
    deadComponents_.push_back(std::move(*it));
    o.components_.erase(it);
  }
}

void Scene::destroyTree(SceneObject& root) {
  // Collect the subtree first: hooks may change the hierarchy.
  std::vector<SceneObject*> tree;
  std::vector<Node*> stack{&root.node_};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // Skips an object already destroyed, along with the branch below it.
    if (n->sceneObject().destroyed_) continue;
    tree.push_back(&n->sceneObject());
    for (Node* c : n->children()) stack.push_back(c);
  }
  // The whole tree is disabled before the first onDestroy runs. Indices are used because a hook
  // may add components, which would invalidate iterators.
  for (SceneObject* o : tree)
    for (size_t i = 0; i < o->components_.size(); ++i) {
      Component& c = *o->components_[i];
      if (c.enabledCalled_) {
        c.enabledCalled_ = false;
        running(c, false);
        callGuarded(c, "onDisable", &Component::onDisable);
      }
    }
  for (SceneObject* o : tree) {
    o->destroyed_ = true;
    for (size_t i = 0; i < o->components_.size(); ++i) {
      Component& c = *o->components_[i];
      // An earlier hook may have destroyed this component already.
      if (c.destroyed_) continue;
      c.destroyed_ = true;
      removed(c);
      if (c.awoken_) callGuarded(c, "onDestroy", &Component::onDestroy);
    }
  }
  root.node_.detachFromParent();
  // A hook may have moved part of the tree under a living object (a skid trail
  // left on the road as its car goes): that part goes with the tree, and its
  // new parent must not keep it.
  for (SceneObject* o : tree)
    if (Node* p = o->node_.parent(); p && !p->sceneObject().destroyed_) o->node_.detachFromParent();
  for (SceneObject* o : tree) {
    for (auto& c : o->components_) c->detachRefs();
    o->node_.detachRefs();
    o->detachRefs();
  }
  // Move the dead out of the live list; memory goes at the end of the frame.
  for (auto& p : objects_)
    if (p && p->destroyed_) graveyard_.push_back(std::move(p));
  // The moved-out entries are null now; removing them keeps the rest in creation order.
  objects_.erase(std::remove(objects_.begin(), objects_.end(), nullptr), objects_.end());
}

void Scene::processDelayed(double now) {
  for (size_t i = 0; i < delayed_.size();) {
    if (!delayed_[i].target) {
      delayed_.erase(delayed_.begin() + static_cast<long>(i));
    } else if (delayed_[i].at <= now) {
      toDestroy_.push_back(delayed_[i].target);
      // The next entry slides into place i, so i does not advance.
      delayed_.erase(delayed_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

void Scene::flushDestroyed() {
  // Destruction may request more destruction (onDestroy hooks): loop until quiet.
  while (!toDestroy_.empty()) {
    // Hooks append to toDestroy_ while this batch is walked, so the batch needs its own vector. An
    // object queued twice is torn down once.
    auto batch = std::move(toDestroy_);
    toDestroy_.clear();
    for (auto& r : batch)
      if (Object* o = r.get()) destroyImmediate(*o);
  }
  graveyard_.clear();
  deadComponents_.clear();
}

// Only roots are compared with keep: a listed child of an unlisted root goes with its root.
// Pending destructions are dropped for the survivors too.
void Scene::unloadAllButKept(const std::vector<SceneObject*>& keep) {
  auto rootsNow = roots();
  for (SceneObject* r : rootsNow)
    if (!r->keepAlive_ && !r->destroyed_ && std::find(keep.begin(), keep.end(), r) == keep.end()) destroyTree(*r);
  toDestroy_.clear();
  delayed_.clear();
  graveyard_.clear();
  deadComponents_.clear();
}

namespace {
Scene::Key keyOf(const Component& c, std::uint64_t object, std::uint64_t component) {
  (void)c;
  return {object, component};
}
template <class List>
auto placeOf(List& list, const Scene::Key& key) {
  // Binary search, valid only while the list is sorted by key.
  return std::lower_bound(list.begin(), list.end(), key, [](const auto& e, const Scene::Key& k) { return e.key < k; });
}
}  // namespace

void Scene::running(Component& c, bool on) {
  const Key key = keyOf(c, c.owner_->order_, c.order_);
  auto it = placeOf(running_, key);
  const bool there = it != running_.end() && it->key == key;
  if (!on) {
    if (there && it->c == &c) {
      // Leaves a hole instead of erasing, so that indices held by walks in progress stay right.
      it->c = nullptr;
      holes_ = true;
    }
    return;
  }
  if (there) {
    it->c = &c;
    return;
  }
  const auto at = static_cast<std::size_t>(it - running_.begin());
  running_.insert(it, Entry{&c, &c, key});
  // A walk in progress keeps its place: what it was calling moved one on.
  for (std::size_t* walk : walks_)
    if (at <= *walk) ++*walk;
}

void Scene::added(Component& c) {
  const Key key = keyOf(c, c.owner_->order_, c.order_);
  // Only lists already built are updated; makeTypeList() gathers existing components when it
  // builds a new one.
  for (auto& [type, list] : types_)
    if (void* cast = list.cast(&c)) list.entries.insert(placeOf(list.entries, key), Entry{&c, cast, key});
}

void Scene::removed(Component& c) {
  const Key key = keyOf(c, c.owner_->order_, c.order_);
  for (auto& [type, list] : types_) {
    auto it = placeOf(list.entries, key);
    if (it != list.entries.end() && it->key == key) list.entries.erase(it);
  }
}

std::unordered_map<std::type_index, Scene::TypeList>::iterator Scene::makeTypeList(std::type_index t,
                                                                                   void* (*cast)(Component*)) {
  TypeList list{cast, {}};
  for (auto& o : objects_) {
    if (!o || o->destroyed_) continue;
    for (auto& c : o->components_)
      if (!c->destroyed_)
        if (void* as = cast(c.get())) list.entries.push_back(Entry{c.get(), as, keyOf(*c, o->order_, c->order_)});
  }
  return types_.emplace(t, std::move(list)).first;
}

void Scene::compact() {
  std::erase_if(running_, [](const Entry& e) { return e.c == nullptr; });
  holes_ = false;
}

void Scene::forEachComponent(const std::function<void(Component&)>& fn) {
  // Closing holes shifts entries, so it waits until no walk is in progress, nested ones included.
  if (walks_.empty() && holes_) compact();
  std::size_t i = 0;
  walks_.push_back(&i);
  struct Done {
    std::vector<std::size_t*>& walks;
    // Unregisters the index even if fn throws; nested walks end in reverse order, so the last
    // entry is this one.
    ~Done() { walks.pop_back(); }
  } done{walks_};
  // The size is read again at each step because fn may enable components and lengthen the list.
  for (; i < running_.size(); ++i) {
    Component* c = running_[i].c;
    if (c && c->enabledCalled_ && !c->destroyed_) fn(*c);
  }
}

void Scene::runPendingStarts() {
  forEachComponent([](Component& c) {
    if (!c.started_) {
      // Set before the call, so a start that throws is not tried again.
      c.started_ = true;
      callGuarded(c, "start", &Component::start);
    }
  });
}

SceneObject* Scene::findWithTag(std::string_view tag) const {
  for (auto& o : objects_)
    if (!o->destroyed_ && o->tag == tag && o->activeInHierarchy()) return o.get();
  return nullptr;
}

std::vector<SceneObject*> Scene::findAllWithTag(std::string_view tag) const {
  std::vector<SceneObject*> out;
  for (auto& o : objects_)
    if (!o->destroyed_ && o->tag == tag && o->activeInHierarchy()) out.push_back(o.get());
  return out;
}

// "/A/B/C" looks for a root "A", then "B/C" below it. If roots share a name, the next is tried
// when one lacks the rest. Inactive roots count, unlike in the tag searches.
SceneObject* Scene::find(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t slash = path.find('/');
  std::string_view first = path.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  for (auto& o : objects_) {
    if (o->destroyed_ || o->node_.parent() || o->name() != first) continue;
    if (rest.empty()) return o.get();
    if (Node* n = o->node_.find(rest)) return &n->sceneObject();
  }
  return nullptr;
}

Component* Scene::findComponentByName(std::string_view typeName) const {
  for (auto& o : objects_)
    if (!o->destroyed_)
      if (Component* c = o->getComponentByName(typeName)) return c;
  return nullptr;
}

// Returns a separate list, so a caller may destroy objects while going through it.
std::vector<SceneObject*> Scene::roots() const {
  std::vector<SceneObject*> out;
  for (auto& o : objects_)
    if (!o->destroyed_ && !o->node_.parent()) out.push_back(o.get());
  return out;
}

std::vector<SceneObject*> Scene::objects() const {
  std::vector<SceneObject*> out;
  for (auto& o : objects_)
    if (!o->destroyed_) out.push_back(o.get());
  return out;
}

}  // namespace engine
