// The token crypto of programs that link OpenSSL (jotline-serve): SHA-256
// digests and constant-time comparison for journal/token.h.
#ifndef JOTLINE_JOURNAL_TOKEN_CRYPTO_H_
#define JOTLINE_JOURNAL_TOKEN_CRYPTO_H_

#include "journal/token.h"

namespace jot::journal {

// OpenSSL's SHA-256 and CRYPTO_memcmp, for InstallTokenCrypto.
TokenCrypto OpenSslTokenCrypto();

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_TOKEN_CRYPTO_H_
