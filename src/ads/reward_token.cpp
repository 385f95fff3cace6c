/*
 * Makes and checks the signed tokens that stand for a watched video, using libsodium's Ed25519
 * functions. Signing and checking build the signed bytes through the same message helper, so both
 * sides agree on them. Keys and signatures cross the interface as hex, and malformed hex ends in
 * an empty string or false, not an exception. An exception is left for libsodium failing to start.
 */
#include "ads/reward_token.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <stdexcept>

namespace ads {

namespace {

// Part of the signed bytes, so a signature over a bare id does not pass as a reward. The advert
// server's signReward spells out the same prefix; changing one side alone makes its tokens fail
// here.
constexpr std::string_view kContext = "vantorel-reward:";

void ensureSodium() {
  // Thread-safe and idempotent; fails only when the system has no random source.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the signature library cannot start");
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> fromHex(std::string_view text) {
  if (text.size() != 2 * N) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 << 4 | 7 = 167.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

std::string message(std::string_view responseId) {
  std::string m(kContext);
  m += responseId;
  return m;
}

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Each copy wipes its own secret half, including the local one left behind when fromSeed
  // returns.
  ~KeyPair() { sodium_memzero(sk.data(), sk.size()); }
};

std::optional<KeyPair> fromSeed(std::string_view secretKey) {
  auto seed = fromHex<crypto_sign_SEEDBYTES>(secretKey);
  if (!seed) return std::nullopt;
  ensureSodium();
  KeyPair k;
  // The pair follows from the seed alone, which is why storing the 32-byte seed is enough.
  crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed->data());
  sodium_memzero(seed->data(), seed->size());
  return k;
}

}  // namespace

RewardKeys newRewardKeys() {
  ensureSodium();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  RewardKeys keys;
  keys.secretKey = hex(seed.data(), seed.size());
  sodium_memzero(seed.data(), seed.size());
  keys.publicKey = rewardPublicKey(keys.secretKey);
  return keys;
}

std::string rewardPublicKey(std::string_view secretKey) {
  const auto k = fromSeed(secretKey);
  return k ? hex(k->pk.data(), k->pk.size()) : std::string();
}

std::string signReward(std::string_view secretKey, std::string_view responseId) {
  const auto k = fromSeed(secretKey);
  if (!k) return {};
  const std::string m = message(responseId);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), k->sk.data());
  return std::string(responseId) + "." + hex(sig.data(), sig.size());
}

bool rewardTokenValid(std::string_view publicKey, std::string_view token, std::string_view responseId) {
  if (responseId.empty()) return false;
  const auto pk = fromHex<crypto_sign_PUBLICKEYBYTES>(publicKey);
  if (!pk) return false;
  // The length is compared first, so the index of the dot is within the token. For a 24-character
  // id the token must have 24 + 1 + 128 = 153 characters. Matching against the expected id, not
  // splitting at a dot, lets an id contain dots itself.
  if (token.size() != responseId.size() + 1 + 2 * crypto_sign_BYTES ||
      token.substr(0, responseId.size()) != responseId || token[responseId.size()] != '.')
    return false;
  const auto sig = fromHex<crypto_sign_BYTES>(token.substr(responseId.size() + 1));
  if (!sig) return false;
  ensureSodium();
  const std::string m = message(responseId);
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                     pk->data()) == 0;
}

}  // namespace ads
