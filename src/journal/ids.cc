#include "journal/ids.h"

#include <cstddef>

#include "base/random.h"
#include "base/status.h"

namespace jot::journal {
namespace {

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kIdLength = 26;

}  // namespace

absl::StatusOr<std::string> NewId() {
  unsigned char bytes[kIdLength];
  // A weaker ID could collide with a stored one, so there is no fallback.
  if (absl::Status s = base::SecureRandomBytes(bytes, sizeof bytes); !s.ok()) {
    return base::Wrap("generate id", s);
  }
  std::string id(kIdLength, '\0');
  for (size_t i = 0; i < kIdLength; ++i) id[i] = kIdAlphabet[bytes[i] & 0x1f];
  return id;
}

}  // namespace jot::journal
