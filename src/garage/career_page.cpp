/*
 * Writes the player's career into the garage panel as plain text and, when a leaderboard reader is
 * found, adds the online place of each best time. show builds the text at once from the
 * preferences, then sends one request per best time. update polls the reader while answers are
 * outstanding, and each answer rewrites the text if the panel is still open. standings_ is kept
 * when the panel closes, so a later show starts with the places already known.
 */
#include "garage/career_page.h"

#include "car/car_list.h"
#include "car/car_shop_info.h"
#include "driving/leaderboards.h"
#include "driving/races.h"
#include "engine/engine.h"
#include "engine/settings_store.h"
#include "profile/career.h"
#include "profile/keys.h"

namespace garage {

void CareerPage::describe(engine::Fields& f) {
  f.field("Panel", Panel);
  f.field("Body", Body);
  f.field("list", list);
  f.field("routes", routes);
  f.operation("Show", [this] { show(); });
  f.operation("Hide", [this] { hide(); });
}

void CareerPage::start() {
  if (Panel) Panel->setActive(false);
}

void CareerPage::show() {
  if (Body) Body->text = text();
  if (Panel) Panel->setActive(true);
  askLeaderboards();
}

void CareerPage::askLeaderboards() {
  auto* boards = engine().services().find<driving::LeaderboardReader>();
  // While answers are due, another show sends nothing, so asking_ counts a single batch; places
  // can be asked for again once it is back at 0.
  if (!boards || asking_ > 0) return;
  const auto* settings = engine().services().find<engine::SettingsStore>();
  std::string name = settings ? settings->get("player.name") : std::string();
  if (name.empty()) name = "Player";
  const auto record = profile::readCareer(engine().prefs(), {});
  engine::Ref<CareerPage> self(this);
  for (const auto& best : record.bestTimes) {
    ++asking_;
    // The callback holds a Ref and tests it, so an answer that arrives after the page is gone
    // touches nothing.
    boards->read(best.route, name, [self](const driving::LeaderboardStanding& s) {
      CareerPage* page = self.get();
      if (!page) return;
      // Counted down before the result is looked at, so a failed answer also lets asking_ reach 0
      // and the polling stop.
      --page->asking_;
      if (s.problem.empty() && s.rank > 0)
        page->standings_[s.route] = "place " + std::to_string(s.rank) + " of " + std::to_string(s.entries) + " online";
      if (page->Body && page->Panel && page->Panel->activeSelf()) page->Body->text = page->text();
    });
  }
}

void CareerPage::update() {
  if (asking_ > 0)
    if (auto* boards = engine().services().find<driving::LeaderboardReader>()) boards->poll();
}

void CareerPage::hide() {
  if (Panel) Panel->setActive(false);
}

std::string CareerPage::text() {
  std::vector<std::string> suffixes, names;
  if (auto* cars = list.get())
    for (auto& tpl : cars->vehicles) {
      // A car without a template or info is left out of both lists, which keeps one index valid
      // for suffixes and names.
      if (!tpl) continue;
      auto info = car::carInfo(*tpl);
      if (!info) continue;
      suffixes.push_back(profile::suffixOf(info->NameLogo));
      names.push_back(info->Name);
    }
  const profile::CareerRecord r = profile::readCareer(engine().prefs(), suffixes);
  std::string t = "Distance driven: " + profile::formatDistance(r.metres);
  t += "\nDeliveries made: " + std::to_string(r.deliveries);
  t += "\nGold earned: " + std::to_string(r.goldEarned);
  t += "\nRaces finished: " + std::to_string(r.races) + "   Medals: " + std::to_string(r.gold) + " gold, " +
       std::to_string(r.silver) + " silver, " + std::to_string(r.bronze) + " bronze";
  // Without a match the line is left out; two cars sharing the suffix would each add one.
  for (size_t i = 0; i < suffixes.size(); ++i)
    if (suffixes[i] == r.mostDriven)
      t += "\nCar driven most: " + names[i] + " (" + profile::formatDistance(r.mostDrivenMetres) + ")";
  if (r.bestTimes.empty()) {
    t += "\nBest times: none yet (race from the purple markers in the city)";
  } else {
    t += "\nBest times:";
    for (const auto& b : r.bestTimes) {
      std::string name = b.route;
      if (auto* all = routes.get())
        for (const auto& route : all->routes)
          if (route.key == b.route) name = route.name;
      t += "\n  " + name + "  " + driving::formatSeconds(static_cast<float>(b.ms) / 1000.f) + " s";
      if (auto it = standings_.find(b.route); it != standings_.end()) t += " (" + it->second + ")";
    }
  }
  return t;
}

}  // namespace garage
