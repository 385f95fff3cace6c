/*
 * Runs one race for the whole room over ordinary chat lines. One player's start line and each
 * player's finish time travel as readable text, which readRaceLine turns back into data. Every
 * frame update passes the chat lines not yet read to hear, which starts the race or files a time
 * under the current race number, and showResults redraws the ranking. Lobby::say also puts this
 * player's own lines into that chat, so they take the same path as everyone else's.
 */
#include "lan/group_race.h"

#include <cmath>
#include <cstdio>

#include "base/parse.h"
#include "driving/races.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "lan/lobby.h"

namespace lan {

namespace {
// Must stay above what the chat keeps: a key dropped while its line is still listed would be heard
// again, and an old start line could begin its race anew.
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

// Cuts to hundredths without rounding: 83456 ms gives 83 and 456 / 10 = 45, so "83.45".
std::string timeLine(const std::string& routeName, int32_t race, int32_t ms) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%d.%02d", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000 / 10));
  return "Finished " + routeName + " #" + std::to_string(race) + " in " + secs + " s";
}

std::optional<RaceLine> readRaceLine(const std::string& text) {
  // The last " #" counts, so a route name may contain one itself: "Race! Loop #2 #7 (loop)" is
  // race 7.
  const auto hash = text.rfind(" #");
  if (hash == std::string::npos) return std::nullopt;
  RaceLine line;
  if (text.rfind("Race! ", 0) == 0) {
    // "... #N (key)"
    const auto open = text.find(" (", hash);
    if (open == std::string::npos || text.back() != ')') return std::nullopt;
    auto race = number(std::string_view(text).substr(hash + 2, open - hash - 2));
    line.route = text.substr(open + 2, text.size() - open - 3);
    if (!race || *race <= 0 || line.route.empty()) return std::nullopt;
    line.kind = RaceLine::Kind::Start;
    line.race = *race;
    return line;
  }
  if (text.rfind("Finished ", 0) == 0) {
    // "... #N in S.CC s"
    const auto in = text.find(" in ", hash);
    // The 6 is " in " plus " s"; this check keeps the length subtracted below from wrapping
    // around.
    if (in == std::string::npos || text.size() < in + 6 || text.compare(text.size() - 2, 2, " s") != 0)
      return std::nullopt;
    auto race = number(std::string_view(text).substr(hash + 2, in - hash - 2));
    const std::string secs = text.substr(in + 4, text.size() - in - 6);
    const auto dot = secs.find('.');
    // Exactly two characters must follow the dot, as timeLine writes them; "83.4" is refused.
    if (!race || *race <= 0 || dot == std::string::npos || secs.size() != dot + 3) return std::nullopt;
    auto whole = number(std::string_view(secs).substr(0, dot));
    auto hundredths = number(std::string_view(secs).substr(dot + 1));
    // The cap keeps the milliseconds within int32_t: 2000000 s gives at most 2000000990.
    if (!whole || !hundredths || *whole < 0 || *whole > 2000000 || *hundredths < 0) return std::nullopt;
    line.kind = RaceLine::Kind::Time;
    line.race = *race;
    line.ms = *whole * 1000 + *hundredths * 10;
    return line;
  }
  return std::nullopt;
}

void GroupRace::describe(engine::Fields& f) {
  f.field("Button", Button);
  f.field("Results", Results);
  f.operation("RaceEveryone", [this] { raceEveryone(); });
}

// Only says the start line; this game's race begins when update reads that line back, as for the
// other players.
void GroupRace::raceEveryone() {
  auto* lobby = scene().findObjectOfType<Lobby>();
  auto* races = scene().findObjectOfType<driving::CheckpointRaces>();
  const driving::RaceRoute* route = races ? races->route() : nullptr;
  // A null races leaves route null too, so the test ends before races->state() is reached.
  if (!lobby || !route || races->state() != driving::CheckpointRaces::State::Offered) return;
  // Starts at 1 because a race_ of 0 means no group race yet.
  const int32_t race = engine().random().range(1, 1000000);
  lobby->say(startLine(route->name, route->key, race));
}

void GroupRace::hear(int slot, const std::string& name, const std::string& text) {
  auto line = readRaceLine(text);
  if (!line) return;
  auto* races = scene().findObjectOfType<driving::CheckpointRaces>();
  auto* lobby = scene().findObjectOfType<Lobby>();
  if (!races || !lobby) return;
  if (line->kind == RaceLine::Kind::Start) {
    // Starting the same race again would wipe the times already gathered.
    if (line->race == race_) return;
    const int32_t index = races->routeIndex(line->route);
    if (index < 0) return;  // a route this game does not have
    race_ = line->race;
    routeName_ = races->routes->routes[static_cast<size_t>(index)].name;
    told_ = false;
    times_.clear();
    races->startTogether(index, lobby->ownSlot());
    engine().console().log("Racing everyone in the room: " + routeName_ + " (" + name + " started it)");
    showResults();
  } else if (line->race == race_) {
    // Keyed by slot and name, so a second time from the same player replaces the first.
    times_[std::to_string(slot) + " " + name] = {name, line->ms};
    showResults();
  }
}

void GroupRace::showResults() {
  if (!Results) return;
  if (race_ == 0) {
    Results->text.clear();
    return;
  }
  // Sorted by time, and equal times are both kept, though they get successive places.
  std::multimap<int32_t, std::string> byTime;
  for (const auto& [who, time] : times_) byTime.emplace(time.second, time.first);
  std::string text = "Everyone (" + routeName_ + "):", line;
  int place = 0;
  for (const auto& [ms, name] : byTime) {
    std::string entry =
        std::to_string(++place) + ". " + name + "  " + driving::formatSeconds(static_cast<float>(ms) / 1000.f) + " s";
    text += "\n" + entry;
    line += (line.empty() ? "" : ", ") + entry;
  }
  if (byTime.empty())
    text += " no times yet";
  else
    engine().console().log("Everyone's times (" + routeName_ + "): " + line);
  Results->text = text;
}

void GroupRace::update() {
  auto* lobby = scene().findObjectOfType<Lobby>();
  auto* races = scene().findObjectOfType<driving::CheckpointRaces>();
  const bool inRoom = lobby && lobby->joined;
  if (Button) Button->setActive(inRoom && races && races->state() == driving::CheckpointRaces::State::Offered);
  if (!lobby || !races) return;
  // The chat lines not read yet, oldest first.
  for (const ChatLine& l : lobby->chat().lines()) {
    // The separator keeps the parts apart: slot 1 with name "2a" must not match slot 12 with name
    // "a".
    std::string key = std::to_string(l.slot) + "\x1f" + l.name + "\x1f" + l.text;
    if (!heardSet_.insert(key).second) continue;
    heard_.push_back(std::move(key));
    if (heard_.size() > kRemembered) {
      // Erased from the set first, while the oldest key can still be read from the queue.
      heardSet_.erase(heard_.front());
      heard_.pop_front();
    }
    hear(l.slot, l.name, l.text);
  }
  // This player's own time goes to everyone once.
  if (race_ != 0 && !told_ && races->state() == driving::CheckpointRaces::State::Finished) {
    told_ = true;
    lobby->say(timeLine(routeName_, race_, static_cast<int32_t>(std::lround(races->lastTime() * 1000))));
  }
}

}  // namespace lan
