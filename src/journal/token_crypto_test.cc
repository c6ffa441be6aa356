/*
 * Checks the OpenSSL digest against known SHA-256 values and the comparison against pairs that
 * differ in content or length. The functions are called through the returned struct, without
 * installing it.
 */
#include "journal/token_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace jot::journal {
namespace {

TEST(TokenCryptoTest, DigestIsLowerCaseHexSha256) {
  const TokenCrypto crypto = OpenSslTokenCrypto();
  ASSERT_NE(crypto.digest, nullptr);
  // FIPS 180-2's examples and the empty message.
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The message is cut to 60 characters because one input is a million bytes long.
    EXPECT_EQ(crypto.digest(c.input), c.digest) << c.input.substr(0, 60);
  }
}

TEST(TokenCryptoTest, EqualComparesWholeStringsOfEqualLength) {
  const TokenCrypto crypto = OpenSslTokenCrypto();
  ASSERT_NE(crypto.equal, nullptr);
  const struct {
    // Strings with a length, not C strings, so that a pair can differ only after a NUL byte, which
    // a comparison stopping at the NUL would call equal.
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"", "", true},         {"abc", "abc", true},
      {"abc", "abd", false},  {"xbc", "abc", false},
      {"abc", "abcd", false}, {"abcd", "abc", false},
      {"", "a", false},       {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto.equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace jot::journal
