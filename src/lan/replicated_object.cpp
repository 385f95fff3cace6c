#include "lan/replicated_object.h"

#include <cstring>

#include "car/car_parts.h"
#include "driving/car_signals.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "lan/lobby.h"
#include "physics/body.h"
#include "table/item.h"

namespace lan {

namespace {
// What the engine holds for the replicated objects: the next id, and how
// many Suppress guards are alive.
struct ReplicatedIds {
  int32_t next = 0;
  int suppressed = 0;
};
}  // namespace

int32_t& ReplicatedObject::objininds(engine::Engine& engine) { return engine.services().ensure<ReplicatedIds>().next; }

ReplicatedObject::Suppress::Suppress(engine::Engine& engine) : engine_(engine) {
  ++engine_.services().ensure<ReplicatedIds>().suppressed;
}
ReplicatedObject::Suppress::~Suppress() { --engine_.services().ensure<ReplicatedIds>().suppressed; }

namespace {
// The visitor knows signed 64-bit numbers; the words travel bit for bit.
void word(engine::Fields& f, std::string_view name, uint64_t& w) {
  int64_t v;
  std::memcpy(&v, &w, sizeof v);
  f.field(name, v);
  std::memcpy(&w, &v, sizeof v);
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
  if (engine().services().ensure<ReplicatedIds>().suppressed > 0 ||
      (!localhost && !(localhost = scene().findObjectOfType<lan::Lobby>()))) {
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
  if (sceneObject().tag == kTrafficTag) {
    // Computer-driven traffic: published while this game hosts the room (see update).
    traffic_ = true;
    return;
  }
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
  objin = (traffic_ ? kTrafficIds : 0) + objininds(engine())++;
  published_ = 0;
  if (isthatcar) {
    _lensFlare.clear();
    collectLights(node(), _lensFlare);
  }
  localhost->MainManger.addobj(table::Item(objin), table::Item(record()), true);
}

void ReplicatedObject::publish() {
  if (removed_ || !entered_ || !localhost) return;
  localhost->MainManger.Replace(table::Item(objin), table::Item(record()));
  ++published_;
}

void ReplicatedObject::onEnable() { publish(); }

void ReplicatedObject::update() {
  if (traffic_) {
    // The host's game drives the traffic for the room; a guest runs none.
    const bool hosting = localhost && localhost->hosted() && localhost->relayClient && localhost->up();
    if (hosting && !entered_) enter();
    if (!hosting && entered_) leaveTable();
    if (hosting) publish();
    return;
  }
  if (localhost && localhost->relayClient && localhost->up()) publish();
}

void ReplicatedObject::leaveTable() {
  if (!entered_ || !localhost) return;
  entered_ = false;
  localhost->MainManger.remove(table::Item(objin), true);
}

void ReplicatedObject::onDisable() {
  try {
    publish();
  } catch (const std::exception& e) {
    engine().console().log(std::string("LocalOBJ: the record of object ") + std::to_string(objin) +
                           " could not be published as it went: " + e.what());
  }
}

void ReplicatedObject::onDestroy() {
  if (removed_ || !entered_ || !localhost) return;
  try {
    leaveTable();
  } catch (const std::exception& e) {
    engine().console().log(std::string("LocalOBJ: the record of object ") + std::to_string(objin) +
                           " could not be removed: " + e.what());
  }
}

car::CarState ReplicatedObject::state() const {
  car::CarState s;
  engine::Node& n = node();
  s.position = n.position();
  s.rotation = n.rotation();
  if (sendscale) s.scale = n.lossyScale();
  if (sendrigidbody) {
    // Without a physics body the object publishes that it stands still.
    if (auto* body = getComponent<physics::PhysicsBody>()) {
      s.velocity = body->velocity();
      s.angularVelocity = body->angularVelocity();
    }
  }
  if (isthatcar) {
    s.parts = activeinds;
    s.bodyPaint = mat != 0 || !traffic_ ? mat : shownPaint();
    s.glassPaint = colorGlass;
    s.wheels.reserve(rots.size());
    for (const auto& r : rots) {
      engine::Node* w = r.get();
      s.wheels.push_back(w ? car::WheelPose{w->position(), w->rotation()}
                           : car::WheelPose{engine::Vec3(0), {1, 0, 0, 0}});
    }
    s.lights.reserve(_lensFlare.size());
    for (const auto& l : _lensFlare) s.lights.push_back(l && l->intensity != 0);
    // Sent only while something shows: a car with everything off sends the
    // record as every peer has always read it.
    if (const car::CarSignals g = driving::signalsOf(sceneObject()); g != car::CarSignals{}) s.signals = g;
  }
  return s;
}

uint64_t ReplicatedObject::shownPaint() const {
  // A traffic car's paint is a copy of its body material: the body material's
  // identity with the colour its first body panel shows.
  auto* code = getComponent<car::CarParts>();
  if (!code || !code->BodyMat || code->bodymat.empty() || !code->bodymat.front()) return 0;
  engine::MeshRenderer* panel = code->bodymat.front().get();
  if (panel->sharedMaterials.empty() || !panel->sharedMaterials[0]) return 0;
  return car::CarParts::ulongcolor(panel->sharedMaterials[0]->color) | static_cast<uint32_t>(code->BodyMat->id());
}

car::RecordFlags ReplicatedObject::flags() const {
  using car::RecordFlag;
  car::RecordFlags f{RecordFlag::Shown};
  if (traffic_) {
    // A traffic car's record is its pose; the car section (paint, wheels,
    // lights, signals) comes with the first records and then now and then.
    f.set(RecordFlag::Position);
    f.set(RecordFlag::Rotation);
    f.set(RecordFlag::Car,
          isthatcar && (published_ < kTrafficCarSectionFirst || published_ % kTrafficCarSectionEvery == 0));
    return f;
  }
  f.set(RecordFlag::Position, sendpos);
  f.set(RecordFlag::Rotation, sendrot);
  f.set(RecordFlag::Scale, sendscale);
  f.set(RecordFlag::Velocities, sendrigidbody);
  f.set(RecordFlag::Car, isthatcar);
  return f;
}

net::Bytes ReplicatedObject::record() const {
  net::Bytes out;
  out.reserve(160);
  base::ByteWriter w(out);
  car::writeLanRecord(w, basegobj, flags(), state());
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
