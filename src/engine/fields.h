#pragma once
// The field description visitor. Each component describes its fields and its
// bound operations to one Fields visitor:
//
//   void GarageManager::describe(engine::Fields& f) {
//     f.field("Cars", Cars);            // Ref<CarList>
//     f.field("Gold", Gold);            // int32_t
//     f.operation("NextCar", [this] { NextCar(); });
//     f.operation("ChangeWheelPreview", [this](int32_t i) { ChangeWheelPreview(i); });
//   }
//
// The same description loads scenes and templates from JSON, clones objects,
// and lets scripts read and set fields by path ("GarageManager.Gold").

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/math.h"
#include "engine/object.h"
#include "engine/scene_object.h"

namespace engine {

class Material;

/// A type-erased reference field.
struct RefSlot {
  /// Scene-bound references name scene objects by path; the others are assets
  /// ("@materials/car_body").
  bool sceneBound = true;
  std::function<Object*()> get;
  /// Takes the resolved target (a SceneObject for scene-bound references, the
  /// asset otherwise); false when it has no part of the wanted type.
  std::function<bool(Object*)> set;
};

class ListAccess {
 public:
  virtual ~ListAccess() = default;
  [[nodiscard]] virtual size_t size() const = 0;
  virtual void resize(size_t n) = 0;
  virtual void element(Fields& f, size_t i) = 0;
};

/// A bound operation: a button or a script calls it, with an optional argument
/// given as text.
struct Operation {
  std::function<void(const std::string& arg)> call;
  bool takesArgument = false;
};

class FieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Fields {
 public:
  virtual ~Fields() = default;

  virtual void value(std::string_view name, bool& v) = 0;
  virtual void value(std::string_view name, int32_t& v) = 0;
  virtual void value(std::string_view name, int64_t& v) = 0;
  virtual void value(std::string_view name, float& v) = 0;
  virtual void value(std::string_view name, double& v) = 0;
  virtual void value(std::string_view name, std::string& v) = 0;
  virtual void value(std::string_view name, Vec3& v) = 0;
  /// Rotations are written as Euler angles in degrees.
  virtual void value(std::string_view name, Quat& v) = 0;
  virtual void value(std::string_view name, Color& v) = 0;
  virtual void value(std::string_view name, Gradient& v) = 0;
  virtual void reference(std::string_view name, RefSlot& slot) = 0;
  /// A renderer's list of shared materials (assets, or copies made at run time).
  virtual void materials(std::string_view name, std::vector<std::shared_ptr<Material>>& list) = 0;
  virtual void list(std::string_view name, ListAccess& access) = 0;
  virtual void nested(std::string_view name, const std::function<void(Fields&)>& body) = 0;
  // By value: the visitors that keep an operation move it in.
  virtual void operation(std::string_view name, Operation op) {  // NOLINT(performance-unnecessary-value-param)
    (void)name;
    (void)op;
  }

  // --- typed front doors ---
  template <class T>
  void field(std::string_view name, T& v);

  void operation(std::string_view name, std::function<void()> fn) {
    operation(name, Operation{[fn = std::move(fn)](const std::string&) { fn(); }, false});
  }
  void operation(std::string_view name, std::function<void(int32_t)> fn);
  void operation(std::string_view name, std::function<void(float)> fn);
  void operation(std::string_view name, std::function<void(bool)> fn);
  void operation(std::string_view name, std::function<void(const std::string&)> fn);
  /// Any callable taking nothing, an int32, a float, a bool or a string.
  template <class F>
  requires(!std::is_convertible_v<F, Operation>) void operation(std::string_view name, F fn) {
    if constexpr (std::is_invocable_v<F>) {
      operation(name, std::function<void()>(std::move(fn)));
    } else {
      using Arg = std::remove_cvref_t<typename CallableArgument<decltype(&F::operator())>::type>;
      if constexpr (std::is_same_v<Arg, int32_t>) {
        operation(name, std::function<void(int32_t)>(std::move(fn)));
      } else if constexpr (std::is_same_v<Arg, float>) {
        operation(name, std::function<void(float)>(std::move(fn)));
      } else if constexpr (std::is_same_v<Arg, bool>) {
        operation(name, std::function<void(bool)>(std::move(fn)));
      } else {
        static_assert(std::is_same_v<Arg, std::string>, "operations take nothing, int32_t, float, bool or a string");
        operation(name, std::function<void(const std::string&)>(std::move(fn)));
      }
    }
  }

 private:
  template <class M>
  struct CallableArgument;
  template <class C, class R, class A>
  struct CallableArgument<R (C::*)(A) const> {
    using type = A;
  };
  template <class C, class R, class A>
  struct CallableArgument<R (C::*)(A)> {
    using type = A;
  };
};

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {
  using Target = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};

template <class T>
RefSlot makeRefSlot(Ref<T>& ref) {
  RefSlot s;
  s.get = [&ref]() -> Object* { return ref.get(); };
  if constexpr (std::is_base_of_v<SceneObject, T>) {
    s.set = [&ref](Object* o) {
      auto* t = dynamic_cast<T*>(o);
      ref.reset(t);
      return t != nullptr || o == nullptr;
    };
  } else if constexpr (std::is_same_v<T, Node>) {
    s.set = [&ref](Object* o) {
      auto* so = dynamic_cast<SceneObject*>(o);
      ref.reset(so ? &so->node() : nullptr);
      return so != nullptr || o == nullptr;
    };
  } else if constexpr (std::is_base_of_v<Component, T>) {
    s.set = [&ref](Object* o) {
      auto* so = dynamic_cast<SceneObject*>(o);
      T* c = so ? so->getComponent<T>() : nullptr;
      ref.reset(c);
      return c != nullptr || o == nullptr;
    };
  } else {
    s.sceneBound = false;
    s.set = [&ref](Object* o) {
      auto* t = dynamic_cast<T*>(o);
      ref.reset(t);
      return t != nullptr || o == nullptr;
    };
  }
  return s;
}

template <class T>
class VectorAccess final : public ListAccess {
 public:
  explicit VectorAccess(std::vector<T>& v) : v_(v) {}
  [[nodiscard]] size_t size() const override { return v_.size(); }
  void resize(size_t n) override { v_.resize(n); }
  void element(Fields& f, size_t i) override { f.field("", v_[i]); }

 private:
  std::vector<T>& v_;
};

template <class T>
void Fields::field(std::string_view name, T& v) {
  if constexpr (std::is_enum_v<T>) {
    auto tmp = static_cast<int32_t>(v);
    value(name, tmp);
    v = static_cast<T>(tmp);
  } else if constexpr (IsRef<T>::value) {
    RefSlot slot = makeRefSlot(v);
    reference(name, slot);
  } else if constexpr (std::is_same_v<T, std::vector<std::shared_ptr<Material>>>) {
    materials(name, v);
  } else if constexpr (IsVector<T>::value) {
    static_assert(!std::is_same_v<T, std::vector<bool>>, "use std::vector<char> for flags");
    VectorAccess<typename IsVector<T>::Element> access(v);
    list(name, access);
  } else if constexpr (requires(T & t, Fields & f) { t.describe(f); }) {
    nested(name, [&v](Fields& f) { v.describe(f); });
  } else {
    value(name, v);
  }
}

/// Factories of the types that scene files name.
class TypeRegistry {
 public:
  using ComponentFactory = std::function<std::unique_ptr<Component>()>;
  using AssetFactory = std::function<std::unique_ptr<Object>()>;

  static void addComponent(std::string_view name, ComponentFactory f);
  template <class T>
  static void addComponent() {
    addComponent(T::kTypeName, [] { return std::make_unique<T>(); });
  }
  [[nodiscard]] static std::unique_ptr<Component> createComponent(std::string_view name);
  [[nodiscard]] static bool hasComponent(std::string_view name);

  /// Data assets: objects with describe(Fields&) loaded from assets/data.
  static void addAsset(std::string_view name, AssetFactory f);
  template <class T>
  static void addAsset() {
    addAsset(T::kTypeName, [] { return std::make_unique<T>(); });
  }
  [[nodiscard]] static std::unique_ptr<Object> createAsset(std::string_view name);
};

/// Base of data assets (GamesData, vehicle settings): fields only, no scene.
class DataAsset : public Object {
 public:
  [[nodiscard]] virtual std::string_view typeName() const = 0;
  virtual void describe(Fields& f) = 0;
};

#define VANTOREL_ASSET(Name)                           \
 public:                                               \
  static constexpr std::string_view kTypeName = #Name; \
  [[nodiscard]] std::string_view typeName() const override { return kTypeName; }

/// Reads a field of a component by name (dots go into nested values, a number
/// indexes a list) as text; throws FieldError when there is no such field.
[[nodiscard]] std::string readField(Component& c, std::string_view path);
/// Sets a field from text (numbers, true/false, "r,g,b,a", "x,y,z", paths).
void writeField(Component& c, std::string_view path, std::string_view text);
/// Calls a bound operation; throws FieldError when there is none.
void callOperation(Component& c, std::string_view name, const std::string& arg);
[[nodiscard]] bool hasOperation(Component& c, std::string_view name);

}  // namespace engine
