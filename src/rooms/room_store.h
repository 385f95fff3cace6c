#pragma once
// The room service's storage: who sits in which slot of which room, each
// player's car description and latest car state.
//
// A room is a number and holds at most kSlots players, each in a fixed slot for
// as long as it stays; the user number handed to a player is its slot number.
// Implementations are safe to call from any number of server threads at once,
// and every operation is atomic with respect to the others.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace rooms {

inline constexpr int kSlots = 8;
inline constexpr std::size_t kDescriptionBytes = 256;  ///< car description block sent to /who
inline constexpr std::size_t kStateBytes = 144;        ///< car state: twelve float triples
inline constexpr std::size_t kEchoBytes = 4 * kSlots;  ///< the eight echoed slot values
inline constexpr std::size_t kUpdateBodyBytes = kEchoBytes + kStateBytes;

/// What a request claims to be: room, user (slot) and pass, already parsed.
struct Credentials {
  std::int32_t room = 0;
  std::int32_t user = 0;
  std::int32_t pass = 0;
};

enum class JoinStatus {
  Seated,       ///< user and pass are valid
  Full,         ///< all slots of the room are taken
  TooManyRooms  ///< the room does not exist and the service holds its maximum
};

struct JoinResult {
  JoinStatus status = JoinStatus::Full;
  std::int32_t user = 0;
  std::int32_t pass = 0;
};

/// One slot of an /update answer. An empty string means "none".
struct SlotEntry {
  std::int32_t value = 0;
  std::string description;
  std::string state;
};
using UpdateAnswer = std::array<SlotEntry, kSlots>;
using SlotValues = std::array<std::int32_t, kSlots>;

/// One leaderboard line: a player's best time on a route.
struct BestTime {
  std::string name;
  std::int64_t ms = 0;
};

/// A route's leaderboard as one player reads it.
struct LeaderboardView {
  std::vector<BestTime> top;  ///< fastest first, ties by name
  long long rank = 0;         ///< the player's place, 1 for the fastest; 0 when it has no time there
  std::int64_t ms = 0;        ///< the player's best time (when rank > 0)
};

struct StoreCounts {
  long long rooms = -1;
  long long players = -1;
};

/// The storage cannot answer now (Redis down, loading, timed out, failing
/// over); the request gets 503.
class StoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Updates made from one event loop without blocking it: a store that waits
/// on the network (Redis) sends all the updates the loop has in one write per
/// server and hands each answer back on that loop. Used from its loop only.
class UpdatePipeline {
 public:
  enum class Outcome {
    Seated,       ///< stored; the answer is filled in
    NotSeated,    ///< the credentials do not match a seated player
    Unavailable,  ///< the store cannot answer now (503); the reason is given
    Again         ///< not done here (redirected, reconnecting, failing over): make the blocking call instead
  };
  using Done = std::function<void(Outcome, const std::string& why)>;
  virtual ~UpdatePipeline() = default;
  /// Starts RoomStore::update; `answer` must live until `done` has run, on the loop.
  virtual void update(const Credentials& who, const SlotValues& echoed, std::string_view state, UpdateAnswer& answer,
                      Done done) = 0;
};

class RoomStore {
 public:
  virtual ~RoomStore() = default;

  /// Seats a new player in the lowest free slot of `room`, with a fresh secret
  /// `pass` (non-negative, from a cryptographic source).
  [[nodiscard]] virtual JoinResult join(std::int32_t room, std::int32_t pass) = 0;

  /// Stores the player's description (kDescriptionBytes) under a new version.
  /// False when the credentials do not match a seated player.
  [[nodiscard]] virtual bool announce(const Credentials& who, std::string_view description) = 0;

  /// Stores the player's state and fills `answer` for the eight slots. False
  /// when the credentials do not match a seated player (answer untouched).
  [[nodiscard]] virtual bool update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                                    UpdateAnswer& answer) = 0;

  /// Frees the player's seat at once. False when the credentials do not
  /// match a seated player.
  [[nodiscard]] virtual bool leave(const Credentials& who) = 0;

  /// True when the credentials match a seated player (and it is heard again).
  [[nodiscard]] virtual bool seated(const Credentials& who) = 0;

  /// Keeps `ms` as `name`'s best time on `route` if it is better than the one
  /// held; true when it was.
  virtual bool recordTime(const std::string& route, const std::string& name, std::int64_t ms) = 0;
  /// The `count` fastest on `route`, and `name`'s own place.
  [[nodiscard]] virtual LeaderboardView leaderboard(const std::string& route, const std::string& name,
                                                    std::size_t count) = 0;

  /// Drops players silent for longer than the player timeout and empty rooms.
  /// Backends whose entries expire by themselves do nothing.
  virtual void sweep() {}

  /// True when calls wait on the network (Redis): the server then makes them
  /// on worker threads of their own, away from the threads serving connections.
  [[nodiscard]] virtual bool blocks() const { return false; }

  /// For a store that blocks: a pipeline of updates for the event loop
  /// `loop`, or none (every call is made on the worker threads).
  [[nodiscard]] virtual std::unique_ptr<UpdatePipeline> pipeline(boost::asio::io_context& /*loop*/) { return nullptr; }

  /// Rooms held and players seated; -1 for a count the store cannot give cheaply.
  [[nodiscard]] virtual StoreCounts counts() { return {}; }

  /// Throws StoreUnavailable when the store cannot answer at all. Otherwise
  /// returns what part of it cannot answer now while the rest can (one master
  /// of a cluster down), in a line for the operator; empty when all is well.
  virtual std::string checkReady() { return {}; }

  /// Lines of the operator's /metrics page that only this store can give
  /// (Prometheus text, each metric with its HELP and TYPE); empty by default.
  [[nodiscard]] virtual std::string metricsText() { return {}; }
};

}  // namespace rooms
