// Fuzzes the quoting of values in messages: for any bytes the result is
// valid UTF-8 between double quotes, holds no raw control byte, shows only
// printable characters unescaped, and reads back as exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper-case digits are never written
}

// Undoes the quoting; nullopt for anything the quoting never writes.
std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  size_t i = 0;
  while (i < q.size()) {
    const jot::base::DecodedRune rune = jot::base::DecodeRune(q, i);
    if (!rune.valid) return std::nullopt;
    if (rune.code_point == '"') return std::nullopt;  // unescaped quote inside
    if (rune.code_point != '\\') {
      if (!jot::base::IsPrintable(rune.code_point)) return std::nullopt;
      out.append(q.substr(i, rune.length));
      i += rune.length;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    i += 2;
    const char* simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"";
    bool found = false;
    for (const char* p = simple; *p != '\0'; p += 2) {
      if (p[0] == e) {
        out.push_back(p[1]);
        found = true;
        break;
      }
    }
    if (found) continue;
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || q.size() - i < digits) return std::nullopt;
    uint32_t value = 0;
    for (size_t k = 0; k < digits; ++k) {
      const int h = HexValue(q[i + k]);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(value));
    } else {
      // Only code points that are valid and not printable are escaped.
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
      if (jot::base::IsPrintable(value)) return std::nullopt;
      if ((e == 'U') != (value > 0xFFFF)) return std::nullopt;
      jot::base::AppendRune(&out, value);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = jot::base::Quote(input);
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  FUZZ_CHECK(jot::base::IsValidUtf8(quoted));
  for (const char c : quoted) {
    const auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x20 && b != 0x7f);
  }
  const std::optional<std::string> back = Unquote(quoted);
  if (!back || *back != input) {
    std::fprintf(stderr, "quoted: %s\n", quoted.c_str());
  }
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == input);
  return 0;
}
