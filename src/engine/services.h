#pragma once
// Services: the typed registry through which components reach what the
// program around them provides (the room service's HTTP client, the gold key,
// the online hook, the advert network, the LAN host address, ...). app/ sets
// each service once at start-up; components read them; tests put in fakes.
// One entry per type: a service is looked up by its own C++ type, so each
// service is a small struct or interface of its own (see profile::GoldKey).
//
//   engine.services().set(std::make_shared<profile::GoldKey>(key));
//   auto* key = engine.services().find<profile::GoldKey>();  // nullptr: none set
//   auto& web = engine.services().get<online::RoomService>();  // asserts: none set
//
// Main thread only, like the components that read it (the thread that made
// the registry; a call from another thread is a broken contract and asserts).
// Background threads do not read services; they post to the engine's mailbox
// (Engine::post).

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>

#include "base/assert.h"

namespace engine {

class Services {
 public:
  /// Puts in (or replaces, or with nullptr removes) the service of type T.
  template <class T>
  void set(std::shared_ptr<T> service) {
    onOwnThread();
    if (service)
      entries_[typeid(T)] = std::shared_ptr<void>(std::move(service));
    else
      entries_.erase(typeid(T));
  }
  /// The service of type T, or nullptr when none is set.
  template <class T>
  [[nodiscard]] T* find() const {
    onOwnThread();
    auto it = entries_.find(typeid(T));
    return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  /// The service of type T. None set is a broken contract (a start-up that
  /// forgot one, never a player's mistake): the assert names the type.
  template <class T>
  [[nodiscard]] T& get() const {
    if (T* t = find<T>()) return *t;
    const std::string why = std::string("no service of type ") + typeid(T).name() + " is set";
    ::base::assertFailed("the service was set at start-up", why.c_str(), __FILE__, __LINE__);
  }
  /// The service of type T, made (default-constructed) and put in on first
  /// use: the home of state the whole run shares that would otherwise be a
  /// process-wide static (a registry of live components, a scene's manager).
  template <class T>
  [[nodiscard]] T& ensure() {
    if (T* t = find<T>()) return *t;
    auto made = std::make_shared<T>();
    T& ref = *made;
    set(std::move(made));
    return ref;
  }
  /// The shared owner of the service of type T (to keep it beyond a
  /// replacement), or empty.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> shared() const {
    onOwnThread();
    auto it = entries_.find(typeid(T));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  /// Removes every service (the engine does so first when it goes).
  void clear() {
    onOwnThread();
    entries_.clear();
  }

 private:
  void onOwnThread() const {
    VANTOREL_ASSERT(std::this_thread::get_id() == owner_, "the engine's services used off the main thread");
  }
  std::thread::id owner_ = std::this_thread::get_id();
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace engine
