#pragma once
// Where the player's best race times stand among everyone's, for pages that
// show them outside a room (the garage's career page). The room service keeps
// the leaderboards; the online part of the game reads them through this
// interface, which app/ sets as an engine service. Main thread only: read()
// starts a request, poll() (once a frame) runs the completions.

#include <functional>
#include <string>

namespace driving {

struct LeaderboardStanding {
  std::string route;    ///< the route's key
  long long rank = 0;   ///< the player's place, 1 the fastest; 0 without a time there
  size_t entries = 0;   ///< times on the board (the top 100 at most)
  std::string problem;  ///< why it could not be read, in words; empty when it was
};

class LeaderboardReader {
 public:
  virtual ~LeaderboardReader() = default;
  /// Asks for route's board with name's place; done runs from a later poll().
  virtual void read(const std::string& route, const std::string& name,
                    std::function<void(LeaderboardStanding)> done) = 0;
  virtual void poll() = 0;
};

}  // namespace driving
