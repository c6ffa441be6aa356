#include "journal/token_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace jot::journal {
namespace {

std::string Sha256Hex(std::string_view secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // EVP_Digest fails only when OpenSSL cannot allocate its context; an
  // empty digest then matches no stored one, so the token is refused.
  if (EVP_Digest(secret.data(), secret.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xf]);
  }
  return text;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Lengths are not secret: every digest has the same one.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

TokenCrypto OpenSslTokenCrypto() { return TokenCrypto{&Sha256Hex, &ConstantTimeEqual}; }

}  // namespace jot::journal
