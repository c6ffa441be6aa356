/*
 * Turns the embedded schemas into self-contained compact JSON. Each public function parses the
 * named schema afresh, picks the value to write (the root, one property or one "oneOf" branch) and
 * passes it to WriteFrom, which pairs it with the root's "$defs". Write then walks that value
 * recursively and replaces references as it meets them. Failures travel back as a status, and the
 * partly written text is dropped.
 */
#include "mcp/schemas.h"

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/status.h"

namespace jot::mcp {
namespace {

using base::JsonValue;

// What stays the same through one recursive Write. It borrows from a Parsed, which has to outlive
// it.
struct Source {
  // The text the values were parsed from; RawText needs this same text to give back a value as it
  // was written.
  std::string_view text;
  // The root's "$defs", also when just a property or branch is written; nullptr when there is
  // none, and then a "$ref" is an error.
  const JsonValue* defs = nullptr;
  bool drop_null = false;
};

const JsonValue* Member(const JsonValue& object, std::string_view name) {
  return object.type == JsonValue::Type::kObject ? object.LastMember(name) : nullptr;
}

// Writes `value` compactly, inlining references and leaving out the
// members that only make sense at a file's root.
absl::Status Write(const JsonValue& value, const Source& source, bool root, std::string* out) {
  switch (value.type) {
    case JsonValue::Type::kString:
      base::AppendJsonString(out, value.text);
      return absl::OkStatus();
    case JsonValue::Type::kArray: {
      out->push_back('[');
      bool first = true;
      for (const JsonValue& item : value.items) {
        if (source.drop_null && item.type == JsonValue::Type::kString && item.text == "null") {
          continue;
        }
        // The comma depends on what has been written, not on the position, because a dropped
        // "null" may come first: ["null","string"] becomes ["string"].
        if (!first) out->push_back(',');
        first = false;
        JOT_RETURN_IF_ERROR(Write(item, source, false, out));
      }
      out->push_back(']');
      return absl::OkStatus();
    }
    case JsonValue::Type::kObject: {
      if (const JsonValue* ref = Member(value, "$ref"); ref != nullptr) {
        const std::string prefix = "#/$defs/";
        if (ref->type != JsonValue::Type::kString || !ref->text.starts_with(prefix) ||
            source.defs == nullptr) {
          return base::Error("schema: unsupported reference");
        }
        // What follows the prefix is looked up as one member name: "#/$defs/entry" finds "entry".
        const JsonValue* target = Member(*source.defs, ref->text.substr(prefix.size()));
        if (target == nullptr) return base::Error("schema: missing definition " + ref->text);
        // Sibling members (a description) are kept beside the target's.
        std::string merged;
        // The target goes through Write too, so references inside it are replaced as well.
        JOT_RETURN_IF_ERROR(Write(*target, source, false, &merged));
        // The target's closing brace is left off so that the siblings can follow:
        // {"type":"string"} with a sibling description becomes
        // {"type":"string","description":"..."}.
        out->append(merged, 0, merged.size() - 1);
        for (const base::JsonMember& member : value.members) {
          if (member.name == "$ref") continue;
          out->push_back(',');
          base::AppendJsonString(out, member.name);
          out->push_back(':');
          JOT_RETURN_IF_ERROR(Write(member.value, source, false, out));
        }
        out->push_back('}');
        return absl::OkStatus();
      }
      out->push_back('{');
      bool first = true;
      for (const base::JsonMember& member : value.members) {
        // Skipped at the root alone: deeper down, "title" may be the name of a property the schema
        // describes.
        if (root && (member.name == "$schema" || member.name == "title" || member.name == "$id")) {
          continue;
        }
        // The references are written out in place, so the definitions have no use in the output.
        if (member.name == "$defs") continue;
        std::string written;
        if (source.drop_null && member.name == "type" &&
            member.value.type == JsonValue::Type::kArray) {
          std::vector<const JsonValue*> kept;
          for (const JsonValue& item : member.value.items) {
            if (item.type != JsonValue::Type::kString || item.text != "null") kept.push_back(&item);
          }
          // With null gone, ["string","null"] becomes plain "string". A longer list such as
          // ["string","integer","null"] stays an array, and the array case above drops its "null".
          if (kept.size() == 1) {
            JOT_RETURN_IF_ERROR(Write(*kept[0], source, false, &written));
          } else {
            JOT_RETURN_IF_ERROR(Write(member.value, source, false, &written));
          }
        } else {
          JOT_RETURN_IF_ERROR(Write(member.value, source, false, &written));
        }
        if (!first) out->push_back(',');
        first = false;
        base::AppendJsonString(out, member.name);
        out->push_back(':');
        out->append(written);
      }
      out->push_back('}');
      return absl::OkStatus();
    }
    default:
      // Numbers, booleans and null are copied as the schema spells them, so a number is never
      // reformatted.
      out->append(value.RawText(source.text));
      return absl::OkStatus();
  }
}

// A parsed schema kept together with its text, since writing needs both.
struct Parsed {
  std::string_view text;
  JsonValue root;
};

absl::StatusOr<Parsed> Parse(std::string_view name) {
  for (const EmbeddedSchema& schema : EmbeddedSchemas()) {
    if (schema.name != name) continue;
    base::JsonReader reader(schema.json);
    JOT_ASSIGN_OR_RETURN(JsonValue root, reader.Next());
    return Parsed{schema.json, std::move(root)};
  }
  return base::Error("schema: no schema named " + std::string(name));
}

absl::StatusOr<std::string> WriteFrom(const Parsed& parsed, const JsonValue& value, bool root,
                                      bool drop_null) {
  // The definitions come from the root even when `value` lies deeper, because references name them
  // from there.
  Source source{parsed.text, Member(parsed.root, "$defs"), drop_null};
  std::string out;
  JOT_RETURN_IF_ERROR(Write(value, source, root, &out));
  return out;
}

}  // namespace

absl::StatusOr<std::string> InlinedSchema(std::string_view name, bool drop_null) {
  JOT_ASSIGN_OR_RETURN(const Parsed parsed, Parse(name));
  return WriteFrom(parsed, parsed.root, true, drop_null);
}

// Written as a non-root value, so the property keeps its own "title".
absl::StatusOr<std::string> InlinedProperty(std::string_view schema, std::string_view property,
                                            bool drop_null) {
  JOT_ASSIGN_OR_RETURN(const Parsed parsed, Parse(schema));
  const JsonValue* properties = Member(parsed.root, "properties");
  // A schema without "properties" and one without this property end in the same error.
  const JsonValue* value = properties != nullptr ? Member(*properties, property) : nullptr;
  if (value == nullptr) {
    return base::Error("schema: " + std::string(schema) + " has no property " +
                       std::string(property));
  }
  return WriteFrom(parsed, *value, false, drop_null);
}

// The index counts from 0 in the order the schema lists its branches. Null types are kept here.
absl::StatusOr<std::string> InlinedBranch(std::string_view schema, size_t index) {
  JOT_ASSIGN_OR_RETURN(const Parsed parsed, Parse(schema));
  const JsonValue* branches = Member(parsed.root, "oneOf");
  if (branches == nullptr || branches->type != JsonValue::Type::kArray ||
      index >= branches->items.size()) {
    return base::Error("schema: " + std::string(schema) + " has no such branch");
  }
  return WriteFrom(parsed, branches->items[index], false, false);
}

}  // namespace jot::mcp
