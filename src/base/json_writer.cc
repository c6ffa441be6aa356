#include "base/json_writer.h"

#include <array>

#include "base/utf8.h"

namespace jot::base {
namespace {

// For each byte: 0 when it is copied as it is, 1 when it needs an escape or
// is the start of a non-ASCII sequence. Exporting a large journal spends
// most of its time here, so plain ASCII runs are found by one table lookup
// per byte and appended in bulk.
constexpr std::array<unsigned char, 256> MakeSpecialTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  table['<'] = 1;
  table['>'] = 1;
  table['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 1;
  return table;
}
constexpr std::array<unsigned char, 256> kSpecial = MakeSpecialTable();

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string* out, unsigned int code) {
  const char escape[6] = {'\\',
                          'u',
                          kHexDigits[(code >> 12) & 0xF],
                          kHexDigits[(code >> 8) & 0xF],
                          kHexDigits[(code >> 4) & 0xF],
                          kHexDigits[code & 0xF]};
  out->append(escape, sizeof escape);
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t run_start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    DecodedRune rune{c, 1, true};
    if (c >= 0x80) {
      // Valid multi-byte text stays in the run: only bad bytes and the two
      // line terminators need anything but a copy.
      rune = DecodeRune(s, i);
      if (rune.valid && rune.code_point != 0x2028 && rune.code_point != 0x2029) {
        i += rune.length;
        continue;
      }
    }
    out->append(s.data() + run_start, i - run_start);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        default:  // the other controls and < > &
          AppendUnicodeEscape(out, c);
          break;
      }
      ++i;
    } else {
      if (!rune.valid) {
        AppendRune(out, kReplacementChar);
      } else {
        // U+2028 and U+2029: valid in JSON, but line terminators in
        // JavaScript source.
        AppendUnicodeEscape(out, rune.code_point);
      }
      i += rune.length;
    }
    run_start = i;
  }
  out->append(s.data() + run_start, s.size() - run_start);
  out->push_back('"');
}

void AppendJsonStringArray(std::string* out, const std::vector<std::string>& items) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(',');
    AppendJsonString(out, items[i]);
  }
  out->push_back(']');
}

std::string JsonStringArray(const std::vector<std::string>& items) {
  std::string out;
  AppendJsonStringArray(&out, items);
  return out;
}

std::string JsonStringMap(const std::map<std::string, std::string>& members) {
  std::string out;
  JsonObjectWriter writer(&out);
  for (const auto& [key, value] : members) writer.String(key, value);
  writer.Finish();
  return out;
}

JsonObjectWriter::JsonObjectWriter(std::string* out) : out_(out) { out_->push_back('{'); }

void JsonObjectWriter::Key(std::string_view key) {
  if (!first_) out_->push_back(',');
  first_ = false;
  AppendJsonString(out_, key);
  out_->push_back(':');
}

void JsonObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(out_, value);
}

void JsonObjectWriter::StringIfNotEmpty(std::string_view key, std::string_view value) {
  if (!value.empty()) String(key, value);
}

void JsonObjectWriter::OptionalString(std::string_view key,
                                      const std::optional<std::string>& value) {
  if (value.has_value()) {
    String(key, *value);
  } else {
    Null(key);
  }
}

void JsonObjectWriter::Null(std::string_view key) {
  Key(key);
  out_->append("null");
}

void JsonObjectWriter::StringArray(std::string_view key, const std::vector<std::string>& items) {
  Key(key);
  AppendJsonStringArray(out_, items);
}

void JsonObjectWriter::Finish() { out_->push_back('}'); }

}  // namespace jot::base
