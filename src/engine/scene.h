#pragma once
// The loaded world: every scene object of the current scene plus those kept
// alive across scene loads. Owns the objects; main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/scene_object.h"

namespace engine {

class Template;

class Scene {
 public:
  // Where a component stands in creation order.
  struct Key {
    std::uint64_t object = 0, component = 0;
    auto operator<=>(const Key&) const = default;
  };
  struct Entry {
    Component* c;  // nullptr: gone (the place is kept until no walk runs)
    void* cast;    // c as the list's type
    Key key;
  };
  struct TypeList {
    void* (*cast)(Component*);  // c as the type, or nullptr
    std::vector<Entry> entries;
  };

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

  /// Active objects' components, in creation order (enabled or not). The
  /// scene keeps a list per asked-for type, made on the first question and
  /// kept up to date as components are added and removed, so a question costs
  /// the components of that type, not a walk over the scene.
  template <class T>
  [[nodiscard]] T* findObjectOfType() const {
    for (const Entry& e : typeList<T>())
      if (e.c && !e.c->destroyed_ && e.c->owner_->activeInHierarchy()) return static_cast<T*>(e.cast);
    return nullptr;
  }
  template <class T>
  [[nodiscard]] std::vector<T*> findObjectsOfType() const {
    std::vector<T*> out;
    for (const Entry& e : typeList<T>())
      if (e.c && !e.c->destroyed_ && e.c->owner_->activeInHierarchy()) out.push_back(static_cast<T*>(e.cast));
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

  /// Calls fn on every enabled component of every active object, in creation
  /// order (of the objects, then of the components on each). It walks the
  /// scene's list of running components (those whose onEnable ran), kept up
  /// to date as components are enabled, disabled and removed; a component
  /// that starts running during the walk is reached in the same walk when it
  /// stands after the one being called.
  void forEachComponent(const std::function<void(Component&)>& fn);

  // The engine's side of a component's life, called where it changes.
  void running(Component& c, bool on);  // onEnable ran / onDisable ran or it went
  void added(Component& c);             // attached to an object of this scene
  void removed(Component& c);           // destroyed
  template <class T>
  const std::vector<Entry>& typeList() const {
    auto it = types_.find(std::type_index(typeid(T)));
    if (it == types_.end())
      it = const_cast<Scene*>(this)->makeTypeList(std::type_index(typeid(T)),
                                                  [](Component* c) -> void* { return dynamic_cast<T*>(c); });
    return it->second.entries;
  }
  std::unordered_map<std::type_index, TypeList>::iterator makeTypeList(std::type_index t, void* (*cast)(Component*));
  void compact();
  void runPendingStarts();
  void flushDestroyed();  // end of frame
  void processDelayed(double now);
  /// Scene change: destroys every root that is neither kept alive nor in keep.
  void unloadAllButKept(const std::vector<SceneObject*>& keep = {});
  void destroyTree(SceneObject& o);  // runs onDisable/onDestroy over a subtree
  void destroyComponentNow(Component& c);

  /// Scene changes (creating, instantiating, destroying) belong to the main
  /// thread, the one that made the scene; another thread's call asserts.
  void onOwnThread() const;

  Engine* engine_;
  std::thread::id owner_ = std::this_thread::get_id();
  std::string name_;
  int buildIndex_ = -1;
  std::vector<std::unique_ptr<SceneObject>> objects_;
  std::vector<std::unique_ptr<SceneObject>> graveyard_;  // destroyed, freed at frame end
  std::vector<std::unique_ptr<Component>> deadComponents_;
  std::vector<Ref<Object>> toDestroy_;
  std::vector<Pending> delayed_;
  std::uint64_t nextObject_ = 0, nextComponent_ = 0;
  std::vector<Entry> running_;       // components whose onEnable ran, in creation order
  std::vector<std::size_t*> walks_;  // the positions of walks over running_ in progress
  bool holes_ = false;               // running_ has gone entries
  std::unordered_map<std::type_index, TypeList> types_;
};

}  // namespace engine
