#include "engine/object.h"

#include <atomic>

namespace engine {
namespace {
// process-wide: identity numbers are unique in the program
std::atomic<int32_t> nextId{1};

// The caller must hold the registry mutex, since live is read here without locking.
int32_t allocateId(const std::map<int32_t, Object*>& live) {
  // Numbers wrap below the named range and skip any that are still in use.
  for (;;) {
    int32_t id = nextId.fetch_add(1, std::memory_order_relaxed);
    if (id <= 0 || id >= Object::kNamedIdBase) {
      nextId.store(1);
      continue;
    }
    if (!live.contains(id)) return id;
  }
}

// Searches upward from the wanted number and wraps to the start of the range. If kNamedIdBase + 5
// is live, + 6 is tried next; a wanted number below the range starts at kNamedIdBase.
int32_t allocateNamedId(const std::map<int32_t, Object*>& live, int32_t wanted) {
  constexpr int32_t kSpan = INT32_MAX - Object::kNamedIdBase + 1;
  int32_t offset = wanted >= Object::kNamedIdBase ? wanted - Object::kNamedIdBase : 0;
  for (int32_t tries = 0; tries < kSpan; ++tries) {
    int32_t id = Object::kNamedIdBase + offset;
    if (!live.contains(id)) return id;
    offset = offset + 1 == kSpan ? 0 : offset + 1;
  }
  return allocateId(live);  // 2^30 live named objects: not in this life
}
}  // namespace

std::mutex& Registry::mutex() {
  // process-wide: guards the identity numbers below
  static std::mutex m;
  return m;
}

std::map<int32_t, Object*>& Registry::objects() {
  // process-wide: an object's identity number names it across engines and threads (materials are found by it)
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

Object::Object(int32_t namedId) : anchor_(std::make_shared<detail::Anchor>()) {
  anchor_->object = this;
  std::lock_guard lock(Registry::mutex());
  id_ = allocateNamedId(Registry::objects(), namedId);
  Registry::objects()[id_] = this;
}

Object::~Object() {
  // The anchor outlives the object for as long as a Ref shares it, so clearing it is what makes
  // those Refs read empty.
  anchor_->object = nullptr;
  std::lock_guard lock(Registry::mutex());
  Registry::objects().erase(id_);
}

}  // namespace engine
