// Placeholder: filled in by the work that follows.
#include "journal/token.h"

namespace jot::journal {

void InstallTokenCrypto(TokenCrypto crypto) { (void)crypto; }

}  // namespace jot::journal
