#pragma once
// ReplicatedObject: makes a scene object visible to the other players of a local
// room. It gives the object an id, keeps the object's record in the lobby's
// main table and rewrites it every frame while the lobby is in a game, and
// takes it out in the frame the object is destroyed. The car fields (wheels,
// part choices, paint) are written by the car's parts model.
//
// The record is the object's car::CarState in its LAN form (car/car_state.h).
//
// Main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "car/car_state.h"
#include "car/replicated_car.h"
#include "engine/render.h"
#include "engine/scene_object.h"
#include "net/frame.h"

namespace lan {

class Lobby;

class ReplicatedObject : public engine::Component, public car::ReplicatedCar {
  VANTOREL_COMPONENT(ReplicatedObject, "LocalOBJ")
 public:
  void describe(engine::Fields& f) override;
  void awake() override;
  void start() override;
  void onEnable() override;
  void update() override;
  void onDisable() override;
  void onDestroy() override;

  void recordWheels(const std::vector<engine::Node*>& wheels) override;
  void recordPart(int slot, uint8_t variant) override;
  void recordPaint(uint64_t body, uint64_t glass) override;

  /// Records carry the body's velocities divided by this.
  static constexpr float kVelocityDivisor = car::kLanVelocityDivisor;

  /// The object record as it stands now.
  [[nodiscard]] net::Bytes record() const;
  /// Traffic cars (tag kTrafficTag) are published by the game that hosts the
  /// room, under ids from kTrafficIds up: that is how a receiver tells them
  /// from the players' cars (the record is a car's record as ever). Their
  /// records carry the pose every frame and the car section with the first
  /// kTrafficCarSectionFirst records and every kTrafficCarSectionEvery-th.
  static constexpr const char* kTrafficTag = "Traffic";
  static constexpr int32_t kTrafficIds = 1 << 24;
  static constexpr int kTrafficCarSectionFirst = 10;
  static constexpr int kTrafficCarSectionEvery = 20;
  [[nodiscard]] static bool isTrafficId(int32_t id) { return id >= kTrafficIds; }
  [[nodiscard]] bool traffic() const { return traffic_; }

  /// The object as it stands now, and the parts of it its record carries.
  [[nodiscard]] car::CarState state() const;
  [[nodiscard]] car::RecordFlags flags() const;

  /// While one lives, new ReplicatedObject components remove themselves at creation:
  /// remote copies made from templates that carry one never publish.
  class Suppress {
   public:
    explicit Suppress(engine::Engine& engine);
    ~Suppress();
    Suppress(const Suppress&) = delete;
    Suppress& operator=(const Suppress&) = delete;

   private:
    engine::Engine& engine_;
  };

  int32_t basegobj = 0;  ///< kind number: the template the others copy
  int32_t objin = -1;    ///< this object's id
  engine::Ref<lan::Lobby> localhost;
  bool sendpos = false;
  bool sendrot = false;
  bool sendscale = false;
  bool sendrigidbody = false;
  bool isthatcar = false;
  /// Publish only as the player's car (tag "CarPlayer", given when the car is
  /// spawned): the car templates carry this component, and the cars that
  /// traffic spawns from them are this game's own, not the other players'.
  bool onlyPlayerCar = false;
  std::vector<engine::Ref<engine::Node>> rots;  ///< the mounted wheels
  /// Part variants by record slot: 0 wheel, 1 Police, 2 Antn, 3 Egzoz, 4 Abr; 5-9 stay 0.
  std::array<uint8_t, 10>
      activeinds{};         ///< chosen part variant per record slot (0 wheel, 1 Police, 2 Antn, 3 Egzoz, 4 Abr)
  uint64_t mat = 0;         ///< packed body colour word
  uint64_t colorGlass = 0;  ///< packed glass colour word
  std::vector<engine::Ref<engine::Light>> _lensFlare;

  /// The next id (the game's static `objininds`): it belongs to the run, not
  /// to a scene, so ids rise across scene loads; the engine holds it.
  [[nodiscard]] static int32_t& objininds(engine::Engine& engine);

 private:
  void publish();               // builds the record and replaces the entry
  void enter();                 // takes an id and adds the record to the main table
  void leaveTable();            // takes the record out of the main table
  uint64_t shownPaint() const;  // the paint word of a car painted without its parts model
  bool removed_ = false;
  bool entered_ = false;
  bool traffic_ = false;
  long published_ = 0;  // records written since the object entered the table
};

}  // namespace lan
