#include "rooms/redis_store.h"

#include <hiredis.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/parse.h"

namespace rooms {

namespace {

// KEYS[1] is the room's hash, "<prefix>{<room>}". ARGV[1] the silence in ms
// after which a player has lost its seat: the player timeout, longer for a
// while after an outage of this Redis. The room's key lives a minute longer
// than its last player could be heard, counted from its last refresh: a
// join, an announce, and an update about every half silence (with the room
// registry's turn), so the key lives one and a half silences and a minute.
//
// Room hash fields per slot i: p<i> pass, t<i> last heard (ms, Redis time),
// v<i> description version, d<i> description, s<i> latest state,
// n<i> set while the player's first /update is still to come. Room fields:
// ver the room's last description version, r when the room was last put in
// the room registry.
constexpr const char* kPrelude = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
local timeout = tonumber(ARGV[1])
local lifetime = timeout + math.floor(timeout / 2) + 60000
)lua";

// The check of a seat, for the scripts that need no more of the room.
constexpr const char* kSeatedCheck = R"lua(
-- Numbers compare in constant time; the pass never leaves Redis.
local function seated(i, pass)
  local f = redis.call('HMGET', KEYS[1], 'p' .. i, 't' .. i)
  if not f[1] or not f[2] then return false end
  if now - tonumber(f[2]) > timeout then return false end
  return tonumber(f[1]) == pass
end
)lua";

// ARGV[2] the new player's pass. Returns the slot, or -1 when full.
constexpr const char* kJoin = R"lua(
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
redis.call('HSET', KEYS[1], 'p' .. free, ARGV[2], 't' .. free, now, 'n' .. free, '1', 'r', now)
redis.call('PEXPIRE', KEYS[1], lifetime)
return free
)lua";

// ARGV[2] user, ARGV[3] pass, ARGV[4] description. Returns 1, or 0 when not seated.
constexpr const char* kAnnounce = R"lua(
local i = tonumber(ARGV[2])
if not seated(i, tonumber(ARGV[3])) then return 0 end
local v = redis.call('HINCRBY', KEYS[1], 'ver', 1)
if v > 2147483647 then
  redis.call('HSET', KEYS[1], 'ver', 1)
  v = 1
end
redis.call('HSET', KEYS[1], 'v' .. i, v, 'd' .. i, ARGV[4], 't' .. i, now)
redis.call('PEXPIRE', KEYS[1], lifetime)
return 1
)lua";

// ARGV[2] user, ARGV[3] pass, ARGV[4] state, ARGV[5..12] echoed values.
// Returns 0 when not seated, else 25 items: value, description, state per
// slot, then 1 when the room is due to be put in the registry again.
// One read of the small fields of every slot; descriptions (the bulk of a
// room) are read only for the slots whose description is to be sent.
constexpr const char* kUpdate = R"lua(
local me = tonumber(ARGV[2])
-- Spelt out: building the names costs more than reading them.
local f = redis.call('HMGET', KEYS[1], 'p0', 't0', 'v0', 's0', 'p1', 't1', 'v1', 's1', 'p2', 't2', 'v2', 's2',
  'p3', 't3', 'v3', 's3', 'p4', 't4', 'v4', 's4', 'p5', 't5', 'v5', 's5', 'p6', 't6', 'v6', 's6',
  'p7', 't7', 'v7', 's7', 'n' .. me, 'r')
local mine, heard = f[4 * me + 1], f[4 * me + 2]
if not mine or not heard or now - tonumber(heard) > timeout or tonumber(mine) ~= tonumber(ARGV[3]) then
  return 0
end
local fresh = f[33]
-- Most updates write this one command, which is all that reaches the
-- replica and the append-only file (the key's life is renewed below).
redis.call('HSET', KEYS[1], 's' .. me, ARGV[4], 't' .. me, now)
if fresh then redis.call('HDEL', KEYS[1], 'n' .. me) end
local out = {}
local wanted, slots = {}, {}
for j = 0, 7 do
  local v, s = 0, ''
  local seen = f[4 * j + 2]
  if j ~= me and f[4 * j + 1] and seen and now - tonumber(seen) <= timeout then
    v = tonumber(f[4 * j + 3] or '0')
    s = f[4 * j + 4] or ''
    if v ~= 0 and (fresh or tonumber(ARGV[5 + j]) ~= v) then
      wanted[#wanted + 1] = 'd' .. j
      slots[#slots + 1] = j
    end
  end
  out[3 * j + 1] = v
  out[3 * j + 2] = ''
  out[3 * j + 3] = s
end
if #wanted > 0 then
  local d = redis.call('HMGET', KEYS[1], unpack(wanted))
  for k = 1, #slots do out[3 * slots[k] + 2] = d[k] or '' end
end
local due = 0
if not f[34] or now - tonumber(f[34]) > timeout / 2 then
  redis.call('HSET', KEYS[1], 'r', now)
  redis.call('PEXPIRE', KEYS[1], lifetime)
  due = 1
end
out[25] = due
return out
)lua";

// ARGV[2] user, ARGV[3] pass. Returns 1 when seated (and heard again), else 0.
constexpr const char* kSeated = R"lua(
local i = tonumber(ARGV[2])
if not seated(i, tonumber(ARGV[3])) then return 0 end
redis.call('HSET', KEYS[1], 't' .. i, now)
return 1
)lua";

// ARGV[2] user, ARGV[3] pass. Frees the seat; returns 1, or 0 when not seated.
constexpr const char* kLeave = R"lua(
local i = tonumber(ARGV[2])
if not seated(i, tonumber(ARGV[3])) then return 0 end
redis.call('HDEL', KEYS[1], 'p' .. i, 't' .. i, 'v' .. i, 'd' .. i, 's' .. i, 'n' .. i)
return 1
)lua";

// The room registry, KEYS[1] "<prefix>{rooms}": a sorted set of room numbers
// scored by when they lapse. It lives in a slot of its own, so rooms are put in
// it by a call of their own: at a join and then about every half timeout.
// ARGV[1] how long an entry lasts (ms), ARGV[2] the room limit (0 = none),
// ARGV[3] the room, ARGV[4] 1 to refuse a new room past the limit.
// Returns 1 when the room is in, 0 when it was refused.
constexpr const char* kRegister = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now)
local limit = tonumber(ARGV[2])
if ARGV[4] == '1' and limit > 0 and not redis.call('ZSCORE', KEYS[1], ARGV[3]) then
  if redis.call('ZCARD', KEYS[1]) >= limit then return 0 end
end
redis.call('ZADD', KEYS[1], now + tonumber(ARGV[1]), ARGV[3])
return 1
)lua";

// KEYS[1] the registry. Returns the number of rooms held.
constexpr const char* kCount = R"lua(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now)
return redis.call('ZCARD', KEYS[1])
)lua";

enum Script {
  kJoinScript,
  kAnnounceScript,
  kUpdateScript,
  kLeaveScript,
  kSeatedScript,
  kRegisterScript,
  kCountScript,
  kScriptCount
};
constexpr int kNoScript = -1;
// The scripts whose ARGV[1] is the allowed silence, filled in per node.
bool countsSilence(int script) { return script >= kJoinScript && script <= kSeatedScript; }
constexpr std::size_t kSilenceArg = 4;  // EVALSHA sha 1 key ARGV[1]

std::int64_t nowNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
constexpr std::int64_t kMsNs = 1'000'000;
// Added to a measured outage: the first request into it waits out the
// command timeout before it is seen to fail.
constexpr std::int64_t kOutageSlackMs = 2'000;

const std::array<std::string, kScriptCount>& scriptSources() {
  static const std::array<std::string, kScriptCount> sources{std::string(kPrelude) + kJoin,
                                                             std::string(kPrelude) + kSeatedCheck + kAnnounce,
                                                             std::string(kPrelude) + kUpdate,
                                                             std::string(kPrelude) + kSeatedCheck + kLeave,
                                                             std::string(kPrelude) + kSeatedCheck + kSeated,
                                                             kRegister,
                                                             kCount};
  return sources;
}

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

/// Error replies that mean "cannot answer now" rather than a fault of ours.
bool transient(std::string_view error) {
  for (const char* prefix : {"LOADING", "BUSY", "MASTERDOWN", "CLUSTERDOWN", "TRYAGAIN", "READONLY"}) {
    if (error.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

[[noreturn]] void throwReplyError(const std::string& error) {
  if (transient(error)) throw StoreUnavailable("redis: " + error);
  throw std::runtime_error("redis: " + error);
}

std::uint16_t crc16(std::string_view data) {
  // CRC-16/XMODEM (polynomial 0x1021), as Redis Cluster uses for key slots.
  std::uint16_t crc = 0;
  for (unsigned char c : data) {
    crc = static_cast<std::uint16_t>(crc ^ (c << 8));
    for (int b = 0; b < 8; ++b) {
      crc =
          (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

constexpr int kClusterSlots = 16384;

}  // namespace

int clusterSlot(std::string_view key) {
  const auto open = key.find('{');
  if (open != std::string_view::npos) {
    const auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) key = key.substr(open + 1, close - open - 1);
  }
  return crc16(key) % kClusterSlots;
}

struct RedisStore::Reply {
  long long integer = 0;
  bool isArray = false;
  std::vector<std::pair<long long, std::string>> items;  // (integer, string) per element
  std::string error;                                     // the text of an error reply
};

class RedisStore::Connection {
 public:
  Connection(const std::string& host, int port) {
    const timeval connectTimeout{0, 500'000};
    ctx_ = redisConnectWithTimeout(host.c_str(), port, connectTimeout);
    if (ctx_ == nullptr) throw StoreUnavailable("redis: out of memory");
    if (ctx_->err != 0) {
      std::string why = ctx_->errstr;
      redisFree(ctx_);
      throw StoreUnavailable("redis " + host + ":" + std::to_string(port) + ": " + why);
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
      throw StoreUnavailable(std::string("redis: ") + (ctx_->errstr[0] != '\0' ? ctx_->errstr : "connection lost"));
    }
    return ReplyPtr(static_cast<redisReply*>(raw));
  }

  void loadScripts() {
    for (int i = 0; i < kScriptCount; ++i) {
      auto reply = command({"SCRIPT", "LOAD", scriptSources()[static_cast<std::size_t>(i)]});
      if (reply->type == REDIS_REPLY_ERROR) throwReplyError(std::string(reply->str, reply->len));
      if (reply->type != REDIS_REPLY_STRING) throw std::runtime_error("redis: cannot load script: unexpected reply");
      sha_[static_cast<std::size_t>(i)].assign(reply->str, reply->len);
    }
  }

  [[nodiscard]] const std::string& sha(int script) const { return sha_[static_cast<std::size_t>(script)]; }
  [[nodiscard]] const std::array<std::string, kScriptCount>& shas() const { return sha_; }

 private:
  redisContext* ctx_ = nullptr;
  std::array<std::string, kScriptCount> sha_;
};

/// One Redis server and its pool of idle connections.
struct RedisStore::Node {
  std::string host;
  int port = 0;
  // Outage bookkeeping (steady clock, ns; 0 = none): since when calls fail,
  // and until when the silence allowance of the last outage holds.
  std::atomic<std::int64_t> downSinceNs{0};
  std::atomic<std::int64_t> allowUntilNs{0};
  std::atomic<std::int64_t> allowMs{0};
  std::mutex mutex;  // guards idle
  std::vector<std::unique_ptr<Connection>> idle;

  /// A pooled connection (pooled = true) or a fresh one.
  std::unique_ptr<Connection> take(bool& pooled) {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto c = std::move(idle.back());
        idle.pop_back();
        pooled = true;
        return c;
      }
    }
    pooled = false;
    return std::make_unique<Connection>(host, port);
  }
  void give(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(c));
  }
  void dropIdle() {
    std::vector<std::unique_ptr<Connection>> old;
    std::lock_guard lock(mutex);
    old.swap(idle);
  }
};

RedisStore::RedisStore(RedisAddress address, StoreLimits limits) : address_(std::move(address)), limits_(limits) {
  Node& first = node(address_.host, address_.port);
  if (!address_.cluster) single_ = &first;
  slots_.assign(kClusterSlots, nullptr);
}

RedisStore::~RedisStore() = default;

std::string RedisStore::roomKey(std::int32_t room) const {
  return address_.keyPrefix + "{" + std::to_string(room) + "}";
}

RedisStore::Node& RedisStore::node(const std::string& host, int port) {
  const std::string name = host + ":" + std::to_string(port);
  std::lock_guard lock(nodesMutex_);
  auto& n = nodes_[name];
  if (!n) {
    n = std::make_unique<Node>();
    n->host = host;
    n->port = port;
  }
  return *n;
}

void RedisStore::nodeFailed(Node& n) {
  std::int64_t none = 0;
  n.downSinceNs.compare_exchange_strong(none, nowNs());
  if (single_ == nullptr) slotsStale_ = true;  // the node may have failed over
}

void RedisStore::nodeAnswered(Node& n) {
  std::int64_t since = n.downSinceNs.load(std::memory_order_relaxed);
  if (since == 0 || !n.downSinceNs.compare_exchange_strong(since, 0)) return;
  const std::int64_t now = nowNs();
  const std::int64_t outageMs = (now - since) / kMsNs + kOutageSlackMs;
  n.allowMs = outageMs;
  n.allowUntilNs = now + (limits_.playerTimeout.count() + outageMs) * kMsNs;
}

long long RedisStore::silenceAllowedMs(const Node& n) const {
  long long allowed = limits_.playerTimeout.count();
  // While the node is down the allowance grows with the outage, so a call
  // that gets through in the middle of it (a flapping node) is judged fairly.
  if (const std::int64_t since = n.downSinceNs.load(std::memory_order_relaxed); since != 0) {
    return allowed + (nowNs() - since) / kMsNs + kOutageSlackMs;
  }
  if (nowNs() < n.allowUntilNs.load(std::memory_order_relaxed)) allowed += n.allowMs.load(std::memory_order_relaxed);
  return allowed;
}

void RedisStore::refreshSlots() {
  std::lock_guard refreshing(refreshMutex_);
  if (!slotsStale_.load()) return;  // another thread has just done it
  // While a node is down every call on it asks for a new map: read it at most
  // ten times a second, and answer from the old one in between.
  const std::int64_t now = nowNs();
  if (now - lastRefreshNs_.load() < 100 * kMsNs) return;
  lastRefreshNs_ = now;
  slotMapReads_.fetch_add(1, std::memory_order_relaxed);
  std::vector<Node*> candidates;
  {
    std::lock_guard lock(nodesMutex_);
    for (auto& [name, n] : nodes_) candidates.push_back(n.get());
  }
  // Nodes that answer first: a dead one may take its connect timeout to say so.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [](const Node* n) { return n->downSinceNs.load(std::memory_order_relaxed) == 0; });
  std::string lastError = "no cluster node known";
  for (Node* n : candidates) {
    try {
      bool pooled = false;
      auto c = n->take(pooled);
      auto reply = c->command({"CLUSTER", "SLOTS"});
      if (reply->type == REDIS_REPLY_ERROR) {
        lastError = std::string(reply->str, reply->len);
        n->give(std::move(c));
        continue;
      }
      if (reply->type != REDIS_REPLY_ARRAY) continue;
      std::vector<Node*> fresh(kClusterSlots, nullptr);
      for (std::size_t i = 0; i < reply->elements; ++i) {
        const redisReply* range = reply->element[i];
        if (range->type != REDIS_REPLY_ARRAY || range->elements < 3) continue;
        const redisReply* master = range->element[2];
        if (master->type != REDIS_REPLY_ARRAY || master->elements < 2) continue;
        const std::string host(master->element[0]->str, master->element[0]->len);
        Node& owner = node(host.empty() ? n->host : host, static_cast<int>(master->element[1]->integer));
        const auto from = std::max<long long>(0, range->element[0]->integer);
        const auto to = std::min<long long>(kClusterSlots - 1, range->element[1]->integer);
        for (long long s = from; s <= to; ++s) fresh[static_cast<std::size_t>(s)] = &owner;
      }
      n->give(std::move(c));
      {
        std::unique_lock lock(slotsMutex_);
        slots_.swap(fresh);
      }
      slotsStale_ = false;
      return;
    } catch (const StoreUnavailable& e) {
      lastError = e.what();
      nodeFailed(*n);
    }
  }
  throw StoreUnavailable("redis cluster: cannot read the slot map: " + lastError);
}

RedisStore::Node& RedisStore::nodeFor(const std::string& key) {
  if (single_ != nullptr) return *single_;
  if (slotsStale_.load(std::memory_order_relaxed)) refreshSlots();
  const int slot = clusterSlot(key);
  {
    std::shared_lock lock(slotsMutex_);
    if (Node* n = slots_[static_cast<std::size_t>(slot)]) return *n;
  }
  slotsStale_ = true;
  refreshSlots();
  std::shared_lock lock(slotsMutex_);
  if (Node* n = slots_[static_cast<std::size_t>(slot)]) return *n;
  throw StoreUnavailable("redis cluster: no master holds slot " + std::to_string(slot));
}

RedisStore::Reply RedisStore::onNode(Node& n, std::vector<std::string>& argv, int script, bool asking) {
  // Every way a node can fail (no connection to be had, a connection lost)
  // counts: the node may have failed over, so the map is read again.
  const std::int64_t began = nowNs();
  try {
    Reply r = attempt(n, argv, script, asking);
    nodeAnswered(n);
    recordLatency(nowNs() - began);
    return r;
  } catch (const StoreUnavailable&) {
    nodeFailed(n);
    throw;
  }
}

RedisStore::Reply RedisStore::convert(const void* raw) {
  const auto* reply = static_cast<const redisReply*>(raw);
  Reply out;
  if (reply->type == REDIS_REPLY_ERROR) out.error.assign(reply->str, reply->len);
  if (reply->type == REDIS_REPLY_INTEGER) {
    out.integer = reply->integer;
  } else if (reply->type == REDIS_REPLY_STATUS || reply->type == REDIS_REPLY_STRING) {
    out.items.emplace_back(0, std::string(reply->str, reply->len));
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
  return out;
}

void RedisStore::recordLatency(std::int64_t tookNs) {
  const auto took = static_cast<std::uint64_t>(std::max<std::int64_t>(0, tookNs));
  std::size_t b = 0;
  while (b < kLatencyBuckets.size() && static_cast<double>(took) * 1e-9 > kLatencyBuckets[b]) ++b;
  latency_[b].fetch_add(1, std::memory_order_relaxed);
  latencySumNs_.fetch_add(took, std::memory_order_relaxed);
}

RedisStore::Reply RedisStore::attempt(Node& n, std::vector<std::string>& argv, int script, bool asking) {
  if (countsSilence(script)) argv[kSilenceArg] = std::to_string(silenceAllowedMs(n));
  const bool waitForReplica = script == kJoinScript && single_ == nullptr;
  bool pooled = false;
  auto c = n.take(pooled);
  for (int attempt = 0;; ++attempt) {
    try {
      if (asking) {
        auto ok = c->command({"ASKING"});
        if (ok->type == REDIS_REPLY_ERROR) throwReplyError(std::string(ok->str, ok->len));
      }
      if (script != kNoScript) argv[1] = c->sha(script);
      ReplyPtr reply = c->command(argv);
      if (reply->type == REDIS_REPLY_ERROR && script != kNoScript &&
          std::string_view(reply->str, reply->len).rfind("NOSCRIPT", 0) == 0) {
        c->loadScripts();  // the server lost its scripts (restarted, or a replica just promoted)
        argv[1] = c->sha(script);
        reply = c->command(argv);
      }
      Reply out = convert(reply.get());
      // Replication is asynchronous: a seat written to a master that dies
      // before its replica has it would be gone after the failover. The seat
      // is handed out once a replica holds it, or after 200 ms without one.
      if (waitForReplica && out.error.empty() && out.integer >= 0) (void)c->command({"WAIT", "1", "200"});
      if (!shasKnown_.load(std::memory_order_relaxed)) {
        std::lock_guard lock(shaMutex_);
        static_assert(std::tuple_size_v<decltype(shas_)> == kScriptCount);
        if (!shasKnown_.load()) {  // written once: the pipelines read it without the lock
          shas_ = c->shas();
          shasKnown_.store(true, std::memory_order_release);
        }
      }
      n.give(std::move(c));
      return out;
    } catch (const StoreUnavailable&) {
      c.reset();
      // A pooled connection may only have died while it sat idle (Redis
      // restarted): the pool is likely all stale, so drop it and try once
      // more on a fresh connection before giving up.
      if (pooled && attempt == 0) {
        n.dropIdle();
        pooled = false;
        c = std::make_unique<Connection>(n.host, n.port);
        continue;
      }
      throw;
    }
  }
}

RedisStore::Reply RedisStore::run(int script, const std::string& key, std::vector<std::string> args) {
  std::vector<std::string> argv;
  if (script != kNoScript) {
    argv.reserve(args.size() + 4);
    argv.emplace_back("EVALSHA");
    argv.emplace_back();  // sha, filled in per connection
    argv.emplace_back("1");
    argv.push_back(key);
  }
  for (auto& a : args) argv.push_back(std::move(a));

  Node* target = &nodeFor(key);
  bool asking = false;
  for (int redirect = 0; redirect < 5; ++redirect) {
    Reply r = onNode(*target, argv, script, asking);
    if (r.error.empty()) return r;
    const std::string& error = r.error;
    // "MOVED <slot> <host>:<port>": the slot has a new owner for good;
    // "ASK <slot> <host>:<port>": only this command goes there, after ASKING.
    const bool moved = error.rfind("MOVED ", 0) == 0;
    const bool ask = error.rfind("ASK ", 0) == 0;
    if (!moved && !ask) {
      if (transient(error) && single_ == nullptr) slotsStale_ = true;  // CLUSTERDOWN, a replica not yet promoted
      throwReplyError(error);
    }
    const auto space = error.find(' ', moved ? 6 : 4);
    const auto colon = error.rfind(':');
    if (space == std::string::npos || colon == std::string::npos || colon < space) throwReplyError(error);
    std::string host = error.substr(space + 1, colon - space - 1);
    const int port = base::toNumber<int32_t>(std::string_view(error).substr(colon + 1)).value_or(0);
    if (host.empty()) host = target->host;
    target = &node(host, port);
    asking = ask;
    if (moved) {
      std::unique_lock lock(slotsMutex_);
      slots_[static_cast<std::size_t>(clusterSlot(key))] = target;
      slotsStale_ = true;  // more slots have probably moved: reload the whole map next time
    }
  }
  throw StoreUnavailable("redis cluster: too many redirections for " + key);
}

RedisStore::CommandReply RedisStore::command(const std::string& key, std::vector<std::string> argv) {
  Reply r = run(kNoScript, key, std::move(argv));
  CommandReply out;
  out.integer = r.integer;
  out.strings.reserve(r.items.size());
  for (auto& item : r.items) out.strings.push_back(std::move(item.second));
  return out;
}

void RedisStore::registerRoom(std::int32_t room, bool admit, bool& admitted) {
  const auto lasts = limits_.playerTimeout.count() * 3 / 2;  // refreshed every half timeout at most
  const Reply r =
      run(kRegisterScript, address_.keyPrefix + "{rooms}",
          {std::to_string(lasts), std::to_string(limits_.maxRooms), std::to_string(room), admit ? "1" : "0"});
  admitted = r.integer == 1;
}

JoinResult RedisStore::join(std::int32_t room, std::int32_t pass) {
  bool admitted = false;
  registerRoom(room, true, admitted);
  if (!admitted) return {JoinStatus::TooManyRooms, 0, 0};
  const Reply r = run(kJoinScript, roomKey(room), {std::string(), std::to_string(pass)});
  if (r.integer < 0 || r.integer >= kSlots) return {JoinStatus::Full, 0, 0};
  return {JoinStatus::Seated, static_cast<std::int32_t>(r.integer), pass};
}

bool RedisStore::announce(const Credentials& who, std::string_view description) {
  if (who.user < 0 || who.user >= kSlots) return false;
  const Reply r = run(kAnnounceScript, roomKey(who.room),
                      {std::string(), std::to_string(who.user), std::to_string(who.pass), std::string(description)});
  return r.integer == 1;
}

bool RedisStore::update(const Credentials& who, const SlotValues& echoed, std::string_view state,
                        UpdateAnswer& answer) {
  if (who.user < 0 || who.user >= kSlots) return false;
  std::vector<std::string> args{std::string(), std::to_string(who.user), std::to_string(who.pass), std::string(state)};
  for (auto v : echoed) args.push_back(std::to_string(v));
  Reply r = run(kUpdateScript, roomKey(who.room), std::move(args));
  if (!r.isArray) return false;
  if (r.items.size() != 3 * kSlots + 1) throw std::runtime_error("redis: malformed update reply");
  for (int i = 0; i < kSlots; ++i) {
    auto& entry = answer[static_cast<std::size_t>(i)];
    entry.value = static_cast<std::int32_t>(r.items[static_cast<std::size_t>(3 * i)].first);
    entry.description = std::move(r.items[static_cast<std::size_t>(3 * i + 1)].second);
    entry.state = std::move(r.items[static_cast<std::size_t>(3 * i + 2)].second);
  }
  if (r.items.back().first == 1) {
    bool admitted = false;
    registerRoom(who.room, false, admitted);
  }
  return true;
}

bool RedisStore::leave(const Credentials& who) {
  if (who.user < 0 || who.user >= kSlots) return false;
  const Reply r =
      run(kLeaveScript, roomKey(who.room), {std::string(), std::to_string(who.user), std::to_string(who.pass)});
  return r.integer == 1;
}

bool RedisStore::seated(const Credentials& who) {
  if (who.user < 0 || who.user >= kSlots) return false;
  const Reply r =
      run(kSeatedScript, roomKey(who.room), {std::string(), std::to_string(who.user), std::to_string(who.pass)});
  return r.integer == 1;
}

std::string RedisStore::boardKey(const std::string& route) const { return address_.keyPrefix + "{lb:" + route + "}"; }

bool RedisStore::recordTime(const std::string& route, const std::string& name, std::int64_t ms) {
  // LT: only a better time replaces the one held; CH: the answer counts it.
  const std::string key = boardKey(route);
  const Reply r = run(kNoScript, key, {"ZADD", key, "LT", "CH", std::to_string(ms), name});
  return r.integer == 1;
}

LeaderboardView RedisStore::leaderboard(const std::string& route, const std::string& name, std::size_t count) {
  const std::string key = boardKey(route);
  LeaderboardView view;
  if (count > 0) {
    const Reply top = run(kNoScript, key, {"ZRANGE", key, "0", std::to_string(count - 1), "WITHSCORES"});
    for (std::size_t i = 0; i + 1 < top.items.size(); i += 2) {
      const auto ms = base::toNumber<std::int64_t>(top.items[i + 1].second);
      if (ms) view.top.push_back({top.items[i].second, *ms});
    }
  }
  const Reply score = run(kNoScript, key, {"ZSCORE", key, name});
  if (score.items.empty()) return view;  // no time of this player's
  const auto ms = base::toNumber<std::int64_t>(score.items.front().second);
  if (!ms) return view;
  const Reply rank = run(kNoScript, key, {"ZRANK", key, name});
  view.ms = *ms;
  view.rank = rank.integer + 1;
  return view;
}

StoreCounts RedisStore::counts() {
  const Reply r = run(kCountScript, address_.keyPrefix + "{rooms}", {});
  return {r.integer, -1};
}

std::string RedisStore::checkReady() {
  if (single_ != nullptr) {
    std::vector<std::string> argv{"PING"};
    (void)onNode(*single_, argv, kNoScript, false);
    return {};
  }
  // Every master of the map in turn: the store is ready while one answers,
  // degraded while some do not (their rooms get 503 until a replica takes over).
  if (slotsStale_.load()) refreshSlots();
  std::vector<std::pair<Node*, std::pair<int, int>>> ranges;  // master, first and last slot
  {
    std::shared_lock lock(slotsMutex_);
    for (int slot = 0; slot < kClusterSlots; ++slot) {
      Node* n = slots_[static_cast<std::size_t>(slot)];
      if (!ranges.empty() && ranges.back().first == n) {
        ranges.back().second.second = slot;
      } else {
        ranges.push_back({n, {slot, slot}});
      }
    }
  }
  std::map<Node*, bool> answered;
  std::string degraded;
  int failing = 0;
  for (const auto& [n, range] : ranges) {
    const std::string slots = std::to_string(range.first) + "-" + std::to_string(range.second);
    if (n == nullptr) {
      degraded += (degraded.empty() ? "" : "; ") + std::string("slots ") + slots + " have no master";
      ++failing;
      continue;
    }
    auto found = answered.find(n);
    if (found == answered.end()) {
      bool ok = true;
      try {
        std::vector<std::string> argv{"PING"};
        ok = onNode(*n, argv, kNoScript, false).error.empty();
      } catch (const StoreUnavailable&) {
        ok = false;
      }
      found = answered.emplace(n, ok).first;
    }
    if (!found->second) {
      const std::int64_t since = n->downSinceNs.load();
      const double seconds = since == 0 ? 0.0 : static_cast<double>(nowNs() - since) * 1e-9;
      char line[160];
      std::snprintf(line, sizeof line, "redis %s:%d does not answer (for %.1f s), slots %s", n->host.c_str(), n->port,
                    seconds, slots.c_str());
      degraded += (degraded.empty() ? "" : "; ") + std::string(line);
      ++failing;
    }
  }
  if (failing == static_cast<int>(ranges.size()))
    throw StoreUnavailable("redis cluster: no master answers: " + degraded);
  return degraded;
}

std::string RedisStore::metricsText() {
  std::string out =
      "# HELP vantorel_rooms_redis_seconds Time of one Redis call (a script or a command), answered or refused.\n"
      "# TYPE vantorel_rooms_redis_seconds histogram\n";
  char line[320];
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b <= kLatencyBuckets.size(); ++b) {
    cumulative += latency_[b].load(std::memory_order_relaxed);
    if (b < kLatencyBuckets.size()) {
      std::snprintf(line, sizeof line, "vantorel_rooms_redis_seconds_bucket{le=\"%g\"} %llu\n", kLatencyBuckets[b],
                    static_cast<unsigned long long>(cumulative));
    } else {
      std::snprintf(line, sizeof line, "vantorel_rooms_redis_seconds_bucket{le=\"+Inf\"} %llu\n",
                    static_cast<unsigned long long>(cumulative));
    }
    out += line;
  }
  std::snprintf(line, sizeof line, "vantorel_rooms_redis_seconds_sum %.9f\nvantorel_rooms_redis_seconds_count %llu\n",
                static_cast<double>(latencySumNs_.load(std::memory_order_relaxed)) * 1e-9,
                static_cast<unsigned long long>(cumulative));
  out += line;
  std::snprintf(line, sizeof line,
                "# HELP vantorel_rooms_redis_slot_map_reads_total Times the cluster's slot map was read.\n"
                "# TYPE vantorel_rooms_redis_slot_map_reads_total counter\n"
                "vantorel_rooms_redis_slot_map_reads_total %llu\n",
                static_cast<unsigned long long>(slotMapReads_.load(std::memory_order_relaxed)));
  out += line;
  std::snprintf(line, sizeof line,
                "# HELP vantorel_rooms_redis_pipelined_updates_total Updates answered through an event loop's "
                "pipeline (the rest wait on a worker thread).\n"
                "# TYPE vantorel_rooms_redis_pipelined_updates_total counter\n"
                "vantorel_rooms_redis_pipelined_updates_total %llu\n",
                static_cast<unsigned long long>(pipelined_.load(std::memory_order_relaxed)));
  out += line;
  return out;
}

RedisStore::Node* RedisStore::pipelineNodeFor(const std::string& key) {
  Node* n = single_;
  if (n == nullptr) {
    if (slotsStale_.load(std::memory_order_relaxed)) return nullptr;
    std::shared_lock lock(slotsMutex_);
    n = slots_[static_cast<std::size_t>(clusterSlot(key))];
  }
  if (n == nullptr || n->downSinceNs.load(std::memory_order_relaxed) != 0) return nullptr;
  return n;
}

namespace {

constexpr std::int64_t kPipeTimeoutNs = 1'000 * kMsNs;  // as a blocking call's command timeout
constexpr auto kPipeCheck = std::chrono::milliseconds(200);

/// Appends one command in the Redis protocol.
void appendCommand(std::string& out, std::initializer_list<std::string_view> args) {
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (std::string_view a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out.append(a);
    out += "\r\n";
  }
}

struct ReaderDeleter {
  void operator()(redisReader* r) const { redisReaderFree(r); }
};

}  // namespace

/// One event loop's pipeline: a connection per master, each sending what the
/// loop has queued in one write and matching replies to requests in order.
class RedisStore::Pipeline final : public UpdatePipeline {
 public:
  Pipeline(RedisStore& store, boost::asio::io_context& loop) : store_(store), loop_(loop), timer_(loop) {}
  ~Pipeline() override {
    for (auto& [node, pipe] : pipes_) {
      boost::system::error_code ignored;
      pipe->socket.close(ignored);
    }
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void update(const Credentials& who, const SlotValues& echoed, std::string_view state, UpdateAnswer& answer,
              Done done) override {
    if (who.user < 0 || who.user >= kSlots) return done(Outcome::NotSeated, {});
    if (!store_.shasKnown_.load(std::memory_order_acquire)) return done(Outcome::Again, {});
    const std::string key = store_.roomKey(who.room);
    Node* n = store_.pipelineNodeFor(key);
    if (n == nullptr) return done(Outcome::Again, {});
    Pipe& p = pipe(*n);
    std::array<std::string, kSlots> values;
    for (std::size_t i = 0; i < kSlots; ++i) values[i] = std::to_string(echoed[i]);
    const std::string silence = std::to_string(store_.silenceAllowedMs(*n));
    const std::string user = std::to_string(who.user);
    const std::string pass = std::to_string(who.pass);
    appendCommand(p.out, {"EVALSHA", sha(kUpdateScript), "1", key, silence, user, pass, state, values[0], values[1],
                          values[2], values[3], values[4], values[5], values[6], values[7]});
    const std::int32_t room = who.room;
    push(p, [this, n, room, &answer, done = std::move(done)](const redisReply* r, Failure f) {
      if (f == Failure::Lost) return done(Outcome::Again, {});
      if (f == Failure::TimedOut)
        return done(Outcome::Unavailable, "redis " + n->host + ":" + std::to_string(n->port) + ": timed out");
      // Any error reply (moved, scripts lost, loading, failing over) is for
      // the blocking call to meet again and deal with as it does.
      if (r->type == REDIS_REPLY_ERROR) return done(Outcome::Again, {});
      store_.nodeAnswered(*n);
      if (r->type == REDIS_REPLY_INTEGER) {
        store_.pipelined_.fetch_add(1, std::memory_order_relaxed);
        return done(Outcome::NotSeated, {});
      }
      if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 * kSlots + 1) return done(Outcome::Again, {});
      store_.pipelined_.fetch_add(1, std::memory_order_relaxed);
      for (std::size_t i = 0; i < kSlots; ++i) {
        auto& entry = answer[i];
        const redisReply* v = r->element[3 * i];
        const redisReply* d = r->element[3 * i + 1];
        const redisReply* st = r->element[3 * i + 2];
        entry.value = v->type == REDIS_REPLY_INTEGER ? static_cast<std::int32_t>(v->integer) : 0;
        if (d->type == REDIS_REPLY_STRING) {
          entry.description.assign(d->str, d->len);
        } else {
          entry.description.clear();
        }
        if (st->type == REDIS_REPLY_STRING) {
          entry.state.assign(st->str, st->len);
        } else {
          entry.state.clear();
        }
      }
      const redisReply* due = r->element[3 * kSlots];
      if (due->type == REDIS_REPLY_INTEGER && due->integer == 1) registerRoom(room);
      done(Outcome::Seated, {});
    });
  }

 private:
  enum class Failure { None, Lost, TimedOut };
  using Then = std::function<void(const redisReply*, Failure)>;
  struct Pending {
    std::int64_t sentNs;
    Then then;
  };
  struct Pipe {
    Pipe(boost::asio::io_context& loop, Node& n) : socket(loop), node(n) {}
    boost::asio::ip::tcp::socket socket;
    Node& node;
    enum class State { Closed, Connecting, Open } state = State::Closed;
    std::uint64_t gen = 0;  // a new connection each time; handlers of an old one do nothing
    std::string out;        // commands not yet written
    std::string writing;    // commands being written
    bool flushPosted = false;
    bool reading = false;
    std::array<char, 16 * 1024> in{};
    std::unique_ptr<redisReader, ReaderDeleter> reader;
    std::deque<Pending> pending;  // in the order sent
  };

  const std::string& sha(int script) {
    // Filled once before shasKnown_ is set, never changed after.
    return store_.shas_[static_cast<std::size_t>(script)];
  }

  Pipe& pipe(Node& n) {
    auto& p = pipes_[&n];
    if (!p) p = std::make_unique<Pipe>(loop_, n);
    return *p;
  }

  // The room is due in the registry again (about every half timeout): sent
  // on the registry's own connection, not waited for. Should it fail, the
  // room's next turn comes half a timeout later, well within its entry's life.
  void registerRoom(std::int32_t room) {
    const std::string key = store_.address_.keyPrefix + "{rooms}";
    Node* n = store_.pipelineNodeFor(key);
    if (n == nullptr) return;
    Pipe& p = pipe(*n);
    const auto lasts = store_.limits_.playerTimeout.count() * 3 / 2;
    appendCommand(p.out, {"EVALSHA", sha(kRegisterScript), "1", key, std::to_string(lasts),
                          std::to_string(store_.limits_.maxRooms), std::to_string(room), "0"});
    push(p, [](const redisReply*, Failure) {});
  }

  void push(Pipe& p, Then then) {
    p.pending.push_back({nowNs(), std::move(then)});
    if (!timerSet_) armTimer();
    if (p.state == Pipe::State::Closed) return connect(p);
    if (p.state == Pipe::State::Open) scheduleFlush(p);
  }

  void connect(Pipe& p) {
    p.state = Pipe::State::Connecting;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(p.node.host, ec);
    if (ec) return fail(p, Failure::Lost);  // a name, not an address: left to the blocking calls
    const std::uint64_t gen = p.gen;
    p.socket.async_connect({address, static_cast<unsigned short>(p.node.port)},
                           [this, &p, gen](boost::system::error_code e) {
                             if (gen != p.gen) return;
                             if (e) return fail(p, Failure::Lost);
                             boost::system::error_code ignored;
                             p.socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
                             p.reader.reset(redisReaderCreate());
                             p.state = Pipe::State::Open;
                             flush(p);
                           });
  }

  // Everything queued in this turn of the loop leaves in one write.
  void scheduleFlush(Pipe& p) {
    if (p.flushPosted || !p.writing.empty()) return;
    p.flushPosted = true;
    const std::uint64_t gen = p.gen;
    boost::asio::post(loop_, [this, &p, gen] {
      if (gen != p.gen) return;
      p.flushPosted = false;
      flush(p);
    });
  }

  void flush(Pipe& p) {
    if (p.state != Pipe::State::Open) return;
    if (p.writing.empty() && !p.out.empty()) {
      p.writing.swap(p.out);
      const std::uint64_t gen = p.gen;
      boost::asio::async_write(p.socket, boost::asio::buffer(p.writing),
                               [this, &p, gen](boost::system::error_code ec, std::size_t) {
                                 if (gen != p.gen) return;
                                 if (ec) return fail(p, Failure::Lost);
                                 p.writing.clear();
                                 flush(p);
                               });
    }
    read(p);
  }

  void read(Pipe& p) {
    if (p.reading || p.pending.empty() || p.state != Pipe::State::Open) return;
    p.reading = true;
    const std::uint64_t gen = p.gen;
    p.socket.async_read_some(boost::asio::buffer(p.in), [this, &p, gen](boost::system::error_code ec, std::size_t n) {
      if (gen != p.gen) return;
      p.reading = false;
      if (ec || redisReaderFeed(p.reader.get(), p.in.data(), n) != REDIS_OK) return fail(p, Failure::Lost);
      for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(p.reader.get(), &raw) != REDIS_OK) return fail(p, Failure::Lost);
        if (raw == nullptr) break;
        const ReplyPtr reply(static_cast<redisReply*>(raw));
        if (p.pending.empty()) return fail(p, Failure::Lost);  // a reply nobody asked for
        Pending done = std::move(p.pending.front());
        p.pending.pop_front();
        store_.recordLatency(nowNs() - done.sentNs);
        done.then(reply.get(), Failure::None);
        if (gen != p.gen) return;  // the answer's handler failed this connection
      }
      read(p);
    });
  }

  /// Ends the connection; every request on it is answered with `why`.
  void fail(Pipe& p, Failure why) {
    ++p.gen;
    boost::system::error_code ignored;
    p.socket.close(ignored);
    p.state = Pipe::State::Closed;
    p.reader.reset();
    p.out.clear();
    p.writing.clear();
    p.flushPosted = false;
    p.reading = false;
    std::deque<Pending> lost;
    lost.swap(p.pending);
    if (why == Failure::TimedOut) store_.nodeFailed(p.node);
    for (auto& e : lost) e.then(nullptr, why);
  }

  // A request unanswered for as long as a blocking call's timeout fails its connection.
  void armTimer() {
    timerSet_ = true;
    timer_.expires_after(kPipeCheck);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      timerSet_ = false;
      const std::int64_t now = nowNs();
      bool waiting = false;
      for (auto& [node, p] : pipes_) {
        if (!p->pending.empty() && now - p->pending.front().sentNs > kPipeTimeoutNs) fail(*p, Failure::TimedOut);
        waiting = waiting || !p->pending.empty();
      }
      if (waiting && !timerSet_) armTimer();
    });
  }

  RedisStore& store_;
  boost::asio::io_context& loop_;
  boost::asio::steady_timer timer_;
  bool timerSet_ = false;
  std::map<Node*, std::unique_ptr<Pipe>> pipes_;
};

std::unique_ptr<UpdatePipeline> RedisStore::pipeline(boost::asio::io_context& loop) {
  return std::make_unique<Pipeline>(*this, loop);
}

}  // namespace rooms
