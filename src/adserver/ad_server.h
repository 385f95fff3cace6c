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

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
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

class AdService {
 public:
  using Clock = std::chrono::steady_clock;
  AdService(std::vector<Creative> videos, std::vector<Banner> banners, std::string appKey, std::string rewardKey);

  /// Reads the advert list (the game's ads/house.json format); throws with the reason.
  static std::unique_ptr<AdService> fromFile(const std::filesystem::path& list, std::string appKey,
                                             std::string rewardKey);

  Reply start(const std::string& appKey);
  Reply rewarded(const std::string& zone);
  Reply watched(const std::string& responseId, Clock::time_point now = Clock::now());
  Reply native(const std::string& zone);
  Reply click(const std::string& responseId);

  /// Views answered and not yet rewarded are forgotten after this long.
  static constexpr std::chrono::minutes kViewLifetime{10};
  /// At most this many views wait for their end at once (oldest dropped first).
  static constexpr size_t kMaxOpenViews = 100000;

 private:
  struct View {
    Clock::time_point answered;
    double seconds;
    bool rewarded = false;
  };
  std::string newId();
  void forgetOld(Clock::time_point now);

  std::vector<Creative> videos_;
  std::vector<Banner> banners_;
  std::string appKey_, rewardKey_;
  std::mutex mutex_;
  std::map<std::string, View> open_;  // response id -> its view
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
