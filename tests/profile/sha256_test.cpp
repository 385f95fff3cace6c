// SHA-256 and HMAC-SHA-256 against the published test vectors.
#include <gtest/gtest.h>

#include "profile/sha256.h"

namespace {

// Runs sha256 and hmacSha256 on known inputs and compares the results, turned into lowercase hex
// by toHex, with the expected text. The functions need no setup and the rows don't depend on one
// another.
struct HashCase {
  std::string message;
  const char* digest;
};

TEST(Sha256, StandardVectors) {
  // The lengths exercise the padding. The million bytes fill exactly 15625 blocks of 64, so the
  // padding needs a whole block of its own.
  const HashCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Shows the first 20 characters and the length, since a failure would otherwise print a
    // million letters.
    SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)");
    EXPECT_EQ(profile::toHex(profile::sha256(c.message)), c.digest);
  }
}

struct MacCase {
  std::string key;
  std::string message;
  const char* mac;
};

TEST(HmacSha256, Rfc4231Vectors) {
  // Keys shorter than the 64-byte block are filled up with zeros. Bytes such as 0xaa are negative
  // where char is signed, so they must be hashed as unsigned values.
  const MacCase cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(profile::toHex(profile::hmacSha256(c.key, c.message)), c.mac);
  }
}

}  // namespace
