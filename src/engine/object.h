#pragma once
// Every loaded thing (scene objects, nodes, components, materials, templates,
// data assets) is an Object: it has an identity number, non-negative and below
// 2^31, unique while the object lives, and it can be referred to weakly with
// Ref<T>, which reads as empty once the object is destroyed.
//
// Objects belong to the main (frame-loop) thread. The identity registry alone
// is safe to query from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace engine {

class Object;

namespace detail {
// Shared between an object and every Ref to it; cleared when the object dies.
struct Anchor {
  Object* object = nullptr;
};
}  // namespace detail

class Object {
 public:
  Object();
  /// Asks for a named identity number (kNamedIdBase and up), as shared assets
  /// use so that every process numbers them alike; takes the next free number
  /// of that range when this one is live.
  explicit Object(int32_t namedId);
  virtual ~Object();

  /// Identity numbers from here to 2^31 - 1 are given only on request (named
  /// assets); everything else is numbered below it.
  static constexpr int32_t kNamedIdBase = 1 << 30;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  /// Identity number: 0 <= id < 2^31, unique among live objects.
  [[nodiscard]] int32_t id() const { return id_; }
  [[nodiscard]] const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  /// True until the object has been destroyed (an object marked for
  /// destruction at the end of the frame is still alive until then).
  [[nodiscard]] bool alive() const { return anchor_->object != nullptr; }

  [[nodiscard]] const std::shared_ptr<detail::Anchor>& anchor() const { return anchor_; }

 protected:
  /// Makes every Ref to this object read empty from now on, before the memory
  /// goes (immediate destruction during a frame).
  void detachRefs() { anchor_->object = nullptr; }

 private:
  int32_t id_;
  std::string name_;
  std::shared_ptr<detail::Anchor> anchor_;
};

/// Process-wide lookup of live objects by identity number, in creation order.
class Registry {
 public:
  [[nodiscard]] static Object* find(int32_t id);
  /// Live objects of type T, oldest first.
  template <class T>
  [[nodiscard]] static std::vector<T*> all() {
    std::vector<T*> out;
    std::lock_guard lock(mutex());
    for (auto& [id, obj] : objects())
      if (auto* t = dynamic_cast<T*>(obj)) out.push_back(t);
    return out;
  }
  [[nodiscard]] static size_t liveCount();

 private:
  friend class Object;
  static std::mutex& mutex();
  static std::map<int32_t, Object*>& objects();
};

/// A weak reference to an Object of type T. Empty when never set or when the
/// object was destroyed; it never dangles.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}             // NOLINT: reads like a pointer
  Ref(T* object) { reset(object); }  // NOLINT: reads like a pointer

  void reset(T* object = nullptr) {
    if (object == nullptr) {
      anchor_.reset();
      ptr_ = nullptr;
    } else {
      anchor_ = static_cast<const Object*>(object)->anchor();
      ptr_ = object;
    }
  }
  [[nodiscard]] T* get() const { return anchor_ && anchor_->object ? ptr_ : nullptr; }
  /// True once set to an object, even after that object is gone: tells "never
  /// set" apart from "destroyed since".
  [[nodiscard]] bool bound() const { return anchor_ != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }

 private:
  std::shared_ptr<detail::Anchor> anchor_;
  T* ptr_ = nullptr;
};

}  // namespace engine
