#pragma once
// Rooms held in Redis, so that several service processes serve one set of
// rooms. Every operation is one Lua script (atomic on the Redis side); every
// room key expires once all its players have been silent for the player
// timeout. Time comes from Redis itself so that all processes agree on it.
//
// A Redis that cannot be reached turns every call into StoreUnavailable; the
// next call tries to connect again, so the store recovers by itself.

#include <mutex>
#include <string>
#include <vector>

#include "rooms/memory_store.h"  // StoreLimits
#include "rooms/room_store.h"

struct redisContext;

namespace rooms {

struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string keyPrefix = "vantorel:";  ///< every key this store writes starts with it
};

class RedisStore final : public RoomStore {
 public:
  RedisStore(RedisAddress address, StoreLimits limits);
  ~RedisStore() override;
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  /// Connects once to check that Redis answers; throws StoreUnavailable if not.
  void ping();

  [[nodiscard]] JoinResult join(std::int32_t room, std::int32_t pass) override;
  [[nodiscard]] bool announce(const Credentials& who, std::string_view description) override;
  [[nodiscard]] bool update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                            UpdateAnswer& answer) override;

 private:
  class Connection;
  struct Reply;

  Reply run(int script, const std::string& room, std::vector<std::string> args);
  Connection* take();
  void give(Connection* c);

  const RedisAddress address_;
  const StoreLimits limits_;
  std::mutex poolMutex_;           // guards idle_
  std::vector<Connection*> idle_;  // connections not in use by any thread
};

}  // namespace rooms
