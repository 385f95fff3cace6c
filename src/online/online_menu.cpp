/*
 * Fills the room panel's labels from the live room client and the driving scene, and passes its
 * buttons on to them. start and update both rebuild the texts through refresh, so the panel keeps
 * no state of its own beyond the label references. Changing the room, joining and leaving end in
 * refresh too, so the result shows at once. The room number is held by the client while one is
 * live and by the preference "ROOM" otherwise.
 */
#include "online/online_menu.h"

#include <algorithm>

#include "driving/driving_manager.h"
#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/preferences.h"
#include "engine/services.h"
#include "online/online_driving.h"
#include "online/room_client.h"

namespace online {

namespace {

// Null without a driving manager, so callers test the result before using it.
OnlineDriving* onlineHalf(engine::Engine& engine) {
  driving::DrivingManager* gm = driving::DrivingManager::instance(engine);
  return gm ? gm->getComponent<OnlineDriving>() : nullptr;
}

}  // namespace

void OnlineMenu::describe(engine::Fields& f) {
  f.field("RoomLabel", RoomLabel);
  f.field("ServiceLabel", ServiceLabel);
  f.field("StatusLabel", StatusLabel);
  f.field("Players", Players);
  f.operation("SetRoom", [this](std::int32_t r) { SetRoom(r); });
  f.operation("RoomUp", [this] { RoomUp(); });
  f.operation("RoomDown", [this] { RoomDown(); });
  f.operation("Join", [this] { Join(); });
  f.operation("Leave", [this] { Leave(); });
  f.operation("Back", [this] { Back(); });
}

void OnlineMenu::start() { refresh(); }

void OnlineMenu::update() { refresh(); }

// The live client's number wins because its requests carry that one; the preference, 0 when unset,
// stands in without a client.
std::int32_t OnlineMenu::room() const {
  if (RoomClient* api = RoomClient::instance(engine())) return api->roomid;
  return engine().prefs().getInt("ROOM", 0);
}

void OnlineMenu::SetRoom(std::int32_t r) {
  // Out-of-range numbers are pulled to the nearest end: 1500 becomes 999 and -3 becomes 0.
  const std::int32_t room = std::clamp<std::int32_t>(r, 0, kLastRoom);
  if (RoomClient* api = RoomClient::instance(engine())) {
    api->SETROOM(room);
    // The client read the room at its first frame; the next Join goes here.
    api->roomid = room;
  } else {
    engine().prefs().setInt("ROOM", room);
  }
  refresh();
}

// Wraps at the top, so 999 is followed by 0. A stored preference beyond the range also goes to 0.
void OnlineMenu::RoomUp() { SetRoom(room() >= kLastRoom ? 0 : room() + 1); }

// Wraps from 0 to 999. A stored 1200 gives 1199, which SetRoom clamps to 999.
void OnlineMenu::RoomDown() { SetRoom(room() <= 0 ? kLastRoom : room() - 1); }

void OnlineMenu::Join() {
  if (driving::DrivingManager* gm = driving::DrivingManager::instance(engine())) gm->Join();
  refresh();
}

void OnlineMenu::Leave() {
  if (OnlineDriving* online = onlineHalf(engine())) online->Leave();
  refresh();
}

void OnlineMenu::Back() {
  if (!engine().loadScene("Start")) engine().console().log("OnlineMenu: no scene \"Start\" to go back to");
}

std::string OnlineMenu::status() const {
  RoomClient* api = RoomClient::instance(engine());
  OnlineDriving* online = onlineHalf(engine());
  if (!api || !online) return "Online play is not available in this scene";
  const std::string roomText = "room " + std::to_string(api->roomid);
  // Tested before hasinstance, because RoomClient::leave does not itself clear that flag.
  if (online->left()) return "Not in a room. Press Join to play in " + roomText;
  if (api->hasinstance) {
    const std::string seat = "In " + roomText + " as player " + std::to_string(api->user);
    const bool answering = api->lastStatus >= 200 && api->lastStatus < 300;
    return answering ? seat : seat + " (the room service is not answering)";
  }
  // Tested before problem, so a new attempt hides the last one's failure. A Task that was never
  // started counts as completed and falls through.
  if (!api->t.isCompleted()) return "Joining " + roomText + "...";
  if (!api->problem.empty()) return api->problem;
  return "Not in a room. Press Join to play in " + roomText;
}

void OnlineMenu::refresh() {
  RoomClient* api = RoomClient::instance(engine());
  if (RoomLabel) RoomLabel->text = "Room " + std::to_string(room());
  if (ServiceLabel) {
    const auto* service = engine().services().find<RoomService>();
    // A live client's address comes first, as a scene may have given it one that differs from the
    // service's.
    ServiceLabel->text = "Room service: " + (api ? api->apiUrl : service ? service->apiUrl : std::string("none"));
  }
  if (StatusLabel) StatusLabel->text = status();
  OnlineDriving* online = onlineHalf(engine());
  driving::DrivingManager* gm = driving::DrivingManager::instance(engine());
  const bool seated = api && api->hasinstance && online && !online->left();
  for (std::size_t i = 0; i < Players.size(); ++i) {
    engine::Text* label = Players[i].get();
    if (!label) continue;
    const auto slot = static_cast<int>(i);
    std::string text = "Slot " + std::to_string(i) + ": ";
    if (seated && api->user == slot && gm) {
      // The player's own car name comes from the driving manager, not from the slot data the
      // service sends.
      text += online->carName(gm->ID) + " (you)";
    } else if (seated && slot < 8 && online->slotCar(slot) >= 0) {
      text += online->carName(online->slotCar(slot));
      const engine::SceneObject* car = gm && i < gm->games.size() ? gm->games[i].get() : nullptr;
      if (car && !car->activeSelf()) text += " (waiting)";
    } else {
      text += "free";
    }
    label->text = text;
  }
}

}  // namespace online
