/*
 * Checks how headers that repeat parts of an MCP message are decoded and then compared with that
 * message, using requests built by hand. A value may arrive plain or as base64 between markers,
 * and the comparison works on the decoded text. Modern messages must carry matching headers, while
 * legacy ones are only asked for a version the server speaks. An empty optional from the two
 * checks means the request passes; from the decoder it means the value could not be decoded.
 */
#include "serve/mirrored_headers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace jot::serve {
namespace {

TEST(MirroredHeadersTest, DecodesTheBase64Sentinel) {
  EXPECT_EQ(DecodeMirroredValue("add_entry"), "add_entry");
  EXPECT_EQ(DecodeMirroredValue("=?base64?SGVsbG8sIOS4lueVjA==?="), "Hello, 世界");
  // The payload decodes to text that itself looks wrapped. Decoding happens once, so a literal
  // value of that shape can still be sent.
  EXPECT_EQ(DecodeMirroredValue("=?base64?PT9iYXNlNjQ/bGl0ZXJhbD89?="), "=?base64?literal?=");
  EXPECT_EQ(DecodeMirroredValue("=?base64?"
                                "?="),
            "");
  EXPECT_EQ(DecodeMirroredValue("=?base64?not base64!?="), std::nullopt);
  EXPECT_EQ(DecodeMirroredValue("=?base64?/w==?="), std::nullopt) << "not UTF-8";
  EXPECT_EQ(DecodeMirroredValue("=?BASE64?YQ==?="), "=?BASE64?YQ==?=") << "markers are exact";
}

TEST(MirroredHeadersTest, ModernMessagesMirrorVersionMethodAndName) {
  struct Case {
    std::vector<http::HttpHeader> headers;
    MirroredValues values;
    std::optional<std::string> mismatch;
  };
  const MirroredValues call{"tools/call", "list_entries", true};
  // The rows that expect a mismatch against `call` each depart from this set in one header, so the
  // message can be traced to that header.
  const std::vector<http::HttpHeader> good = {{"mcp-protocol-version", "2026-07-28"},
                                              {"mcp-method", "tools/call"},
                                              {"mcp-name", "list_entries"}};
  // The wrapped name in the second row decodes to "list_entries" and must match like the plain
  // one. In the row with two names the first is right, yet the request is refused, so taking the
  // first value would not be enough.
  const Case cases[] = {
      {good, call, std::nullopt},
      {{{"mcp-protocol-version", "2026-07-28"},
        {"mcp-method", "tools/call"},
        {"mcp-name", "=?base64?bGlzdF9lbnRyaWVz?="}},
       call,
       std::nullopt},
      {{{"mcp-method", "tools/call"}, {"mcp-name", "list_entries"}},
       call,
       "Header mismatch: the MCP-Protocol-Version header is missing"},
      {{{"mcp-protocol-version", "2025-11-25"},
        {"mcp-method", "tools/call"},
        {"mcp-name", "list_entries"}},
       call,
       "Header mismatch: the MCP-Protocol-Version header does not match the body"},
      {{{"mcp-protocol-version", "2026-07-28"}, {"mcp-name", "list_entries"}},
       call,
       "Header mismatch: the Mcp-Method header is missing"},
      {{{"mcp-protocol-version", "2026-07-28"},
        {"mcp-method", "tools/list"},
        {"mcp-name", "list_entries"}},
       call,
       "Header mismatch: the Mcp-Method header does not match the body"},
      {{{"mcp-protocol-version", "2026-07-28"}, {"mcp-method", "tools/call"}},
       call,
       "Header mismatch: the Mcp-Name header is missing"},
      {{{"mcp-protocol-version", "2026-07-28"},
        {"mcp-method", "tools/call"},
        {"mcp-name", "add_entry"}},
       call,
       "Header mismatch: the Mcp-Name header does not match the body"},
      {{{"mcp-protocol-version", "2026-07-28"},
        {"mcp-method", "tools/call"},
        {"mcp-name", "list_entries"},
        {"mcp-name", "add_entry"}},
       call,
       "Header mismatch: the Mcp-Name header is sent more than once"},
      {{{"mcp-protocol-version", "2026-07-28"},
        {"mcp-method", "tools/call"},
        {"mcp-name", "=?base64?%%?="}},
       call,
       "Header mismatch: the Mcp-Name header is not valid base64"},
      // Mcp-Name belongs to calls and prompts only.
      {{{"mcp-protocol-version", "2026-07-28"}, {"mcp-method", "tools/list"}},
       {"tools/list", std::nullopt, true},
       std::nullopt},
      // Legacy messages need none of them.
      {{}, {"tools/call", "list_entries", false}, std::nullopt},
  };
  for (const Case& c : cases) {
    http::HttpRequest request;
    request.headers = c.headers;
    // The table has no row names, so a failure prints the expected message to show which row it
    // was.
    EXPECT_EQ(MirroredHeaderMismatch(request, c.values), c.mismatch)
        << (c.mismatch ? *c.mismatch : "no mismatch");
  }
}

TEST(MirroredHeadersTest, ALegacyVersionHeaderMustBeSpoken) {
  http::HttpRequest request;
  EXPECT_EQ(UnspokenVersionHeader(request), std::nullopt);
  for (const char* spoken : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}) {
    // Assignment replaces the whole list, so each pass sends exactly one version header.
    request.headers = {{"mcp-protocol-version", spoken}};
    EXPECT_EQ(UnspokenVersionHeader(request), std::nullopt) << spoken;
  }
  request.headers = {{"mcp-protocol-version", "2023-01-01"}};
  // The result is the refused version itself, not a message.
  EXPECT_EQ(UnspokenVersionHeader(request), "2023-01-01");
}

}  // namespace
}  // namespace jot::serve
