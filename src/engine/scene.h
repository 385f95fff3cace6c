#pragma once
// The loaded world: every scene object of the current scene plus those kept
// alive across scene loads. Owns the objects; main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scene_object.h"

namespace engine {

class Template;

class Scene {
 public:
  explicit Scene(Engine& engine) : engine_(&engine) {}
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  [[nodiscard]] Engine& engine() const { return *engine_; }
  /// Name and build index of the scene that was loaded last.
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] int buildIndex() const { return buildIndex_; }

  /// A new, empty, active object at the origin (under parent when given).
  SceneObject& createObject(std::string name, Node* parent = nullptr);

  /// A copy of a template, as a child of parent (nullptr: scene root), keeping
  /// the template's local pose.
  SceneObject& instantiate(const Template& tpl, Node* parent = nullptr);
  /// A copy of a template at a world pose, in the scene root.
  SceneObject& instantiate(const Template& tpl, const Vec3& position, const Quat& rotation);

  /// Destroys a scene object (with its subtree) or a component at the end of
  /// this frame, or after delayS seconds of scaled time.
  void destroy(Object& object, double delayS = 0);
  /// Destroys now: onDisable and onDestroy run and references read empty at
  /// once; the memory goes at the end of the frame.
  void destroyImmediate(Object& object);

  /// Active objects' components, in creation order.
  template <class T>
  [[nodiscard]] T* findObjectOfType() const {
    for (auto& o : objects_)
      if (!o->destroyed_ && o->activeInHierarchy())
        if (T* c = o->getComponent<T>()) return c;
    return nullptr;
  }
  template <class T>
  [[nodiscard]] std::vector<T*> findObjectsOfType() const {
    std::vector<T*> out;
    for (auto& o : objects_)
      if (!o->destroyed_ && o->activeInHierarchy())
        for (T* c : o->getComponents<T>()) out.push_back(c);
    return out;
  }
  /// First active object with this tag, or nullptr.
  [[nodiscard]] SceneObject* findWithTag(std::string_view tag) const;
  [[nodiscard]] std::vector<SceneObject*> findAllWithTag(std::string_view tag) const;
  /// Object by path of names from a root ("Canvas/GaragePanel"); inactive
  /// objects are found too. nullptr when there is none.
  [[nodiscard]] SceneObject* find(std::string_view path) const;
  /// First component, active or not, whose registered type name matches.
  [[nodiscard]] Component* findComponentByName(std::string_view typeName) const;

  [[nodiscard]] std::vector<SceneObject*> roots() const;
  [[nodiscard]] size_t objectCount() const { return objects_.size(); }
  /// Every live object in creation order (inactive ones too).
  [[nodiscard]] std::vector<SceneObject*> objects() const;

 private:
  friend class Engine;
  friend class SceneObject;
  friend class SceneLoader;

  struct Pending {
    Ref<Object> target;
    double at;  // scaled game time
  };

  /// Calls fn on every enabled component of every active object, in creation order.
  void forEachComponent(const std::function<void(Component&)>& fn);
  void runPendingStarts();
  void flushDestroyed();  // end of frame
  void processDelayed(double now);
  /// Scene change: destroys every root that is neither kept alive nor in keep.
  void unloadAllButKept(const std::vector<SceneObject*>& keep = {});
  void destroyTree(SceneObject& o);  // runs onDisable/onDestroy over a subtree
  void destroyComponentNow(Component& c);

  Engine* engine_;
  std::string name_;
  int buildIndex_ = -1;
  std::vector<std::unique_ptr<SceneObject>> objects_;
  std::vector<std::unique_ptr<SceneObject>> graveyard_;  // destroyed, freed at frame end
  std::vector<std::unique_ptr<Component>> deadComponents_;
  std::vector<Ref<Object>> toDestroy_;
  std::vector<Pending> delayed_;
};

}  // namespace engine
