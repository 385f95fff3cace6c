#pragma once
// One redis-server per test process, started on first use and stopped at exit.

#include <memory>
#include <string>

#include "support/redis_fixture.h"

namespace roomtest {

inline std::string& redisStartError() {
  static std::string error;
  return error;
}

/// The shared server, or nullptr when it could not start (see redisFailure()).
inline testsupport::RedisServer* sharedRedis() {
  static std::unique_ptr<testsupport::RedisServer> server = []() -> std::unique_ptr<testsupport::RedisServer> {
    try {
      return std::make_unique<testsupport::RedisServer>();
    } catch (const std::exception& e) {
      redisStartError() = e.what();
      return nullptr;
    }
  }();
  return server.get();
}

inline std::string redisFailure() { return "the Redis tests need a real redis-server: " + redisStartError(); }

}  // namespace roomtest
