/*
 * Asks the room service for one route's leaderboard and hands the outcome, good or bad, to the
 * caller's callback as a standing. A refused read calls back before read() returns, while a sent
 * one calls back from poll().
 */
#include "online/leaderboards.h"

#include <utility>

#include "engine/engine.h"
#include "online/room_client.h"

namespace online {

// service_ is declared before web_, so it is already set when the client is made from it. Without
// a service or a client factory web_ stays null.
ServiceLeaderboards::ServiceLeaderboards(std::shared_ptr<const RoomService> service)
    : service_(std::move(service)), web_(service_ && service_->makeClient ? service_->makeClient() : nullptr) {}

void ServiceLeaderboards::read(const std::string& route, const std::string& name,
                               std::function<void(driving::LeaderboardStanding)> done) {
  driving::LeaderboardStanding standing;
  standing.route = route;
  if (!web_) {
    standing.problem = "No room service to ask";
    done(std::move(standing));
    return;
  }
  if (!sendableRoute(route) || !sendableName(name)) {
    standing.problem =
        "This leaderboard cannot be asked for: the route or the player name is not one the service takes";
    done(std::move(standing));
    return;
  }
  // The client keeps its headers between requests, so an earlier read's route and name would
  // otherwise be sent again.
  web_->clearHeaders();
  web_->addHeader("route", route);
  web_->addHeader("name", name);
  const std::string url = service_->apiUrl;
  // Captures copies, not this, so a problem names the address asked even if the settings change
  // meanwhile.
  web_->get(url + "/leaderboard", [route, url, done = std::move(done)](const HttpResponse& answer) {
    driving::LeaderboardStanding s;
    s.route = route;
    if (!answer.ok()) {
      s.problem = answer.status == 404 ? "The room service keeps no times for this route"
                                       : "The room service at " + url + " did not answer";
    } else if (auto board = parseLeaderboard(route, answer.body)) {
      s.rank = board->rank;
      s.entries = board->top.size();
    } else {
      s.problem = "The room service at " + url + " sent a leaderboard the game cannot read";
    }
    done(std::move(s));
  });
}

void ServiceLeaderboards::poll() {
  if (web_) web_->poll();
}

void installLeaderboards(engine::Engine& engine) {
  auto service = engine.services().shared<RoomService>();
  if (service) engine.services().set<driving::LeaderboardReader>(std::make_shared<ServiceLeaderboards>(service));
}

}  // namespace online
