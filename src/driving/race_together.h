#pragma once
// Races together in a room (LAN or online). The race offer's "Race everyone"
// button says, in the room's chat, which route to race; every game in the
// room (the sender's too) reads the line, puts its own car on its place of
// the start grid and counts down. Each game times its own player and says
// the time in the chat when it finishes; every game gathers the times it
// hears into the results panel, so everyone's results are the same lines.
//
// The lines are chat lines a player can read too:
//   "Race! Harbour Sprint #4242 (harbour_sprint)"   everyone races route harbour_sprint, race number 4242
//   "Finished Harbour Sprint #4242 in 17.24 s"      a time of race 4242
// A line of a race other than the one under way is left alone.
//
// The room's chat is whatever component of the scene is a RoomChat (the LAN
// lobby, the online room's driving half). Main thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engine/fields.h"
#include "engine/scene_object.h"
#include "engine/ui.h"

namespace driving {

/// A room's chat, as races together use it.
class RoomChat {
 public:
  virtual ~RoomChat() = default;
  /// In a room with others (or waiting for them).
  [[nodiscard]] virtual bool inRoom() const = 0;
  /// This player's seat in the room (its place on the start grid); -1 unknown.
  [[nodiscard]] virtual int ownSeat() const = 0;
  virtual void sayInRoom(const std::string& text) = 0;
  /// Every line the chat still keeps, oldest first: sender's seat, name, text.
  virtual void forEachLine(
      const std::function<void(int seat, const std::string& name, const std::string& text)>& f) const = 0;
};

/// A race line of the chat, read.
struct RaceLine {
  enum class Kind { Start, Time } kind = Kind::Start;
  int32_t race = 0;
  std::string route;  ///< Start: the route's key
  int32_t ms = 0;     ///< Time: the time
};
[[nodiscard]] std::optional<RaceLine> readRaceLine(const std::string& text);
[[nodiscard]] std::string startLine(const std::string& routeName, const std::string& routeKey, int32_t race);
[[nodiscard]] std::string timeLine(const std::string& routeName, int32_t race, int32_t ms);

class RaceTogether : public engine::Component {
  VANTOREL_COMPONENT(RaceTogether)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  engine::Ref<engine::SceneObject> Button;  ///< "Race everyone", shown beside an offer in a room
  engine::Ref<engine::Text> Results;        ///< everyone's times of the race together

  /// The button: everyone in the room races the route on offer.
  void raceEveryone();

  [[nodiscard]] int32_t race() const { return race_; }
  /// The times heard for the race under way: by "seat name", the name and milliseconds.
  [[nodiscard]] const std::map<std::string, std::pair<std::string, int32_t>>& times() const { return times_; }

 private:
  [[nodiscard]] RoomChat* chat();
  void hear(RoomChat& chat, int seat, const std::string& name, const std::string& text);
  void showResults();

  int32_t race_ = 0;  // the race together under way or last raced (0: none)
  std::string routeName_;
  bool told_ = false;  // this player's time was said
  std::map<std::string, std::pair<std::string, int32_t>> times_;
  std::deque<std::string> heard_;  // the chat lines already read, newest last
  std::set<std::string> heardSet_;
  engine::Ref<engine::Component> chatOwner_;
  double nextLook_ = 0;
};

}  // namespace driving
