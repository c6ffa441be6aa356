// Daily recaps: the story of one local day that an agent's own model writes
// from that day's entries. The journal writes no prose; it checks what comes
// back (the day, the zone, the language tag, the model, the text and the
// entries it cites) and keeps one recap per date, zone and language.
#ifndef JOTLINE_JOURNAL_RECAP_H_
#define JOTLINE_JOURNAL_RECAP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/records.h"
#include "journal/store.h"

namespace jot::journal {

// The object `recap save` reads. A member that is absent or null is
// nullopt.
struct RecapInput {
  std::optional<std::string> date;
  std::optional<std::string> timezone;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> markdown;
  std::optional<std::vector<std::string>> sources;
};

// A BCP 47 language tag checked for form and written in the canonical case
// of its subtags (language and extensions lower case, script title case,
// region upper case): "EN-gb" gives "en-GB", "zh-hant" gives "zh-Hant".
// Form only: the registry is not consulted. Accepted: a language subtag of
// 2-3 letters (with up to three 3-letter extended subtags) or 4-8 letters,
// then an optional 4-letter script, an optional region (2 letters or 3
// digits), variants (5-8 letters and digits, or a digit and 3 more),
// extensions (a singleton other than x and subtags of 2-8) and a private
// use part (x and subtags of 1-8). Fails with "invalid language \"<tag>\":
// not a BCP 47 tag such as en, en-GB or zh-Hant".
absl::StatusOr<std::string> CanonicalLanguage(std::string_view tag);

// A day read in a zone: the date text, the zone name a recap of it stores,
// and the day's bounds in the entry timestamp form (absent where the day
// lies beyond the years the stored texts order).
struct RecapDay {
  std::string date;
  std::string timezone;
  std::optional<std::string> since;  // occurred_at >= this
  std::optional<std::string> until;  // occurred_at < this
  bool can_match = true;             // false: no stored entry can lie in the day
};

// Checks the date text ("date must be YYYY-MM-DD: <reason>") and chooses
// the zone as an entry does (the given name, else JOTLINE_TIMEZONE, else
// the local zone; its errors unchanged). The stored zone name is taken at
// the start of the day, so the machine's default zone is kept as its
// offset then.
absl::StatusOr<RecapDay> ResolveRecapDay(std::string_view date, std::string_view timezone);

enum class RecapSaveStatus { kCreated, kUpdated, kExisting };

struct RecapSaveResult {
  Recap recap;  // as stored now
  RecapSaveStatus status;
};

// "created", "updated" or "existing".
std::string_view RecapSaveStatusText(RecapSaveStatus status);

// Checks the input in member order, stopping at the first failure: date
// ("date is required", the date form), timezone (the zone's errors),
// language ("language is required", CanonicalLanguage), model (trimmed;
// "model is required"), markdown ("markdown is required" when absent or
// empty), sources ("sources must list at least one entry ID"; repeated IDs
// are kept once, in first order), then that every source is an entry whose
// occurred_at lies in the day ("source \"<id>\" is not an entry of
// <date> in <zone>", for the first one in order that is not). Then, in one
// write transaction: no recap of that date, zone and language yet makes a
// new one (kCreated); one with the same model, markdown and sources is left
// as it is (kExisting); another has those three replaced and updated_at
// moved, keeping its id and created_at (kUpdated). Store errors unchanged.
absl::StatusOr<RecapSaveResult> SaveRecap(Store& store, const RecapInput& input);

// The recap of that day in that zone (chosen as by ResolveRecapDay) in
// `language`, or with an empty language the most recently updated one in
// any language. Fails with the day's, the zone's or the language's error,
// or "recap not found: <date> in <zone>" (with " in language <tag>" when a
// language was asked for).
absl::StatusOr<Recap> ShowRecap(Store& store, std::string_view date, std::string_view timezone,
                                std::string_view language);

// The recap filters; an empty text leaves that filter unused.
struct RecapFilter {
  std::string since;     // first date, inclusive
  std::string until;     // last date, inclusive
  std::string language;  // only this language (any case)
  int64_t limit = 0;     // 0 or less: kDefaultPageSize
  int64_t offset = 0;    // negative is an error
};

// One page of recaps, newest day first. Fails, before any query runs, with
// "date must be YYYY-MM-DD: <reason>" (since, then until), "since must not
// be after until", the language's error or "offset must be nonnegative".
absl::StatusOr<std::vector<Recap>> ListRecaps(Store& store, const RecapFilter& filter);

}  // namespace jot::journal

#endif  // JOTLINE_JOURNAL_RECAP_H_
