/*
 * Builds each page as JSON text in CommandResult::json. The listing pages ask for one row more
 * than the limit, take its presence as the sign of a next page, and drop it before writing. The
 * export page instead reads batches by position and stops at the size the caller's cost function
 * measures, handing out a cursor made of its last entry. Where entries are shown, ShowDetails
 * trims them before they are rendered, so the trimmed text is what gets measured and sent.
 */
#include "commands/pages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_split.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/recap.h"
#include "commands/render.h"
#include "journal/entry_query.h"

namespace jot::commands {
namespace {

// Marks the cursor's layout, so that a later one can be told apart.
constexpr std::string_view kCursorMark = "e1";

// Adds a member to an object that is still open: it starts with a comma, so another member must
// come before it, and the caller writes the closing brace.
void AppendNextOffset(std::string* out, bool more, int64_t next) {
  if (more) *out += ",\"next_offset\":" + std::to_string(next);
}

}  // namespace

// Changes the entry in place, so callers run it before rendering. With kFirstLine, "one\r\ntwo" is
// cut at index 3 to "one", text without a break stays whole, and text that starts with a break
// becomes empty.
void ShowDetails(DetailsShown shown, journal::Entry& entry) {
  switch (shown) {
    case DetailsShown::kFull:
      return;
    case DetailsShown::kFirstLine: {
      const size_t cut = entry.details.find_first_of("\r\n");
      if (cut != std::string::npos) entry.details.resize(cut);
      return;
    }
    case DetailsShown::kNone:
      entry.details.clear();
      return;
  }
}

// The mark, the time and the ID are joined by newlines before encoding. Neither value may hold a
// newline, or DecodeCursor would count more than three parts.
std::string EncodeCursor(const journal::EntryCursor& at) {
  return absl::WebSafeBase64Escape(std::string(kCursorMark) + "\n" + at.occurred_at + "\n" + at.id);
}

absl::StatusOr<journal::EntryCursor> DecodeCursor(std::string_view cursor) {
  const absl::Status refused =
      base::Error("cursor is not one this server gave: pass the next_cursor of an earlier page");
  std::string text;
  if (!absl::WebSafeBase64Unescape(std::string(cursor), &text)) return refused;
  const std::vector<std::string> parts = absl::StrSplit(text, '\n');
  // A trailing newline counts as a fourth, empty part and is refused too.
  if (parts.size() != 3 || parts[0] != kCursorMark || parts[1].empty() || parts[2].empty()) {
    return refused;
  }
  // Only the form is checked: printable ASCII without spaces. Whether the time parses or the ID
  // names an entry is not looked at here.
  for (const std::string& part : {parts[1], parts[2]}) {
    for (const char c : part) {
      if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) {
        return refused;
      }
    }
  }
  return journal::EntryCursor{parts[1], parts[2]};
}

absl::StatusOr<CommandResult> ListPageCore(CoreContext& context, const CommandArgs& args,
                                           const PageRequest& request) {
  const JournalFlags& flags = args.journal;
  // The export filter is the list's (list has no --date); one more row than
  // the page tells whether another page follows.
  JOT_ASSIGN_OR_RETURN(journal::EntryFilter filter, ExportFilter(context, flags));
  // ExportFilter leaves its own batch size and a zero offset in the filter, so both are set again
  // after it. With limit 20 and offset 40, getting 21 rows means the next page starts at 60.
  filter.limit = flags.limit + 1;
  filter.offset = flags.offset;
  JOT_ASSIGN_OR_RETURN(std::vector<journal::Entry> entries, journal::List(context.store, filter));
  const bool more = static_cast<int64_t>(entries.size()) > flags.limit;
  // The probe row goes first, so it is neither trimmed nor rendered.
  if (more) entries.resize(static_cast<size_t>(flags.limit));
  for (journal::Entry& entry : entries) ShowDetails(request.details, entry);
  CommandResult result;
  result.json = "{\"entries\":" + EntryArrayJson(entries);
  AppendNextOffset(&result.json, more, flags.offset + flags.limit);
  result.json.push_back('}');
  return result;
}

absl::StatusOr<CommandResult> TodoListPageCore(CoreContext& context, const CommandArgs& args,
                                               const PageRequest& request) {
  (void)request;
  // The command line's core reads the page, one todo longer, so that the
  // project resolution and the filters stay exactly its own.
  CommandArgs longer = args;
  longer.todo.limit = args.todo.limit + 1;
  JOT_ASSIGN_OR_RETURN(CommandResult listed, TodoListCore(context, longer));
  base::JsonReader reader(listed.json);
  JOT_ASSIGN_OR_RETURN(const base::JsonValue array, reader.Next());
  if (array.type != base::JsonValue::Type::kArray) return base::Error("todo list: not an array");
  const bool more = static_cast<int64_t>(array.items.size()) > args.todo.limit;
  CommandResult result;
  result.json = "{\"todos\":";
  if (more) {
    // The rendered text is cut rather than written anew: everything up to the end of the last kept
    // item is copied and the array closed again. With limit 1, [{"id":"a"},{"id":"b"}] has its
    // first item end at 11, which leaves [{"id":"a"} and then the bracket.
    const base::JsonValue& last = array.items[static_cast<size_t>(args.todo.limit) - 1];
    result.json.append(listed.json, 0, last.end);
    result.json.push_back(']');
  } else {
    result.json += listed.json;
  }
  AppendNextOffset(&result.json, more, args.todo.offset + args.todo.limit);
  result.json.push_back('}');
  return result;
}

absl::StatusOr<CommandResult> RecapListPageCore(CoreContext& context, const CommandArgs& args,
                                                const PageRequest& request) {
  (void)request;
  journal::RecapFilter filter = RecapListFilter(args.journal);
  // RecapListFilter has already copied the caller's offset, so only the limit is raised for the
  // probe row.
  filter.limit = args.journal.limit + 1;
  JOT_ASSIGN_OR_RETURN(std::vector<journal::Recap> recaps,
                       journal::ListRecaps(context.store, filter));
  const bool more = static_cast<int64_t>(recaps.size()) > args.journal.limit;
  if (more) recaps.resize(static_cast<size_t>(args.journal.limit));
  CommandResult result;
  result.json = "{\"recaps\":" + RecapArrayJson(recaps);
  AppendNextOffset(&result.json, more, args.journal.offset + args.journal.limit);
  result.json.push_back('}');
  return result;
}

absl::StatusOr<CommandResult> ShowPageCore(CoreContext& context, const CommandArgs& args,
                                           const PageRequest& request) {
  // The ID must be present as the first positional argument.
  JOT_ASSIGN_OR_RETURN(journal::Entry entry, journal::Get(context.store, args.positional[0]));
  ShowDetails(request.details, entry);
  CommandResult result;
  result.json = EntryJson(entry);
  return result;
}

absl::StatusOr<CommandResult> ExportPageCore(CoreContext& context, const CommandArgs& args,
                                             const PageRequest& request) {
  const JournalFlags& flags = args.journal;
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, ExportFilter(context, flags));
  std::optional<journal::EntryCursor> after;
  if (!request.cursor.empty()) {
    JOT_ASSIGN_OR_RETURN(after, DecodeCursor(request.cursor));
  }
  // Any format other than "json" gives Markdown.
  const bool markdown = flags.format != "json";

  // Each entry's piece is measured as it is made and the page ends before
  // the first that would not fit, so the page is written once and no more
  // than it is ever held. The cursor is the last entry on the page.
  CommandResult result;
  std::string& out = result.json;
  out = markdown ? "{\"markdown\":\"" : "{\"entries\":[";
  // The opening text counts against the room as well.
  size_t used = request.cost(out);
  std::string piece;
  std::string block;
  std::vector<journal::Entry> batch;  // reused: each read overwrites the last
  size_t count = 0;
  bool more = false;
  std::optional<journal::EntryCursor> last;
  while (!more) {
    JOT_RETURN_IF_ERROR(journal::ListAfter(context.store, filter, after, &batch));
    for (journal::Entry& entry : batch) {
      ShowDetails(request.details, entry);
      piece.clear();
      if (markdown) {
        block.clear();
        AppendEntryMarkdown(&block, entry);
        // The block is escaped as a JSON string and its quotes are taken off, so that the pieces
        // join into the one string opened above.
        base::AppendJsonString(&piece, block);
        piece.pop_back();
        piece.erase(0, 1);
      } else {
        if (count > 0) piece.push_back(',');
        AppendEntryJson(&piece, entry);
      }
      const size_t cost = request.cost(piece);
      // The first entry is taken whatever it costs, so a cursor always moves forward. If cost
      // counts bytes and room is 100, the opening takes 12 and a piece of 50 makes 62; a next
      // piece of 45 would make 107, so it is left for the next page.
      if (count > 0 && used + cost > request.room) {
        more = true;
        break;
      }
      out += piece;
      used += cost;
      ++count;
      // The strings can be moved out because the entry has been rendered by now.
      last = journal::EntryCursor{std::move(entry.occurred_at), std::move(entry.id)};
    }
    // A batch shorter than the filter's limit is the end of the matches. If the last batch is
    // exactly full, one more read returns nothing and ends the loop with no cursor.
    if (more || static_cast<int64_t>(batch.size()) < kExportPageSize) break;
    after = last;
  }
  out += markdown ? "\"" : "]";
  if (more) {
    out += ",\"next_cursor\":";
    // `last` is set here, since `more` becomes true only after at least one entry was added.
    base::AppendJsonString(&out, EncodeCursor(*last));
  }
  out.push_back('}');
  return result;
}

}  // namespace jot::commands
