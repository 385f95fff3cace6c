/*
 * Turns a driven run into bytes and back, and drives the player's car either from live controls or
 * from such a run. While recording, each fixed step goes from the local player's controls through
 * drive() into recordStep(), and recording() closes a copy of the run with the car's present pose.
 * While playing, playStep() hands out the stored controls and puts the car on each keyframe it
 * reaches, until finishPlayback() returns the car to the player. poseAt() and the look functions
 * use the same keyframes to show a run with a copy that has no physics. start() has to find the
 * car and install the recorder before steps arrive.
 */
#include "driving/replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>

#include "driving/car_signals.h"
#include "driving/cargo_jobs.h"
#include "driving/driving_manager.h"
#include "driving/vehicle_lights.h"
#include "engine/assets.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "vehicle/car_controller.h"

namespace driving {

namespace {

constexpr char kMagic[8] = {'V', 'T', 'R', 'E', 'P', 'L', 'A', 'Y'};
// Three 4-byte floats and the handbrake byte. decode() checks the file's length with this and
// kKeyframeBytes (4 + 4 * 13 = 56), so both must change together with what encode() writes.
constexpr size_t kStepBytes = 13;
constexpr size_t kKeyframeBytes = 4 + 4 * (3 + 4 + 3 + 3);
constexpr std::string_view kRearLamp = "Taillight";  // as the cars name their rear lamps

void writeVec(base::ByteWriter& w, const engine::Vec3& v) {
  w.writeFloat(v.x);
  w.writeFloat(v.y);
  w.writeFloat(v.z);
}

// Stops NaN and infinity at the door, so the range checks in decode() and the physics later on
// meet finite numbers. `what` goes into the message.
float finite(base::ByteReader& r, const char* what) {
  float v = r.readFloat();
  if (!std::isfinite(v)) throw ReplayError(std::string("the replay is damaged: ") + what + " is no number");
  return v;
}

engine::Vec3 readVec(base::ByteReader& r, const char* what) {
  float x = finite(r, what);
  float y = finite(r, what);
  float z = finite(r, what);
  return {x, y, z};
}

}  // namespace

std::string formatPosition(const engine::Vec3& p) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", static_cast<double>(p.x), static_cast<double>(p.y),
                static_cast<double>(p.z));
  return text;
}

// ------------------------------------------------------------------ the file

base::Bytes Replay::encode() const {
  base::Bytes out;
  // The header takes 28 bytes, so 32 leaves a little room. A run of 50 steps and 3 keyframes needs
  // 28 + 650 + 168 = 846 bytes and reserves 850, which avoids regrowing the buffer.
  out.reserve(32 + steps.size() * kStepBytes + keyframes.size() * kKeyframeBytes);
  base::ByteWriter w(out);
  for (char c : kMagic) w.writeUint8(static_cast<uint8_t>(c));
  w.writeUint32(kVersion);
  w.writeInt32(carId);
  w.writeFloat(fixedStep);
  w.writeUint32(static_cast<uint32_t>(steps.size()));
  w.writeUint32(static_cast<uint32_t>(keyframes.size()));
  // The order of the fields is the format: decode() reads them back in the same sequence, and a
  // change here needs a new kVersion so that older files are refused and not misread.
  for (const auto& s : steps) {
    w.writeFloat(s.throttle);
    w.writeFloat(s.brake);
    w.writeFloat(s.steer);
    w.writeUint8(s.handbrake ? 1 : 0);
  }
  for (const auto& k : keyframes) {
    w.writeUint32(k.step);
    writeVec(w, k.position);
    w.writeFloat(k.rotation.w);
    w.writeFloat(k.rotation.x);
    w.writeFloat(k.rotation.y);
    w.writeFloat(k.rotation.z);
    writeVec(w, k.velocity);
    writeVec(w, k.angularVelocity);
  }
  return out;
}

Replay Replay::decode(std::span<const uint8_t> bytes) {
  // The size is tested first because std::equal would otherwise read past the end of a shorter
  // input.
  if (bytes.size() < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()))
    throw ReplayError("not a replay file");
  base::ByteReader r(bytes);
  r.skip(sizeof kMagic);
  try {
    uint32_t version = r.readUint32();
    if (version != kVersion)
      throw ReplayError("the replay was saved in replay format " + std::to_string(version) +
                        "; this game plays format " + std::to_string(kVersion));
    Replay rp;
    rp.carId = r.readInt32();
    rp.fixedStep = finite(r, "the fixed step");
    if (rp.carId < 0) throw ReplayError("the replay is damaged: car " + std::to_string(rp.carId));
    if (!(rp.fixedStep > 0))
      throw ReplayError("the replay is damaged: a fixed step of " + std::to_string(rp.fixedStep));
    // The length test below multiplies in 64 bits: 400 million steps would take 5.2 billion bytes,
    // which would wrap in 32. It asks for an exact match, so extra bytes at the end are refused as
    // well.
    uint32_t stepCount = r.readUint32();
    uint32_t keyCount = r.readUint32();
    // Counts are checked against what the file holds before anything is allocated.
    if (static_cast<uint64_t>(stepCount) * kStepBytes + static_cast<uint64_t>(keyCount) * kKeyframeBytes !=
        r.remaining())
      throw ReplayError("the replay is damaged: its length does not match its " + std::to_string(stepCount) +
                        " steps and " + std::to_string(keyCount) + " keyframes");
    rp.steps.resize(stepCount);
    for (auto& s : rp.steps) {
      s.throttle = finite(r, "a throttle");
      s.brake = finite(r, "a brake");
      s.steer = finite(r, "a steering angle");
      s.handbrake = r.readUint8() != 0;
      s.sanitize();
    }
    rp.keyframes.resize(keyCount);
    uint32_t last = 0;
    for (size_t i = 0; i < rp.keyframes.size(); ++i) {
      auto& k = rp.keyframes[i];
      k.step = r.readUint32();
      // A keyframe may stand at stepCount itself, the pose after the last step. Steps must rise
      // strictly because playStep() waits for the next keyframe's step to come up: one that lies
      // behind would never match and would hold back those after it.
      if (k.step > stepCount || (i > 0 && k.step <= last))
        throw ReplayError("the replay is damaged: keyframe " + std::to_string(i) + " is out of order");
      last = k.step;
      k.position = readVec(r, "a position");
      // Read into named values because the order in which constructor arguments in parentheses are
      // evaluated is not fixed, and the bytes must be taken as w, x, y, z.
      float w = finite(r, "a rotation");
      float x = finite(r, "a rotation");
      float y = finite(r, "a rotation");
      float z = finite(r, "a rotation");
      k.rotation = engine::Quat(w, x, y, z);
      float len = glm::length(k.rotation);
      // Small rounding errors are accepted and normalized away. A length near zero has no
      // direction to normalize to, so it is refused.
      if (!(len > 0.5f && len < 1.5f)) throw ReplayError("the replay is damaged: a rotation is not a rotation");
      k.rotation = glm::normalize(k.rotation);
      k.velocity = readVec(r, "a velocity");
      k.angularVelocity = readVec(r, "a spin");
    }
    // finishPlayback() and endPosition() take the last keyframe as the end of the run. A run
    // without steps is still valid if it has its one keyframe at step 0.
    if (rp.keyframes.empty() || rp.keyframes.back().step != stepCount)
      throw ReplayError("the replay is damaged: it does not say where the run ended");
    return rp;
  } catch (const base::ByteUnderflow&) {
    // Reached when the header itself is cut short, for example a 20-byte file that stops before
    // the step count. Callers then have one exception type to handle.
    throw ReplayError("the replay is damaged: it ends early");
  }
}

void Replay::save(const std::filesystem::path& file) const {
  base::Bytes bytes = encode();
  // Written beside the target and moved over it, so a failed write never leaves half a replay.
  std::filesystem::path part = file;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a full disk shows in the stream's state before it is
    // tested. The block then closes the stream ahead of the rename.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      throw ReplayError("cannot write the replay to " + file.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    throw ReplayError("cannot write the replay to " + file.string());
  }
}

Replay Replay::load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw ReplayError("no replay file at " + file.string());
  // A 10-minute run is well under a megabyte; a file far larger is no replay.
  constexpr std::uintmax_t kLargest = 64u << 20;
  // Leaves ample room for the longest recording: 180000 steps with their 7201 keyframes come to
  // about 2.7 MB.
  if (std::filesystem::file_size(file, ec) > kLargest) throw ReplayError(file.string() + " is too large for a replay");
  std::ifstream in(file, std::ios::binary);
  base::Bytes bytes(static_cast<size_t>(std::filesystem::file_size(file, ec)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (ec || !in) throw ReplayError("cannot read the replay " + file.string());
  try {
    return decode(bytes);
  } catch (const ReplayError& e) {
    throw ReplayError(file.string() + ": " + e.what());
  }
}

engine::Vec3 Replay::endPosition() const { return keyframes.empty() ? engine::Vec3(0) : keyframes.back().position; }

// ------------------------------------------------------------------ poses

ReplayKeyframe poseAt(const Replay& replay, double step) {
  const auto& keys = replay.keyframes;
  if (keys.empty()) return {};
  // These two returns also guarantee that the search below finds a keyframe with another before
  // it, so `after - 1` is valid.
  if (step <= keys.front().step) return keys.front();
  if (step >= keys.back().step) return keys.back();
  auto after = std::upper_bound(keys.begin(), keys.end(), step,
                                [](double s, const ReplayKeyframe& k) { return s < static_cast<double>(k.step); });
  const ReplayKeyframe& b = *after;
  const ReplayKeyframe& a = *(after - 1);
  // With keyframes at 25 and 50, step 30 gives t = 5 / 25 = 0.2. The result keeps the earlier
  // keyframe's step number, 25.
  auto t = static_cast<float>((step - a.step) / static_cast<double>(b.step - a.step));
  ReplayKeyframe k = a;
  k.position = glm::mix(a.position, b.position, t);
  k.rotation = glm::slerp(a.rotation, b.rotation, t);
  k.velocity = glm::mix(a.velocity, b.velocity, t);
  k.angularVelocity = glm::mix(a.angularVelocity, b.angularVelocity, t);
  return k;
}

engine::SceneObject& spawnCarLook(engine::Scene& scene, const engine::Template& car, const ReplayKeyframe& pose,
                                  float alpha, const std::string& tag, bool lamps) {
  engine::SceneObject& look = scene.instantiate(car, pose.position, pose.rotation);
  look.tag = tag;
  // The list grows while it is walked, which reaches the whole tree below the root. It goes by
  // index because push_back may move the elements.
  std::vector<engine::SceneObject*> all{&look};
  for (size_t i = 0; i < all.size(); ++i)
    for (engine::Node* child : all[i]->node().children()) all.push_back(&child->sceneObject());
  for (engine::SceneObject* o : all) {
    // A low beam keeps its projector and glow, a rear lamp its light and
    // glow; the beam's switch goes (it would join the player's lights).
    const auto* beam = o->getComponent<BeamProjector>();
    const bool lowBeam =
        lamps && beam && (static_cast<int32_t>(beam->Light) & static_cast<int32_t>(BeamProjector::Typeofp::frontLow));
    const bool rearLamp = lamps && o->name().starts_with(kRearLamp);
    // Components are gathered here and destroyed after the loop, since removing one during it
    // would disturb the list being walked.
    std::vector<engine::Component*> drop;
    for (const auto& owned : o->components()) {
      engine::Component* c = owned.get();
      if (auto* projector = dynamic_cast<engine::Projector*>(c); projector && lowBeam) {
        projector->setEnabled(false);
        continue;
      }
      // The light stays, though dark, because lightCarLook() finds a rear lamp's flare through the
      // Light beside it.
      if (auto* light = dynamic_cast<engine::Light*>(c); light && rearLamp) {
        light->intensity = 0;
        continue;
      }
      if (auto* flare = dynamic_cast<engine::LensFlare*>(c); flare && (lowBeam || rearLamp)) {
        flare->setEnabled(false);
        continue;
      }
      auto* renderer = dynamic_cast<engine::MeshRenderer*>(c);
      if (!renderer) {
        drop.push_back(c);
        continue;
      }
      if (alpha >= 1) continue;
      for (auto& m : renderer->sharedMaterials) {
        if (!m) continue;
        // Each material is copied before it is changed, as the original is shared with the real
        // car. An opaque look skips this and keeps the shared ones.
        auto see = m->copy();
        see->transparent = true;
        see->color.a = alpha;
        see->emission = 0;
        m = see;
      }
    }
    for (auto* c : drop) scene.destroyImmediate(*c);
  }
  return look;
}

void lightCarLook(engine::SceneObject& look, bool night) {
  // Relies on spawnCarLook() having removed the other projectors, so those left are low beams. A
  // copy made without lamps has none, and nothing happens.
  for (engine::Projector* p : look.getComponentsInChildren<engine::Projector>(true)) {
    p->setEnabled(night);
    if (auto* flare = p->getComponent<engine::LensFlare>()) flare->setEnabled(night);
  }
  for (engine::Light* l : look.getComponentsInChildren<engine::Light>(true))
    if (l->sceneObject().name().starts_with(kRearLamp))
      if (auto* flare = l->getComponent<engine::LensFlare>()) {
        flare->brightness = tailLampBrightness(false, night);
        flare->setEnabled(night);
      }
}

void placeAt(vehicle::CarController& car, const ReplayKeyframe& pose) {
  car.sceneObject().node().setPositionAndRotation(pose.position, pose.rotation);
  // Without a body the car is only moved. With one, the velocities must be set too, or the car
  // would go on from the keyframe with its old motion.
  if (auto* body = car.getComponent<physics::PhysicsBody>()) {
    body->setVelocity(pose.velocity);
    body->setAngularVelocity(pose.angularVelocity);
  }
}

ReplayKeyframe poseOf(const vehicle::CarController& car, uint32_t step) {
  ReplayKeyframe k;
  k.step = step;
  const engine::Node& node = car.sceneObject().node();
  k.position = node.position();
  k.rotation = node.rotation();
  if (auto* body = car.getComponent<physics::PhysicsBody>()) {
    k.velocity = body->velocity();
    k.angularVelocity = body->angularVelocity();
  }
  return k;
}

// ------------------------------------------------------------------ the recorder

void RunRecorder::describe(engine::Fields& f) {
  f.field("WatchButton", WatchButton);
  f.field("watchOfferSeconds", watchOfferSeconds);
  f.operation("Restart", [this] { restart(); });
}

void RunRecorder::fixedUpdate() {
  // Each delivery is a run of its own: recorded from its acceptance, kept once delivered.
  auto* jobs = scene().findObjectOfType<CargoJobs>();
  const bool delivering = jobs && jobs->delivering();
  // delivering_ holds the previous step's answer, so the two tests below catch the change and not
  // the state. It is updated during playback too, so a delivery already under way when playback
  // ends is not taken for a new one.
  if (!playing_ && car_.get()) {
    if (delivering && !delivering_) restart();
    if (!delivering && delivering_) {
      lastDelivery_ = recording();
      offerLeft_ = watchOfferSeconds;
      if (WatchButton) WatchButton->setActive(true);
    }
  }
  delivering_ = delivering;
  // Counts down only while an offer is open, so the button is hidden once per offer: 10 seconds at
  // a 0.02 step is about 500 steps.
  if (offerLeft_ > 0 && (offerLeft_ -= engine().time().fixedDeltaTime) <= 0 && WatchButton)
    WatchButton->setActive(false);
}

void RunRecorder::start() {
  engine::SceneObject* player = scene().findWithTag("CarPlayer");
  auto* car = player ? player->getComponent<vehicle::CarController>() : nullptr;
  // car_ stays null here, and fixedUpdate(), recording() and onDisable() check for that.
  if (!car) {
    engine().console().log("RunRecorder: no player's car to record");
    return;
  }
  car_ = car;
  // Set once: a restart clears the steps and keyframes but leaves this value.
  recording_.fixedStep = static_cast<float>(engine().options().fixedStep);
  if (const auto* toPlay = engine().services().find<ReplayToPlay>()) {
    playback_ = toPlay->replay;
    quitAtEnd_ = toPlay->quitAtEnd;
    playing_ = true;
    playStep_ = 0;
    nextKeyframe_ = 0;
  }
  car->setDriver(this, this);
  if (WatchButton) WatchButton->setActive(false);
}

void RunRecorder::onDisable() {
  if (auto* car = car_.get()) car->clearDriver(this);
}

// Only raises a flag. recordStep() does the clearing at the next recorded step, so the new run
// opens with a keyframe of the pose at that moment; until then recording() still returns the old
// run.
void RunRecorder::restart() { restartPending_ = true; }

void RunRecorder::frame(vehicle::CarController& car) {
  if (!playing_) player_.frame(car);
}

void RunRecorder::drive(vehicle::CarController& car, float dt, vehicle::CarControls& out) {
  if (playing_) {
    playStep(car, out);
    return;
  }
  player_.drive(car, dt, out);
  // Done before recording, so the stored step is exactly what the car is given.
  out.sanitize();
  recordStep(car, out);
}

void RunRecorder::recordStep(vehicle::CarController& car, const vehicle::CarControls& applied) {
  if (restartPending_ || recording_.steps.size() >= kMaxSteps) {
    restartPending_ = false;
    recording_.steps.clear();
    recording_.keyframes.clear();
    // The car shown in a replay is the one driven now.
    if (const auto* manager = scene().findObjectOfType<DrivingManager>()) recording_.carId = manager->ID;
  }
  // The index of the step about to be added. Its keyframe is taken before the controls act, as
  // playStep() expects: 60 recorded steps have keyframes at 0, 25 and 50, and recording() adds one
  // at 60.
  auto step = static_cast<uint32_t>(recording_.steps.size());
  if (step % Replay::kKeyframeSteps == 0) recording_.keyframes.push_back(poseOf(car, step));
  recording_.steps.push_back(applied);
}

Replay RunRecorder::recording() const {
  Replay r = recording_;
  if (auto* car = car_.get()) {
    auto end = static_cast<uint32_t>(r.steps.size());
    // Keeps a single keyframe at the end step, since decode() refuses two with the same step.
    if (!r.keyframes.empty() && r.keyframes.back().step == end) r.keyframes.pop_back();
    r.keyframes.push_back(poseOf(*car, end));
  }
  return r;
}

void RunRecorder::playStep(vehicle::CarController& car, vehicle::CarControls& out) {
  const auto& keys = playback_.keyframes;
  if (playStep_ >= playback_.steps.size()) {
    finishPlayback(car);
    return;
  }
  if (nextKeyframe_ < keys.size() && keys[nextKeyframe_].step == playStep_) {
    const ReplayKeyframe& k = keys[nextKeyframe_++];
    // The keyframe at step 0 moves the car from wherever it stood to the start of the run, which
    // is no drift and is not counted. The distance is measured before placeAt() removes it.
    if (playStep_ > 0)
      largestCorrection_ = std::max(largestCorrection_, glm::length(car.sceneObject().node().position() - k.position));
    placeAt(car, k);
  }
  out = playback_.steps[playStep_++];
}

void RunRecorder::finishPlayback(vehicle::CarController& car) {
  playing_ = false;
  // The end keyframe stands at steps.size(), where playStep() has already turned to this method,
  // so it is applied here. The position logged below is therefore the recorded end.
  if (!playback_.keyframes.empty()) {
    const ReplayKeyframe& k = playback_.keyframes.back();
    largestCorrection_ = std::max(largestCorrection_, glm::length(car.sceneObject().node().position() - k.position));
    placeAt(car, k);
  }
  engine().console().log("Replay ended at " + formatPosition(car.sceneObject().node().position()));
  restartPending_ = true;  // from here the player drives, and is recorded
  if (quitAtEnd_) engine().requestQuit(0);
}

}  // namespace driving
