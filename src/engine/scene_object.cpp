/*
 * Keeps the hierarchy and poses of nodes and drives the life of components. World poses are worked
 * out from the local ones by walking up the parents, with nothing cached. A change of parent,
 * active flag or enabled flag ends in refreshActivation, which compares the wanted state with
 * enabledCalled_ and runs the hooks that are due down the subtree. The scene is told of each such
 * switch before the hook runs.
 */
#include "engine/scene_object.h"

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/scene.h"

namespace engine {

// ---------------------------------------------------------------- Node

Node& Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return *n;
}

// Empty parts are skipped, so "/Body//WheelFL" equals "Body/WheelFL" and an empty path gives this
// node. Each step takes the first living child of that name without backtracking: with two
// children called "Body", the second is not searched.
Node* Node::find(std::string_view path) {
  Node* cur = this;
  while (!path.empty() && cur) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty()) continue;
    Node* next = nullptr;
    for (Node* c : cur->children_)
      if (!c->owner_->destroyed_ && c->owner_->name() == part) {
        next = c;
        break;
      }
    cur = next;
  }
  return cur;
}

// Keeps the order of the remaining siblings. The caller has to call touch and refresh the
// activation.
void Node::detachFromParent() {
  if (!parent_) return;
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  parent_ = nullptr;
}

void Node::setParent(Node* parent, bool keepWorld) {
  // Starts at parent itself, so making a node its own parent is refused too.
  for (Node* p = parent; p; p = p->parent_)
    if (p == this) return;  // would make a cycle
  // The world pose and active state must be read while the old parent is still linked.
  Vec3 wp = position();
  Quat wr = rotation();
  bool wasActive = owner_->activeInHierarchy();
  detachFromParent();
  if (parent) {
    parent_ = parent;
    parent->children_.push_back(this);
  }
  // Position and rotation are restored; localScale stays, so the scale in the world can change
  // with the new parent.
  if (keepWorld) {
    setPosition(wp);
    setRotation(wr);
  }
  touch();
  // Hooks run last, when they can see the finished hierarchy.
  if (wasActive != owner_->activeInHierarchy()) owner_->refreshActivation();
}

Mat4 Node::localToWorld() const {
  // Read right to left: a point is scaled, then rotated, then moved.
  Mat4 local = glm::translate(Mat4(1), localPosition) * glm::mat4_cast(localRotation) * glm::scale(Mat4(1), localScale);
  return parent_ ? parent_->localToWorld() * local : local;
}

Vec3 Node::position() const { return parent_ ? parent_->transformPoint(localPosition) : localPosition; }

Quat Node::rotation() const { return parent_ ? parent_->rotation() * localRotation : localRotation; }

Vec3 Node::lossyScale() const { return parent_ ? parent_->lossyScale() * localScale : localScale; }

void Node::setPosition(const Vec3& world) {
  localPosition = parent_ ? parent_->inverseTransformPoint(world) : world;
  touch();
}

void Node::setRotation(const Quat& world) {
  // World rotation is parent times local, so local is the parent's inverse times world. With the
  // parent at 90 degrees about Y and 120 wanted, local becomes 30.
  localRotation = parent_ ? glm::normalize(glm::inverse(parent_->rotation()) * world) : glm::normalize(world);
  touch();
}

Vec3 Node::transformPoint(const Vec3& local) const { return Vec3(localToWorld() * Vec4(local, 1)); }

Vec3 Node::inverseTransformPoint(const Vec3& world) const {
  // Needs a nonzero scale on each axis up to the root, or the matrix has no inverse.
  return Vec3(glm::inverse(localToWorld()) * Vec4(world, 1));
}

void Node::rotateLocal(const Vec3& axis, float degrees) {
  localRotation = glm::normalize(localRotation * glm::angleAxis(glm::radians(degrees), glm::normalize(axis)));
  touch();
}

void Node::lookAt(const Vec3& target, const Vec3& worldUp) {
  Vec3 dir = target - position();
  // A target at the node's own position gives no direction, so the rotation stays.
  if (glm::length(dir) < 1e-6f) return;
  // The left-handed variant turns +Z towards the target, matching forward().
  setRotation(glm::quatLookAtLH(glm::normalize(dir), worldUp));
}

// A sum over the chain: versions 2 here and 3 on the parent give 5, and moving the parent gives 6.
// Plain writes to localPosition are not counted.
uint64_t Node::poseVersion() const {
  uint64_t v = version_;
  for (Node* p = parent_; p; p = p->parent_) v += p->version_;
  return v;
}

// ---------------------------------------------------------------- Component

Component::~Component() = default;

void Component::describe(Fields& f) { (void)f; }

Node& Component::node() const { return owner_->node(); }
Scene& Component::scene() const { return owner_->scene(); }
Engine& Component::engine() const { return owner_->scene().engine(); }

void Component::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // Before attachment there is no owner; the flag is just stored, and wake reads it later.
  if (owner_) owner_->refreshActivation();
}

bool Component::isActiveAndEnabled() const { return enabled_ && !destroyed_ && owner_ && owner_->activeInHierarchy(); }

int Component::invokeRepeating(std::function<void()> fn, double delayS, double periodS) {
  return engine().invokeRepeating(*this, std::move(fn), delayS, periodS);
}

void Component::cancelInvoke(int handle) { engine().cancelInvoke(handle); }

// ---------------------------------------------------------------- SceneObject

SceneObject::SceneObject(Scene& scene, std::string name) : scene_(&scene), node_(*this) { setName(std::move(name)); }

SceneObject::~SceneObject() = default;

Engine& SceneObject::engine() const { return scene_->engine(); }

bool SceneObject::activeInHierarchy() const {
  // Inactive or destroyed ancestors switch off the whole subtree through this recursion.
  if (!active_ || destroyed_) return false;
  return node_.parent() ? node_.parent()->sceneObject().activeInHierarchy() : true;
}

void SceneObject::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  refreshActivation();
}

void SceneObject::keepAlive() { node_.root().sceneObject().keepAlive_ = true; }

bool SceneObject::keptAlive() const { return const_cast<Node&>(node_).root().sceneObject().keepAlive_; }

// Owner and order number are set before the scene hears of the component, and the scene hears of
// it before awake runs, so hooks can use both.
Component& SceneObject::attach(std::unique_ptr<Component> c, bool wakeNow) {
  c->owner_ = this;
  c->order_ = scene_->nextComponent_++;
  Component& ref = *c;
  components_.push_back(std::move(c));
  scene_->added(ref);
  if (wakeNow) wake(ref);
  return ref;
}

namespace {
// A hook that throws a std::exception is logged, and the remaining components still get their
// calls. The callers set their flags first, so a failed hook isn't run again for the same change.
template <class Fn>
void guarded(Component& c, const char* hook, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    c.engine().console().log(std::string("Exception in ") + std::string(c.typeName()) + "." + hook + ": " + e.what());
  }
}
}  // namespace

// Runs awake once, even for a disabled component, as soon as its object is active.
void SceneObject::wake(Component& c) {
  if (c.destroyed_ || !activeInHierarchy()) return;
  if (!c.awoken_) {
    c.awoken_ = true;
    guarded(c, "awake", [&] { c.awake(); });
  }
  // Checked afresh because awake may have disabled or destroyed the component, deactivated the
  // object, or already caused onEnable through a nested refresh.
  if (c.enabled_ && !c.enabledCalled_ && !c.destroyed_ && activeInHierarchy()) {
    c.enabledCalled_ = true;
    scene_->running(c, true);
    guarded(c, "onEnable", [&] { c.onEnable(); });
  }
}

void SceneObject::refreshActivation() {
  bool active = activeInHierarchy();
  // Goes by index and rereads the size, since a hook may attach components and move the list's
  // storage.
  for (size_t i = 0; i < components_.size(); ++i) {
    Component& c = *components_[i];
    if (c.destroyed_) continue;
    if (active) {
      wake(c);
      // Covers a component switched off on an object that is still active; wake does nothing more
      // for it.
      if (!c.enabled_ && c.enabledCalled_) {
        c.enabledCalled_ = false;
        scene_->running(c, false);
        guarded(c, "onDisable", [&] { c.onDisable(); });
      }
    } else if (c.enabledCalled_) {
      c.enabledCalled_ = false;
      scene_->running(c, false);
      guarded(c, "onDisable", [&] { c.onDisable(); });
    }
  }
  auto children = node_.children();  // a hook may change the hierarchy
  for (Node* child : children) child->sceneObject().refreshActivation();
}

Component* SceneObject::getComponentByName(std::string_view typeName) const {
  for (auto& c : components_)
    if (!c->destroyed_ && c->typeName() == typeName) return c.get();
  return nullptr;
}

std::string SceneObject::path() const {
  std::string p = name();
  for (Node* n = node_.parent(); n; n = n->parent()) p = n->sceneObject().name() + "/" + p;
  return p;
}

}  // namespace engine
