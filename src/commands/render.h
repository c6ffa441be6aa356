// How records look on standard output: the JSON object of one entry, the
// JSON array of a listing, the Markdown block of an export, and the JSON of
// todos. Nothing here can
// fail or adds the final newline of a JSON value.
#ifndef JOTLINE_COMMANDS_RENDER_H_
#define JOTLINE_COMMANDS_RENDER_H_

#include <string>
#include <vector>

#include "journal/entry.h"
#include "journal/records.h"

namespace jot::commands {

// Appends the entry as one compact JSON object, members in record order:
// tags (always an array), id, occurred_at, timezone, project, kind, summary,
// then details, source_ref and event_key, each left out when empty.
void AppendEntryJson(std::string* out, const journal::Entry& entry);

// The entry's JSON object as a new string.
std::string EntryJson(const journal::Entry& entry);

// The entries as one compact JSON array in the given order, `[]` when empty,
// built in a single buffer sized up front.
std::string EntryArrayJson(const std::vector<journal::Entry>& entries);

// The Markdown block of one entry: heading, time, project and kind lines,
// the details (their line is there even when empty), then a "Tags: #a #b"
// line when there are tags and a "Source: " line when there is a source
// reference, each followed by a blank line. Values go in as stored, without
// escaping; the ID and event key are not shown.
void AppendEntryMarkdown(std::string* out, const journal::Entry& entry);

// The entry's Markdown block as a new string.
std::string EntryMarkdown(const journal::Entry& entry);

// The todo as one compact JSON object, every member always present in
// record order: id, title, details, project, tags, created_at, completed_at
// (null while open).
std::string TodoJson(const journal::Todo& todo);

// The todos as one compact JSON array in the given order, `[]` when empty.
std::string TodoArrayJson(const std::vector<journal::Todo>& todos);

}  // namespace jot::commands

#endif  // JOTLINE_COMMANDS_RENDER_H_
