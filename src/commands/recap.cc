// The recap commands: save (one JSON object from standard input, or decoded
// already by a front end), show, list, and prompt, the Markdown a model
// writes a recap from.
#include "commands/recap.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"
#include "commands/json_input.h"
#include "journal/entry_query.h"
#include "journal/recap.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"

namespace jot::commands {
namespace {

using Command = JournalCommand;

std::vector<base::JsonField> InputFields(journal::RecapInput& input) {
  return {
      {"date", &input.date},   {"timezone", &input.timezone}, {"language", &input.language},
      {"model", &input.model}, {"markdown", &input.markdown}, {"sources", &input.sources},
  };
}

// The input by the rules of add's: at most 1 MiB, exactly one object,
// members matched by name (case folded), unknown ones refused.
absl::Status DecodeInput(CoreContext& context, const CommandArgs& args,
                         journal::RecapInput& input) {
  if (args.decoded_input != nullptr) {
    JOT_RETURN_IF_ERROR(
        CheckJsonInputSize(args.decoded_input->RawText(args.decoded_input_text).size()));
    return base::DecodeJsonObject(*args.decoded_input, InputFields(input));
  }
  JOT_ASSIGN_OR_RETURN(const std::string text, ReadJsonInput(context.in));
  base::JsonReader reader(text);
  JOT_ASSIGN_OR_RETURN(const base::JsonValue value, reader.Next());
  JOT_RETURN_IF_ERROR(base::DecodeJsonObject(value, InputFields(input)));
  if (!reader.AtEnd()) return base::Error("expected exactly one JSON object");
  if (value.type == base::JsonValue::Type::kNull) return base::Error("expected one JSON object");
  return absl::OkStatus();
}

// A fence for `text` that no line of it can close: one backtick more than
// its longest run of backticks, and at least three.
std::string FenceFor(std::string_view text) {
  size_t longest = 0;
  for (size_t at = text.find('`'); at != std::string_view::npos; at = text.find('`', at)) {
    const size_t end = std::min(text.find_first_not_of('`', at), text.size());
    longest = std::max(longest, end - at);
    at = end;
  }
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

// At most `bytes` of `text`, cut back to a UTF-8 character boundary.
std::string_view CutAt(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// Days since 1970-01-01 of a proleptic Gregorian date (the well-known era
// arithmetic).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Appends the entry's local time of day in `zone`, to the second, with the
// zone's offset then: 16:30:05+07:00. Every entry of the prompt lies in its
// one day, so the date would only repeat the heading; the offset tells the
// hour that a clock change repeats apart. The stored form,
// YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ, is read by hand, since a prompt of many
// entries feels a time library's formatting; any other text (a year
// outside 0000-9999) is shown as stored.
void AppendLocalTime(std::string& out, const journal::Entry& entry, const journal::Zone& zone) {
  const std::string_view text = entry.occurred_at;
  constexpr size_t kStart[6] = {0, 5, 8, 11, 14, 17};  // year, month, day, hour, minute, second
  int64_t fields[6] = {};
  bool fixed = text.size() == 30 && text[29] == 'Z';
  for (size_t i = 0; fixed && i < 6; ++i) {
    for (size_t k = kStart[i]; k < kStart[i] + (i == 0 ? 4 : 2); ++k) {
      if (text[k] < '0' || text[k] > '9') fixed = false;
      fields[i] = fields[i] * 10 + (text[k] - '0');
    }
  }
  if (!fixed) {
    out += text;
    return;
  }
  const int64_t utc = DaysFromCivil(fields[0], fields[1], fields[2]) * 86400 + fields[3] * 3600 +
                      fields[4] * 60 + fields[5];
  const int offset = zone.OffsetSeconds(absl::FromUnixSeconds(utc));
  const int64_t second = ((utc + offset) % 86400 + 86400) % 86400;
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  const int64_t values[5] = {second / 3600, second / 60 % 60, second % 60, minutes / 60,
                             minutes % 60};
  char buffer[] = "00:00:00+00:00";
  constexpr size_t kAt[5] = {0, 3, 6, 9, 12};
  for (size_t i = 0; i < 5; ++i) {
    buffer[kAt[i]] = static_cast<char>('0' + values[i] / 10);
    buffer[kAt[i] + 1] = static_cast<char>('0' + values[i] % 10);
  }
  buffer[8] = offset < 0 ? '-' : '+';
  out.append(buffer, sizeof buffer - 1);
}

struct PromptParts {
  std::string date;
  std::string timezone;        // the stored zone name
  std::string timezone_given;  // as the caller named it; empty: the default zone
  std::string language;
  std::vector<journal::Entry> entries;  // newest first, as listed; shown oldest first
  bool several_projects = false;
};

constexpr size_t kUncut = static_cast<size_t>(-1);

void AppendInstructions(std::string& out, const PromptParts& parts) {
  out += "# Daily recap of " + parts.date + " (" + parts.timezone + ")\n\n";
  out +=
      "Write the recap of this day for a development journal: the story of the day told from "
      "the journal entries below, for the people and agents who will read the journal later.\n\n";
  out += "- Write a few paragraphs of Markdown in the language with the BCP 47 tag `" +
         parts.language + "`.\n";
  out +=
      "- Tell what happened and why: what was reached, released, deployed or migrated, what "
      "was decided and what blocked the work. Put related entries together and keep the order "
      "of events where it matters.\n";
  out += "- Cite each entry you draw on by its ID in square brackets, for example [" +
         (parts.entries.empty() ? std::string("ENTRY_ID") : parts.entries.back().id) + "].\n";
  out +=
      "- Use only what the entries say. Invent no events, causes, names or figures; what they "
      "leave open stays open.\n";
  out += "- No title with the date and no list of every entry: the journal shows both.\n\n";
}

// Appends a literal without measuring it again: a prompt appends a dozen
// per entry.
template <size_t N>
void Put(std::string& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

void AppendEntry(std::string& out, const journal::Entry& entry, const journal::Zone& zone,
                 bool several_projects, size_t details_cap) {
  Put(out, "### ");
  out += entry.id;
  Put(out, "\n\n- time: ");
  AppendLocalTime(out, entry, zone);
  Put(out, "\n- kind: ");
  out += entry.kind;
  Put(out, "\n");
  if (several_projects) {
    Put(out, "- project: ");
    if (entry.project.empty()) {
      Put(out, "(none)");
    } else {
      out += entry.project;
    }
    Put(out, "\n");
  }
  if (!entry.tags.empty()) {
    Put(out, "- tags:");
    for (size_t i = 0; i < entry.tags.size(); ++i) {
      if (i == 0) {
        Put(out, " ");
      } else {
        Put(out, ", ");
      }
      out += entry.tags[i];
    }
    Put(out, "\n");
  }
  Put(out, "- summary: ");
  out += entry.summary;
  Put(out, "\n");
  if (!entry.details.empty()) {
    const std::string_view shown = CutAt(entry.details, details_cap);
    const std::string fence = FenceFor(shown);
    Put(out, "\nDetails:\n\n");
    out += fence;
    Put(out, "markdown\n");
    out += shown;
    if (!shown.empty() && shown.back() != '\n') out += '\n';
    out += fence;
    Put(out, "\n");
    if (shown.size() < entry.details.size()) {
      out += "\n(Details cut to fit: the first " + std::to_string(shown.size()) + " of " +
             std::to_string(entry.details.size()) + " bytes are shown.)\n";
    }
  }
  Put(out, "\n");
}

std::string SaveArguments(const PromptParts& parts) {
  std::string text;
  base::JsonObjectWriter writer(&text);
  writer.String("date", parts.date);
  // The zone as it was given, not its stored name: the machine's default
  // zone is stored as its offset at the start of the day, and on a day its
  // clocks change that offset would bound another day than the one whose
  // entries the prompt lists. Saved with the same default, the stored name
  // is the same.
  if (!parts.timezone_given.empty()) writer.String("timezone", parts.timezone_given);
  writer.String("language", parts.language);
  writer.String("model", "YOUR MODEL NAME");
  writer.String("markdown", "YOUR RECAP IN MARKDOWN");
  writer.Finish();
  // The sources member by hand: one copy of every ID is one too many for a
  // day of hundreds of entries.
  text.pop_back();
  text += R"(,"sources":[)";
  for (size_t i = parts.entries.size(); i-- > 0;) {
    if (i + 1 < parts.entries.size()) text += ',';
    base::AppendJsonString(&text, parts.entries[i].id);
  }
  text += "]}";
  return text;
}

void AppendSave(std::string& out, const PromptParts& parts, RecapSaveWith save_with) {
  out += "## Storing the recap\n\n";
  if (save_with == RecapSaveWith::kTool) {
    out +=
        "When the recap is written, store it by calling the tool save_recap with these "
        "arguments, your model's name in model and the recap in markdown. Keep in sources the "
        "IDs of the entries the recap draws on:\n\n```json\n" +
        SaveArguments(parts) + "\n```\n";
    return;
  }
  out +=
      "When the recap is written, store it with this command, your model's name in place of "
      "YOUR MODEL NAME and the recap, as one JSON string (newlines written \\n, quotes \\\"), "
      "in place of YOUR RECAP IN MARKDOWN. Keep in sources the IDs of the entries the recap "
      "draws on. Give it the same --db option or JOTLINE_DB as this prompt, if one was used.\n\n"
      "```sh\njotline recap save --json - <<'JOTLINE_RECAP'\n" +
      SaveArguments(parts) + "\nJOTLINE_RECAP\n```\n";
}

std::string BuildPrompt(const PromptParts& parts, const journal::Zone& zone,
                        RecapSaveWith save_with, const std::vector<size_t>& caps) {
  std::string out;
  size_t estimate = 4096;
  for (const journal::Entry& entry : parts.entries) estimate += 400 + entry.details.size();
  out.reserve(estimate);
  AppendInstructions(out, parts);
  out.append("## Entries (")
      .append(std::to_string(parts.entries.size()))
      .append(", oldest first, times of day in ")
      .append(parts.timezone)
      .append(")\n\n");
  if (parts.entries.empty()) {
    out += "The journal holds no entries of this day: there is nothing to recap.\n";
    return out;
  }
  for (size_t i = parts.entries.size(); i-- > 0;) {
    AppendEntry(out, parts.entries[i], zone, parts.several_projects, caps[i]);
  }
  AppendSave(out, parts, save_with);
  return out;
}

// The largest cap for every entry's details under which they fit in
// `room` bytes together: shorter ones whole, the longer ones cut to it.
size_t DetailsCap(const std::vector<journal::Entry>& entries, size_t room) {
  std::vector<size_t> sizes;
  for (const journal::Entry& entry : entries) sizes.push_back(entry.details.size());
  std::sort(sizes.begin(), sizes.end());
  size_t used = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t left = sizes.size() - i;
    if (used + sizes[i] * left > room) return (room - used) / left;
    used += sizes[i];
  }
  return kUncut;
}

}  // namespace

void DefineRecapFlags(const CommandRow& row, base::FlagSet& set, CommandArgs& args) {
  JournalFlags& flags = args.journal;
  const Command c = row.journal;
  set.String("db", &flags.db, "", "SQLite path");
  if (c == Command::kRecapSave) {
    set.String("json", &flags.json, "-", "JSON input, only stdin (-) is supported");
  }
  if (c == Command::kRecapShow || c == Command::kRecapPrompt) {
    set.String("date", &flags.date, "", "local date of the recap (YYYY-MM-DD)");
    set.String("timezone", &flags.timezone, "", "timezone the date is read in");
  }
  if (c != Command::kRecapSave) {
    set.String("language", &flags.language, "",
               c == Command::kRecapPrompt ? "BCP 47 language tag of the recap (default en)"
                                          : "BCP 47 language tag");
  }
  if (c == Command::kRecapList) {
    set.String("since", &flags.since, "", "first date, inclusive");
    set.String("until", &flags.until, "", "last date, inclusive");
    set.Int("limit", &flags.limit, journal::kDefaultPageSize, "page size");
    set.Int("offset", &flags.offset, 0, "offset");
  }
  if (c == Command::kRecapPrompt) {
    set.String("project", &flags.project, "", "only entries of this project path");
  }
}

absl::Status ValidateRecapCommand(const CommandRow& row, CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  if (!args.positional.empty()) return base::Error("unexpected positional arguments");
  if ((row.journal == Command::kRecapShow || row.journal == Command::kRecapPrompt) &&
      flags.date.empty()) {
    return base::Error("--date is required");
  }
  if (!(flags.limit > 0 && flags.offset >= 0)) {
    return base::Error("limit must be positive and offset nonnegative");
  }
  return absl::OkStatus();
}

std::string RecapJson(const journal::Recap& recap) {
  std::string text;
  base::JsonObjectWriter writer(&text);
  writer.String("id", recap.id);
  writer.String("date", recap.date);
  writer.String("timezone", recap.timezone);
  writer.String("language", recap.language);
  writer.String("model", recap.model);
  writer.String("markdown", recap.markdown);
  writer.StringArray("sources", recap.sources);
  writer.String("created_at", recap.created_at);
  writer.String("updated_at", recap.updated_at);
  writer.Finish();
  return text;
}

std::string RecapArrayJson(const std::vector<journal::Recap>& recaps) {
  std::string text = "[";
  for (size_t i = 0; i < recaps.size(); ++i) {
    if (i > 0) text += ",";
    text += RecapJson(recaps[i]);
  }
  text += "]";
  return text;
}

absl::Status CheckRecapPromptFlags(const JournalFlags& flags) {
  JOT_RETURN_IF_ERROR(journal::ResolveRecapDay(flags.date, flags.timezone).status());
  return journal::CanonicalLanguage(flags.language.empty() ? "en" : flags.language).status();
}

absl::StatusOr<std::string> RecapPrompt(CoreContext& context, const JournalFlags& flags,
                                        RecapSaveWith save_with, size_t max_bytes) {
  JOT_ASSIGN_OR_RETURN(const journal::RecapDay day,
                       journal::ResolveRecapDay(flags.date, flags.timezone));
  PromptParts parts;
  parts.date = day.date;
  parts.timezone = day.timezone;
  parts.timezone_given = flags.timezone;
  JOT_ASSIGN_OR_RETURN(parts.language,
                       journal::CanonicalLanguage(flags.language.empty() ? "en" : flags.language));
  JOT_ASSIGN_OR_RETURN(const journal::Zone zone, journal::Location(flags.timezone));

  // The day's entries as export --date reads them, page after page.
  JournalFlags day_flags;
  day_flags.date = flags.date;
  day_flags.timezone = flags.timezone;
  day_flags.project = flags.project;
  JOT_ASSIGN_OR_RETURN(const journal::EntryFilter filter, ExportFilter(context, day_flags));
  std::optional<journal::EntryCursor> after;
  std::vector<journal::Entry> page;
  while (true) {
    JOT_RETURN_IF_ERROR(journal::ListAfter(context.store, filter, after, &page));
    const bool last = static_cast<int64_t>(page.size()) < kExportPageSize;
    if (!last) after = journal::EntryCursor{page.back().occurred_at, page.back().id};
    if (parts.entries.empty()) {
      parts.entries.swap(page);
    } else {
      parts.entries.insert(parts.entries.end(), std::make_move_iterator(page.begin()),
                           std::make_move_iterator(page.end()));
    }
    if (last) break;
  }
  for (const journal::Entry& entry : parts.entries) {
    parts.several_projects |= entry.project != parts.entries.front().project;
  }

  std::vector<size_t> caps(parts.entries.size(), kUncut);
  std::string text = BuildPrompt(parts, zone, save_with, caps);
  if (max_bytes == 0 || text.size() <= max_bytes) return text;
  // Too long: everything but the details is measured with each cut to
  // nothing, and the details share what room is left.
  std::fill(caps.begin(), caps.end(), 0);
  const size_t frame = BuildPrompt(parts, zone, save_with, caps).size();
  // Fences and notes grow a little with what they hold.
  const size_t slack = 64 + 16 * parts.entries.size();
  const size_t room = frame + slack < max_bytes ? max_bytes - frame - slack : 0;
  std::fill(caps.begin(), caps.end(), DetailsCap(parts.entries, room));
  return BuildPrompt(parts, zone, save_with, caps);
}

absl::StatusOr<CommandResult> RecapSaveCore(CoreContext& context, const CommandArgs& args) {
  if (args.journal.json != "-") return base::Error("use --json - to read stdin");
  journal::RecapInput input;
  JOT_RETURN_IF_ERROR(DecodeInput(context, args, input));
  JOT_ASSIGN_OR_RETURN(const journal::RecapSaveResult saved,
                       journal::SaveRecap(context.store, input));
  CommandResult result;
  result.json = StatusJson(saved.recap.id, journal::RecapSaveStatusText(saved.status));
  return result;
}

absl::StatusOr<CommandResult> RecapShowCore(CoreContext& context, const CommandArgs& args) {
  const JournalFlags& flags = args.journal;
  JOT_ASSIGN_OR_RETURN(
      const journal::Recap recap,
      journal::ShowRecap(context.store, flags.date, flags.timezone, flags.language));
  CommandResult result;
  result.json = RecapJson(recap);
  return result;
}

journal::RecapFilter RecapListFilter(const JournalFlags& flags) {
  journal::RecapFilter filter;
  filter.since = flags.since;
  filter.until = flags.until;
  filter.language = flags.language;
  filter.limit = flags.limit;
  filter.offset = flags.offset;
  return filter;
}

absl::StatusOr<CommandResult> RecapListCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(const std::vector<journal::Recap> recaps,
                       journal::ListRecaps(context.store, RecapListFilter(args.journal)));
  CommandResult result;
  result.json = RecapArrayJson(recaps);
  return result;
}

absl::StatusOr<CommandResult> RecapPromptCore(CoreContext& context, const CommandArgs& args) {
  JOT_ASSIGN_OR_RETURN(std::string text,
                       RecapPrompt(context, args.journal, RecapSaveWith::kCommandLine, 0));
  // Written as it was built, in one write: a day's prompt is small enough
  // that an export's large buffer would cost more than it saves.
  CommandResult result;
  result.write = [text = std::move(text)](base::Output& out) { return out.Write(text); };
  return result;
}

}  // namespace jot::commands
