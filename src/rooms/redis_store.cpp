#include "rooms/redis_store.h"

#include <hiredis.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace rooms {

namespace {

// Keys: KEYS[1] the room's hash, KEYS[2] the sorted set of live rooms (only
// kept with a room limit), KEYS[3] the global description version counter.
// ARGV[1] player timeout in ms, ARGV[2] room limit (0 = none), ARGV[3] room id.
//
// Room hash fields per slot i: p<i> pass, t<i> last heard (ms, Redis time),
// v<i> description version, d<i> description, s<i> latest state,
// n<i> set while the player's first /update is still to come.
constexpr const char* kPrelude = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
local timeout = tonumber(ARGV[1])
local maxRooms = tonumber(ARGV[2])
local function touch()
  redis.call('PEXPIRE', KEYS[1], timeout)
  if maxRooms > 0 then redis.call('ZADD', KEYS[2], now + timeout, ARGV[3]) end
end
-- Numbers compare in constant time; the pass never leaves Redis.
local function seated(i, pass)
  local f = redis.call('HMGET', KEYS[1], 'p' .. i, 't' .. i)
  if not f[1] or not f[2] then return false end
  if now - tonumber(f[2]) > timeout then return false end
  return tonumber(f[1]) == pass
end
)lua";

// ARGV[4] the new player's pass. Returns the slot, -1 when full, -2 at the room limit.
constexpr const char* kJoin = R"lua(
if maxRooms > 0 and redis.call('EXISTS', KEYS[1]) == 0 then
  redis.call('ZREMRANGEBYSCORE', KEYS[2], '-inf', now)
  if redis.call('ZCARD', KEYS[2]) >= maxRooms then return -2 end
end
local seen = redis.call('HMGET', KEYS[1], 't0', 't1', 't2', 't3', 't4', 't5', 't6', 't7')
local free = -1
for i = 0, 7 do
  local s = seen[i + 1]
  if s and now - tonumber(s) > timeout then
    redis.call('HDEL', KEYS[1], 'p' .. i, 't' .. i, 'v' .. i, 'd' .. i, 's' .. i, 'n' .. i)
    s = false
  end
  if not s and free < 0 then free = i end
end
if free < 0 then return -1 end
redis.call('HSET', KEYS[1], 'p' .. free, ARGV[4], 't' .. free, now, 'n' .. free, '1')
touch()
return free
)lua";

// ARGV[4] user, ARGV[5] pass, ARGV[6] description. Returns 1, or 0 when not seated.
constexpr const char* kAnnounce = R"lua(
local i = tonumber(ARGV[4])
if not seated(i, tonumber(ARGV[5])) then return 0 end
local v = redis.call('INCR', KEYS[3])
if v > 2147483647 then
  redis.call('SET', KEYS[3], 1)
  v = 1
end
redis.call('HSET', KEYS[1], 'v' .. i, v, 'd' .. i, ARGV[6], 't' .. i, now)
touch()
return 1
)lua";

// ARGV[4] user, ARGV[5] pass, ARGV[6] state, ARGV[7..14] echoed values.
// Returns 0 when not seated, else 24 items: value, description, state per slot.
constexpr const char* kUpdate = R"lua(
local me = tonumber(ARGV[4])
if not seated(me, tonumber(ARGV[5])) then return 0 end
local fresh = redis.call('HGET', KEYS[1], 'n' .. me)
redis.call('HSET', KEYS[1], 's' .. me, ARGV[6], 't' .. me, now)
if fresh then redis.call('HDEL', KEYS[1], 'n' .. me) end
touch()
local all = redis.call('HGETALL', KEYS[1])
local h = {}
for k = 1, #all, 2 do h[all[k]] = all[k + 1] end
local out = {}
for j = 0, 7 do
  local v, d, s = 0, '', ''
  local seen = h['t' .. j]
  if j ~= me and h['p' .. j] and seen and now - tonumber(seen) <= timeout then
    v = tonumber(h['v' .. j] or '0')
    if v ~= 0 and (fresh or tonumber(ARGV[7 + j]) ~= v) then d = h['d' .. j] or '' end
    s = h['s' .. j] or ''
  end
  out[#out + 1] = v
  out[#out + 1] = d
  out[#out + 1] = s
end
return out
)lua";

enum Script { kJoinScript, kAnnounceScript, kUpdateScript, kScriptCount };

const std::array<std::string, kScriptCount>& scriptSources() {
  static const std::array<std::string, kScriptCount> sources{
      std::string(kPrelude) + kJoin, std::string(kPrelude) + kAnnounce, std::string(kPrelude) + kUpdate};
  return sources;
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

struct RedisStore::Reply {
  long long integer = 0;
  bool isArray = false;
  std::vector<std::pair<long long, std::string>> items;  // (integer, string) per element
};

class RedisStore::Connection {
 public:
  explicit Connection(const RedisAddress& address) {
    const timeval connectTimeout{0, 500'000};
    ctx_ = redisConnectWithTimeout(address.host.c_str(), address.port, connectTimeout);
    if (ctx_ == nullptr) throw StoreUnavailable("redis: out of memory");
    if (ctx_->err != 0) {
      std::string why = ctx_->errstr;
      redisFree(ctx_);
      throw StoreUnavailable("redis " + address.host + ":" + std::to_string(address.port) + ": " + why);
    }
    const timeval commandTimeout{1, 0};
    redisSetTimeout(ctx_, commandTimeout);
    try {
      loadScripts();
    } catch (...) {
      redisFree(ctx_);
      throw;
    }
  }
  ~Connection() { redisFree(ctx_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// Sends one command; throws StoreUnavailable on a broken connection.
  ReplyPtr command(const std::vector<std::string>& argv) {
    std::vector<const char*> ptrs;
    std::vector<std::size_t> lens;
    ptrs.reserve(argv.size());
    lens.reserve(argv.size());
    for (const auto& a : argv) {
      ptrs.push_back(a.data());
      lens.push_back(a.size());
    }
    void* raw = redisCommandArgv(ctx_, static_cast<int>(argv.size()), ptrs.data(), lens.data());
    if (raw == nullptr) {
      broken_ = true;
      throw StoreUnavailable(std::string("redis: ") + (ctx_->errstr[0] != '\0' ? ctx_->errstr : "connection lost"));
    }
    return ReplyPtr(static_cast<redisReply*>(raw));
  }

  void loadScripts() {
    for (int i = 0; i < kScriptCount; ++i) {
      auto reply = command({"SCRIPT", "LOAD", scriptSources()[static_cast<std::size_t>(i)]});
      if (reply->type != REDIS_REPLY_STRING) {
        throw std::runtime_error(std::string("redis: cannot load script: ") +
                                 (reply->type == REDIS_REPLY_ERROR ? reply->str : "unexpected reply"));
      }
      sha_[static_cast<std::size_t>(i)].assign(reply->str, reply->len);
    }
  }

  [[nodiscard]] const std::string& sha(int script) const { return sha_[static_cast<std::size_t>(script)]; }
  [[nodiscard]] bool broken() const { return broken_; }

 private:
  redisContext* ctx_ = nullptr;
  bool broken_ = false;
  std::array<std::string, kScriptCount> sha_;
};

RedisStore::RedisStore(RedisAddress address, StoreLimits limits) : address_(std::move(address)), limits_(limits) {}

RedisStore::~RedisStore() {
  for (auto* c : idle_) delete c;
}

RedisStore::Connection* RedisStore::take() {
  {
    std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      Connection* c = idle_.back();
      idle_.pop_back();
      return c;
    }
  }
  return new Connection(address_);
}

void RedisStore::give(Connection* c) {
  if (c->broken()) {
    delete c;
    return;
  }
  std::lock_guard lock(poolMutex_);
  idle_.push_back(c);
}

void RedisStore::ping() {
  std::unique_ptr<Connection> c(take());
  auto reply = c->command({"PING"});
  give(c.release());
}

RedisStore::Reply RedisStore::run(int script, const std::string& room, std::vector<std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 9);
  argv.emplace_back("EVALSHA");
  argv.emplace_back();  // sha, filled in below
  argv.emplace_back("3");
  argv.push_back(address_.keyPrefix + "room:" + room);
  argv.push_back(address_.keyPrefix + "rooms");
  argv.push_back(address_.keyPrefix + "version");
  argv.push_back(std::to_string(limits_.playerTimeout.count()));
  argv.push_back(std::to_string(limits_.maxRooms));
  argv.push_back(room);
  for (auto& a : args) argv.push_back(std::move(a));

  std::unique_ptr<Connection> c(take());
  Reply out;
  for (int attempt = 0;; ++attempt) {
    argv[1] = c->sha(script);
    ReplyPtr reply;
    try {
      reply = c->command(argv);
    } catch (const StoreUnavailable&) {
      c.reset();
      throw;
    }
    if (reply->type == REDIS_REPLY_ERROR) {
      const std::string error(reply->str, reply->len);
      if (attempt == 0 && error.rfind("NOSCRIPT", 0) == 0) {
        c->loadScripts();  // Redis was restarted behind a live connection
        continue;
      }
      give(c.release());
      throw std::runtime_error("redis: " + error);
    }
    if (reply->type == REDIS_REPLY_INTEGER) {
      out.integer = reply->integer;
    } else if (reply->type == REDIS_REPLY_ARRAY) {
      out.isArray = true;
      out.items.reserve(reply->elements);
      for (std::size_t i = 0; i < reply->elements; ++i) {
        const redisReply* e = reply->element[i];
        if (e->type == REDIS_REPLY_INTEGER) {
          out.items.emplace_back(e->integer, std::string());
        } else if (e->type == REDIS_REPLY_STRING) {
          out.items.emplace_back(0, std::string(e->str, e->len));
        } else {
          out.items.emplace_back(0, std::string());
        }
      }
    }
    break;
  }
  give(c.release());
  return out;
}

JoinResult RedisStore::join(std::int32_t room, std::int32_t pass) {
  const Reply r = run(kJoinScript, std::to_string(room), {std::to_string(pass)});
  if (r.integer == -2) return {JoinStatus::TooManyRooms, 0, 0};
  if (r.integer < 0 || r.integer >= kSlots) return {JoinStatus::Full, 0, 0};
  return {JoinStatus::Seated, static_cast<std::int32_t>(r.integer), pass};
}

bool RedisStore::announce(const Credentials& who, std::string_view description) {
  if (who.user < 0 || who.user >= kSlots) return false;
  const Reply r = run(kAnnounceScript, std::to_string(who.room),
                      {std::to_string(who.user), std::to_string(who.pass), std::string(description)});
  return r.integer == 1;
}

bool RedisStore::update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                        UpdateAnswer& answer) {
  if (who.user < 0 || who.user >= kSlots) return false;
  std::vector<std::string> args{std::to_string(who.user), std::to_string(who.pass), std::string(state)};
  for (auto v : echoed) args.push_back(std::to_string(v));
  Reply r = run(kUpdateScript, std::to_string(who.room), std::move(args));
  if (!r.isArray) return false;
  if (r.items.size() != 3 * kSlots) throw std::runtime_error("redis: malformed update reply");
  for (int i = 0; i < kSlots; ++i) {
    auto& entry = answer[static_cast<std::size_t>(i)];
    entry.value = static_cast<std::int32_t>(r.items[static_cast<std::size_t>(3 * i)].first);
    entry.description = std::move(r.items[static_cast<std::size_t>(3 * i + 1)].second);
    entry.state = std::move(r.items[static_cast<std::size_t>(3 * i + 2)].second);
  }
  return true;
}

}  // namespace rooms
