#include "report/html_text.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace jot::report {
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

// The bytes that end a run of bytes copied as they are: controls, DEL,
// every byte of a multi-byte sequence, and when escaping, the five that
// HTML gives a meaning.
constexpr std::array<bool, 256> StopBytes(Escape escape) {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 256; ++c) {
    stops[c] = c < 0x20 || c >= 0x7F;
    if (escape == Escape::kHtml) {
      stops[c] = stops[c] || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
    }
  }
  for (char c : {'\t', '\n', '\r'}) stops[static_cast<unsigned char>(c)] = false;
  return stops;
}
constexpr std::array<bool, 256> kHtmlStops = StopBytes(Escape::kHtml);
constexpr std::array<bool, 256> kPageStops = StopBytes(Escape::kNone);

// Copies runs of harmless bytes in one append each: almost all text is
// such a run, and this runs over every byte of a page.
void AppendChecked(std::string* out, std::string_view text, Escape escape) {
  const std::array<bool, 256>& stops = escape == Escape::kHtml ? kHtmlStops : kPageStops;
  const size_t size = text.size();
  size_t run = 0;
  size_t i = 0;
  auto flush = [&](size_t end) { out->append(text.data() + run, end - run); };
  while (i < size) {
    while (i < size && !stops[static_cast<unsigned char>(text[i])]) ++i;
    if (i == size) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      flush(i);
      out->append(EntityFor(c));
      run = ++i;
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

// The memory of one Markdown rendering. cmark-gfm allocates a small block
// for every node and piece of text and frees them one by one, and a
// report renders the details of every entry: through malloc that was a
// fifth of a report's time. Here allocations are cut from blocks kept from
// one rendering to the next, freeing is a no-op, and everything is given
// back at once when the rendering ends (MarkdownRendering). cmark_mem carries no
// context, so the arena is the process's one, and one thread at a time may
// render through it (the report's renderer thread, or the caller when no
// renderer runs). Debug builds check that: a second thread that starts a
// rendering, or allocates, while another one's rendering is under way aborts.
class MarkdownArena {
 public:
  // A rendering through the arena begins and ends on the calling thread.
  static void Begin() {
#ifndef NDEBUG
    std::thread::id none;
    if (!Get().owner.compare_exchange_strong(none, std::this_thread::get_id())) {
      Misused();
    }
#endif
  }
  static void End() {
#ifndef NDEBUG
    Get().owner.store(std::thread::id());
#endif
  }

  static cmark_mem* Mem() {
    static cmark_mem mem = {Calloc, Realloc, Free};
    return &mem;
  }

  // Makes every block free again; the blocks themselves are kept.
  static void Reset() {
    State& state = Get();
    state.current = 0;
    state.used = 0;
    state.last = nullptr;
  }

 private:
  // Every allocation is preceded by its size, and starts 16-byte aligned.
  static constexpr size_t kAlign = 16;
  static constexpr size_t kHeader = kAlign;
  static constexpr size_t kBlockSize = 256 * 1024;

  struct Block {
    char* data;
    size_t size;
  };
  struct State {
    std::vector<Block> blocks;
    size_t current = 0;    // the block being cut from
    size_t used = 0;       // bytes of it handed out
    char* last = nullptr;  // the latest allocation, which may grow in place
#ifndef NDEBUG
    std::atomic<std::thread::id> owner;  // the thread rendering, if one is
#endif
  };

  static State& Get() {
    static State* state = new State();  // lives as long as the process
    return *state;
  }

  [[noreturn]] static void OutOfMemory() {
    // As cmark-gfm's own allocator does: it cannot go on without memory.
    std::fputs("jotline: out of memory rendering Markdown\n", stderr);
    std::abort();
  }

#ifndef NDEBUG
  [[noreturn]] static void Misused() {
    std::fputs("jotline: the Markdown arena is used by two threads at once\n", stderr);
    std::abort();
  }
#endif

  static size_t Rounded(size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

  static char* Allocate(size_t size) {
    State& state = Get();
#ifndef NDEBUG
    if (state.owner.load() != std::this_thread::get_id()) Misused();
#endif
    const size_t need = kHeader + Rounded(size);
    if (need < size) OutOfMemory();
    while (state.current < state.blocks.size() &&
           state.blocks[state.current].size - state.used < need) {
      ++state.current;
      state.used = 0;
    }
    if (state.current == state.blocks.size()) {
      const size_t block_size = need > kBlockSize ? need : kBlockSize;
      char* data = static_cast<char*>(std::aligned_alloc(kAlign, Rounded(block_size)));
      if (data == nullptr) OutOfMemory();
      state.blocks.push_back({data, Rounded(block_size)});
      state.used = 0;
    }
    char* start = state.blocks[state.current].data + state.used;
    state.used += need;
    std::memcpy(start, &size, sizeof size);
    state.last = start + kHeader;
    return state.last;
  }

  static void* Calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) OutOfMemory();
    char* p = Allocate(count * size);
    std::memset(p, 0, count * size);
    return p;
  }

  static void* Realloc(void* old, size_t size) {
    if (old == nullptr) return Allocate(size);
    char* p = static_cast<char*>(old);
    size_t old_size;
    std::memcpy(&old_size, p - kHeader, sizeof old_size);
    if (size <= old_size) return p;
    State& state = Get();
    // Text buffers grow by doubling; the one grown last usually ends where
    // the free space of its block begins, and just takes more of it.
    if (p == state.last) {
      Block& block = state.blocks[state.current];
      const size_t start = static_cast<size_t>(p - block.data);
      if (Rounded(size) >= size && block.size - start >= Rounded(size)) {
        state.used = start + Rounded(size);
        std::memcpy(p - kHeader, &size, sizeof size);
        return p;
      }
    }
    char* q = Allocate(size);
    std::memcpy(q, p, old_size);
    return q;
  }

  static void Free(void*) {}
};

constexpr size_t kArenaText = 64 * 1024;

// What one rendering allocated: given back by the arena at once, or freed
// one by one.
class MarkdownRendering {
 public:
  explicit MarkdownRendering(bool arena) : arena_(arena) {
    if (arena_) MarkdownArena::Begin();
  }
  MarkdownRendering(const MarkdownRendering&) = delete;
  MarkdownRendering& operator=(const MarkdownRendering&) = delete;
  ~MarkdownRendering() {
    if (arena_) {
      MarkdownArena::Reset();
      MarkdownArena::End();
      return;
    }
    cmark_mem* mem = cmark_get_default_mem_allocator();
    if (html != nullptr) mem->free(html);
    if (document != nullptr) cmark_node_free(document);
    if (parser != nullptr) cmark_parser_free(parser);
  }

  cmark_mem* mem() const {
    return arena_ ? MarkdownArena::Mem() : cmark_get_default_mem_allocator();
  }

  cmark_parser* parser = nullptr;
  cmark_node* document = nullptr;
  char* html = nullptr;

 private:
  const bool arena_;
};

bool HasImage(std::string_view markdown) { return markdown.find("![") != std::string_view::npos; }

struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// Replaces every image that would be fetched from elsewhere by a link to
// its source holding its description, or inside a link or another image's
// description (where a link may not stand) by the description alone. A
// data: image stays: it is part of the page.
void KeepImagesLocal(cmark_node* root, cmark_mem* mem) {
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
      link = cmark_node_new_with_mem(CMARK_NODE_LINK, mem);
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
      cmark_node* text = cmark_node_new_with_mem(CMARK_NODE_TEXT, mem);
      cmark_node_set_literal(text, url == nullptr ? "" : url);
      cmark_node_append_child(link, text);
    }
    cmark_node_unlink(image);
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
  // the align attribute is obsolete in HTML5. Bytes that are not UTF-8 are
  // left to the check of the rendered text below rather than validated
  // twice: markup is only ever written by the renderer, which escapes the
  // text's < > & " byte by byte whatever surrounds them.
  constexpr int kOptions = CMARK_OPT_TABLE_PREFER_STYLE_ATTRIBUTES;
  // A text of up to kArenaText bytes is allocated from the arena,
  // including the rendered text, and given back together when `rendering`
  // ends. A larger one goes through malloc and is freed piece by piece:
  // the arena keeps every copy a growing buffer leaves behind, which for
  // a text of a megabyte came to a third more than its tree.
  MarkdownRendering rendering(markdown.size() <= kArenaText);
  cmark_mem* mem = rendering.mem();
  cmark_parser* parser = rendering.parser = cmark_parser_new_with_mem(kOptions, mem);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_syntax_extension* extension = cmark_find_syntax_extension(name);
    if (extension != nullptr) cmark_parser_attach_syntax_extension(parser, extension);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  cmark_node* document = rendering.document = cmark_parser_finish(parser);
  if (HasImage(markdown)) KeepImagesLocal(document, mem);
  const char* html = rendering.html = cmark_render_html_with_mem(
      document, kOptions, cmark_parser_get_syntax_extensions(parser), mem);
  // Character references in the Markdown (&#1;, &#x85;) come out as the
  // characters themselves, so the rendered text is checked, not the input.
  AppendPageSafe(out, html);
}

}  // namespace jot::report
