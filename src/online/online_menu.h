#pragma once
// OnlineMenu: the online driving scene's room panel. A room number control
// (stored in the preference "ROOM"), the room service's address, what
// happened when joining (joining, in the room, or why not: the service cannot
// be reached, is unavailable, the room is full, the car was refused), the
// players in the room by slot with their car names, and Join and Leave.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/ui.h"

namespace online {

class OnlineMenu : public engine::Component {
  VANTOREL_COMPONENT(OnlineMenu)
 public:
  static constexpr std::int32_t kLastRoom = 999;  ///< rooms offered: 0 to kLastRoom

  void describe(engine::Fields& f) override;
  void start() override;
  void update() override;

  engine::Ref<engine::Text> RoomLabel;             ///< "Room 7"
  engine::Ref<engine::Text> ServiceLabel;          ///< the service's address
  engine::Ref<engine::Text> StatusLabel;           ///< joining, joined, or why not
  std::vector<engine::Ref<engine::Text>> Players;  ///< one label per slot, eight

  /// The room the next Join goes to (0 to kLastRoom), kept in "ROOM".
  void SetRoom(std::int32_t room);
  void RoomUp();
  void RoomDown();
  void Join();
  void Leave();
  /// Back to the start-up menu (leaving the room with the scene).
  void Back();

  /// What the status label says now.
  [[nodiscard]] std::string status() const;

 private:
  [[nodiscard]] std::int32_t room() const;
  void refresh();
};

}  // namespace online
