#include "engine/object.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<int32_t> nextId{1};

int32_t allocateId(const std::map<int32_t, Object*>& live) {
  // Numbers wrap below 2^31 and skip any that are still in use.
  for (;;) {
    int32_t id = nextId.fetch_add(1, std::memory_order_relaxed);
    if (id < 0 || id == INT32_MAX) {
      nextId.store(1);
      continue;
    }
    if (!live.contains(id)) return id;
  }
}
}  // namespace

std::mutex& Registry::mutex() {
  static std::mutex m;
  return m;
}

std::map<int32_t, Object*>& Registry::objects() {
  static std::map<int32_t, Object*> live;
  return live;
}

Object* Registry::find(int32_t id) {
  std::lock_guard lock(mutex());
  auto it = objects().find(id);
  return it == objects().end() ? nullptr : it->second;
}

size_t Registry::liveCount() {
  std::lock_guard lock(mutex());
  return objects().size();
}

Object::Object() : anchor_(std::make_shared<detail::Anchor>()) {
  anchor_->object = this;
  std::lock_guard lock(Registry::mutex());
  id_ = allocateId(Registry::objects());
  Registry::objects()[id_] = this;
}

Object::~Object() {
  anchor_->object = nullptr;
  std::lock_guard lock(Registry::mutex());
  Registry::objects().erase(id_);
}

}  // namespace engine
