#include "adserver/ad_server.h"

#include <sodium.h>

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
  if (sodium_init() < 0) return false;
  unsigned char seed[crypto_sign_SEEDBYTES];
  std::size_t length = 0;
  if (secretKey.size() != 2 * sizeof seed ||
      sodium_hex2bin(seed, sizeof seed, secretKey.data(), secretKey.size(), nullptr, &length, nullptr) != 0 ||
      length != sizeof seed)
    return false;
  crypto_sign_seed_keypair(pk, sk, seed);
  sodium_memzero(seed, sizeof seed);
  return true;
}

}  // namespace

std::string signReward(const std::string& secretKey, const std::string& responseId) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  if (!keyPair(secretKey, pk, sk)) throw std::invalid_argument("the reward key is not 64 hex digits");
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
                     std::string rewardKey)
    : videos_(std::move(videos)),
      banners_(std::move(banners)),
      appKey_(std::move(appKey)),
      rewardKey_(std::move(rewardKey)) {
  if (rewardPublicKey(rewardKey_).empty())
    throw std::invalid_argument("a reward key (64 hex digits, the secret signing key) is needed to sign rewards");
}

std::unique_ptr<AdService> AdService::fromFile(const std::filesystem::path& list, std::string appKey,
                                               std::string rewardKey) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list.string());
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<Creative> videos;
  std::vector<Banner> banners;
  for (const auto& v : doc.at("rewarded")) {
    Creative c{v.at("picture").get<std::string>(), v.at("description").get<std::string>(), v.value("seconds", 5.0)};
    if (!(c.seconds > 0 && c.seconds <= 120)) throw std::runtime_error(list.string() + ": seconds must be 0..120");
    videos.push_back(std::move(c));
  }
  for (const auto& b : doc.at("native"))
    banners.push_back(
        {b.at("description").get<std::string>(), b.at("icon").get<std::string>(), b.at("banner").get<std::string>()});
  if (videos.empty() || banners.empty()) throw std::runtime_error(list.string() + ": no adverts");
  return std::make_unique<AdService>(std::move(videos), std::move(banners), std::move(appKey), std::move(rewardKey));
}

std::string AdService::newId() {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 24; ++i) id += hex[random_() % 16];
  return id;
}

void AdService::forgetOld(Clock::time_point now) {
  for (auto it = open_.begin(); it != open_.end();)
    it = now - it->second.answered > kViewLifetime ? open_.erase(it) : std::next(it);
  while (open_.size() >= kMaxOpenViews) {
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& a, const auto& b) { return a.second.answered < b.second.answered; });
    open_.erase(oldest);
  }
}

Reply AdService::start(const std::string& appKey) {
  if (appKey != appKey_) return {403, "unknown application"};
  return {200, "ok"};
}

Reply AdService::rewarded(const std::string& zone) {
  if (zone.empty()) return {400, "no zone"};
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  forgetOld(now);
  const Creative& c = videos_[next_++ % videos_.size()];
  std::string id = newId();
  open_[id] = View{now, c.seconds};
  nlohmann::json answer = {
      {"respid", id}, {"picture", c.picture}, {"description", c.description}, {"seconds", c.seconds}};
  return {200, answer.dump(), "application/json"};
}

Reply AdService::watched(const std::string& responseId, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(responseId);
  if (it == open_.end()) return {404, "no such view"};
  if (it->second.rewarded) return {409, "rewarded already"};
  // A view reported before the video could have ended earns nothing (a small
  // allowance for the trip to the server).
  const double elapsed = std::chrono::duration<double>(now - it->second.answered).count();
  if (elapsed + 0.25 < it->second.seconds) return {403, "the video has not ended"};
  it->second.rewarded = true;
  return {200, signReward(rewardKey_, responseId)};
}

Reply AdService::native(const std::string& zone) {
  if (zone.empty()) return {400, "no zone"};
  std::lock_guard lock(mutex_);
  const Banner& b = banners_[nextBanner_++ % banners_.size()];
  nlohmann::json answer = {{"respid", newId()}, {"description", b.description}, {"icon", b.icon}, {"banner", b.banner}};
  return {200, answer.dump(), "application/json"};
}

Reply AdService::click(const std::string& responseId) {
  if (responseId.empty() || responseId.size() > 64) return {400, "no response id"};
  std::lock_guard lock(mutex_);
  ++clicks_;
  return {200, "ok"};
}

}  // namespace adserver
