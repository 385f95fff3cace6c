#pragma once
// Scene objects, their nodes and their components.
//
// A SceneObject has a name, a tag, an active flag, one Node (its place in the
// hierarchy and its pose) and an ordered list of components. Objects live in a
// Scene, which owns them; everything here belongs to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"

namespace engine {

class Component;
class Engine;
class Fields;
class Scene;
class SceneObject;

/// Position, rotation and scale of a scene object, relative to its parent,
/// with ordered children. World pose is derived on demand.
class Node : public Object {
 public:
  explicit Node(SceneObject& owner) : owner_(&owner) {}

  [[nodiscard]] SceneObject& sceneObject() const { return *owner_; }
  [[nodiscard]] Node* parent() const { return parent_; }
  [[nodiscard]] const std::vector<Node*>& children() const { return children_; }
  [[nodiscard]] size_t childCount() const { return children_.size(); }
  [[nodiscard]] Node* child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
  /// The root of this node's hierarchy (itself when it has no parent).
  [[nodiscard]] Node& root();
  /// Finds a descendant by a path of names ("Body/WheelFL").
  [[nodiscard]] Node* find(std::string_view path);

  /// Moves this node under parent (nullptr: to the scene root), last among its
  /// children. With keepWorld the world pose stays; otherwise the local one.
  void setParent(Node* parent, bool keepWorld = true);

  Vec3 localPosition{0};
  Quat localRotation{1, 0, 0, 0};
  Vec3 localScale{1};

  [[nodiscard]] Vec3 position() const;
  [[nodiscard]] Quat rotation() const;
  /// Scale along each axis in the world, ignoring any skew.
  [[nodiscard]] Vec3 lossyScale() const;
  void setPosition(const Vec3& world);
  void setRotation(const Quat& world);
  void setPositionAndRotation(const Vec3& world, const Quat& rot) {
    setPosition(world);
    setRotation(rot);
  }
  [[nodiscard]] Vec3 eulerAngles() const { return toEuler(rotation()); }
  void setEulerAngles(const Vec3& degrees) { setRotation(fromEuler(degrees)); }
  [[nodiscard]] Mat4 localToWorld() const;
  [[nodiscard]] Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }
  [[nodiscard]] Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  [[nodiscard]] Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  [[nodiscard]] Vec3 transformPoint(const Vec3& local) const;
  [[nodiscard]] Vec3 inverseTransformPoint(const Vec3& world) const;
  /// Turns about an axis given in the node's own frame, in degrees.
  void rotateLocal(const Vec3& axis, float degrees);
  /// Turns so that forward points at target.
  void lookAt(const Vec3& target, const Vec3& worldUp = Vec3(0, 1, 0));

  /// Counts world-pose changes made through this API on this node or any
  /// ancestor's; physics uses it to notice teleports.
  [[nodiscard]] uint64_t poseVersion() const;

 private:
  friend class SceneObject;
  friend class Scene;
  void detachFromParent();
  void touch() { ++version_; }

  SceneObject* owner_;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  uint64_t version_ = 0;
};

/// A behaviour attached to a scene object. The engine calls the hooks below on
/// the main thread: awake then onEnable when the component comes to life on an
/// active object; start once before its first update; the per-frame hooks while
/// it is enabled on an active object; onDisable when it stops getting them;
/// onDestroy last.
class Component : public Object {
 public:
  ~Component() override;

  /// The registered type name (the name scene files and scripts use).
  [[nodiscard]] virtual std::string_view typeName() const = 0;
  /// Describes fields and bound operations; see fields.h.
  virtual void describe(Fields& f);

  virtual void awake() {}
  virtual void onEnable() {}
  virtual void start() {}
  virtual void fixedUpdate() {}
  virtual void update() {}
  virtual void lateUpdate() {}
  /// The immediate-mode GUI pass, after lateUpdate.
  virtual void onGUI() {}
  virtual void onDisable() {}
  virtual void onDestroy() {}

  [[nodiscard]] SceneObject& sceneObject() const { return *owner_; }
  [[nodiscard]] Node& node() const;
  [[nodiscard]] Scene& scene() const;
  [[nodiscard]] Engine& engine() const;

  [[nodiscard]] bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  /// Enabled and on an object that is active in the hierarchy.
  [[nodiscard]] bool isActiveAndEnabled() const;

  template <class T>
  [[nodiscard]] T* getComponent() const;

  /// Runs fn every periodS seconds of real time, first after delayS, until
  /// this component is destroyed or the returned handle is cancelled.
  int invokeRepeating(std::function<void()> fn, double delayS, double periodS);
  void cancelInvoke(int handle);

 private:
  friend class SceneObject;
  friend class Scene;
  friend class Engine;
  friend struct SceneLoaderAccess;
  SceneObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool enabledCalled_ = false;  // onEnable ran and onDisable has not
  bool started_ = false;
  bool destroyed_ = false;
  std::uint64_t order_ = 0;  // creation order among the scene's components
};

/// Declares the registered type name of a component class: the name scene and
/// template files, scripts and buttons use. `VANTOREL_COMPONENT(Button)` registers
/// the class under its own name; `VANTOREL_COMPONENT(CargoJobs, "MoveManager")`
/// gives a class a name that says what it is and keeps the name data sees.
#define VANTOREL_COMPONENT(...) \
  VANTOREL_COMPONENT_PICK(__VA_ARGS__, VANTOREL_COMPONENT_NAMED, VANTOREL_COMPONENT_SELF)(__VA_ARGS__)
#define VANTOREL_COMPONENT_PICK(a, b, chosen, ...) chosen
#define VANTOREL_COMPONENT_SELF(Class) VANTOREL_COMPONENT_NAMED(Class, #Class)
#define VANTOREL_COMPONENT_NAMED(Class, DataName)         \
 public:                                                  \
  static constexpr std::string_view kTypeName = DataName; \
  [[nodiscard]] std::string_view typeName() const override { return kTypeName; }

class SceneObject : public Object {
 public:
  SceneObject(Scene& scene, std::string name);
  ~SceneObject() override;

  [[nodiscard]] Node& node() { return node_; }
  [[nodiscard]] const Node& node() const { return node_; }
  [[nodiscard]] Scene& scene() const { return *scene_; }
  [[nodiscard]] Engine& engine() const;

  std::string tag;

  [[nodiscard]] bool activeSelf() const { return active_; }
  [[nodiscard]] bool activeInHierarchy() const;
  /// Activates or deactivates this object (and so its subtree): components get
  /// onEnable or onDisable as their effective state changes.
  void setActive(bool active);

  /// Survives scene loads (moves the object's whole hierarchy root).
  void keepAlive();
  [[nodiscard]] bool keptAlive() const;

  /// Adds a component; on an active object it wakes at once.
  template <class T, class... Args>
  T& addComponent(Args&&... args) {
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *c;
    attach(std::move(c));
    return ref;
  }
  /// Adds a component made elsewhere (scene loading, factories).
  Component& attach(std::unique_ptr<Component> c, bool wake = true);

  template <class T>
  [[nodiscard]] T* getComponent() const {
    for (auto& c : components_)
      if (!c->destroyed_)
        if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  [[nodiscard]] std::vector<T*> getComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (!c->destroyed_)
        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  /// Components of type T on this object and its descendants, depth first.
  template <class T>
  [[nodiscard]] std::vector<T*> getComponentsInChildren(bool includeInactive = false) {
    std::vector<T*> out;
    collect<T>(node_, includeInactive, out);
    return out;
  }
  template <class T>
  [[nodiscard]] T* getComponentInChildren(bool includeInactive = false) {
    auto all = getComponentsInChildren<T>(includeInactive);
    return all.empty() ? nullptr : all.front();
  }
  [[nodiscard]] Component* getComponentByName(std::string_view typeName) const;
  [[nodiscard]] const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  /// Path of names from the scene root ("Garage/Stand").
  [[nodiscard]] std::string path() const;

 private:
  friend class Scene;
  friend class Engine;
  friend class Component;
  friend class Node;
  friend struct SceneLoaderAccess;
  template <class T>
  static void collect(Node& n, bool includeInactive, std::vector<T*>& out) {
    SceneObject& o = n.sceneObject();
    if (!includeInactive && !o.activeInHierarchy()) return;
    for (T* c : o.getComponents<T>()) out.push_back(c);
    for (Node* child : n.children()) collect<T>(*child, includeInactive, out);
  }
  void refreshActivation();  // applies the effective state to components
  void wake(Component& c);

  Scene* scene_;
  Node node_;
  bool active_ = true;
  bool destroyed_ = false;
  bool keepAlive_ = false;
  std::uint64_t order_ = 0;  // creation order among the scene's objects
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T>
T* Component::getComponent() const {
  return owner_->getComponent<T>();
}

}  // namespace engine
