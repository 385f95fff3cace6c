/*
 * Builds and checks reward tokens by recomputing the signature from the key and the id, so tokens
 * themselves are never stored. The one piece of shared state is the set of redeemed ids, which
 * lasts as long as the process.
 */
#include "ads/reward_token.h"

#include <mutex>
#include <set>

#include "profile/sha256.h"

namespace ads {

namespace {

std::string signature(std::string_view key, std::string_view responseId) {
  std::string message = "vantorel-reward:";
  message += responseId;
  return profile::toHex(profile::hmacSha256(key, message));
}

}  // namespace

std::string signReward(std::string_view key, std::string_view responseId) {
  return std::string(responseId) + "." + signature(key, responseId);
}

bool rewardTokenValid(std::string_view key, std::string_view token, std::string_view responseId) {
  if (key.empty() || responseId.empty()) return false;
  // An id of 24 characters needs a token of 24 + 1 + 64 = 89; checking the length first keeps the
  // indexing here and the loop below in range.
  if (token.size() != responseId.size() + 1 + 64 || token.substr(0, responseId.size()) != responseId ||
      token[responseId.size()] != '.')
    return false;
  const std::string expected = signature(key, responseId);
  const std::string_view given = token.substr(responseId.size() + 1);
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
  return diff == 0;
}

bool redeemOnce(const std::string& responseId) {
  static std::mutex mutex;
  static std::set<std::string> redeemed;
  std::lock_guard lock(mutex);
  return redeemed.insert(responseId).second;
}

}  // namespace ads
