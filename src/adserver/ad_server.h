#pragma once
// vantorel-ads: a small advert server for the game's HTTP advert adapter. It
// serves house-style creatives from files (an advert list in JSON and the
// pictures beside it), answers rewarded-video and native-banner requests, and
// signs a reward token for each rewarded view that lasted the video's length,
// once per view. Tokens are "<response id>.<hex Ed25519 signature of
// "vantorel-reward:<response id>">" under the server's secret reward key; the
// game checks them with the public key alone (its ads.reward_public_key).
//
// Routes: POST /start (body: application key), GET /rewarded?zone=Z,
// POST /watched (body: response id), GET /native?zone=Z, POST /click
// (body: response id), GET /creatives/NAME (a picture of the list).
//
// The answering logic (AdService) is apart from the HTTP server so that it can
// be tested without sockets; it is safe to call from the server's threads.
//
// Which views are open and which were rewarded lives in a ViewRecord: in this
// process by default, or in Redis (vantorel-ads --redis), so that several
// advert servers refuse a token already paid at another.

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace adserver {

struct Creative {
  std::string picture;  ///< texture name, also served under /creatives/
  std::string description;
  double seconds = 5;
};
struct Banner {
  std::string description, icon, banner;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
};

/// The open views and what became of them. Safe on any thread.
class ViewRecord {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { Unknown, TooEarly, Rewarded, RewardedAlready };
  virtual ~ViewRecord() = default;
  /// A rewarded video answered now, `seconds` long.
  virtual void opened(const std::string& id, double seconds, Clock::time_point now) = 0;
  /// The view says its video ended: rewarded once, if it lasted the video.
  virtual Outcome watched(const std::string& id, Clock::time_point now) = 0;
};

/// Views in this process: found by id, forgotten oldest first.
class MemoryViews final : public ViewRecord {
 public:
  void opened(const std::string& id, double seconds, Clock::time_point now) override;
  Outcome watched(const std::string& id, Clock::time_point now) override;
  [[nodiscard]] std::size_t size();

 private:
  struct View {
    Clock::time_point answered;
    double seconds;
    bool rewarded = false;
  };
  void forgetOld(Clock::time_point now);  // mutex_ held
  std::mutex mutex_;
  std::unordered_map<std::string, View> open_;
  std::deque<std::pair<Clock::time_point, std::string>> byAge_;  // oldest first; may name forgotten views
};

/// Views in Redis (one server, HOST:PORT): every advert server that shares it
/// pays a view once. Times are Redis's own, so the servers agree on them.
/// Throws std::runtime_error when Redis cannot answer (the request gets 503).
class RedisViews final : public ViewRecord {
 public:
  RedisViews(std::string host, int port, std::string keyPrefix = "vantorel-ads:");
  ~RedisViews() override;
  void opened(const std::string& id, double seconds, Clock::time_point now) override;
  Outcome watched(const std::string& id, Clock::time_point now) override;
  /// Throws when Redis does not answer.
  void ping();

 private:
  struct Connection;
  long long call(const std::vector<std::string>& argv);
  std::string host_;
  int port_;
  std::string prefix_;
  std::mutex mutex_;  // guards idle_
  std::vector<std::unique_ptr<Connection>> idle_;
};

/// Redis could not answer: the request is answered 503.
class RecordUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AdService {
 public:
  using Clock = std::chrono::steady_clock;
  AdService(std::vector<Creative> videos, std::vector<Banner> banners, std::string appKey, std::string rewardKey,
            std::unique_ptr<ViewRecord> record = nullptr);

  /// Reads the advert list (the game's ads/house.json format); throws with the reason.
  static std::unique_ptr<AdService> fromFile(const std::filesystem::path& list, std::string appKey,
                                             std::string rewardKey, std::unique_ptr<ViewRecord> record = nullptr);

  Reply start(const std::string& appKey);
  Reply rewarded(const std::string& zone, Clock::time_point now = Clock::now());
  Reply watched(const std::string& responseId, Clock::time_point now = Clock::now());
  Reply native(const std::string& zone);
  Reply click(const std::string& responseId);

  /// Views answered and not yet rewarded are forgotten after this long.
  static constexpr std::chrono::minutes kViewLifetime{10};
  /// At most this many views wait for their end at once (oldest dropped first).
  static constexpr size_t kMaxOpenViews = 100000;

 private:
  std::string newId();

  std::vector<Creative> videos_;
  std::vector<Banner> banners_;
  std::string appKey_, rewardKey_;
  std::unique_ptr<ViewRecord> record_;
  std::mutex mutex_;  // guards the counters and the random source below
  size_t next_ = 0, nextBanner_ = 0;
  std::mt19937_64 random_{std::random_device{}()};
  uint64_t clicks_ = 0;
};

/// The token for one completed view; throws std::invalid_argument for a
/// secret key that is not 64 hex digits.
[[nodiscard]] std::string signReward(const std::string& secretKey, const std::string& responseId);
/// The public key (64 hex digits) of a secret key; empty when it is malformed.
[[nodiscard]] std::string rewardPublicKey(const std::string& secretKey);
/// A fresh secret key from the system's random source.
[[nodiscard]] std::string newRewardSecretKey();

}  // namespace adserver
