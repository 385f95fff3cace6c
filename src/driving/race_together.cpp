/*
 * Runs a shared race on nothing but chat lines. raceEveryone only says the start line; the race
 * begins when update reads that line back from the chat and hear acts on it. race_ ties the parts
 * together: hear keeps only times that carry its number, showResults lists them, and update says
 * the player's own time once CheckpointRaces reports a finish.
 */
#include "driving/race_together.h"

#include <cmath>
#include <cstdio>

#include "base/parse.h"
#include "driving/races.h"
#include "engine/engine.h"
#include "engine/scene.h"

namespace driving {

namespace {
// This must stay above the number of lines the chat keeps, or a line forgotten here but still in
// the chat would be heard again.
constexpr size_t kRemembered = 200;  // chat lines remembered as read (the chat keeps 50)

std::optional<int32_t> number(std::string_view text) {
  int32_t v = 0;
  if (base::parseNumber(text, v) != base::NumberFault::None) return std::nullopt;
  return v;
}
}  // namespace

std::string startLine(const std::string& routeName, const std::string& routeKey, int32_t race) {
  return "Race! " + routeName + " #" + std::to_string(race) + " (" + routeKey + ")";
}

// Hundredths are cut, not rounded, and padded to two digits: 17249 ms gives 17.24 and 5070 ms
// gives 5.07.
std::string timeLine(const std::string& routeName, int32_t race, int32_t ms) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%d.%02d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 10));
  return "Finished " + routeName + " #" + std::to_string(race) + " in " + secs + " s";
}

std::optional<RaceLine> readRaceLine(const std::string& text) {
  // The last " #" is the one that counts, so a route name containing " #" does not upset the
  // reading.
  const auto hash = text.rfind(" #");
  if (hash == std::string::npos) return std::nullopt;
  RaceLine line;
  if (text.rfind("Race! ", 0) == 0) {
    // "... #N (key)"
    const auto open = text.find(" (", hash);
    if (open == std::string::npos || text.back() != ')') return std::nullopt;
    auto race = number(std::string_view(text).substr(hash + 2, open - hash - 2));
    // The key starts after the two characters " (" and ends before the closing bracket, hence the
    // 3 taken off the length.
    line.route = text.substr(open + 2, text.size() - open - 3);
    if (!race || *race <= 0 || line.route.empty()) return std::nullopt;
    line.kind = RaceLine::Kind::Start;
    line.race = *race;
    return line;
  }
  if (text.rfind("Finished ", 0) == 0) {
    // "... #N in S.CC s"
    const auto in = text.find(" in ", hash);
    // The 6 stands for the four characters of " in " and the two of " s"; with fewer the length of
    // secs below would wrap round.
    if (in == std::string::npos || text.size() < in + 6 || text.compare(text.size() - 2, 2, " s") != 0)
      return std::nullopt;
    auto race = number(std::string_view(text).substr(hash + 2, in - hash - 2));
    const std::string secs = text.substr(in + 4, text.size() - in - 6);
    const auto dot = secs.find('.');
    // Exactly two characters must follow the dot, so 17.2 and 17.245 are both turned away.
    if (!race || *race <= 0 || dot == std::string::npos || secs.size() != dot + 3) return std::nullopt;
    auto whole = number(std::string_view(secs).substr(0, dot));
    auto hundredths = number(std::string_view(secs).substr(dot + 1));
    // The cap on whole seconds keeps the sum within 32 bits: 2000000 * 1000 + 990 is still below
    // 2147483647.
    if (!whole || !hundredths || *whole < 0 || *whole > 2000000 || *hundredths < 0) return std::nullopt;
    line.kind = RaceLine::Kind::Time;
    line.race = *race;
    line.ms = *whole * 1000 + *hundredths * 10;
    return line;
  }
  return std::nullopt;
}

void RaceTogether::describe(engine::Fields& f) {
  f.field("Button", Button);
  f.field("Results", Results);
  f.operation("RaceEveryone", [this] { raceEveryone(); });
}

void RaceTogether::raceEveryone() {
  RoomChat* room = chat();
  auto* races = scene().findObjectOfType<CheckpointRaces>();
  const RaceRoute* route = races ? races->route() : nullptr;
  if (!room || !route || races->state() != CheckpointRaces::State::Offered) return;
  // The number sets this race apart from others on the same route. No state changes here; that
  // waits until the line is heard.
  const int32_t race = engine().random().range(1, 1000000);
  room->sayInRoom(startLine(route->name, route->key, race));
}

RoomChat* RaceTogether::chat() {
  // The scene's room chat, looked for again at most once a second while there is none.
  if (auto* owner = chatOwner_.get()) return dynamic_cast<RoomChat*>(owner);
  const double now = engine().time().realtimeSinceStartup;
  if (now < nextLook_) return nullptr;
  nextLook_ = now + 1;
  for (auto* c : scene().findObjectsOfType<engine::Component>())
    if (auto* room = dynamic_cast<RoomChat*>(c)) {
      chatOwner_ = c;
      return room;
    }
  return nullptr;
}

void RaceTogether::hear(RoomChat& room, int seat, const std::string& name, const std::string& text) {
  auto line = readRaceLine(text);
  if (!line) return;
  auto* races = scene().findObjectOfType<CheckpointRaces>();
  if (!races) return;
  if (line->kind == RaceLine::Kind::Start) {
    // A repeated start line for the race already under way must not put the car back on the grid.
    if (line->race == race_) return;
    const int32_t index = races->routeIndex(line->route);
    if (index < 0) return;  // a route this game does not have
    race_ = line->race;
    routeName_ = races->routes->routes[static_cast<size_t>(index)].name;
    told_ = false;
    times_.clear();
    races->startTogether(index, room.ownSeat());
    engine().console().log("Racing everyone in the room: " + routeName_ + " (" + name + " started it)");
    showResults();
  } else if (line->race == race_) {
    // Seat and name together form the key, so two players of the same name keep separate rows, and
    // a second time from one player replaces the first.
    times_[std::to_string(seat) + " " + name] = {name, line->ms};
    showResults();
  }
}

void RaceTogether::showResults() {
  if (!Results) return;
  if (race_ == 0) {
    Results->text.clear();
    return;
  }
  // Sorted by time, fastest first; a multimap because two players may have equal times.
  std::multimap<int32_t, std::string> byTime;
  for (const auto& [who, time] : times_) byTime.emplace(time.second, time.first);
  std::string text = "Everyone (" + routeName_ + "):", line;
  int place = 0;
  for (const auto& [ms, name] : byTime) {
    std::string entry =
        std::to_string(++place) + ". " + name + "  " + formatSeconds(static_cast<float>(ms) / 1000.f) + " s";
    text += "\n" + entry;
    line += (line.empty() ? "" : ", ") + entry;
  }
  if (byTime.empty())
    text += " no times yet";
  else
    engine().console().log("Everyone's times (" + routeName_ + "): " + line);
  Results->text = text;
}

void RaceTogether::update() {
  RoomChat* room = chat();
  auto* races = scene().findObjectOfType<CheckpointRaces>();
  if (Button) Button->setActive(room && room->inRoom() && races && races->state() == CheckpointRaces::State::Offered);
  if (!room || !races) return;
  // The chat lines not read yet, oldest first.
  room->forEachLine([&](int seat, const std::string& name, const std::string& text) {
    // The chat hands over its kept lines every frame, so the whole line serves as a key to tell
    // the new ones from those already heard.
    std::string key = std::to_string(seat) + "\x1f" + name + "\x1f" + text;
    if (!heardSet_.insert(key).second) return;
    heard_.push_back(std::move(key));
    if (heard_.size() > kRemembered) {
      heardSet_.erase(heard_.front());
      heard_.pop_front();
    }
    hear(*room, seat, name, text);
  });
  // This player's own time goes to everyone once.
  if (race_ != 0 && !told_ && races->state() == CheckpointRaces::State::Finished) {
    // Once set, this stays true until the next shared start, so a race driven alone afterwards is
    // not announced.
    told_ = true;
    room->sayInRoom(timeLine(routeName_, race_, static_cast<int32_t>(std::lround(races->lastTime() * 1000))));
  }
}

}  // namespace driving
