// Placeholder: filled in by the work that follows.
#include "journal/token_crypto.h"

namespace jot::journal {

TokenCrypto OpenSslTokenCrypto() { return {}; }

}  // namespace jot::journal
