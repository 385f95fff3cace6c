#include "vehicle/car_controller.h"

#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/preferences.h"
#include "physics/bullet_access.h"
#include "vehicle/customizer.h"
#include "vehicle/settings.h"

namespace vehicle {

using physics::detail::fromBt;
using physics::detail::toBt;

namespace detail {

// Wheel rays that see neither the car itself nor trigger zones.
struct ChassisRaycaster final : btVehicleRaycaster {
  btCollisionWorld* world = nullptr;
  const btCollisionObject* chassis = nullptr;

  // Returns null when nothing is hit, which leaves the wheel in the air. Otherwise the fraction
  // tells how far along the ray the hit lies, 0 at its start and 1 at its end, and Bullet derives
  // the suspension length from it.
  void* castRay(const btVector3& from, const btVector3& to, btVehicleRaycasterResult& result) override {
    struct Callback : btCollisionWorld::ClosestRayResultCallback {
      using ClosestRayResultCallback::ClosestRayResultCallback;
      const btCollisionObject* skip = nullptr;
      bool needsCollision(btBroadphaseProxy* proxy) const override {
        auto* o = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        // Without the first test a ray starting inside the chassis could hit the car's own shape.
        // Objects without contact response are passed through, as a body would pass through them.
        if (o == skip || !o->hasContactResponse()) return false;
        return ClosestRayResultCallback::needsCollision(proxy);
      }
    } cb(from, to);
    cb.skip = chassis;
    cb.m_flags |= btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;  // exact on large boxes
    world->rayTest(from, to, cb);
    if (!cb.hasHit()) return nullptr;
    result.m_hitPointInWorld = cb.m_hitPointWorld;
    result.m_hitNormalInWorld = cb.m_hitNormalWorld.normalized();
    result.m_distFraction = cb.m_closestHitFraction;
    return const_cast<btCollisionObject*>(cb.m_collisionObject);
  }
};

struct VehicleState {
  engine::Ref<physics::PhysicsBody> body;
  std::shared_ptr<physics::detail::BodyState> chassis;  // keeps the rigid body alive for the vehicle
  physics::World* world = nullptr;
  ChassisRaycaster raycaster;
  std::unique_ptr<btRaycastVehicle> vehicle;
  bool inWorld = false;
  engine::Quat restRotation[4];  // wheel nodes' rotations in the car's frame when built
  float spinDegrees[4] = {0, 0, 0, 0};
  float steerValue = 0;     // smoothed steering, -1..1
  float shiftCooldown = 0;  // seconds until the automatic box may shift again
  float shiftCut = 0;       // seconds left of the drive cut while a gear changes
  bool brakeHeldWhileMoving = false;
  float wheelbase = 2.6f;  // metres between the front and rear axles
};

}  // namespace detail

namespace {

constexpr float kGravity = 9.81f;
constexpr float kDrivetrainEfficiency = 0.85f;
constexpr float kShiftSeconds = 0.25f;  // no drive while the clutch is out
constexpr float kTwoPi = 6.2831853f;
constexpr float kPreciseSteerRate = 8;  // lock to lock in a quarter of a second: the rack's own speed

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A control value clamped to its range; one that is no number (text cannot
// give one, but a computed input can) counts as no input: it would reach
// Bullet as a NaN force or angle.
float control(float x, float lo, float hi) { return std::isnan(x) ? 0.f : std::clamp(x, lo, hi); }

// Reads a curve of evenly spaced points at t from 0 to 1. With three points, t = 0.75 becomes 1.5,
// halfway between the second and third. The index stops at size - 2 so that t = 1 still has a
// point after it. An empty curve counts as a flat 1.
float curveAt(const std::vector<float>& curve, float t) {
  if (curve.empty()) return 1;
  if (curve.size() == 1) return curve[0];
  t = std::clamp(t, 0.f, 1.f) * static_cast<float>(curve.size() - 1);
  size_t i = std::min(static_cast<size_t>(t), curve.size() - 2);
  return lerp(curve[i], curve[i + 1], t - static_cast<float>(i));
}

}  // namespace

CarController::CarController() : v_(std::make_unique<detail::VehicleState>()) {}
// The world holds a plain pointer to the vehicle, so it has to be taken out before v_ frees it.
CarController::~CarController() {
  if (v_->inWorld && v_->world) physics::detail::dynamicsWorld(*v_->world).removeAction(v_->vehicle.get());
}

void CarController::describe(engine::Fields& f) {
  f.field("frontLeftWheel", frontLeftWheel);
  f.field("frontRightWheel", frontRightWheel);
  f.field("rearLeftWheel", rearLeftWheel);
  f.field("rearRightWheel", rearRightWheel);
  f.field("settings", settings);
  f.field("sharedTuning", sharedTuning);
  tuning.describe(f);
  f.field("suspensionRestLength", suspensionRestLength);
  f.field("fuel", fuel);
  f.field("canControl", canControl);
  f.field("throttleInput", throttleInput);
  f.field("brakeInput", brakeInput);
  f.field("steerInput", steerInput);
  f.field("handbrakeInput", handbrakeInput);
  f.field("speed", speed);
  f.field("engineRpm", engineRpm);
  f.field("currentGear", currentGear);
  f.operation("GearUp", [this] { GearUp(); });
  f.operation("GearDown", [this] { GearDown(); });
  f.operation("ResetCar", [this] { ResetCar(); });
  f.operation("PrintSpeed", [this] {
    char line[96];
    std::snprintf(line, sizeof line, "%s: %.0f km/h in gear %d, %.0f rpm, %.1f l", sceneObject().name().c_str(),
                  static_cast<double>(speed), currentGear, static_cast<double>(engineRpm), static_cast<double>(fuel));
    engine().console().log(line);
  });
  // These operations clamp on entry, but the input fields can also be written directly, so the
  // local driver clamps them again when it reads them.
  f.operation("SetThrottle", [this](float x) { throttleInput = control(x, 0.f, 1.f); });
  f.operation("SetBrake", [this](float x) { brakeInput = control(x, 0.f, 1.f); });
  f.operation("SetSteer", [this](float x) { steerInput = control(x, -1.f, 1.f); });
  f.operation("SetHandbrake", [this](bool on) { handbrakeInput = on; });
}

void CarController::awake() { v_->body = getComponent<physics::PhysicsBody>(); }

// The order is relied on wherever wheels are indexed: below 2 is front, 2 and up is rear. Entries
// may be null.
std::vector<engine::Node*> CarController::wheels() const {
  return {frontLeftWheel.get(), frontRightWheel.get(), rearLeftWheel.get(), rearRightWheel.get()};
}

physics::PhysicsBody* CarController::body() const { return v_->body.get(); }

void CarController::build() {
  physics::PhysicsBody* b = v_->body.get();
  if (!b) b = getComponent<physics::PhysicsBody>();
  v_->body = b;
  if (!b) {
    engine().console().log("CarController on " + sceneObject().path() + " needs a PhysicsBody on the same object");
    return;
  }
  const CarSettings& t = tune();
  auto ws = wheels();
  if (std::find(ws.begin(), ws.end(), nullptr) != ws.end()) {
    engine().console().log("CarController on " + sceneObject().path() + " is missing a wheel node");
    return;
  }
  v_->world = &physics::World::of(engine());
  v_->chassis = b->sharedState();
  btRigidBody* rigid = v_->chassis->rigid.get();
  v_->raycaster.world = &physics::detail::dynamicsWorld(*v_->world);
  v_->raycaster.chassis = rigid;

  btRaycastVehicle::btVehicleTuning btTuning;
  v_->vehicle = std::make_unique<btRaycastVehicle>(btTuning, rigid, &v_->raycaster);
  v_->vehicle->setCoordinateSystem(0, 1, 2);
  engine::Quat rootInv = glm::inverse(node().rotation());
  for (int i = 0; i < 4; ++i) {
    engine::Vec3 local = node().inverseTransformPoint(ws[i]->position());
    // The wheel hangs suspensionRestLength below its connection point; the
    // springs settle by g / (4 k) under the car's weight, which puts the wheel
    // back where the template has it.
    float sag = std::min(kGravity / (4 * std::max(t.suspensionStiffness, 1.f)), suspensionRestLength * 0.8f);
    btVector3 connection = toBt(local - b->centerOfMass + engine::Vec3(0, suspensionRestLength - sag, 0));
    v_->vehicle->addWheel(connection, btVector3(0, -1, 0), btVector3(-1, 0, 0), suspensionRestLength, radius(),
                          btTuning, i < 2);
    v_->restRotation[i] = rootInv * ws[i]->rotation();
    // Bullet leaves these unset until the wheel's first step; drive reads them before that.
    btWheelInfo& w = v_->vehicle->getWheelInfo(i);
    w.m_wheelsSuspensionForce = 0;
    w.m_skidInfo = 1;
    w.m_raycastInfo.m_isInContact = false;
    w.m_raycastInfo.m_suspensionLength = suspensionRestLength;
  }
  float front = v_->vehicle->getWheelInfo(0).m_chassisConnectionPointCS.z();
  float rear = v_->vehicle->getWheelInfo(2).m_chassisConnectionPointCS.z();
  v_->wheelbase = std::max(std::abs(front - rear), 0.5f);
}

// The vehicle is built once, on the first enable that finds everything it needs, and is then
// reused.
void CarController::onEnable() {
  if (!v_->vehicle) build();
  if (v_->vehicle && !v_->inWorld) {
    physics::detail::dynamicsWorld(*v_->world).addAction(v_->vehicle.get());
    v_->inWorld = true;
  }
}

// Only takes the vehicle out of the world and keeps it built. A second call does nothing, so
// onDestroy() may follow an earlier disable.
void CarController::onDisable() {
  if (v_->vehicle && v_->inWorld) {
    physics::detail::dynamicsWorld(*v_->world).removeAction(v_->vehicle.get());
    v_->inWorld = false;
  }
}

void CarController::onDestroy() { onDisable(); }

void CarController::start() {
  // The ride height saved for this car by the customiser.
  std::string key = rideHeightKey(carKeySuffix());
  // The preference is a whole number of millimetres: 350 becomes 0.35 m.
  if (engine().prefs().hasKey(key)) setRideHeight(static_cast<float>(engine().prefs().getInt(key)) / 1000.f);
}

// Uses the NameLogo field of the CarManager1 component if there is one and it can be read,
// otherwise the object's own name. Changing the result would lose the ride heights saved under the
// old key.
std::string CarController::carKeySuffix() const {
  std::string name = sceneObject().name();
  if (engine::Component* info = sceneObject().getComponentByName("CarManager1")) {
    try {
      name = engine::readField(*info, "NameLogo");
    } catch (const engine::FieldError&) {
    }
  }
  return "[" + name + "]";
}

// A driver that shifts for itself comes first, then the settings assigned to this car, then the
// global ones.
bool CarController::automaticGear() {
  if (driver().shiftsItself()) return true;
  VehicleSettings* s = settings.get();
  return s ? s->automaticGear : VehicleSettings::global(engine()).automaticGear;
}

// In m/s along the car's nose, negative when rolling backwards.
float CarController::forwardSpeed() const {
  physics::PhysicsBody* b = v_->body.get();
  if (!b) return 0;
  return glm::dot(b->velocity(), node().forward());
}

float CarController::wheelSuspensionLength(int wheel) const {
  if (!v_->vehicle || wheel < 0 || wheel >= v_->vehicle->getNumWheels()) return 0;
  return v_->vehicle->getWheelInfo(wheel).m_raycastInfo.m_suspensionLength;
}

bool CarController::wheelOnGround(int wheel) const {
  if (!v_->vehicle || wheel < 0 || wheel >= v_->vehicle->getNumWheels()) return false;
  return v_->vehicle->getWheelInfo(wheel).m_raycastInfo.m_isInContact;
}

// 1 is full grip and 0 a full slide. A wheel in the air also gives 0, so callers looking for a
// slide must check wheelOnGround() first.
float CarController::wheelGrip(int wheel) const {
  if (!wheelOnGround(wheel)) return 0;
  return std::clamp(v_->vehicle->getWheelInfo(wheel).m_skidInfo, 0.f, 1.f);
}

float CarController::tyreFriction(int wheel) const {
  if (!v_->vehicle || wheel < 0 || wheel >= v_->vehicle->getNumWheels()) return 0;
  return v_->vehicle->getWheelInfo(wheel).m_frictionSlip;
}

// Falls back to the wheel's centre while it is in the air, and to the car's position when there is
// no such wheel.
engine::Vec3 CarController::wheelContactPoint(int wheel) const {
  if (!v_->vehicle || wheel < 0 || wheel >= v_->vehicle->getNumWheels()) return node().position();
  const btWheelInfo& w = v_->vehicle->getWheelInfo(wheel);
  if (w.m_raycastInfo.m_isInContact) return fromBt(w.m_raycastInfo.m_contactPointWS);
  return fromBt(w.m_worldTransform.getOrigin());
}

// Manual shifting runs from -1, reverse, through 0, neutral, to the top gear. At the end of the
// range the gear stays the same and drive is not cut.
void CarController::GearUp() {
  if (automaticGear()) return;
  int before = currentGear;
  currentGear = std::min(currentGear + 1, gearCount());
  if (currentGear != before) v_->shiftCut = kShiftSeconds;
}

void CarController::GearDown() {
  if (automaticGear()) return;
  int before = currentGear;
  currentGear = std::max(currentGear - 1, -1);
  if (currentGear != before) v_->shiftCut = kShiftSeconds;
}

// NaN is turned away before the clamp, which would let it through. Before the vehicle exists only
// the field changes, and build() picks it up from there.
void CarController::setRideHeight(float metres) {
  if (std::isnan(metres)) return;
  suspensionRestLength = std::clamp(metres, 0.02f, 1.f);
  if (!v_->vehicle) return;
  for (int i = 0; i < v_->vehicle->getNumWheels(); ++i)
    v_->vehicle->getWheelInfo(i).m_suspensionRestLength1 = suspensionRestLength;
}

// Lifts the car by 3 m and keeps only its heading, so one lying on its roof comes down on its
// wheels. The velocities are cleared, or it would carry on with its old motion.
void CarController::ResetCar() {
  engine::Node& n = node();
  float yaw = engine::yawOf(n.rotation());
  n.setPositionAndRotation(n.position() + engine::Vec3(0, 3, 0), engine::fromEuler(engine::Vec3(0, yaw, 0)));
  if (physics::PhysicsBody* b = v_->body.get()) {
    b->setVelocity(engine::Vec3(0));
    b->setAngularVelocity(engine::Vec3(0));
  }
  if (v_->vehicle) v_->vehicle->resetSuspension();
  v_->steerValue = 0;
}

// The controller does not own the driver. With an owner given, driver() notices when the owner is
// gone; without one, the caller must call clearDriver() before the driver is destroyed.
void CarController::setDriver(CarDriver* d, const engine::Object* owner) {
  driver_ = d;
  driverOwner_ = d && owner ? owner->anchor() : nullptr;
}

// Does nothing if another driver has taken over since, so a late call cannot remove the successor.
void CarController::clearDriver(const CarDriver* d) {
  if (driver_ == d) setDriver(nullptr, nullptr);
}

CarDriver& CarController::driver() {
  // A driver whose owner is gone gives the car back to the local player.
  if (driver_ && driverOwner_ && !driverOwner_->object) setDriver(nullptr, nullptr);
  return driver_ ? *driver_ : localPlayer_;
}

// Applied to whatever a driver returns, so the code after it can count on finite values in range.
void CarControls::sanitize() {
  throttle = control(throttle, 0.f, 1.f);
  brake = control(brake, 0.f, 1.f);
  steer = control(steer, -1.f, 1.f);
}

// Starts from the input fields and lays keys and gamepad over them. Pedals take the strongest
// source, while steering adds up: a field at 1 and the left key give 0. The sum may leave the
// range -1 to 1; sanitize() brings it back.
void LocalPlayerDriver::drive(CarController& car, float dt, CarControls& out) {
  (void)dt;
  const engine::Input& in = car.engine().input();
  using engine::Key;
  out.throttle = control(car.throttleInput, 0.f, 1.f);
  out.brake = control(car.brakeInput, 0.f, 1.f);
  out.steer = control(car.steerInput, -1.f, 1.f);
  out.handbrake = car.handbrakeInput;
  // The player's keys, as bound in the settings.
  if (in.action("throttle")) out.throttle = 1;
  if (in.action("brake")) out.brake = 1;
  if (in.action("steer_right")) out.steer += 1;
  if (in.action("steer_left")) out.steer -= 1;
  if (in.action("handbrake")) out.handbrake = true;
  if (in.gamepadConnected()) {
    out.throttle = std::max(out.throttle, in.gamepadAxis(engine::GamepadAxis::TriggerRight));
    out.brake = std::max(out.brake, in.gamepadAxis(engine::GamepadAxis::TriggerLeft));
    float x = in.gamepadAxis(engine::GamepadAxis::LeftX);
    // Small stick deflections are ignored, so a stick that does not rest exactly at centre does
    // not steer.
    if (std::abs(x) > 0.1f) out.steer += x;
    out.handbrake = out.handbrake || in.gamepadButton(engine::GamepadButton::South);
  }
}

// Shift presses are read once a frame. A fixed step may run several times in a frame or not at
// all, which could double a shift or lose it.
void LocalPlayerDriver::frame(CarController& car) {
  const engine::Input& in = car.engine().input();
  if (in.actionDown("shift_up") || in.gamepadButtonDown(engine::GamepadButton::RightShoulder)) car.GearUp();
  if (in.actionDown("shift_down") || in.gamepadButtonDown(engine::GamepadButton::LeftShoulder)) car.GearDown();
}

// ------------------------------------------------------------ one fixed step

CarController::Pedals CarController::shiftAutomatic(float dt, float th, float br) {
  const CarSettings& t = tune();
  float fwd = forwardSpeed();
  Pedals p{th, br};
  v_->shiftCooldown = std::max(0.f, v_->shiftCooldown - dt);
  if (currentGear == 0 || currentGear > gearCount()) currentGear = 1;
  // Pressing the brake at a standstill engages reverse (a brake held since
  // the car was moving only keeps it stopped); the throttle leaves reverse.
  if (br <= 0.1f) v_->brakeHeldWhileMoving = false;
  if (currentGear > 0 && br > 0.1f && fwd >= 0.5f) v_->brakeHeldWhileMoving = true;
  if (currentGear > 0 && br > 0.1f && th < 0.1f && fwd < 0.5f && !v_->brakeHeldWhileMoving) currentGear = -1;
  if (currentGear < 0 && th > 0.1f && fwd > -0.5f) currentGear = 1;
  if (currentGear < 0) std::swap(p.drive, p.stop);
  if (currentGear > 0 && v_->shiftCooldown <= 0) {
    if (currentGear < gearCount() && rpmInGear(currentGear) > 0.9f * t.maxRpm) {
      ++currentGear;
      v_->shiftCooldown = 0.8f;
      v_->shiftCut = kShiftSeconds;
    } else if (currentGear > 1 && rpmInGear(currentGear) < 0.45f * t.maxRpm &&
               rpmInGear(currentGear - 1) < 0.8f * t.maxRpm) {
      --currentGear;
      v_->shiftCooldown = 0.8f;
      v_->shiftCut = kShiftSeconds;
    }
  }
  return p;
}

float CarController::gearRatio(int gear) const {
  const CarSettings& t = tune();
  if (gear > 0 && gear <= gearCount()) return t.gearRatios[static_cast<size_t>(gear - 1)];
  return gear < 0 ? t.reverseRatio : 0.f;
}

float CarController::rpmInGear(int gear) const {
  return std::abs(forwardSpeed()) / radius() * gearRatio(gear) * effectiveFinalDrive() * 60.f / kTwoPi;
}

void CarController::updateEngineRpm(float dt, float drive) {
  const CarSettings& t = tune();
  if (gearRatio(currentGear) > 0) {
    engineRpm = std::max(t.idleRpm, rpmInGear(currentGear));
  } else {
    engineRpm = lerp(engineRpm, t.idleRpm + drive * (t.maxRpm - t.idleRpm) * 0.7f, std::min(1.f, dt * 5));
  }
}

bool CarController::burnFuel(float dt, float drive) {
  const CarSettings& t = tune();
  if (drive > 0 && fuel > 0) {
    fuel -= t.fuelConsumption * drive * (0.25f + 0.75f * std::min(engineRpm / std::max(t.maxRpm, 1.f), 1.f)) * dt;
    fuel = std::max(fuel, 0.f);
  }
  return fuel > 0;
}

float CarController::driveForce(float dt, float drive, bool running) {
  const CarSettings& t = tune();
  float ratio = gearRatio(currentGear);
  float kmh = std::abs(forwardSpeed()) * 3.6f;
  bool shifting = v_->shiftCut > 0;
  v_->shiftCut = std::max(0.f, v_->shiftCut - dt);
  if (ratio <= 0 || drive <= 0 || shifting) return 0;
  float direction = currentGear < 0 ? -1.f : 1.f;
  if (!running) {
    // A dry tank leaves the last drops in the line: the car creeps, it does not stop dead.
    float crawl = std::max(t.dryCrawlSpeed, 0.f);
    float room = std::clamp((crawl - kmh) / std::max(crawl * 0.3f, 0.1f), 0.f, 1.f);
    float mass = v_->body ? std::max(v_->body->mass, 1.f) : 1.f;
    return direction * drive * room * 0.12f * mass * kGravity;
  }
  if (engineRpm >= t.maxRpm) return 0;
  float torque =
      t.maxEngineTorque * curveAt(t.torqueCurve, (engineRpm - t.idleRpm) / std::max(t.maxRpm - t.idleRpm, 1.f)) * drive;
  if (currentGear > 0 && kmh >= t.topSpeed) torque = 0;
  if (currentGear < 0) {
    // Reverse pulls less and less over its last fifth, and not at all past its top speed.
    float limit = std::max(std::min(t.topSpeed, t.reverseTopSpeed), 1.f);
    torque *= std::clamp((limit - kmh) / (0.2f * limit), 0.f, 1.f);
  }
  return direction * torque * ratio * effectiveFinalDrive() * kDrivetrainEfficiency / radius();
}

float CarController::engineBrakeForce(float drive, float stop) const {
  const CarSettings& t = tune();
  float ratio = gearRatio(currentGear);
  // In gear with the clutch in (above idle), off the throttle: the engine's
  // own friction and pumping hold the car back, a third of it at any revs and
  // the rest growing with them.
  if (ratio <= 0 || drive > 0 || stop > 0 || engineRpm < 1.2f * t.idleRpm) return 0;
  float revs = std::min(engineRpm / std::max(t.maxRpm, 1.f), 1.f);
  float torque = std::max(t.engineBrakeTorque, 0.f) * (0.35f + 0.65f * revs);
  return torque * ratio * effectiveFinalDrive() / radius();
}

void CarController::applyWheelForces(float dt, float force, float engineBrake, float stop, bool hb) {
  const CarSettings& t = tune();
  btRaycastVehicle& veh = *v_->vehicle;
  bool driven[4] = {t.driveWheels != DriveWheels::Rear, t.driveWheels != DriveWheels::Rear,
                    t.driveWheels != DriveWheels::Front, t.driveWheels != DriveWheels::Front};
  float drivenCount = t.driveWheels == DriveWheels::All ? 4.f : 2.f;
  float brakeImpulse = stop * t.brakeTorque / radius() * dt;
  const float slip = std::max(t.frictionSlip, 0.f);  // tyre grip; a template's negative one grips not at all
  for (int i = 0; i < 4; ++i) {
    bool rear = i >= 2;
    float wheelForce = 0, brakeNow = 0;
    if (stop > 0) {
      brakeNow = brakeImpulse;  // Bullet ignores the brake on a wheel with engine force
    } else if (driven[i]) {
      wheelForce = force / drivenCount;
      if (wheelForce == 0) brakeNow = engineBrake / drivenCount * dt;
    }
    if (hb && rear) {
      wheelForce = 0;
      brakeNow = std::max(brakeNow, 1.5f * t.brakeTorque / radius() * dt);
    }
    // Bullet lets a wheel push along the road with twice its grip; keep drive
    // and brakes within what the tyre holds (about 1 g on the whole car).
    float grip = std::max(veh.getWheelInfo(i).m_wheelsSuspensionForce, 0.f) * slip;
    wheelForce = std::clamp(wheelForce, -grip, grip);
    brakeNow = std::min(brakeNow, grip * dt);
    veh.applyEngineForce(wheelForce, i);
    veh.setBrake(brakeNow, i);
  }
}

void CarController::runDrivetrain(float dt, float th, float br, bool hb) {
  Pedals p = automaticGear() ? shiftAutomatic(dt, th, br) : Pedals{th, br};
  currentGear = std::clamp(currentGear, -1, gearCount());
  updateEngineRpm(dt, p.drive);
  bool running = burnFuel(dt, p.drive);
  float force = driveForce(dt, p.drive, running);
  applyWheelForces(dt, force, engineBrakeForce(p.drive, p.stop), p.stop, hb);
  throttle = p.drive;
  brake = p.stop;
}

namespace {

// Grip as a fraction of the peak for a tyre slipping at `angle` degrees: all
// of it up to the peak, then falling smoothly to slideGrip at three times the
// peak, where a sliding tyre keeps it.
float gripAtSlip(const CarSettings& t, float angle) {
  float peak = std::max(t.slipPeakAngle, 0.5f);
  if (angle <= peak) return 1;
  float x = std::min((angle - peak) / (2 * peak), 1.f);
  float ease = x * x * (3 - 2 * x);
  return 1 - (1 - std::clamp(t.slideGrip, 0.f, 1.f)) * ease;
}

}  // namespace

void CarController::applyTuningToWheels(float mass) {
  const CarSettings& t = tune();
  btRaycastVehicle& veh = *v_->vehicle;
  for (int i = 0; i < veh.getNumWheels(); ++i) {
    btWheelInfo& w = veh.getWheelInfo(i);
    w.m_suspensionRestLength1 = std::clamp(suspensionRestLength, 0.02f, 1.f);
    w.m_suspensionStiffness = t.suspensionStiffness;
    w.m_wheelsDampingCompression = t.suspensionCompression;
    w.m_wheelsDampingRelaxation = t.suspensionRelaxation;
    w.m_maxSuspensionTravelCm = t.suspensionTravel * 100;
    w.m_wheelsRadius = radius();
    w.m_rollInfluence = std::clamp(t.rollInfluence, 0.f, 1.f);
    w.m_maxSuspensionForce = mass * kGravity * 4;
  }
}

void CarController::setTyreGrip(bool hb) {
  const CarSettings& t = tune();
  btRaycastVehicle& veh = *v_->vehicle;
  physics::PhysicsBody& b = *v_->body;
  const float slip = std::max(t.frictionSlip, 0.f);
  for (int i = 0; i < veh.getNumWheels(); ++i) {
    btWheelInfo& w = veh.getWheelInfo(i);
    float factor = 1;
    if (w.m_raycastInfo.m_isInContact) {
      // The slip angle of the last step: how far the tyre's path is from where it points.
      engine::Vec3 vel = b.pointVelocity(fromBt(w.m_raycastInfo.m_contactPointWS));
      engine::Vec3 axle = fromBt(w.m_raycastInfo.m_wheelAxleWS);
      engine::Vec3 along = glm::cross(axle, fromBt(w.m_raycastInfo.m_contactNormalWS));
      float lat = glm::dot(vel, axle), lon = glm::dot(vel, along);
      if (lat * lat + lon * lon > 4.f && std::isfinite(lat) && std::isfinite(lon))
        factor = gripAtSlip(t, glm::degrees(std::atan2(std::abs(lat), std::abs(lon))));
    }
    if (hb && i >= 2) factor *= 0.55f;
    w.m_frictionSlip = slip * factor;
  }
}

void CarController::steerWheels(float dt, float st) {
  const CarSettings& t = tune();
  btRaycastVehicle& veh = *v_->vehicle;
  float kmh = std::abs(forwardSpeed()) * 3.6f;
  // The wheel turns in more slowly the faster the car goes, and comes back
  // towards the centre at its own rate, so a key held for a moment gives a
  // little steering, not full lock.
  float turnIn = t.steerRate / (1 + kmh / std::max(t.steerRateFadeSpeed, 1.f));
  bool towardsCentre = std::abs(st) < std::abs(v_->steerValue) || st * v_->steerValue < 0;
  float rate = (towardsCentre ? std::max(t.steerReturnRate, turnIn) : turnIn) * dt;
  if (driver().steersPrecisely()) rate = kPreciseSteerRate * dt;
  v_->steerValue += std::clamp(st - v_->steerValue, -rate, rate);
  float angle = glm::radians(t.steerLock(kmh) * v_->steerValue);
  veh.setSteeringValue(angle, 0);
  veh.setSteeringValue(angle, 1);
  steer = v_->steerValue;
}

void CarController::steadyYaw(float dt) {
  const CarSettings& t = tune();
  physics::PhysicsBody& b = *v_->body;
  float aid = std::clamp(t.stabilityAid, 0.f, 1.f);
  float v = forwardSpeed();
  int onGround = 0;
  for (int i = 0; i < 4; ++i) onGround += wheelOnGround(i) ? 1 : 0;
  if (aid <= 0 || std::abs(v) < 4 || onGround < 3) return;
  // The yaw rate the steering asks for, no more than the tyres can give.
  float wanted = v * std::tan(v_->vehicle->getSteeringValue(0)) / v_->wheelbase;
  float most = std::max(t.frictionSlip, 0.1f) * kGravity / std::abs(v);
  wanted = std::clamp(wanted, -most, most);
  engine::Vec3 up = node().up();
  engine::Vec3 w = b.angularVelocity();
  float yaw = glm::dot(w, up);
  float excess = yaw - wanted;
  float deadband = 0.1f + 0.2f * std::abs(wanted);
  // Only ever takes yaw away (a car turning more than asked, or the other way): never adds any.
  if (std::abs(excess) <= deadband || yaw * excess <= 0) return;
  float over = excess - std::copysign(deadband, excess);
  b.setAngularVelocity(w - up * (over * std::min(aid * dt / 0.15f, 1.f)));
}

void CarController::resistMotion(float dt) {
  const CarSettings& t = tune();
  physics::PhysicsBody& b = *v_->body;
  engine::Vec3 vel = b.velocity();
  float v = glm::length(vel);
  if (v <= 1e-3f) return;
  float mass = std::max(b.mass, 1.f);
  bool grounded = false;
  for (int i = 0; i < 4; ++i) grounded = grounded || wheelOnGround(i);
  float resist = t.airDrag * v * v + (grounded ? t.rollingResistance * mass * kGravity : 0.f);
  resist = std::min(resist, mass * v / dt);  // never reverse the car
  b.addForce(-vel / v * resist);
}

void CarController::fixedUpdate() {
  if (!v_->vehicle || !v_->body) return;
  physics::PhysicsBody& b = *v_->body;
  float dt = static_cast<float>(engine().time().fixedDeltaTime);
  btRaycastVehicle& veh = *v_->vehicle;

  // Tuning fields may be changed while driving (customiser, scripts). A ride
  // height of nan goes back to the one the wheels have, so that it is neither
  // driven on nor saved.
  if (std::isnan(suspensionRestLength) && veh.getNumWheels() > 0)
    suspensionRestLength = veh.getWheelInfo(0).m_suspensionRestLength1;
  applyTuningToWheels(std::max(b.mass, 1.f));

  controls_ = CarControls{};
  if (canControl) driver().drive(*this, dt, controls_);
  controls_.sanitize();
  const bool hb = controls_.handbrake;

  steerWheels(dt, controls_.steer);
  runDrivetrain(dt, controls_.throttle, controls_.brake, hb);
  setTyreGrip(hb);
  steadyYaw(dt);
  resistMotion(dt);

  // Spin the visual wheels with the ground speed.
  for (int i = 0; i < 4; ++i) {
    float wheelSpeed = (hb && i >= 2) ? 0.f : forwardSpeed();  // the handbrake locks the rear wheels
    v_->spinDegrees[i] = std::fmod(v_->spinDegrees[i] + glm::degrees(wheelSpeed / radius() * dt), 360.f);
  }
  engine::Vec3 vel = b.velocity();
  speed = glm::length(engine::Vec3(vel.x, 0, vel.z)) * 3.6f;
}

// Speed is worked out again here, so a change of velocity since the last fixed step shows in this
// frame.
void CarController::update() {
  if (!v_->vehicle || !v_->body) return;
  if (canControl) driver().frame(*this);
  engine::Vec3 vel = v_->body->velocity();
  speed = glm::length(engine::Vec3(vel.x, 0, vel.z)) * 3.6f;
  placeWheelNodes();
}

void CarController::placeWheelNodes() {
  btRaycastVehicle& veh = *v_->vehicle;
  auto ws = wheels();
  engine::Quat carRot = node().rotation();
  // From the chassis as it stands now, so that a teleport shows at once.
  btTransform chassis = v_->chassis->rigid->getWorldTransform();
  for (int i = 0; i < 4 && i < veh.getNumWheels(); ++i) {
    if (!ws[i]) continue;
    const btWheelInfo& w = veh.getWheelInfo(i);
    // In the air the wheel hangs at the full rest length.
    float length = w.m_raycastInfo.m_isInContact ? w.m_raycastInfo.m_suspensionLength : w.getSuspensionRestLength();
    btVector3 centre = chassis * (w.m_chassisConnectionPointCS + w.m_wheelDirectionCS * length);
    float steerDeg = glm::degrees(w.m_steering);
    // Applied from right to left: the wheel's built orientation, then spin about x and steering
    // about y, then the car's rotation.
    engine::Quat rot = carRot * engine::fromEuler(engine::Vec3(v_->spinDegrees[i], steerDeg, 0)) * v_->restRotation[i];
    ws[i]->setPositionAndRotation(fromBt(centre), rot);
  }
}

}  // namespace vehicle
