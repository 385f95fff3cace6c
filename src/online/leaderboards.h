#pragma once
// The race leaderboards of the room service, read outside a room (the
// garage's career page): driving::LeaderboardReader over one HTTP client of
// the room service's address. Main thread only.

#include <memory>
#include <string>

#include "driving/leaderboards.h"
#include "online/http_client.h"

namespace engine {
class Engine;
}

namespace online {

struct RoomService;

class ServiceLeaderboards final : public driving::LeaderboardReader {
 public:
  /// Reads from the service's address as it is at each read (the settings may change it).
  explicit ServiceLeaderboards(std::shared_ptr<const RoomService> service);
  void read(const std::string& route, const std::string& name,
            std::function<void(driving::LeaderboardStanding)> done) override;
  void poll() override;

 private:
  std::shared_ptr<const RoomService> service_;
  std::unique_ptr<HttpClient> web_;
};

/// Sets the engine's leaderboard reader over its RoomService (none without one).
void installLeaderboards(engine::Engine& engine);

}  // namespace online
