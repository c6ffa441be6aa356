#include "cli/html_text.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <vector>

#include "base/utf8.h"

namespace jot::cli {
namespace {

enum class Escape { kNone, kHtml };

// Code points that may not stand in an HTML page even as character
// references: C1 controls and noncharacters.
bool ForbiddenInPage(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

const char* EntityFor(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// Copies runs of harmless bytes in one append each: almost all text is
// such a run, and this runs over every byte of a page.
void AppendChecked(std::string* out, std::string_view text, Escape escape) {
  size_t run = 0;
  size_t i = 0;
  auto flush = [&](size_t end) { out->append(text.data() + run, end - run); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      const char* entity = escape == Escape::kHtml ? EntityFor(c) : nullptr;
      if (entity != nullptr) {
        flush(i);
        out->append(entity);
        run = i + 1;
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c == '\t' || c == '\n' || c == '\r') {
        ++i;
        continue;
      }
      flush(i);
      base::AppendRune(out, c == 0x7F ? char32_t{0x2421} : char32_t{0x2400} + c);
      run = ++i;
      continue;
    }
    const base::DecodedRune rune = base::DecodeRune(text, i);
    if (!rune.valid || ForbiddenInPage(rune.code_point)) {
      flush(i);
      base::AppendRune(out, base::kReplacementChar);
      run = i + rune.length;
    }
    i += rune.length;
  }
  flush(i);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct ParserFree {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
struct RenderedFree {
  void operator()(char* text) const { cmark_get_default_mem_allocator()->free(text); }
};

// Replaces every image that would be fetched from elsewhere by a link to
// its source holding its description, or inside a link or another image's
// description (where a link may not stand) by the description alone. A
// data: image stays: it is part of the page.
void KeepImagesLocal(cmark_node* root) {
  std::vector<cmark_node*> images;
  {
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(root));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (event == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_IMAGE) {
        images.push_back(node);
      }
    }
  }
  // Outer images come first, so an image inside one that became a link
  // already sees that link above it.
  for (cmark_node* image : images) {
    const char* url = cmark_node_get_url(image);
    if (url != nullptr && StartsWithNoCase(url, "data:image/")) continue;
    bool nested = false;
    for (cmark_node* up = cmark_node_parent(image); up != nullptr; up = cmark_node_parent(up)) {
      const cmark_node_type type = cmark_node_get_type(up);
      if (type == CMARK_NODE_LINK || type == CMARK_NODE_IMAGE) nested = true;
    }
    cmark_node* link = nullptr;
    if (!nested) {
      link = cmark_node_new(CMARK_NODE_LINK);
      cmark_node_set_url(link, url == nullptr ? "" : url);
      const char* title = cmark_node_get_title(image);
      if (title != nullptr && *title != '\0') cmark_node_set_title(link, title);
      cmark_node_insert_before(image, link);
    }
    while (cmark_node* child = cmark_node_first_child(image)) {
      cmark_node_unlink(child);
      if (link != nullptr) {
        cmark_node_append_child(link, child);
      } else {
        cmark_node_insert_before(image, child);
      }
    }
    if (link != nullptr && cmark_node_first_child(link) == nullptr) {
      cmark_node* text = cmark_node_new(CMARK_NODE_TEXT);
      cmark_node_set_literal(text, url == nullptr ? "" : url);
      cmark_node_append_child(link, text);
    }
    cmark_node_free(image);
  }
}

}  // namespace

void AppendHtmlText(std::string* out, std::string_view text) {
  AppendChecked(out, text, Escape::kHtml);
}

void AppendPageSafe(std::string* out, std::string_view html) {
  AppendChecked(out, html, Escape::kNone);
}

bool IsWebLink(std::string_view text) {
  return StartsWithNoCase(text, "http:") || StartsWithNoCase(text, "https:");
}

void AppendHref(std::string* out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '&') {
      out->append("&amp;");
    } else if (c == '%' && i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2])) {
      out->push_back('%');
    } else if (c <= 0x20 || c >= 0x7F || c == '%' || c == '"' || c == '\'' || c == '<' ||
               c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

void AppendMarkdownHtml(std::string* out, std::string_view markdown) {
  // Registering the extensions fills a process-wide list; once is enough.
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
  // Without CMARK_OPT_UNSAFE: raw HTML and dangerous link targets are
  // dropped by the renderer. Table cell alignment as style attributes, as
  // the align attribute is obsolete in HTML5.
  constexpr int kOptions = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension != nullptr) cmark_parser_attach_syntax_extension(parser.get(), extension);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
  KeepImagesLocal(document.get());
  std::unique_ptr<char, RenderedFree> html(cmark_render_html(
      document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get())));
  // Character references in the Markdown (&#1;, &#x85;) come out as the
  // characters themselves, so the rendered text is checked, not the input.
  AppendPageSafe(out, html.get());
}

}  // namespace jot::cli
