/*
 * Serves adverts in rotation and pays out a signed token for a rewarded video once its running
 * time has passed. rewarded hands out an id and enters it in the view record; watched asks that
 * record for a verdict and signs the id if the view is due. The record is kept either in memory or
 * in Redis, behind the same two calls. The service's mutex covers rotation, id making and the
 * click count, while each record does its own locking or relies on Redis scripts. A Redis failure
 * travels as RecordUnavailable and becomes a 503 answer.
 */
#include "adserver/ad_server.h"

#include <hiredis.h>
#include <sodium.h>

#include <cmath>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace adserver {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The key pair of a secret key (64 hex digits: the seed); false when malformed.
bool keyPair(const std::string& secretKey, unsigned char (&pk)[crypto_sign_PUBLICKEYBYTES],
             unsigned char (&sk)[crypto_sign_SECRETKEYBYTES]) {
  // sodium_init may be called repeatedly; a negative result means failure, while a repeat call
  // returns 1.
  if (sodium_init() < 0) return false;
  unsigned char seed[crypto_sign_SEEDBYTES];
  std::size_t length = 0;
  // The text length is tested as well as the decoded length, so a short or overlong key is refused
  // before the seed is used.
  if (secretKey.size() != 2 * sizeof seed ||
      sodium_hex2bin(seed, sizeof seed, secretKey.data(), secretKey.size(), nullptr, &length, nullptr) != 0 ||
      length != sizeof seed)
    return false;
  crypto_sign_seed_keypair(pk, sk, seed);
  sodium_memzero(seed, sizeof seed);
  return true;
}

}  // namespace

// Throws on a malformed key instead of returning an empty token; the AdService constructor has
// already tried its key, so watched does not meet that case.
std::string signReward(const std::string& secretKey, const std::string& responseId) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (!keyPair(secretKey, pk, sk)) throw std::invalid_argument("the reward key is not 64 hex digits");
  // These bytes must equal what the game rebuilds when it checks the token, prefix included.
  const std::string message = "vantorel-reward:" + responseId;
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return responseId + "." + hex(sig, sizeof sig);
}

std::string rewardPublicKey(const std::string& secretKey) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (!keyPair(secretKey, pk, sk)) return {};
  sodium_memzero(sk, sizeof sk);
  return hex(pk, sizeof pk);
}

std::string newRewardSecretKey() {
  if (sodium_init() < 0) throw std::runtime_error("no random source");
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  std::string out = hex(seed, sizeof seed);
  sodium_memzero(seed, sizeof seed);
  return out;
}

AdService::AdService(std::vector<Creative> videos, std::vector<Banner> banners, std::string appKey,
                     std::string rewardKey, std::unique_ptr<ViewRecord> record)
    : videos_(std::move(videos)),
      banners_(std::move(banners)),
      appKey_(std::move(appKey)),
      rewardKey_(std::move(rewardKey)),
      record_(record ? std::move(record) : std::make_unique<MemoryViews>()) {
  // Deriving the public key serves as the test of the secret one, so a bad key stops the service
  // at start and not at the first reward. It reads the member because the parameter has been moved
  // from.
  if (rewardPublicKey(rewardKey_).empty())
    throw std::invalid_argument("a reward key (64 hex digits, the secret signing key) is needed to sign rewards");
}

std::unique_ptr<AdService> AdService::fromFile(const std::filesystem::path& list, std::string appKey,
                                               std::string rewardKey, std::unique_ptr<ViewRecord> record) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list.string());
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<Creative> videos;
  std::vector<Banner> banners;
  for (const auto& v : doc.at("rewarded")) {
    Creative c{v.at("picture").get<std::string>(), v.at("description").get<std::string>(), v.value("seconds", 5.0)};
    // Written as a negated range, so a value that compares false with everything is refused too. 0
    // is refused and 120 is accepted; a missing entry counts as 5.
    if (!(c.seconds > 0 && c.seconds <= 120)) throw std::runtime_error(list.string() + ": seconds must be 0..120");
    videos.push_back(std::move(c));
  }
  for (const auto& b : doc.at("native"))
    banners.push_back(
        {b.at("description").get<std::string>(), b.at("icon").get<std::string>(), b.at("banner").get<std::string>()});
  // rewarded and native take a remainder by these sizes, so an empty list must not get through.
  if (videos.empty() || banners.empty()) throw std::runtime_error(list.string() + ": no adverts");
  return std::make_unique<AdService>(std::move(videos), std::move(banners), std::move(appKey), std::move(rewardKey),
                                     std::move(record));
}

// Callers hold mutex_, because random_ is shared between requests. The 24 digits stay within the
// 64 characters that watched and click accept.
std::string AdService::newId() {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 24; ++i) id += hex[random_() % 16];
  return id;
}

Reply AdService::start(const std::string& appKey) {
  if (appKey != appKey_) return {403, "unknown application"};
  return {200, "ok"};
}

Reply AdService::rewarded(const std::string& zone, Clock::time_point now) {
  if (zone.empty()) return {400, "no zone"};
  std::string id;
  const Creative* c = nullptr;
  {
    // The lock ends before the record is called, so a slow Redis does not hold up other requests.
    // c can be used afterwards because no method here changes videos_.
    std::lock_guard lock(mutex_);
    c = &videos_[next_++ % videos_.size()];
    id = newId();
  }
  try {
    // The view is recorded before the id is sent; if that fails the player gets no video whose
    // reward could not be claimed.
    record_->opened(id, c->seconds, now);
  } catch (const RecordUnavailable&) {
    return {503, "the view record is unavailable"};
  }
  nlohmann::json answer = {
      {"respid", id}, {"picture", c->picture}, {"description", c->description}, {"seconds", c->seconds}};
  return {200, answer.dump(), "application/json"};
}

Reply AdService::watched(const std::string& responseId, Clock::time_point now) {
  if (responseId.empty() || responseId.size() > 64) return {404, "no such view"};
  ViewRecord::Outcome outcome = ViewRecord::Outcome::Unknown;
  try {
    outcome = record_->watched(responseId, now);
  } catch (const RecordUnavailable&) {
    return {503, "the view record is unavailable"};
  }
  switch (outcome) {
    case ViewRecord::Outcome::Unknown:
      return {404, "no such view"};
    case ViewRecord::Outcome::RewardedAlready:
      return {409, "rewarded already"};
    case ViewRecord::Outcome::TooEarly:
      return {403, "the video has not ended"};
    case ViewRecord::Outcome::Rewarded:
      break;
  }
  // The record has marked the view as paid by now, so a repeated report gets 409 and not a second
  // token.
  return {200, signReward(rewardKey_, responseId)};
}

// Views in memory: a hash map by id, and the ids in the order they came so that
// the old ones are forgotten from the front, never by a walk over all of them.
void MemoryViews::forgetOld(Clock::time_point now) {
  // The caller holds mutex_. Entries go while the oldest is past its lifetime, the map is full or
  // the queue exceeds twice the map's limit. A full map therefore drops its oldest view even if
  // that view is still running, and its id becomes unknown.
  while (!byAge_.empty() &&
         (now - byAge_.front().first > AdService::kViewLifetime || open_.size() >= AdService::kMaxOpenViews ||
          byAge_.size() > 2 * AdService::kMaxOpenViews)) {
    const auto found = open_.find(byAge_.front().second);
    // An id opened twice has two queue entries but one map entry. Comparing the times keeps the
    // older queue entry from erasing the newer view.
    if (found != open_.end() && found->second.answered == byAge_.front().first) open_.erase(found);
    byAge_.pop_front();
  }
}

void MemoryViews::opened(const std::string& id, double seconds, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Runs before the insert, so there is room for the new view within the limit.
  forgetOld(now);
  open_[id] = View{now, seconds};
  byAge_.emplace_back(now, id);
}

ViewRecord::Outcome MemoryViews::watched(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return Outcome::Unknown;
  if (it->second.rewarded) return Outcome::RewardedAlready;
  // A view reported before the video could have ended earns nothing (a small
  // allowance for the trip to the server).
  const double elapsed = std::chrono::duration<double>(now - it->second.answered).count();
  // For a 5-second video, a report after 4.75 seconds is accepted and one after 4.7 is too early.
  if (elapsed + 0.25 < it->second.seconds) return Outcome::TooEarly;
  // The entry stays, marked, so a repeat is told apart from an unknown id. Test and mark share one
  // lock, so two reports at once cannot both be paid.
  it->second.rewarded = true;
  return Outcome::Rewarded;
}

std::size_t MemoryViews::size() {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// Views in Redis: one hash per view, "<prefix>view:<id>", fields a (answered,
// Redis time in ms), l (the video's length in ms) and p (set once paid); it
// lapses with the view's lifetime, after which the id is unknown, so a paid
// view never pays again.
namespace {

// Redis runs a script as one step and supplies the time itself, so servers sharing it need not
// have matching clocks. ARGV[1] is the video's length and ARGV[2] the lifetime, both in
// milliseconds.
constexpr const char* kOpen = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
redis.call('HSET', KEYS[1], 'a', now, 'l', ARGV[1])
redis.call('PEXPIRE', KEYS[1], ARGV[2])
return 1
)lua";

// 0 unknown, 1 too early, 2 rewarded now, 3 rewarded already.
constexpr const char* kWatched = R"lua(
local f = redis.call('HMGET', KEYS[1], 'a', 'l', 'p')
if not f[1] then return 0 end
if f[3] then return 3 end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
if now + 250 < tonumber(f[1]) + tonumber(f[2]) then return 1 end
redis.call('HSET', KEYS[1], 'p', 1)
return 2
)lua";

}  // namespace

// Owns the hiredis context, so a connection dropped by an exception or a reset is closed.
struct RedisViews::Connection {
  redisContext* ctx = nullptr;
  ~Connection() {
    if (ctx) redisFree(ctx);
  }
};

RedisViews::RedisViews(std::string host, int port, std::string keyPrefix)
    : host_(std::move(host)), port_(port), prefix_(std::move(keyPrefix)) {}
RedisViews::~RedisViews() = default;

// Sends one command and returns its integer reply. A call takes a connection out of the idle list
// for its own use, so the lock is not held during network traffic, and the list can grow to as
// many connections as there were calls at once.
long long RedisViews::call(const std::vector<std::string>& argv) {
  std::unique_ptr<Connection> c;
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      c = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // The first try may use an idle connection that has since died; the second opens a new one. A
  // failed connect throws at once and is not tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c) {
      c = std::make_unique<Connection>();
      const timeval connectTimeout{0, 500'000};
      c->ctx = redisConnectWithTimeout(host_.c_str(), port_, connectTimeout);
      if (c->ctx == nullptr || c->ctx->err != 0) {
        throw RecordUnavailable("redis " + host_ + ":" + std::to_string(port_) + ": " +
                                (c->ctx ? c->ctx->errstr : "out of memory"));
      }
      const timeval commandTimeout{1, 0};
      redisSetTimeout(c->ctx, commandTimeout);
    }
    // Arguments go with explicit lengths, so spaces or zero bytes in an id remain part of that one
    // argument.
    std::vector<const char*> parts;
    std::vector<std::size_t> lengths;
    for (const auto& a : argv) {
      parts.push_back(a.data());
      lengths.push_back(a.size());
    }
    auto* reply =
        static_cast<redisReply*>(redisCommandArgv(c->ctx, static_cast<int>(argv.size()), parts.data(), lengths.data()));
    if (reply == nullptr) {  // the connection broke (Redis restarted while it sat idle): once more, afresh
      c.reset();
      continue;
    }
    const bool error = reply->type == REDIS_REPLY_ERROR;
    // Copied out before the reply is freed, since the text belongs to it.
    const std::string text = error ? std::string(reply->str, reply->len) : std::string();
    // Other reply types count as 0, which suits PING, whose answer is a status and is ignored.
    const long long value = reply->type == REDIS_REPLY_INTEGER ? reply->integer : 0;
    freeReplyObject(reply);
    {
      std::lock_guard lock(mutex_);
      // Goes back even after an error reply, because the connection itself still answered. This
      // must come before the throw below, or the connection would be closed.
      idle_.push_back(std::move(c));
    }
    if (error) throw RecordUnavailable("redis: " + text);
    return value;
  }
  throw RecordUnavailable("redis " + host_ + ":" + std::to_string(port_) + ": connection lost");
}

// The caller's time is unused, as the script takes Redis's own. Lengths are rounded to whole
// milliseconds, so 5.0 seconds is sent as 5000.
void RedisViews::opened(const std::string& id, double seconds, Clock::time_point) {
  const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(AdService::kViewLifetime).count();
  (void)call({"EVAL", kOpen, "1", prefix_ + "view:" + id, std::to_string(std::llround(seconds * 1000.0)),
              std::to_string(lifetime)});
}

ViewRecord::Outcome RedisViews::watched(const std::string& id, Clock::time_point) {
  // The check and the paid mark happen in one script, so of two servers reporting the same view
  // just one gets 2. A 5000 ms video opened at 10000 is too early until Redis time reaches 14750.
  switch (call({"EVAL", kWatched, "1", prefix_ + "view:" + id})) {
    case 1:
      return Outcome::TooEarly;
    case 2:
      return Outcome::Rewarded;
    case 3:
      return Outcome::RewardedAlready;
    default:
      return Outcome::Unknown;
  }
}

// Returns quietly if Redis answers and throws RecordUnavailable if it cannot be reached or replies
// with an error.
void RedisViews::ping() { (void)call({"PING"}); }

Reply AdService::native(const std::string& zone) {
  if (zone.empty()) return {400, "no zone"};
  // Covers both the banner counter and newId. No view is recorded, since a banner earns no reward,
  // so watched does not know this id.
  std::lock_guard lock(mutex_);
  const Banner& b = banners_[nextBanner_++ % banners_.size()];
  nlohmann::json answer = {{"respid", newId()}, {"description", b.description}, {"icon", b.icon}, {"banner", b.banner}};
  return {200, answer.dump(), "application/json"};
}

Reply AdService::click(const std::string& responseId) {
  if (responseId.empty() || responseId.size() > 64) return {400, "no response id"};
  std::lock_guard lock(mutex_);
  // One total over all banners; a request refused above is not counted.
  ++clicks_;
  return {200, "ok"};
}

}  // namespace adserver
