/*
 * Hands out adverts in rotation and decides when a rewarded view has earned its signed token.
 * rewarded stores a view with its start time under a fresh id, and watched later finds that view,
 * checks the elapsed time and marks it rewarded. Views, rotation counters, the random generator
 * and the click count are shared between threads, so the methods that use them hold mutex_.
 * Refusals come back as a Reply with an HTTP status, while a bad advert list or an empty reward
 * key throws during construction.
 */
#include "adserver/ad_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace adserver {

std::string signReward(const std::string& key, const std::string& responseId) {
  // The prefix, the dot and the lowercase hex must stay the same as in the game's own signReward,
  // or the game would refuse the tokens.
  const std::string message = "vantorel-reward:" + responseId;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &length);
  static const char* hex = "0123456789abcdef";
  std::string out = responseId + ".";
  for (unsigned int i = 0; i < length; ++i) {
    // High half of the byte first: 0xAF gives 10 and then 15, written "af".
    out += hex[mac[i] >> 4];
    out += hex[mac[i] & 15];
  }
  return out;
}

AdService::AdService(std::vector<Creative> videos, std::vector<Banner> banners, std::string appKey,
                     std::string rewardKey)
    : videos_(std::move(videos)),
      banners_(std::move(banners)),
      appKey_(std::move(appKey)),
      rewardKey_(std::move(rewardKey)) {
  if (rewardKey_.empty()) throw std::invalid_argument("a reward key is needed to sign rewards");
}

std::unique_ptr<AdService> AdService::fromFile(const std::filesystem::path& list, std::string appKey,
                                               std::string rewardKey) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read " + list.string());
  const nlohmann::json doc = nlohmann::json::parse(in);
  std::vector<Creative> videos;
  std::vector<Banner> banners;
  // at throws when a key is missing, so both sections must be present; only seconds may be left
  // out and then counts as 5.
  for (const auto& v : doc.at("rewarded")) {
    Creative c{v.at("picture").get<std::string>(), v.at("description").get<std::string>(), v.value("seconds", 5.0)};
    if (!(c.seconds > 0 && c.seconds <= 120)) throw std::runtime_error(list.string() + ": seconds must be 0..120");
    videos.push_back(std::move(c));
  }
  for (const auto& b : doc.at("native"))
    banners.push_back(
        {b.at("description").get<std::string>(), b.at("icon").get<std::string>(), b.at("banner").get<std::string>()});
  // rewarded and native take an index modulo the list size, so neither list may be empty.
  if (videos.empty() || banners.empty()) throw std::runtime_error(list.string() + ": no adverts");
  return std::make_unique<AdService>(std::move(videos), std::move(banners), std::move(appKey), std::move(rewardKey));
}

// Draws 24 hex digits, 96 bits in all. The caller must hold mutex_ because each draw changes the
// shared generator.
std::string AdService::newId() {
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 24; ++i) id += hex[random_() % 16];
  return id;
}

// Called with mutex_ held, before a view is added. Expired views go first, rewarded or not; then
// the oldest are dropped until the count is below the limit, which leaves room for the new one.
void AdService::forgetOld(Clock::time_point now) {
  for (auto it = open_.begin(); it != open_.end();)
    it = now - it->second.answered > kViewLifetime ? open_.erase(it) : std::next(it);
  while (open_.size() >= kMaxOpenViews) {
    auto oldest = std::min_element(open_.begin(), open_.end(),
                                   [](const auto& a, const auto& b) { return a.second.answered < b.second.answered; });
    open_.erase(oldest);
  }
}

// Needs no lock, since appKey_ is not changed after construction.
Reply AdService::start(const std::string& appKey) {
  if (appKey != appKey_) return {403, "unknown application"};
  return {200, "ok"};
}

Reply AdService::rewarded(const std::string& zone) {
  if (zone.empty()) return {400, "no zone"};
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  forgetOld(now);
  // With three videos, successive requests get 0, 1, 2, 0 and so on.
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
  // A rewarded view stays in the map until it is forgotten, so a repeated report gets 409 and no
  // second token.
  if (it->second.rewarded) return {409, "rewarded already"};
  // A view reported before the video could have ended earns nothing (a small
  // allowance for the trip to the server).
  const double elapsed = std::chrono::duration<double>(now - it->second.answered).count();
  // For a 5 second video, a report after 4.5 seconds is refused (4.75 < 5) and one after 4.8
  // passes. A refused view stays open and can be reported again.
  if (elapsed + 0.25 < it->second.seconds) return {403, "the video has not ended"};
  it->second.rewarded = true;
  return {200, signReward(rewardKey_, responseId)};
}

Reply AdService::native(const std::string& zone) {
  if (zone.empty()) return {400, "no zone"};
  std::lock_guard lock(mutex_);
  const Banner& b = banners_[nextBanner_++ % banners_.size()];
  // This id is not put in open_, so watched answers 404 for it.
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
