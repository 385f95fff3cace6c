#pragma once
// Reward tokens: the proof that one advert view earned its reward. The token
// is "<response id>.<HMAC-SHA-256 of the id, hex>" under the reward key that
// the game and the advert provider share (a setting). The game credits a
// reward only for a token that checks out, for the video it showed, once.
//
// Safe on any thread.

#include <string>
#include <string_view>

namespace ads {

/// The token for one completed view of responseId.
[[nodiscard]] std::string signReward(std::string_view key, std::string_view responseId);

/// True when token is a well-formed token for responseId under key. Compared
/// in constant time. An empty key never verifies.
[[nodiscard]] bool rewardTokenValid(std::string_view key, std::string_view token, std::string_view responseId);

/// Marks a view's response id as rewarded; false when it already was in this
/// run (a replayed token).
bool redeemOnce(const std::string& responseId);

}  // namespace ads
