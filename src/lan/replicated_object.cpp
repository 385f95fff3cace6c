#include "lan/replicated_object.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/engine.h"
#include "engine/fields.h"
#include "lan/lobby.h"
#include "physics/body.h"
#include "table/item.h"
#include "table/obj_bin.h"

namespace lan {

int32_t ReplicatedObject::objininds = 0;
int ReplicatedObject::depth_ = 0;

namespace {
// The visitor knows signed 64-bit numbers; the words travel bit for bit.
void word(engine::Fields& f, std::string_view name, uint64_t& w) {
  int64_t v;
  std::memcpy(&v, &w, sizeof v);
  f.field(name, v);
  std::memcpy(&w, &v, sizeof v);
}

void put(net::Bytes& out, const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

void putVec(net::Bytes& out, const engine::Vec3& v) {
  uint8_t b[ObjBin::Vector3::kSize];
  ObjBin::Vector3(v.x, v.y, v.z).writeTo(b);
  put(out, b, sizeof b);
}

// A rotation divided by its length (the identity when it has none), times k.
void putRot(net::Bytes& out, const engine::Quat& q, float k) {
  float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  ObjBin::Quaternion r(0, 0, 0, k);
  if (len >= std::numeric_limits<float>::min()) r = {q.x / len * k, q.y / len * k, q.z / len * k, q.w / len * k};
  uint8_t b[ObjBin::Quaternion::kSize];
  r.writeTo(b);
  put(out, b, sizeof b);
}

void collectLights(engine::Node& n, std::vector<engine::Ref<engine::Light>>& out) {
  if (!n.sceneObject().activeInHierarchy()) return;
  for (auto* l : n.sceneObject().getComponents<engine::Light>())
    if (l->enabled()) out.emplace_back(l);
  for (engine::Node* c : n.children()) collectLights(*c, out);
}
}  // namespace

void ReplicatedObject::describe(engine::Fields& f) {
  f.field("basegobj", basegobj);
  f.field("objin", objin);
  f.field("localhost", localhost);
  f.field("sendpos", sendpos);
  f.field("sendrot", sendrot);
  f.field("sendscale", sendscale);
  f.field("sendrigidbody", sendrigidbody);
  f.field("isthatcar", isthatcar);
  f.field("onlyPlayerCar", onlyPlayerCar);
  f.field("rots", rots);
  std::vector<int32_t> inds(activeinds.begin(), activeinds.end());
  f.field("activeinds", inds);
  for (size_t i = 0; i < activeinds.size(); ++i)
    activeinds[i] = i < inds.size() ? static_cast<uint8_t>(inds[i] & 0xFF) : 0;
  word(f, "mat", mat);
  word(f, "colorGlass", colorGlass);
}

void ReplicatedObject::awake() {
  if (depth_ > 0 || (!localhost && !(localhost = scene().findObjectOfType<lan::Lobby>()))) {
    // Not replicated: a copy of another player's object, or no lobby here.
    removed_ = true;
    scene().destroy(*this);
    return;
  }
  if (onlyPlayerCar) {
    entered_ = false;  // the spawner tags the car after its creation: see start
    return;
  }
  enter();
}

void ReplicatedObject::start() {
  if (removed_ || entered_) return;
  if (sceneObject().tag != "CarPlayer") {
    removed_ = true;
    scene().destroy(*this);
    return;
  }
  enter();
  publish();
}

void ReplicatedObject::enter() {
  entered_ = true;
  objin = objininds++;
  if (isthatcar) {
    _lensFlare.clear();
    collectLights(node(), _lensFlare);
  }
  localhost->MainManger.addobj(table::Item(objin), table::Item(record()), true);
}

void ReplicatedObject::publish() {
  if (removed_ || !entered_ || !localhost) return;
  localhost->MainManger.Replace(table::Item(objin), table::Item(record()));
}

void ReplicatedObject::onEnable() { publish(); }

void ReplicatedObject::update() {
  if (localhost && localhost->relayClient && localhost->up()) publish();
}

void ReplicatedObject::onDisable() {
  try {
    publish();
  } catch (...) {
  }
}

void ReplicatedObject::onDestroy() {
  if (removed_ || !entered_ || !localhost) return;
  try {
    localhost->MainManger.remove(table::Item(objin), true);
  } catch (...) {
  }
}

net::Bytes ReplicatedObject::record() const {
  net::Bytes out;
  out.reserve(160);
  put(out, &basegobj, 4);
  const uint8_t flags =
      1 | (sendpos ? 2 : 0) | (sendrot ? 4 : 0) | (sendscale ? 8 : 0) | (sendrigidbody ? 16 : 0) | (isthatcar ? 32 : 0);
  out.push_back(flags);
  engine::Node& n = node();
  if (sendpos) putVec(out, n.position());
  if (sendrot) putRot(out, n.rotation(), 0.999f);
  if (sendscale) putVec(out, n.lossyScale());
  if (sendrigidbody) {
    // Without a physics body the object publishes that it stands still.
    auto* body = getComponent<physics::PhysicsBody>();
    putVec(out, body ? body->velocity() / kVelocityDivisor : engine::Vec3(0));
    putVec(out, body ? body->angularVelocity() / kVelocityDivisor : engine::Vec3(0));
  }
  if (isthatcar) {
    put(out, activeinds.data(), activeinds.size());
    put(out, &mat, 8);
    put(out, &colorGlass, 8);
    for (const auto& r : rots) {
      engine::Node* w = r.get();
      putVec(out, w ? w->position() : engine::Vec3(0));
      putRot(out, w ? w->rotation() : engine::Quat(1, 0, 0, 0), 1.0f);
    }
    uint32_t wordBits = 0;
    int counter = 0;
    for (const auto& l : _lensFlare) {
      if (counter == 31) {
        put(out, &wordBits, 4);
        wordBits = 0;
        counter = 0;
      }
      if (l && l->intensity != 0) wordBits |= 1u << counter;
      ++counter;
    }
    put(out, &wordBits, 4);
  }
  return out;
}

void ReplicatedObject::recordWheels(const std::vector<engine::Node*>& wheels) {
  rots.assign(wheels.begin(), wheels.end());
}

void ReplicatedObject::recordPart(int slot, uint8_t variant) {
  if (slot >= 0 && static_cast<size_t>(slot) < activeinds.size()) activeinds[static_cast<size_t>(slot)] = variant;
}

void ReplicatedObject::recordPaint(uint64_t body, uint64_t glass) {
  mat = body;
  colorGlass = glass;
}

}  // namespace lan
