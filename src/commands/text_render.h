// How records look to a person at a terminal (--format text): a listing
// of entries or todos with one aligned line each, and one entry or todo with
// its fields on labelled lines and its details below. Times are shown in a
// zone the caller resolved; colour is the caller's choice. Stored text is
// shown as written, except that what a terminal would act on instead of
// showing (C0 and C1 controls, DEL, bad UTF-8) becomes U+FFFD, and in the
// one-line fields every White_Space character becomes a space. Nothing here
// can fail.
#ifndef JOTLINE_COMMANDS_TEXT_RENDER_H_
#define JOTLINE_COMMANDS_TEXT_RENDER_H_

#include <cstddef>
#include <string>
#include <vector>

#include "journal/records.h"
#include "journal/timezone.h"

namespace jot::commands {

// Whether the text carries terminal colours: dim times, IDs and labels, bold
// kinds and headings; everything else, padding included, is plain.
enum class Colour { kOff, kOn };

constexpr Colour ColourIf(bool on) { return on ? Colour::kOn : Colour::kOff; }

// A summary or title wider than this many columns is cut and ends in "…",
// so the columns after it stay in view.
inline constexpr size_t kTextSummaryWidth = 60;
// The same for the tags of one line.
inline constexpr size_t kTextTagsWidth = 32;
// The characters of an ID a listing shows.
inline constexpr size_t kShortIdLength = 8;

// One line per entry, in the given order: local date and time in `zone`
// ("2026-12-31 14:05"), kind, summary, tags ("#deploy #prod"), short ID,
// and the project ("(no project)" when empty) when the entries hold more
// than one distinct project. Columns are padded to the widest value of the
// listing, measured in terminal columns, two spaces apart; a column that is
// empty on every line is left out, and no line ends in a space. An entry
// whose stored time cannot be read shows that text instead. No entries: "".
std::string EntryListText(const std::vector<journal::Entry>& entries, const journal::Zone& zone,
                          Colour colour);

// The entry: its summary, then labelled lines (id, time with seconds, the
// offset and the zone's name, kind, project, tags, source_ref, event_key;
// the last four only when not empty), then a blank line and the details,
// when there are any, ending in a newline.
std::string EntryText(const journal::Entry& entry, const journal::Zone& zone, Colour colour);

// One line per todo: "open" or "done", title, tags, short ID, and the
// project when the todos hold more than one distinct project; aligned as
// EntryListText aligns. No todos: "".
std::string TodoListText(const std::vector<journal::Todo>& todos, Colour colour);

// The todo: its title, then labelled lines (id, status, project and tags
// when not empty, created, and completed when done, times in `zone`), then
// a blank line and the details, when there are any.
std::string TodoText(const journal::Todo& todo, const journal::Zone& zone, Colour colour);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_TEXT_RENDER_H_
