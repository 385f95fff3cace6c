#pragma once
// Rooms held in Redis, so that several service processes serve one set of
// rooms. Every operation on a room is one Lua script on the room's own key
// (atomic on the Redis side); every room key expires once all its players have
// been silent for the player timeout. Time comes from Redis itself so that all
// processes agree on it.
//
// All keys of one room hash to one cluster slot ("vantorel:{42}"), so the store
// also works against a Redis Cluster: it routes each room to the master that
// holds its slot (the map comes from CLUSTER SLOTS), follows MOVED and ASK
// redirections and reloads the map when the cluster changes.
//
// A Redis that cannot answer now (down, loading its data, timed out, failing
// over) turns a call into StoreUnavailable; the next call tries again, so the
// store recovers by itself. A call on a pooled connection that turns out to be
// dead (Redis restarted while it sat idle) is retried once on a fresh one. On
// a cluster any failure on a node has the slot map read again (at most ten
// times a second), so a replica promoted in a dead master's place serves its
// rooms at once.
//
// Players do not lose their seats because Redis was away: after an outage of
// a node, its players' silence is counted without the outage (plus the time
// it took to notice it) for as long as the player timeout again. Keys outlive
// the player timeout by a minute, so a Redis restarted from its append-only
// file within it still holds its rooms.
//
// A new seat on a cluster waits (up to 200 ms) for a replica to hold it, so a
// master lost right after a join does not take the seat with it.
//
// Updates, the bulk of the traffic, can go through a pipeline of each event
// loop instead (see pipeline()): one connection per loop and master, every
// update the loop has in hand sent in one write and answered in one read, no
// thread waiting. Whatever is not plain sailing there (a redirection, a
// node down or just back, lost scripts, the slot map to read again) is
// handed back to the blocking calls above, which know how to deal with it.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rooms/memory_store.h"  // StoreLimits
#include "rooms/room_store.h"

namespace rooms {

struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string keyPrefix = "vantorel:";  ///< every key this store writes starts with it
  bool cluster = false;                 ///< host:port is one node of a Redis Cluster
};

/// The cluster slot of a key: CRC16 of the key, or of its first non-empty
/// {hash tag}, modulo 16384.
[[nodiscard]] int clusterSlot(std::string_view key);

class RedisStore final : public RoomStore {
 public:
  RedisStore(RedisAddress address, StoreLimits limits);
  ~RedisStore() override;
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  /// Checks that Redis answers; throws StoreUnavailable if not.
  void ping() { (void)checkReady(); }

  [[nodiscard]] JoinResult join(std::int32_t room, std::int32_t pass) override;
  [[nodiscard]] bool announce(const Credentials& who, std::string_view description) override;
  [[nodiscard]] bool update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                            UpdateAnswer& answer) override;
  [[nodiscard]] bool leave(const Credentials& who) override;
  [[nodiscard]] bool seated(const Credentials& who) override;
  bool recordTime(const std::string& route, const std::string& name, std::int64_t ms) override;
  [[nodiscard]] LeaderboardView leaderboard(const std::string& route, const std::string& name,
                                            std::size_t count) override;
  [[nodiscard]] bool blocks() const override { return true; }
  [[nodiscard]] std::unique_ptr<UpdatePipeline> pipeline(boost::asio::io_context& loop) override;
  [[nodiscard]] StoreCounts counts() override;
  std::string checkReady() override;
  /// Redis round trips: a latency histogram (vantorel_rooms_redis_seconds).
  [[nodiscard]] std::string metricsText() override;

  /// One command on the master that holds `key`, routed, redirected and
  /// retried as the room calls are: for what is kept beside a room, such as
  /// its chat (redis_chat.h). An error reply throws (StoreUnavailable when
  /// Redis cannot answer now).
  struct CommandReply {
    long long integer = 0;             ///< an integer reply
    std::vector<std::string> strings;  ///< a string reply, or an array's strings in order
  };
  CommandReply command(const std::string& key, std::vector<std::string> argv);

  /// The key that holds a room (tests look at it).
  [[nodiscard]] std::string roomKey(std::int32_t room) const;
  /// The sorted set of a route's best times (member: the player's name, score: milliseconds).
  [[nodiscard]] std::string boardKey(const std::string& route) const;

 private:
  class Connection;
  struct Node;
  struct Reply;
  class Pipeline;

  static Reply convert(const void* reply);  // a hiredis reply
  void recordLatency(std::int64_t tookNs);
  /// The node that serves `key` when the pipeline may use it: the slot map
  /// is fresh and the node has not failed; nullptr otherwise.
  Node* pipelineNodeFor(const std::string& key);

  Reply run(int script, const std::string& key, std::vector<std::string> args);
  Reply onNode(Node& node, std::vector<std::string>& argv, int script, bool asking);
  Reply attempt(Node& node, std::vector<std::string>& argv, int script, bool asking);
  void nodeFailed(Node& node);
  void nodeAnswered(Node& node);
  [[nodiscard]] long long silenceAllowedMs(const Node& node) const;
  Node& node(const std::string& host, int port);
  Node& nodeFor(const std::string& key);
  void refreshSlots();
  void registerRoom(std::int32_t room, bool admit, bool& admitted);

  const RedisAddress address_;
  const StoreLimits limits_;
  std::mutex nodesMutex_;  // guards nodes_ (nodes live as long as the store)
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  Node* single_ = nullptr;  // the one node when not a cluster

  std::shared_mutex slotsMutex_;  // guards slots_
  std::vector<Node*> slots_;      // cluster: the master of each slot, nullptr while unknown
  std::mutex refreshMutex_;       // one map refresh at a time
  std::atomic<bool> slotsStale_{true};
  std::atomic<std::int64_t> lastRefreshNs_{0};  // steady clock; paces refreshes while a node is down
  static constexpr std::array<double, 10> kLatencyBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                                          0.005,  0.01,    0.025,  0.1,   1.0};
  std::array<std::atomic<std::uint64_t>, kLatencyBuckets.size() + 1> latency_{};  // the last one is +Inf
  std::atomic<std::uint64_t> latencySumNs_{0};
  std::atomic<std::uint64_t> slotMapReads_{0};
  std::atomic<std::uint64_t> pipelined_{0};  // updates answered through a pipeline
  // The scripts' digests, the same on every server, learnt from the first
  // blocking call; the pipeline waits for them.
  std::mutex shaMutex_;
  std::array<std::string, 7> shas_;  // guarded by shaMutex_, filled once
  std::atomic<bool> shasKnown_{false};
};

}  // namespace rooms
