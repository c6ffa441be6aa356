/*
 * Builds the query-only links of a page in two layers: values are percent-encoded as they join the
 * raw link, then the finished link is HTML-escaped once, which turns the "&" before "project="
 * into "&amp;".
 */
#include "report/page_links.h"

#include "journal/timestamp.h"
#include "report/html_text.h"

namespace jot::report {

void AppendQueryValue(std::string* out, std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    // Taken unsigned so that 0xE4 shifts to 14 and picks 'E'; a negative char would index outside
    // kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out->push_back(c);
    } else {
      out->push_back('%');
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xf]);
    }
  }
}

void PageLinks::AppendDayHref(std::string* out, absl::CivilDay day) const {
  std::string link = "?date=" + journal::DateText(day);
  if (!project_.empty()) {
    link.append("&project=");
    AppendQueryValue(&link, project_);
  }
  AppendHtmlText(out, link);
}

void PageLinks::AppendProjectHref(std::string* out, std::string_view project) const {
  std::string link = "?project=";
  AppendQueryValue(&link, project);
  AppendHtmlText(out, link);
}

}  // namespace jot::report
