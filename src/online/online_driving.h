#pragma once
// OnlineDriving: the online half of the driving scene's DrivingManager, on the
// manager's own object. It joins a room on request, keeps one request
// sequence with the room service running at a time, and turns the eight
// player slots of the service's answers into the other players' cars
// ("RemoteCar" puppets): spawned and dressed from a slot's description,
// rebuilt on a new description, moved by each state, hidden while no state
// arrives, removed when the slot empties.
//
// Once seated, a car still standing at the start pose moves sideways into its
// seat's own lane (seat 0 stays): every player spawns at the same start.
//
// Each exchange sends the player's signals (beams, lamps, brake lights, horn)
// after its state and puts every other car's on it (driving/car_signals.h).
//
// A slot sent with the value 0 and neither a description nor a state keeps
// its description and hides its car; the car is freed only when the seat is
// taken again (a new description) or the room is left.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/chat_text.h"
#include "car/car_state.h"
#include "driving/driving_manager.h"
#include "driving/race_together.h"
#include "engine/assets.h"
#include "engine/scene_object.h"

namespace online {

class RoomClient;
class CarOnline;

class OnlineDriving : public engine::Component, public driving::OnlineHalf, public driving::RoomChat {
  VANTOREL_COMPONENT(OnlineDriving)
 public:
  static constexpr const char* kRemoteTag = "RemoteCar";
  /// Metres between the start lanes of the seats (seat 0 starts at the start pose).
  static constexpr float kLaneWidth = 4;

  void describe(engine::Fields& f) override;
  /// The exchange step.
  void fixedUpdate() override;
  /// Enter or T opens the chat line, Enter says it.
  void update() override;
  /// The room's chat lines and the line being written.
  void onGUI() override;
  void onDestroy() override;
  /// The chat's touch button (phones: no Enter or T key), as Enter: opens
  /// the chat, then says the line typed. Shown in a room with the touch
  /// controls (controls.touch on, or auto once the screen was touched).
  void chatButton();
  /// Says a line in the room's chat at the next exchange (false: refused, why
  /// in the room client's chatProblem).
  bool say(const std::string& text);
  // The room's chat, for races together (seats are the room's user numbers).
  [[nodiscard]] bool inRoom() const override { return seated_; }
  [[nodiscard]] int ownSeat() const override;
  void sayInRoom(const std::string& text) override { (void)say(text); }
  void forEachLine(const std::function<void(int, const std::string&, const std::string&)>& f) const override;
  /// Exchanges between two reads of the room's chat.
  static constexpr int kChatReadEvery = 25;
  static constexpr std::size_t kChatQueued = 5;

  /// Starts announcing the player's car (joining first); a sequence still
  /// running loses its seat, so the room is joined afresh.
  void Join() override;
  /// Stops playing in the room: no more requests, the other cars go.
  void Leave();

  /// Spawns and dresses another player's car from the first 76 bytes of a
  /// description, at the start pose. Values outside what the car offers are
  /// taken at the nearest valid one (one console line says which). nullptr
  /// when the description is shorter than 76 bytes or no car can be made.
  engine::SceneObject* instanceForm(std::span<const std::uint8_t> description, int slot);

  /// The shown name of car id in the manager's car list; "" outside it.
  [[nodiscard]] std::string carName(std::int32_t id) const;
  /// The car id shown in a slot, -1 when the slot has no car.
  [[nodiscard]] std::int32_t slotCar(int slot) const { return slotCars_[static_cast<std::size_t>(slot)]; }
  [[nodiscard]] bool left() const { return left_; }

  /// Exchanges started since the scene began (scripts and benchmarks read it).
  std::int32_t exchanges = 0;

 private:
  [[nodiscard]] driving::DrivingManager* manager() const;
  void applySlot(driving::DrivingManager& gm, RoomClient& api, int i);
  void removeAll(driving::DrivingManager& gm);
  void takeLane(driving::DrivingManager& gm, std::int32_t user);

  mutable std::map<const engine::Template*, std::string> names_;  // shown car names, read once per template
  std::array<std::int32_t, 8> slotCars_{-1, -1, -1, -1, -1, -1, -1, -1};
  std::array<std::optional<car::CarSignals>, 8> shownSignals_{};  // what each slot's car shows; none: not yet set
  bool left_ = false;
  bool rejoined_ = false;  // joined again after a lost seat, no exchange answered since
  bool updating_ = false;
  std::deque<std::string> chatOut_;  // lines to say, one per exchange
  int sinceChatRead_ = 0;
  base::ChatDraft draft_;  // the chat line being written
  engine::Ref<engine::SceneObject> chatButton_;
  void showChatButton(bool inRoom);
  std::string toldProblem_;  // the join failure last written to the console
  bool seated_ = false;      // the car is announced in the room (the join was told)  // the task last started is an
                             // exchange (not a join)
};

/// Online step of the driving scene's creation: the room service client on
/// the manager's object, the online half beside it, and the online car state
/// on the player's car (kept in the manager's `co`).
void attachOnline(driving::DrivingManager& gm);

}  // namespace online
