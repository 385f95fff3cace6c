/*
 * Runs timed drives through ordered gates, one race at a time. fixedUpdate steps a state machine:
 * Idle and Offered watch the start markers, Countdown holds the car, Running checks the gates, and
 * Finished waits for closeResult or a new start. Time is a count of physics steps in steps_, which
 * also picks the ghost's pose. current_ selects the route for route(), prefKey and ghostFile, so
 * it has to be set before any of them is used. finish stores records and pay and leaves the time
 * for takeTimeToPost.
 */
#include "driving/races.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

#include "base/parse.h"
#include "car/car_list.h"
#include "driving/driving_manager.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/preferences.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "physics/body.h"
#include "profile/career.h"
#include "profile/wallet.h"
#include "vehicle/car_controller.h"

namespace driving {

namespace {

// Height is left out, so a marker or gate also catches a car that is on a slope or off the ground.
float horizontal(const engine::Vec3& a, const engine::Vec3& b) {
  engine::Vec3 d = a - b;
  d.y = 0;
  return glm::length(d);
}

// The key becomes part of preference names and of the ghost's file name, so slashes, dots and
// brackets must not get into it.
bool plainKey(const std::string& key) {
  return !key.empty() && key.size() <= 40 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string joinSplits(const std::vector<float>& splits) {
  std::string out;
  for (float s : splits) {
    if (!out.empty()) out += ',';
    out += formatSeconds(s);
  }
  return out;
}

// One unreadable or negative piece drops the whole list, because leaving out just that piece would
// move the later splits to the wrong gates. An empty text gives an empty list.
std::vector<float> parseSplits(const std::string& text) {
  std::vector<float> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    float v = 0;
    if (base::parseNumber(part, v) != base::NumberFault::None || v < 0) return {};  // spoilt: no splits to show
    out.push_back(v);
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ routes

void RaceRoute::describe(engine::Fields& f) {
  f.field("key", key);
  f.field("name", name);
  f.field("kind", kind);
  f.field("start", start);
  f.field("heading", heading);
  f.field("gates", gates);
  f.field("laps", laps);
  f.field("gateRadius", gateRadius);
  f.field("gold", gold);
  f.field("silver", silver);
  f.field("bronze", bronze);
  f.field("goldPay", goldPay);
  f.field("silverPay", silverPay);
  f.field("bronzePay", bronzePay);
}

// Gives the first reason why a route cannot be raced, or an empty string when there is none. The
// race code builds on these checks: with at least one gate, for example, next_ % gates.size()
// never divides by zero.
std::string RaceRoute::fault() const {
  if (!plainKey(key)) return "its key \"" + key + "\" is not 1 to 40 of a-z, 0-9 and _";
  if (gates.empty()) return "it has no gates";
  if (laps < 1) return "it has fewer than 1 lap";
  // Written as a negated test so that a NaN radius fails as well; the medal times below are tested
  // the same way.
  if (!(gateRadius > 0)) return "its gates have no width";
  if (!(gold > 0 && gold <= silver && silver <= bronze)) return "its medal times are not gold <= silver <= bronze";
  if (goldPay < 0 || silverPay < 0 || bronzePay < 0) return "a medal pays less than nothing";
  return {};
}

void RaceRoutes::describe(engine::Fields& f) { f.field("routes", routes); }

// A time equal to a limit still earns the medal. With limits 20, 24 and 30, a time of 24 s gives
// Silver and 30.1 s gives None. The tests rely on the order of the limits that fault checks.
Medal medalFor(const RaceRoute& route, float seconds) {
  if (seconds <= route.gold) return Medal::Gold;
  if (seconds <= route.silver) return Medal::Silver;
  if (seconds <= route.bronze) return Medal::Bronze;
  return Medal::None;
}

const char* medalName(Medal m) {
  switch (m) {
    case Medal::Gold:
      return "Gold";
    case Medal::Silver:
      return "Silver";
    case Medal::Bronze:
      return "Bronze";
    case Medal::None:
      break;
  }
  return "No";
}

std::string formatSeconds(float seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(seconds));
  return text;
}

// ------------------------------------------------------------------ the component

void CheckpointRaces::describe(engine::Fields& f) {
  f.field("routes", routes);
  f.field("startModel", startModel);
  f.field("gateModel", gateModel);
  f.field("OfferPanel", OfferPanel);
  f.field("OfferText", OfferText);
  f.field("RacePanel", RacePanel);
  f.field("RaceText", RaceText);
  f.field("ResultPanel", ResultPanel);
  f.field("ResultText", ResultText);
  f.field("countdownSeconds", countdownSeconds);
  f.field("offerRadius", offerRadius);
  f.field("ghosts", ghosts);
  f.field("waitWhile", waitWhile);
  f.operation("Accept", [this] { accept(); });
  f.operation("Decline", [this] { decline(); });
  f.operation("Abandon", [this] { abandon(); });
  f.operation("CloseResult", [this] { closeResult(); });
  f.operation("Offer", [this](int32_t index) { offer(index); });
}

void CheckpointRaces::start() {
  if (!routes) {
    engine().console().log("CheckpointRaces: no routes");
    return;
  }
  // A route that cannot be raced is left out with the reason, the others stay.
  auto& list = routes->routes;
  // erase returns the route after the removed one, so the iterator advances only when a route
  // stays. Dropping routes here, before the markers are placed, keeps indexes such as current_ and
  // declined_ steady during play.
  for (auto it = list.begin(); it != list.end();) {
    if (std::string why = it->fault(); !why.empty()) {
      engine().console().log("CheckpointRaces: route \"" + it->name + "\" left out: " + why);
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  if (startModel)
    for (const auto& r : list)
      markers_.emplace_back(&scene().instantiate(*startModel, r.start, engine::fromEuler({0, r.heading, 0})));
  show(OfferPanel, false);
  show(RacePanel, false);
  show(ResultPanel, false);
}

// The gates and the ghost are scene objects of their own, so they are removed here along with the
// component.
void CheckpointRaces::onDestroy() {
  clearGates();
  clearGhost();
}

int32_t CheckpointRaces::routeIndex(const std::string& key) const {
  if (!routes) return -1;
  for (size_t i = 0; i < routes->routes.size(); ++i)
    if (routes->routes[i].key == key) return static_cast<int32_t>(i);
  return -1;
}

// Null when no route is chosen or the index lies outside the list. The pointer leads into the
// vector, so it holds only as long as the list is not changed.
const RaceRoute* CheckpointRaces::route() const {
  if (!routes || current_ < 0 || static_cast<size_t>(current_) >= routes->routes.size()) return nullptr;
  return &routes->routes[static_cast<size_t>(current_)];
}

// Counting steps makes the time independent of the frame rate: 862 steps of 0.02 s are 17.24 s.
// Other states give 0, because during the countdown steps_ counts the wait and not the race.
float CheckpointRaces::raceSeconds() const {
  return state_ == State::Running || state_ == State::Finished
             ? static_cast<float>(static_cast<double>(steps_) * engine().options().fixedStep)
             : 0.f;
}

vehicle::CarController* CheckpointRaces::playerCar() const {
  engine::SceneObject* player = scene().findWithTag("CarPlayer");
  return player ? player->getComponent<vehicle::CarController>() : nullptr;
}

void CheckpointRaces::show(engine::Ref<engine::SceneObject>& panel, bool on) {
  if (panel) panel->setActive(on);
}

// For the key harbour_sprint, "RaceBest" becomes "RaceBest[harbour_sprint]", so each route has its
// own records.
std::string CheckpointRaces::prefKey(const char* what) const {
  const RaceRoute* r = route();
  return std::string(what) + "[" + (r ? r->key : std::string()) + "]";
}

// An empty path means there is nowhere to keep a ghost, for want of a profile folder or a chosen
// route; callers test for it.
std::filesystem::path CheckpointRaces::ghostFile() const {
  const auto& dir = engine().options().profileDir;
  const RaceRoute* r = route();
  if (dir.empty() || !r) return {};
  return dir / "ghosts" / (r->key + ".vtr");
}

// Does one physics step of the current state. Without a player car or routes nothing moves on, the
// step count included. countdown and run use route() directly, which holds because accept and
// startTogether make sure of current_ before they call begin.
void CheckpointRaces::fixedUpdate() {
  vehicle::CarController* car = playerCar();
  if (!car || !routes) return;
  switch (state_) {
    case State::Idle:
    case State::Offered:
      lookForOffer(*car);
      break;
    case State::Countdown:
      countdown(*car);
      break;
    case State::Running:
      run(*car);
      break;
    case State::Finished:
      break;
  }
}

// Checks in a fixed order: another panel on screen, then an offer already up, then new offers. An
// offer goes at 1.5 times the distance at which it comes, so a car at the edge does not make the
// panel flicker: with offerRadius 6 it appears within 6 m and goes beyond 9 m.
void CheckpointRaces::lookForOffer(vehicle::CarController& car) {
  const engine::Vec3 at = car.sceneObject().node().position();
  const auto& list = routes->routes;
  const bool otherPanelUp = std::any_of(waitWhile.begin(), waitWhile.end(), [](const auto& panel) {
    const engine::SceneObject* o = panel.get();
    return o && o->activeInHierarchy();
  });
  if (otherPanelUp) {
    // The offer is withdrawn without being marked as declined, so it returns once the other panel
    // has closed if the car still stands in the marker.
    if (state_ == State::Offered) {
      state_ = State::Idle;
      current_ = -1;
      show(OfferPanel, false);
    }
    return;
  }
  if (state_ == State::Offered) {
    // The offer waits while the car stands in the marker; it goes when the car leaves.
    if (route() && horizontal(at, route()->start) > offerRadius * 1.5f) {
      state_ = State::Idle;
      current_ = -1;
      show(OfferPanel, false);
    }
    return;
  }
  // A declined route can be offered again only after the car has driven clear of its marker;
  // otherwise the panel would be back on the next step.
  if (declined_ >= 0 && horizontal(at, list[static_cast<size_t>(declined_)].start) > offerRadius * 1.5f) declined_ = -1;
  if (car.speed > 5) return;  // the offer comes to a car that has stopped in the marker
  // Where markers overlap, the earliest route in the list that was not declined is offered.
  for (size_t i = 0; i < list.size(); ++i) {
    if (static_cast<int>(i) == declined_ || horizontal(at, list[i].start) > offerRadius) continue;
    offerRoute(static_cast<int>(i));
    return;
  }
}

void CheckpointRaces::offerRoute(int index) {
  // Set first, because prefKey below finds this route's best time through it.
  current_ = index;
  state_ = State::Offered;
  const RaceRoute& r = routes->routes[static_cast<size_t>(index)];
  std::string text = r.name + " (" + r.kind + "): " + std::to_string(r.gates.size()) + " gates";
  if (r.laps > 1) text += ", " + std::to_string(r.laps) + " laps";
  text += "\nGold " + formatSeconds(r.gold) + " s  Silver " + formatSeconds(r.silver) + " s  Bronze " +
          formatSeconds(r.bronze) + " s";
  // Best times are stored as whole milliseconds, and 0 stands for none yet.
  int32_t best = engine().prefs().getInt(prefKey("RaceBest"), 0);
  if (best > 0) text += "\nYour best: " + formatSeconds(static_cast<float>(best) / 1000.f) + " s";
  if (OfferText) OfferText->text = text;
  show(OfferPanel, true);
}

// Offers a route by its index, wherever the car is, by moving the car to the start first. A bad
// index is logged, and a countdown or race under way is left alone.
void CheckpointRaces::offer(int32_t index) {
  if (!routes || index < 0 || static_cast<size_t>(index) >= routes->routes.size()) {
    engine().console().log("CheckpointRaces: no route " + std::to_string(index));
    return;
  }
  if (state_ == State::Countdown || state_ == State::Running) return;
  vehicle::CarController* car = playerCar();
  if (!car) return;
  state_ = State::Idle;
  declined_ = -1;
  // putOnStart finds the start pose through current_, so the index has to be in place before the
  // call.
  current_ = index;
  putOnStart(*car);
  offerRoute(index);
}

void CheckpointRaces::putOnStart(vehicle::CarController& car) {
  const RaceRoute* r = route();
  if (!r) return;
  ReplayKeyframe pose;
  pose.position = r->start + engine::Vec3(0, 0.05f, 0);
  pose.rotation = engine::fromEuler({0, r->heading, 0});
  placeAt(car, pose);
}

void CheckpointRaces::accept() {
  if (state_ != State::Offered || !route()) return;
  vehicle::CarController* car = playerCar();
  if (!car) return;
  putOnStart(*car);
  begin();
}

// Starts a race without an offer, replacing one that is under way. A bad index or a missing car
// leaves everything as it was.
void CheckpointRaces::startTogether(int32_t index, int slot) {
  if (!routes || index < 0 || static_cast<size_t>(index) >= routes->routes.size()) return;
  vehicle::CarController* car = playerCar();
  if (!car) return;
  // abandon hands control back and clears the old gates and ghost. It also changes current_ and
  // declined_, so both are written after it.
  if (state_ == State::Countdown || state_ == State::Running) abandon();
  current_ = index;
  declined_ = -1;
  // The start grid: two abreast, a row every 7 m behind the start line.
  const RaceRoute& r = routes->routes[static_cast<size_t>(index)];
  const int place = std::max(slot, 0);
  ReplayKeyframe pose;
  pose.rotation = engine::fromEuler({0, r.heading, 0});
  // Slots 0, 1, 2 and 3 stand 0, 3.5, 0 and 3.5 m to the side and 0, 0, 7 and 7 m back, all turned
  // by the route's heading. A negative slot, meaning unknown, takes place 0.
  pose.position =
      r.start + pose.rotation * engine::Vec3(place % 2 == 0 ? 0.f : -3.5f, 0.05f, -7.f * static_cast<float>(place / 2));
  placeAt(*car, pose);
  begin();
}

// The common part of accept and startTogether, which have already placed the car and set current_.
// It clears what the last race left behind and loads the best run's splits and ghost; the ghost
// itself appears only when the countdown ends.
void CheckpointRaces::begin() {
  show(OfferPanel, false);
  show(ResultPanel, false);
  show(RacePanel, true);
  state_ = State::Countdown;
  steps_ = 0;
  next_ = 0;
  missed_ = -1;
  splits_.clear();
  bestSplits_ = parseSplits(engine().prefs().getString(prefKey("RaceSplits")));
  ghostRun_.reset();
  if (ghosts) {
    if (auto file = ghostFile(); !file.empty() && std::filesystem::exists(file)) {
      // The race does not depend on the ghost, so a replay that cannot be loaded is logged and the
      // race starts without one.
      try {
        ghostRun_ = Replay::load(file);
      } catch (const ReplayError& e) {
        engine().console().log(std::string("CheckpointRaces: no ghost: ") + e.what());
      }
    }
  }
  showGates();
}

void CheckpointRaces::decline() {
  if (state_ != State::Offered) return;
  // Copied before current_ is cleared, so that lookForOffer knows which route to hold back.
  declined_ = current_;
  current_ = -1;
  state_ = State::Idle;
  show(OfferPanel, false);
}

void CheckpointRaces::abandon() {
  if (state_ != State::Countdown && state_ != State::Running) return;
  // countdown takes control away, so a race dropped during the count has to give it back or the
  // car could not be driven.
  if (auto* car = playerCar()) car->canControl = true;
  state_ = State::Idle;
  declined_ = current_;  // not offered again until the car has left its marker
  current_ = -1;
  clearGates();
  clearGhost();
  show(RacePanel, false);
}

void CheckpointRaces::closeResult() {
  show(ResultPanel, false);
  if (state_ == State::Finished) {
    // A lap race ends where it began, so without this the same route would be offered as soon as
    // the result is closed.
    declined_ = current_;
    state_ = State::Idle;
    current_ = -1;
  }
}

void CheckpointRaces::countdown(vehicle::CarController& car) {
  // The car waits on the line, held still, until the count reaches zero.
  car.canControl = false;
  if (auto* body = car.getComponent<physics::PhysicsBody>()) {
    // Sideways and upward speed are removed but falling is kept, so the car can still settle on
    // its wheels.
    body->setVelocity(engine::Vec3(0, std::min(0.f, body->velocity().y), 0));
    body->setAngularVelocity(engine::Vec3(0));
  }
  const double dt = engine().options().fixedStep;
  const auto total = static_cast<int64_t>(std::lround(countdownSeconds / dt));
  // Rounded up to whole seconds: a 3 s count with steps of 0.02 s has a total of 150, and steps
  // 10, 60 and 120 show 3, 2 and 1.
  int left = static_cast<int>(std::ceil(static_cast<double>(total - steps_) * dt));
  if (RaceText) RaceText->text = route()->name + "   " + std::to_string(std::max(left, 1));
  if (++steps_ < total) return;
  car.canControl = true;
  state_ = State::Running;
  // From here on steps_ measures race time, so the steps of the countdown must not remain in it.
  steps_ = 0;
  // Where the car stands at the start counts as already inside.
  insideGates_.assign(route()->gates.size(), false);
  for (size_t g = 0; g < route()->gates.size(); ++g)
    insideGates_[g] = horizontal(car.sceneObject().node().position(), route()->gates[g]) <= route()->gateRadius;
  message_ = "Go!";
  messageUntil_ = static_cast<int64_t>(1.0 / dt);
  // The recording restarts together with the race clock, so that a saved run lines up with steps_
  // when moveGhost plays it in a later race.
  if (auto* recorder = scene().findObjectOfType<RunRecorder>()) recorder->restart();
  spawnGhost();
}

void CheckpointRaces::run(vehicle::CarController& car) {
  const RaceRoute& r = *route();
  ++steps_;
  const engine::Vec3 at = car.sceneObject().node().position();
  const float now = raceSeconds();
  if (horizontal(at, r.gate(next_)) <= r.gateRadius) {
    splits_.push_back(now);
    std::string line = "Gate " + std::to_string(next_ + 1) + "  " + formatSeconds(now);
    // bestSplits_ is empty on a first run, and the line then shows no difference. A minus sign
    // means ahead of the best run: 9.80 against 10.00 shows -0.20.
    if (next_ < bestSplits_.size()) {
      float d = now - bestSplits_[next_];
      line += std::string("  ") + (d <= 0 ? "-" : "+") + formatSeconds(std::fabs(d));
    }
    message_ = line;
    messageUntil_ = steps_ + static_cast<int64_t>(2.0 / engine().options().fixedStep);
    missed_ = -1;
    ++next_;
    if (next_ == r.gateCount()) {
      // finish removes the gates and the ghost, and next_ is now past the last gate, so nothing
      // below may run after it.
      finish();
      return;
    }
    showGates();
  } else {
    // Into a gate further on first: the one to go back for is shown. Only
    // driving into it counts, so a lap's finish line that stands at the start
    // says nothing while the car leaves it.
    for (size_t g = 0; g < r.gates.size(); ++g) {
      const bool inside = horizontal(at, r.gates[g]) <= r.gateRadius;
      const bool entered = inside && !insideGates_[g];
      insideGates_[g] = inside;
      if (!entered || r.gates[g] == r.gate(next_)) continue;
      if (missed_ != static_cast<int>(next_)) {
        missed_ = static_cast<int>(next_);
        message_ = "Missed gate " + std::to_string(next_ % r.gates.size() + 1) + ": go back through it";
        messageUntil_ = steps_ + static_cast<int64_t>(3.0 / engine().options().fixedStep);
      }
    }
  }
  moveGhost();
  if (RaceText) {
    // next_ runs on through the laps: with 4 gates a lap, a next_ of 5 shows as gate 2/4 and lap
    // 2.
    std::string text = r.name + "   " + formatSeconds(now) + " s   Gate " + std::to_string(next_ % r.gates.size() + 1) +
                       "/" + std::to_string(r.gates.size());
    if (r.laps > 1) text += "   Lap " + std::to_string(next_ / r.gates.size() + 1) + "/" + std::to_string(r.laps);
    if (steps_ < messageUntil_ && !message_.empty()) text += "\n" + message_;
    RaceText->text = text;
  }
}

// Takes the time, stores records and pay in one transaction, then saves the ghost and shows the
// result. current_ stays set until the result is closed or another race is chosen, because prefKey
// and ghostFile still need it here.
void CheckpointRaces::finish() {
  const RaceRoute& r = *route();
  state_ = State::Finished;
  // This still works after the change of state, because raceSeconds counts in Finished as it does
  // in Running.
  lastTime_ = raceSeconds();
  clearGates();
  clearGhost();
  show(RacePanel, false);

  engine::Preferences& prefs = engine().prefs();
  const auto ms = static_cast<int32_t>(std::lround(lastTime_ * 1000.f));
  const int32_t best = prefs.getInt(prefKey("RaceBest"), 0);
  const bool newBest = best <= 0 || ms < best;
  const Medal medal = medalFor(r, lastTime_);
  // The medal is stored as a number from 0, none, to 3, gold; the clamp brings any other stored
  // value into that range before the cast.
  const auto had = static_cast<Medal>(std::clamp(prefs.getInt(prefKey("RaceMedal"), 0), 0, 3));
  int32_t pay = 0;
  // Pays for every medal above the one already held, up to the one now won. With pays of 100, 200
  // and 400, going from Bronze to Gold brings 200 + 400 = 600; an equal or lower medal brings
  // nothing.
  for (int m = static_cast<int>(had) + 1; m <= static_cast<int>(medal); ++m)
    pay += m == 3 ? r.goldPay : m == 2 ? r.silverPay : r.bronzePay;

  // The time, the medal and its pay land together: a medal is paid once ever.
  prefs.transaction([&] {
    // The splits are replaced only along with the best time, so the differences shown at the gates
    // belong to that run.
    if (newBest) {
      prefs.setInt(prefKey("RaceBest"), ms);
      prefs.setString(prefKey("RaceSplits"), joinSplits(splits_));
    }
    if (medal > had) {
      prefs.setInt(prefKey("RaceMedal"), static_cast<int32_t>(medal));
      profile::wallet(engine()).credit(pay);
    }
    profile::addToCareer(prefs, profile::kCareerRaces, 1);
  });
  // Emptied first, so that without a recorder an earlier run is not saved as the ghost of this
  // one.
  lastRun_.reset();
  if (auto* recorder = scene().findObjectOfType<RunRecorder>()) lastRun_ = recorder->recording();
  if (newBest && lastRun_) {
    if (auto file = ghostFile(); !file.empty()) {
      try {
        // Written after the transaction, so a failing disk costs the ghost but not the record or
        // the pay.
        std::filesystem::create_directories(file.parent_path());
        lastRun_->save(file);
      } catch (const std::exception& e) {
        engine().console().log(std::string("CheckpointRaces: the best run's ghost was not kept: ") + e.what());
      }
    }
  }
  toPost_ = Finished{r.key, ms};
  std::string text = r.name + ": " + formatSeconds(lastTime_) + " s";
  if (medal != Medal::None) text += "\n" + std::string(medalName(medal)) + " medal";
  if (pay > 0) text += ": +" + std::to_string(pay) + " gold";
  if (newBest && best > 0) text += "\nNew best time (was " + formatSeconds(static_cast<float>(best) / 1000.f) + " s)";
  if (newBest && best <= 0) text += "\nYour first time on this route";
  if (ResultText) ResultText->text = text;
  show(ResultPanel, true);
  engine().console().log("Race finished: " + r.name + " in " + formatSeconds(lastTime_) + " s (" + medalName(medal) +
                         " medal" + (pay > 0 ? ", +" + std::to_string(pay) + " gold" : std::string()) + ")");
}

// Hands over each finished time once, since the exchange leaves toPost_ empty. A race that
// finishes before the pickup replaces the time still waiting.
std::optional<CheckpointRaces::Finished> CheckpointRaces::takeTimeToPost() {
  return std::exchange(toPost_, std::nullopt);
}

// Adds to the text that finish wrote, for a line that comes later; the next finish overwrites it.
void CheckpointRaces::showStanding(const std::string& line) {
  if (ResultText && !line.empty()) ResultText->text += "\n" + line;
}

// ------------------------------------------------------------------ gates

void CheckpointRaces::showGates() {
  clearGates();
  const RaceRoute* r = route();
  if (!r || !gateModel) return;
  // The next gate and the one after it stand on the road, each facing the way to the next.
  for (size_t n = next_; n < std::min(r->gateCount(), next_ + 2); ++n) {
    engine::Vec3 from = n == 0 ? r->start : r->gate(n - 1);
    engine::Vec3 d = r->gate(n) - from;
    // Zero points along +z and the angle grows towards +x, so a way straight along +x gives 90
    // degrees.
    float heading = glm::degrees(std::atan2(d.x, d.z));
    gates_.emplace_back(&scene().instantiate(*gateModel, r->gate(n), engine::fromEuler({0, heading, 0})));
  }
}

void CheckpointRaces::clearGates() {
  for (auto& g : gates_)
    if (g) scene().destroy(*g);
  gates_.clear();
}

// ------------------------------------------------------------------ the ghost

void CheckpointRaces::spawnGhost() {
  clearGhost();
  // One keyframe is a pose without movement, so a run needs at least two to be worth showing.
  if (!ghostRun_ || ghostRun_->keyframes.size() < 2) return;
  auto* manager = scene().findObjectOfType<DrivingManager>();
  if (!manager || !manager->list) return;
  const auto& cars = manager->list->vehicles;
  const auto id = static_cast<size_t>(ghostRun_->carId);
  if (id >= cars.size() || !cars[id]) {
    // The ghost file names a car this game does not have (a replay file
    // names any car it likes): refused here, where the list is known.
    engine().console().log("CheckpointRaces: no ghost: the best run was driven in car " +
                           std::to_string(ghostRun_->carId) + ", which this game does not have");
    ghostRun_.reset();
    return;
  }
  engine::SceneObject& g = spawnCarLook(scene(), *cars[id], ghostRun_->keyframes.front(), 0.35f, "Ghost");
  ghost_ = &g;
}

// The pose is looked up by the race's own step count, so the ghost stands where the best run was
// at the same race time.
void CheckpointRaces::moveGhost() {
  engine::SceneObject* g = ghost_.get();
  if (!g || !ghostRun_) return;
  ReplayKeyframe k = poseAt(*ghostRun_, static_cast<double>(steps_));
  g->node().setPositionAndRotation(k.position, k.rotation);
}

// Removes the object but keeps ghostRun_, which spawnGhost still needs after calling this.
void CheckpointRaces::clearGhost() {
  if (auto* g = ghost_.get()) scene().destroy(*g);
  ghost_ = nullptr;
}

}  // namespace driving
