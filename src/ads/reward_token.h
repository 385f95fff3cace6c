#pragma once
// Reward tokens: the proof that one advert view earned its reward. The token
// is "<response id>.<Ed25519 signature of "vantorel-reward:<response id>", hex>".
// The advert server signs with its secret key; the game holds only the public
// key (a setting), so nobody who can read the game's files can mint a reward.
// The game credits a reward only for a token that checks out, for the video
// it showed, once ever (the profile keeps the credited view ids, see
// profile/credited_views.h).
//
// Keys are hex: a public key is 64 hex digits, a secret key is the 64-hex-digit
// seed it is made from. Safe on any thread.

#include <string>
#include <string_view>

namespace ads {

struct RewardKeys {
  std::string publicKey;  ///< what the game checks with
  std::string secretKey;  ///< what the advert server signs with; never stored by the game
};

/// A fresh key pair from the system's random source.
[[nodiscard]] RewardKeys newRewardKeys();
/// The public key of a secret key; empty when the secret key is malformed.
[[nodiscard]] std::string rewardPublicKey(std::string_view secretKey);

/// The token for one completed view of responseId; empty when the secret key
/// is malformed.
[[nodiscard]] std::string signReward(std::string_view secretKey, std::string_view responseId);

/// True when token is a well-formed token for responseId signed with the
/// secret key of publicKey. A malformed or empty public key never verifies.
[[nodiscard]] bool rewardTokenValid(std::string_view publicKey, std::string_view token, std::string_view responseId);

}  // namespace ads
