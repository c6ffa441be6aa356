/*
 * Checks recaps and keeps them in the store, then reads them back one at a time or as a page.
 * Saving and showing both turn the date and zone into a RecapDay first, because the zone name it
 * yields is part of the key, and both put the language through CanonicalLanguage so that EN and en
 * reach the same row. SaveRecap finishes its checks, including the time of each source, before it
 * opens the write transaction that picks insert, update or no change. Listing works on date texts
 * alone and takes no zone.
 */
#include "journal/recap.h"

#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/status.h"
#include "base/text.h"
#include "journal/entry_query.h"
#include "journal/ids.h"
#include "journal/timestamp.h"
#include "journal/timezone.h"

namespace jot::journal {
namespace {

// True for an empty text, so a caller that needs at least one character must check the size
// itself. The cast matters because the character tests are undefined for negative values, which a
// plain char can hold.
bool AllOf(std::string_view text, int (*test)(int)) {
  for (const char c : text) {
    if (test(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

bool Alpha(std::string_view s) { return AllOf(s, std::isalpha); }
bool Digits(std::string_view s) { return AllOf(s, std::isdigit); }
bool Alnum(std::string_view s) { return AllOf(s, std::isalnum); }

void Lower(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
void Upper(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The four-character form needs a leading digit: 1996 is a variant, latn is not. That keeps a
// script placed after the region, as in en-GB-latn, from passing as a variant.
bool IsVariant(std::string_view s) {
  return Alnum(s) && ((s.size() >= 5 && s.size() <= 8) ||
                      (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0])) != 0));
}

absl::Status NotATag(std::string_view tag) {
  return base::Error("invalid language " + base::Quote(tag) +
                     ": not a BCP 47 tag such as en, en-GB or zh-Hant");
}

absl::Status SourceOutsideDay(std::string_view id, const RecapDay& day) {
  return base::Error("source " + base::Quote(id) + " is not an entry of " + day.date + " in " +
                     day.timezone);
}

// Compares what an update may replace. Sources are compared in order, so the same IDs in another
// order count as new content.
bool SameContent(const Recap& a, const Recap& b) {
  return a.model == b.model && a.markdown == b.markdown && a.sources == b.sources;
}

}  // namespace

absl::StatusOr<std::string> CanonicalLanguage(std::string_view tag) {
  // ASCII only: the subtag tests below use the C locale's classes.
  for (const char c : tag) {
    if (static_cast<unsigned char>(c) >= 0x80) return NotATag(tag);
  }
  std::vector<std::string> parts;
  // A leading, trailing or doubled dash gives an empty part, and so does an empty tag; the size
  // check below refuses them. There is at least one part in any case, so at(0) exists.
  for (size_t begin = 0;;) {
    const size_t dash = tag.find('-', begin);
    parts.emplace_back(tag.substr(begin, dash == std::string_view::npos ? dash : dash - begin));
    if (dash == std::string_view::npos) break;
    begin = dash + 1;
  }
  // Index of the first part not yet consumed. Each optional step moves it only past parts that
  // fit, so order is enforced without backtracking.
  size_t i = 0;
  auto at = [&](size_t k) -> std::string& { return parts[k]; };
  for (const std::string& part : parts) {
    if (part.empty() || part.size() > 8 || !Alnum(part)) return NotATag(tag);
  }
  // Language: 2-3 letters with up to three extended subtags, or 4-8 letters.
  if (!Alpha(at(0)) || at(0).size() < 2) return NotATag(tag);
  Lower(at(0));
  ++i;
  // In zh-yue-HK this takes yue and stops at HK, which is too short. In es-419 it takes nothing,
  // since 419 is not letters and is left for the region.
  if (parts[0].size() <= 3) {
    for (int extended = 0;
         extended < 3 && i < parts.size() && parts[i].size() == 3 && Alpha(parts[i]);
         ++extended, ++i) {
      Lower(at(i));
    }
  }
  if (i < parts.size() && parts[i].size() == 4 && Alpha(parts[i])) {
    Lower(at(i));
    at(i)[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(at(i)[0])));
    ++i;
  }
  if (i < parts.size() &&
      ((parts[i].size() == 2 && Alpha(parts[i])) || (parts[i].size() == 3 && Digits(parts[i])))) {
    Upper(at(i));
    ++i;
  }
  while (i < parts.size() && IsVariant(parts[i])) Lower(at(i++));
  // Extensions: a singleton other than x, then at least one subtag of 2-8.
  while (i < parts.size() && parts[i].size() == 1 && parts[i] != "x" && parts[i] != "X") {
    Lower(at(i++));
    size_t subtags = 0;
    // A one-character part ends the extension, being the next singleton or x. In
    // en-US-u-ca-gregory, u takes ca and gregory, so subtags ends at 2.
    while (i < parts.size() && parts[i].size() >= 2) {
      Lower(at(i++));
      ++subtags;
    }
    if (subtags == 0) return NotATag(tag);
  }
  // Private use: x, then at least one subtag of 1-8.
  if (i < parts.size() && (parts[i] == "x" || parts[i] == "X")) {
    Lower(at(i++));
    // The remaining parts need no test of their own: the first loop over parts already held them
    // to 1-8 letters or digits.
    if (i == parts.size()) return NotATag(tag);
    while (i < parts.size()) Lower(at(i++));
  }
  // A part that no step took is still here: en-GB-DE stops with i at 2 of 3 parts.
  if (i != parts.size()) return NotATag(tag);
  std::string canonical;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) canonical.push_back('-');
    canonical += parts[k];
  }
  return canonical;
}

absl::StatusOr<RecapDay> ResolveRecapDay(std::string_view date, std::string_view timezone) {
  // The date is checked before the zone, in the order of the record.
  const absl::StatusOr<absl::CivilDay> day = ParseDate(date);
  if (!day.ok()) return base::Wrap("date must be YYYY-MM-DD", day.status());
  JOT_ASSIGN_OR_RETURN(const Zone zone, Location(timezone));
  // The bounds are those `list --date` reads the day with.
  EntryFilter filter;
  // Naming the date as both first and last day gives the half-open range of that one day, whatever
  // its length in hours.
  filter.since = std::string(date);
  filter.until = std::string(date);
  filter.timezone = std::string(timezone);
  JOT_ASSIGN_OR_RETURN(const EntryQueryPlan plan,
                       PlanEntryQuery(filter, Paging::kOffset, std::nullopt));
  RecapDay resolved;
  resolved.date = std::string(date);
  // This name, not the caller's text, goes into the key, so every lookup by day has to take it
  // from here.
  resolved.timezone = StoredZoneName(zone, DayStart(*day, zone));
  resolved.since = plan.since;
  resolved.until = plan.until;
  resolved.can_match = plan.can_match;
  return resolved;
}

std::string_view RecapSaveStatusText(RecapSaveStatus status) {
  switch (status) {
    case RecapSaveStatus::kCreated:
      return "created";
    case RecapSaveStatus::kUpdated:
      return "updated";
    case RecapSaveStatus::kExisting:
      return "existing";
  }
  return "existing";
}

absl::StatusOr<RecapSaveResult> SaveRecap(Store& store, const RecapInput& input) {
  if (!input.date.has_value()) return base::Error("date is required");
  JOT_ASSIGN_OR_RETURN(const RecapDay day,
                       ResolveRecapDay(*input.date, input.timezone.value_or("")));
  if (!input.language.has_value() || input.language->empty()) {
    return base::Error("language is required");
  }
  Recap recap;
  recap.date = day.date;
  recap.timezone = day.timezone;
  JOT_ASSIGN_OR_RETURN(recap.language, CanonicalLanguage(*input.language));
  recap.model = std::string(base::TrimSpace(input.model.value_or("")));
  if (recap.model.empty()) return base::Error("model is required");
  // Not trimmed, unlike the model: blanks around the text are stored and count as content.
  recap.markdown = input.markdown.value_or("");
  if (recap.markdown.empty()) return base::Error("markdown is required");
  if (!input.sources.has_value() || input.sources->empty()) {
    return base::Error("sources must list at least one entry ID");
  }
  {
    // The set holds views into input.sources, which stays unchanged meanwhile. Dropping repeats
    // here also means that a repeated ID alone does not make a save an update.
    std::unordered_set<std::string_view> seen;
    for (const std::string& id : *input.sources) {
      if (seen.insert(id).second) recap.sources.push_back(id);
    }
  }

  // Every source in one statement; the first one in order that fails is
  // the one named.
  std::vector<std::pair<std::string, std::string>> times;
  JOT_RETURN_IF_ERROR(store.FindEntryTimes(recap.sources, &times));
  std::unordered_map<std::string_view, std::string_view> occurred;
  // Bound by reference on purpose: the map keeps views into times, and views into a copied pair
  // would dangle after each round.
  for (const auto& [id, at] : times) occurred.emplace(id, at);
  for (const std::string& id : recap.sources) {
    const auto found = occurred.find(id);
    // Timestamps in the one stored form order as text. With until at
    // 2026-10-25T23:00:00.000000000Z, 22:59:59.999999999Z is inside and 23:00 itself is not. An ID
    // without a time fails the first test, before its iterator is read.
    const bool inside = found != occurred.end() && day.can_match &&
                        (!day.since.has_value() || found->second >= *day.since) &&
                        (!day.until.has_value() || found->second < *day.until);
    if (!inside) return SourceOutsideDay(id, day);
  }

  // Made once, outside the transaction, so repeated rounds share one ID; it goes unused when a
  // recap already exists.
  JOT_ASSIGN_OR_RETURN(const std::string new_id, NewId());
  RecapSaveResult result{recap, RecapSaveStatus::kCreated};
  // Run from the start on every round: a server may run it again.
  JOT_RETURN_IF_ERROR(store.InWriteTransaction([&]() -> absl::Status {
    // Clears what an earlier round may have left in result, such as a stored row or an ID. The
    // closure must leave recap itself unchanged for this to work.
    result.recap = recap;
    const std::string now = TodoTimestamp(Now());
    Recap stored;
    JOT_ASSIGN_OR_RETURN(const bool found,
                         store.FindRecap(recap.date, recap.timezone, recap.language, &stored));
    if (!found) {
      result.recap.id = new_id;
      result.recap.created_at = now;
      result.recap.updated_at = now;
      result.status = RecapSaveStatus::kCreated;
      return store.InsertRecap(result.recap, OnConflict::kFail).status();
    }
    if (SameContent(stored, recap)) {
      // Hands back the stored row with its own ID and times; nothing is written, so updated_at
      // stays.
      result.recap = std::move(stored);
      result.status = RecapSaveStatus::kExisting;
      return absl::OkStatus();
    }
    result.recap.id = stored.id;
    result.recap.created_at = stored.created_at;
    result.recap.updated_at = now;
    result.status = RecapSaveStatus::kUpdated;
    return store.UpdateRecap(result.recap).status();
  }));
  return result;
}

absl::StatusOr<Recap> ShowRecap(Store& store, std::string_view date, std::string_view timezone,
                                std::string_view language) {
  JOT_ASSIGN_OR_RETURN(const RecapDay day, ResolveRecapDay(date, timezone));
  Recap recap;
  bool found = false;
  // Stays empty when the latest recap is asked for, which is how the error message knows to leave
  // out the language.
  std::string wanted;
  if (language.empty()) {
    JOT_ASSIGN_OR_RETURN(found, store.FindLatestRecap(day.date, day.timezone, &recap));
  } else {
    JOT_ASSIGN_OR_RETURN(wanted, CanonicalLanguage(language));
    JOT_ASSIGN_OR_RETURN(found, store.FindRecap(day.date, day.timezone, wanted, &recap));
  }
  if (!found) {
    std::string message = "recap not found: " + day.date + " in " + day.timezone;
    if (!wanted.empty()) message += " in language " + wanted;
    return base::Error(message);
  }
  return recap;
}

absl::StatusOr<std::vector<Recap>> ListRecaps(Store& store, const RecapFilter& filter) {
  RecapQueryPlan plan;
  for (const std::string* date : {&filter.since, &filter.until}) {
    if (date->empty()) continue;
    const absl::StatusOr<absl::CivilDay> day = ParseDate(*date);
    if (!day.ok()) return base::Wrap("date must be YYYY-MM-DD", day.status());
  }
  // Comparing the texts compares the dates, because ParseDate has accepted both as YYYY-MM-DD.
  if (!filter.since.empty() && !filter.until.empty() && filter.since > filter.until) {
    return base::Error("since must not be after until");
  }
  if (!filter.since.empty()) plan.since = filter.since;
  if (!filter.until.empty()) plan.until = filter.until;
  if (!filter.language.empty()) {
    JOT_ASSIGN_OR_RETURN(plan.language, CanonicalLanguage(filter.language));
  }
  plan.limit = filter.limit <= 0 ? kDefaultPageSize : filter.limit;
  if (filter.offset < 0) return base::Error("offset must be nonnegative");
  plan.offset = filter.offset;
  std::vector<Recap> recaps;
  JOT_RETURN_IF_ERROR(store.ReadRecaps(plan, &recaps));
  return recaps;
}

}  // namespace jot::journal
