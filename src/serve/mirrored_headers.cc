/*
 * Compares the mirrored headers with values already read from the body and words the first
 * disagreement as a message. MirroredHeaderMismatch goes through version, method and name in that
 * order and stops at the first failure. It lets legacy messages pass, and for those
 * UnspokenVersionHeader checks the version header alone.
 */
#include "serve/mirrored_headers.h"

#include <vector>

#include "absl/strings/escaping.h"
#include "base/utf8.h"
#include "mcp/session.h"
#include "serve/header_text.h"

namespace jot::serve {
namespace {

constexpr std::string_view kBase64Open = "=?base64?";
constexpr std::string_view kBase64Close = "?=";

struct Mirror {
  std::string_view header;  // lower case, as HttpRequest keeps names
  std::string_view shown;   // as the protocol spells it
};

constexpr Mirror kVersionHeader{"mcp-protocol-version", "MCP-Protocol-Version"};
constexpr Mirror kMethodHeader{"mcp-method", "Mcp-Method"};
constexpr Mirror kNameHeader{"mcp-name", "Mcp-Name"};

std::string Mismatch(const Mirror& mirror, std::string_view what) {
  return "Header mismatch: the " + std::string(mirror.shown) + " header " + std::string(what);
}

// The mismatch message for one header expected to say `expected`.
std::optional<std::string> Compare(const http::HttpRequest& request, const Mirror& mirror,
                                   std::string_view expected, bool encoded) {
  const std::vector<std::string_view> values = request.Values(mirror.header);
  if (values.empty()) return Mismatch(mirror, "is missing");
  // Copies that agree are refused too, so there is no question of which one counts.
  if (values.size() > 1) return Mismatch(mirror, "is sent more than once");
  const std::string_view raw = TrimOws(values.front());
  // Only Mcp-Name is compared decoded; a version or method sent in the base64 form does not match.
  if (!encoded) {
    if (raw != expected) return Mismatch(mirror, "does not match the body");
    return std::nullopt;
  }
  const std::optional<std::string> decoded = DecodeMirroredValue(raw);
  if (!decoded) return Mismatch(mirror, "is not valid base64");
  if (*decoded != expected) return Mismatch(mirror, "does not match the body");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DecodeMirroredValue(std::string_view value) {
  // The size test keeps the two marks from overlapping: "=?base64?=" starts and ends right but has
  // 10 bytes, not the 11 both marks need, and the length computed below would wrap around. Such a
  // value is returned as is, while "=?base64?SGk=?=" gives "Hi".
  if (value.size() < kBase64Open.size() + kBase64Close.size() ||
      value.substr(0, kBase64Open.size()) != kBase64Open ||
      value.substr(value.size() - kBase64Close.size()) != kBase64Close) {
    return std::string(value);
  }
  const std::string_view inside =
      value.substr(kBase64Open.size(), value.size() - kBase64Open.size() - kBase64Close.size());
  std::string decoded;
  if (!absl::Base64Unescape(absl::string_view(inside.data(), inside.size()), &decoded) ||
      !base::IsValidUtf8(decoded))
    return std::nullopt;
  return decoded;
}

std::optional<std::string> MirroredHeaderMismatch(const http::HttpRequest& request,
                                                  const MirroredValues& values) {
  if (!values.modern) return std::nullopt;
  // The constant can stand for the body's value, since modern is set only when the body names
  // exactly this version.
  if (auto mismatch = Compare(request, kVersionHeader, kModernProtocolVersion, false)) {
    return mismatch;
  }
  if (auto mismatch = Compare(request, kMethodHeader, values.method, false)) return mismatch;
  if (values.method == "tools/call" || values.method == "prompts/get") {
    // A call without a string name is the session's to refuse; a header
    // then has nothing to match, and only its absence is right.
    if (!values.name) {
      if (!request.Values(kNameHeader.header).empty()) {
        return Mismatch(kNameHeader, "does not match the body");
      }
      return std::nullopt;
    }
    if (auto mismatch = Compare(request, kNameHeader, *values.name, true)) return mismatch;
  }
  return std::nullopt;
}

std::optional<std::string> UnspokenVersionHeader(const http::HttpRequest& request) {
  const std::vector<std::string_view> values = request.Values(kVersionHeader.header);
  if (values.empty()) return std::nullopt;
  const std::string_view version = TrimOws(values.front());
  // More than one header counts as unspoken whatever the values say, and the first is the one
  // returned. An empty header is not the same as an absent one: it is looked up as a version.
  if (values.size() == 1 && mcp::SpeaksProtocolVersion(version)) return std::nullopt;
  return std::string(version);
}

}  // namespace jot::serve
