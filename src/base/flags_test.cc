/*
 * Checks the flag parser from the outside: what lands in the targets, which flags count as given,
 * what is left as positional, and the exact bytes of messages and listing. Register binds one
 * fixed group of flags to a Values, and kListing is the listing of that same group, so a change to
 * one needs a change to the other. The table-driven tests build a new StringOutput, FlagSet and
 * Values for each row, which keeps a row from seeing state left by another. The tests about
 * repeated parsing reuse one set on purpose, since what a second Parse forgets is what they check.
 * The set holds pointers to the output and the targets, so these stay in place while it is used.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/quote.h"
#include "base/stream.h"

namespace jot::base {
namespace {

using Args = std::vector<std::string>;

// The flags of a typical command: every kind, a non-zero string and int
// default, and a repeatable flag.
struct Values {
  std::string db;
  std::string json;
  std::string project;
  bool no_project = true;  // registration must reset it
  int64_t limit = 0;
  // Differs from the registered default 0, just as limit starts at 0 against a default of 100, so
  // a registration that failed to write its target would show.
  int64_t offset = 7;
  // A leftover element shows whether List empties its target. If it did not, "stale" would stand
  // before the parsed tags in each row that compares them.
  std::vector<std::string> tags{"stale"};
};

// The flags are added out of lexical order (project, json, no-project, ...) while kListing runs
// db, json, limit and so on, so comparing the two also checks the sorting. The set keeps the
// addresses of the fields of `v`, so `v` must not be moved or destroyed before the last call that
// writes through them.
void Register(FlagSet& flags, Values& v) {
  flags.String("project", &v.project, "", "project path override");
  flags.String("json", &v.json, "-", "JSON input, only stdin (-) is supported");
  flags.Bool("no-project", &v.no_project, "omit or filter missing project source");
  flags.Int("limit", &v.limit, 100, "page size");
  flags.Int("offset", &v.offset, 0, "offset");
  flags.List("tag", &v.tags, "tag (repeatable)");
  flags.String("db", &v.db, "", "SQLite path");
}

// Compared byte for byte. A block is two spaces, the dash and name, a kind word unless the flag is
// boolean, then a line of four spaces, a tab and the usage text. Only json ("-") and limit (100)
// show a default, because the other defaults are zero values. A flag added to Register needs its
// block here, at its sorted place.
constexpr char kListing[] =
    "  -db string\n    \tSQLite path\n"
    "  -json string\n    \tJSON input, only stdin (-) is supported (default \"-\")\n"
    "  -limit int\n    \tpage size (default 100)\n"
    "  -no-project\n    \tomit or filter missing project source\n"
    "  -offset int\n    \toffset\n"
    "  -project string\n    \tproject path override\n"
    "  -tag value\n    \ttag (repeatable)\n";

// The bar keeps word boundaries visible: {"a b"} shows as [a b] but {"a", "b"} as [a|b]. An empty
// list and a list of one empty string both show as [].
std::string Show(const Args& args) { return "args: [" + absl::StrJoin(args, "|") + "]"; }

// No Parse runs here, so the values can come only from registration. Three of the targets start
// out wrong for this: no_project true, offset 7 and tags holding "stale".
TEST(FlagSetTest, RegistrationSetsDefaults) {
  StringOutput out;
  FlagSet flags("add", &out);
  Values v;
  Register(flags, v);
  EXPECT_EQ(flags.name(), "add");
  EXPECT_EQ(v.json, "-");
  EXPECT_EQ(v.project, "");
  EXPECT_FALSE(v.no_project);
  EXPECT_EQ(v.limit, 100);
  EXPECT_EQ(v.offset, 0);
  EXPECT_TRUE(v.tags.empty());
}

// The expected state after a successful parse. The member defaults repeat the defaults given in
// Register, so a row names only what its arguments change, and a new default there must be copied
// here. Designated initializers must follow the declaration order, so reordering these members
// breaks the rows.
struct ParsedCase {
  Args args{};
  Args positional{};
  std::string project{};
  bool no_project = false;
  int64_t limit = 100;
  std::vector<std::string> tags{};
  std::string json = "-";
};

TEST(FlagSetTest, ParsesValuesAndStopsAtPositional) {
  // As an example, {"--limit=5", "--", "--", "x"} sets limit to 5, the first "--" ends the flags
  // and is dropped, and the second is already a plain argument, which leaves {"--", "x"}. In
  // {"--project", "--"} the same word is consumed as the value of project and ends nothing.
  const std::vector<ParsedCase> cases = {
      {.args = {}},
      {.args = {"--project", "p", "-limit", "5"}, .project = "p", .limit = 5},
      {.args = {"--project=p", "-limit=5"}, .project = "p", .limit = 5},
      {.args = {"--project=a=b"}, .project = "a=b"},
      {.args = {"--project=", "x"}, .positional = {"x"}},
      // The next argument is the value whatever it looks like.
      {.args = {"--project", "--no-project"}, .project = "--no-project"},
      {.args = {"--project", "--"}, .project = "--"},
      {.args = {"--project", "-"}, .project = "-"},
      {.args = {"--project", ""}, .project = ""},
      {.args = {"--limit", "-5"}, .limit = -5},
      {.args = {"--json", "--limit=1"}, .json = "--limit=1"},
      // Booleans never take the next argument.
      {.args = {"--no-project", "x"}, .positional = {"x"}, .no_project = true},
      {.args = {"--no-project", "false"}, .positional = {"false"}, .no_project = true},
      // Stops: a non-flag, "-", "" and "--" (which is dropped).
      {.args = {"a", "--limit", "5"}, .positional = {"a", "--limit", "5"}},
      {.args = {"-", "--limit=5"}, .positional = {"-", "--limit=5"}},
      {.args = {"", "--limit=5"}, .positional = {"", "--limit=5"}},
      {.args = {"--", "--limit=5"}, .positional = {"--limit=5"}},
      {.args = {"--limit=5", "--", "--", "x"}, .positional = {"--", "x"}, .limit = 5},
      {.args = {"--limit=5", "id", "--bogus"}, .positional = {"id", "--bogus"}, .limit = 5},
      {.args = {"x", "--help"}, .positional = {"x", "--help"}},
      // The last occurrence wins; a list appends every value unchanged.
      {.args = {"--limit=1", "-limit", "2"}, .limit = 2},
      {.args = {"--no-project", "--no-project=0"}},
      {.args = {"--tag", "a", "--tag= B ,c", "-tag="}, .tags = {"a", " B ,c", ""}},
      {.args = {"--tag", "--tag"}, .tags = {"--tag"}},
      // Bytes beyond ASCII pass through as they are.
      {.args = {"--project=/tmp/登入", "\xff"}, .positional = {"\xff"}, .project = "/tmp/登入"},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(Show(c.args));
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    // A failed ASSERT returns from the whole test, so the rows after it do not run. Going on would
    // compare targets of a parse that stopped midway.
    ASSERT_EQ(flags.Parse(c.args), ParseOutcome::kParsed) << flags.error();
    EXPECT_EQ(flags.error(), "");
    // A successful parse must stay silent: neither a message nor the usage may reach the output.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(flags.positional(), c.positional);
    EXPECT_EQ(v.project, c.project);
    EXPECT_EQ(v.no_project, c.no_project);
    EXPECT_EQ(v.limit, c.limit);
    EXPECT_EQ(v.tags, c.tags);
    EXPECT_EQ(v.json, c.json);
  }
}

TEST(FlagSetTest, BooleanValues) {
  struct Case {
    std::string arg;
    bool want;
  };
  // The complete set of spellings expected to work: 1, t, T, TRUE, true, True and their false
  // counterparts. Mixed case such as "tRUE" is rejected, which ParseErrors checks.
  const std::vector<Case> accepted = {
      {"--no-project", true},        {"-no-project", true},         {"--no-project=1", true},
      {"--no-project=t", true},      {"--no-project=T", true},      {"--no-project=TRUE", true},
      {"--no-project=true", true},   {"--no-project=True", true},   {"--no-project=0", false},
      {"--no-project=f", false},     {"--no-project=F", false},     {"--no-project=FALSE", false},
      {"--no-project=false", false}, {"--no-project=False", false},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.arg);
    StringOutput out;
    FlagSet flags("add", &out);
    Values v;
    Register(flags, v);
    // Starts the target at the opposite of the expected value. Registration leaves it false, so
    // without this line the rows that expect false would pass even if Parse never wrote the
    // target.
    v.no_project = !c.want;
    ASSERT_EQ(flags.Parse({c.arg}), ParseOutcome::kParsed) << flags.error();
    EXPECT_EQ(v.no_project, c.want);
    EXPECT_TRUE(flags.Given("no-project"));
  }
}

TEST(FlagSetTest, IntegerForms) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string value;
    int64_t want;
  };
  // A prefix picks the base, and a bare leading zero means octal: "017" is 1*8 + 7 = 15. An
  // underscore may stand between digits or right after the prefix, so "0x_1F" is 31, and in "0_7"
  // the leading zero itself is the prefix. The negative range reaches one further than the
  // positive: "-0x8000000000000000" is kMin, while the same digits without the sign are out of
  // range. Sixty-three binary ones make 2^63 - 1, which is kMax.
  const std::vector<Case> accepted = {
      {"0", 0},
      {"17", 17},
      {"+17", 17},
      {"-17", -17},
      {"0x10", 16},
      {"0X1f", 31},
      {"-0xA", -10},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"017", 15},
      {"-017", -15},
      {"00", 0},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0b_1_0", 2},
      {"0_7", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"-0x8000000000000000", kMin},
      {"0x7fffffffffffffff", kMax},
      {"0b" + std::string(63, '1'), kMax},
  };
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.value);
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    // The value goes in as a separate word, so this also shows that "-17" after --limit is read as
    // a number and not as another flag.
    ASSERT_EQ(flags.Parse({"--limit", c.value}), ParseOutcome::kParsed) << flags.error();
    EXPECT_EQ(v.limit, c.want);
  }
}

TEST(FlagSetTest, IntegerErrors) {
  struct Case {
    std::string value;
    std::string reason;
  };
  const std::string kSyntax = "parse error";
  const std::string kRange = "value out of range";
  // "08" is a syntax error because the leading zero selects octal, which has no digit 8. The range
  // rows cover two limits: 9223372036854775808 is 2^63, which fits 64 unsigned bits but not a
  // signed value, and 18446744073709551616 is 2^64, which does not fit 64 bits at all.
  const std::vector<Case> rejected = {
      {"abc", kSyntax},
      {"", kSyntax},
      {"+", kSyntax},
      {"-", kSyntax},
      {"+-1", kSyntax},
      {" 1", kSyntax},
      {"1 ", kSyntax},
      {"1.5", kSyntax},
      {"1e3", kSyntax},
      {"08", kSyntax},
      {"0x", kSyntax},
      {"0b", kSyntax},
      {"0b2", kSyntax},
      {"0o8", kSyntax},
      {"0x1g", kSyntax},
      {"_1", kSyntax},
      {"1_", kSyntax},
      {"1__0", kSyntax},
      {"0x_", kSyntax},
      {"0x1_", kSyntax},
      {"-_1", kSyntax},
      {"9223372036854775808", kRange},
      {"-9223372036854775809", kRange},
      {"0x8000000000000000", kRange},
      {"18446744073709551616", kRange},
      {"0b" + std::string(65, '1'), kRange},
      // Digits are read in order: an overflow before a bad character wins,
      // and a misplaced underscore is only noticed once all digits are read.
      {"99999999999999999999x", kRange},
      {"9x99999999999999999999", kSyntax},
      {"_99999999999999999999", kRange},
  };
  for (const Case& c : rejected) {
    SCOPED_TRACE(c.value);
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    ASSERT_EQ(flags.Parse({"--limit", c.value}), ParseOutcome::kFailed);
    // Built with Quote so that the message carries the rejected text in its quoted form.
    // ParseErrors spells out some of the same messages literally, so the format does not rest on
    // Quote alone.
    EXPECT_EQ(flags.error(), "invalid value " + Quote(c.value) + " for flag -limit: " + c.reason);
  }
}

TEST(FlagSetTest, ParseErrors) {
  struct Case {
    Args args;
    std::string message;
  };
  // Messages name the flag with one dash however it was written and leave out the "=value" part:
  // "-bogus=1" is reported as -bogus. Boolean failures have their own wording, without the word
  // "flag". Parsing ends at the first error, so in {"--limit=5", "--bogus", "--help"} the help
  // request is never reached.
  const std::vector<Case> cases = {
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--="}, "bad flag syntax: --="},
      {{"-="}, "bad flag syntax: -="},
      {{"--bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus=1"}, "flag provided but not defined: -bogus"},
      {{"--Limit=1"}, "flag provided but not defined: -Limit"},
      {{"--limit=5", "--bogus", "--help"}, "flag provided but not defined: -bogus"},
      {{"--project"}, "flag needs an argument: -project"},
      {{"--limit=1", "-limit"}, "flag needs an argument: -limit"},
      {{"--tag"}, "flag needs an argument: -tag"},
      {{"--limit="}, "invalid value \"\" for flag -limit: parse error"},
      {{"--limit", "ten"}, "invalid value \"ten\" for flag -limit: parse error"},
      {{"--offset=1e99"}, "invalid value \"1e99\" for flag -offset: parse error"},
      {{"--no-project=yes"}, "invalid boolean value \"yes\" for -no-project: parse error"},
      {{"--no-project="}, "invalid boolean value \"\" for -no-project: parse error"},
      {{"--no-project=tRUE"}, "invalid boolean value \"tRUE\" for -no-project: parse error"},
      {{"--no-project=\n"}, "invalid boolean value \"\\n\" for -no-project: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    ASSERT_EQ(flags.Parse(c.args), ParseOutcome::kFailed);
    EXPECT_EQ(flags.error(), c.message);
    // The message line, then the usage, which by default is the listing in one write.
    EXPECT_EQ(out.str(), c.message + "\n" + kListing);
    // One write for the message line and one for the whole listing. Writing the listing flag by
    // flag would give the same text but fail here.
    EXPECT_EQ(out.writes(), 2);
  }
}

TEST(FlagSetTest, HelpRequests) {
  // Neither h nor help is registered, so Parse must recognise them itself, and a value after "="
  // makes no difference. Help ends the parse like an error does: in {"--help", "---x"} the
  // malformed second word is never looked at.
  const std::vector<Args> cases = {
      {"-h"},
      {"--h"},
      {"-help"},
      {"--help"},
      {"-help=x"},
      {"--h="},
      {"-h=true"},
      {"--limit=5", "--help"},
      {"--help", "--bogus"},
      {"--help", "---x"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(Show(args));
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    ASSERT_EQ(flags.Parse(args), ParseOutcome::kHelpRequested);
    // Asking for help is not a failure, so there is no message and the output holds the listing
    // alone.
    EXPECT_EQ(flags.error(), "");
    EXPECT_EQ(out.str(), kListing);
  }
}

TEST(FlagSetTest, ReplacedUsagePrinterRunsInsteadOfListing) {
  StringOutput out;
  FlagSet flags("todo add", &out);
  Values v;
  Register(flags, v);
  int calls = 0;
  // The printer writes to the same output as the set, so the comparison below also fixes the
  // order: message line first, usage second.
  flags.SetUsage([&] {
    ++calls;
    out.Write("Usage: todo add\n").IgnoreError();
  });

  EXPECT_EQ(flags.Parse({"--bogus"}), ParseOutcome::kFailed);
  EXPECT_EQ(out.str(), "flag provided but not defined: -bogus\nUsage: todo add\n");
  EXPECT_EQ(calls, 1);

  EXPECT_EQ(flags.Parse({"--help"}), ParseOutcome::kHelpRequested);
  // The count is cumulative over the three parses: 1 after the error, 2 after the help request,
  // and still 2 after the parse that succeeds.
  EXPECT_EQ(calls, 2);

  EXPECT_EQ(flags.Parse({"--limit=3"}), ParseOutcome::kParsed);
  EXPECT_EQ(calls, 2);
}

TEST(FlagSetTest, FlagsOnlyCommandsPrintTheirUsageAndRefuseArguments) {
  struct Case {
    Args args;
    std::string outcome;  // "parsed", "help" or the error
    bool usage_written;
  };
  // In the last row the flags themselves parse well and only the leftover word is refused, so the
  // error comes back in the status and no usage is written. An unknown flag fails inside the
  // parse, which does write the usage.
  const std::vector<Case> cases = {
      {{"--limit=3"}, "parsed", false},
      {{"--help"}, "help", true},
      {{"--bogus"}, "flag provided but not defined: -bogus", true},
      {{"--limit=3", "stray"}, "unexpected positional arguments", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.args));
    StringOutput out;
    FlagSet flags("mcp", &out);
    Values v;
    Register(flags, v);
    const absl::StatusOr<bool> parsed = flags.ParseFlagsOnly(c.args);
    // Folds the three results into one string: an error gives its message, true gives "parsed" and
    // false gives "help". The value is read only after ok() holds, since dereferencing a StatusOr
    // that holds an error is not allowed.
    const std::string outcome =
        parsed.ok() ? (*parsed ? "parsed" : "help") : std::string(parsed.status().message());
    EXPECT_EQ(outcome, c.outcome);
    // Searches instead of comparing the whole output, because after an unknown flag the message
    // line stands before the usage.
    EXPECT_EQ(
        out.str().find("Usage: jotline mcp [options]\n\n" + flags.Listing()) != std::string::npos,
        c.usage_written)
        << out.str();
  }
}

TEST(FlagSetTest, GivenRecordsEveryFlagSetWhateverItsValue) {
  StringOutput out;
  FlagSet flags("todo update", &out);
  Values v;
  Register(flags, v);
  // Flags count as given even when the value is false, empty or, as with --limit=100, equal to the
  // default. The word "x" ends the flags, so --json=a after it stays positional and json is not
  // given.
  ASSERT_EQ(
      flags.Parse({"--no-project=false", "--project=", "-tag", "", "--limit=100", "x", "--json=a"}),
      ParseOutcome::kParsed);
  for (const char* name : {"no-project", "project", "tag", "limit"}) {
    EXPECT_TRUE(flags.Given(name)) << name;
  }
  // Covers defined flags that were not set as well as names that are no flags at all: "x" was a
  // positional word and "help" is not registered. Given answers false for both.
  for (const char* name : {"json", "offset", "db", "x", "help"}) {
    EXPECT_FALSE(flags.Given(name)) << name;
  }

  // A later parse forgets what the earlier one set and left.
  ASSERT_EQ(flags.Parse({"--db=d"}), ParseOutcome::kParsed);
  EXPECT_TRUE(flags.Given("db"));
  EXPECT_FALSE(flags.Given("project"));
  EXPECT_TRUE(flags.positional().empty());
}

TEST(FlagSetTest, ErrorClearsOnTheNextParse) {
  StringOutput out;
  FlagSet flags("list", &out);
  Values v;
  Register(flags, v);
  // Leaves an error behind in the set, so the empty error() after the second parse shows that
  // Parse clears it at success too.
  ASSERT_EQ(flags.Parse({"--bogus"}), ParseOutcome::kFailed);
  ASSERT_EQ(flags.Parse({"a"}), ParseOutcome::kParsed);
  EXPECT_EQ(flags.error(), "");
  EXPECT_EQ(flags.positional(), Args{"a"});
}

TEST(FlagSetTest, DefinesAndIsBool) {
  StringOutput out;
  FlagSet flags("list", &out);
  Values v;
  Register(flags, v);
  EXPECT_TRUE(flags.Defines("limit"));
  EXPECT_TRUE(flags.Defines("no-project"));
  // Parse answers --help without a flag of that name being defined, so callers cannot use Defines
  // to find out whether help works.
  EXPECT_FALSE(flags.Defines("help"));
  // Names are looked up without their dashes, so "-limit" is simply an unknown name.
  EXPECT_FALSE(flags.Defines("-limit"));
  EXPECT_TRUE(flags.IsBool("no-project"));
  EXPECT_FALSE(flags.IsBool("limit"));
  EXPECT_FALSE(flags.IsBool("tag"));
  EXPECT_FALSE(flags.IsBool("bogus"));
}

TEST(FlagSetTest, ListingFormat) {
  StringOutput out;
  FlagSet flags("list", &out);
  Values v;
  Register(flags, v);
  EXPECT_EQ(flags.Listing(), kListing);

  // Defaults: quoted strings, negative integers, and nothing for zero values
  // or lists; names sort by bytes, so upper case comes first.
  FlagSet other("x", &out);
  std::string s1, s2;
  int64_t i1 = 0;
  bool b = false;
  std::vector<std::string> list;
  // The target gets the raw text, a real newline included, while the listing shows it quoted and
  // escaped on one line. Both are compared below.
  other.String("zeta", &s1, "a\"b\\c\n", "quoted");
  other.Int("Alpha", &i1, -1, "negative");
  // The newline in the usage must be followed by the same indent of four spaces and a tab in the
  // listing, so the second line stays inside the block.
  other.Bool("beta", &b, "two\nlines");
  // With an empty usage the block keeps its indented second line. The name sorts after "beta"
  // because a name that is a prefix of another comes first.
  other.String("beta-2", &s2, "", "");
  other.List("gamma", &list, "many");
  EXPECT_EQ(other.Listing(),
            "  -Alpha int\n    \tnegative (default -1)\n"
            "  -beta\n    \ttwo\n    \tlines\n"
            "  -beta-2 string\n    \t\n"
            "  -gamma value\n    \tmany\n"
            "  -zeta string\n    \tquoted (default \"a\\\"b\\\\c\\n\")\n");
  EXPECT_EQ(s1, "a\"b\\c\n");
  EXPECT_EQ(out.str(), "");

  FlagSet empty("x", &out);
  EXPECT_EQ(empty.Listing(), "");
}

// An unlisted flag keeps the listing (and so every usage and parse error
// text) as it was, and parses like any other.
TEST(FlagSetTest, UnlistedFlagParsesButStaysOutOfTheListing) {
  StringOutput out;
  FlagSet flags("list", &out);
  Values v;
  Register(flags, v);
  std::string format;
  bool on = false;
  // The default is not empty, so a listing that let this flag through would show both a block and
  // a default.
  flags.String("format", &format, "json", "json or text");
  flags.Bool("loud", &on, "louder");
  flags.Unlisted("format");
  flags.Unlisted("loud");
  flags.Unlisted("no-such-flag");
  EXPECT_EQ(flags.Listing(), kListing);
  EXPECT_EQ(format, "json");
  EXPECT_TRUE(flags.Defines("format"));
  ASSERT_EQ(flags.Parse({"--format=text", "-loud", "--limit", "5", "ID"}), ParseOutcome::kParsed)
      << flags.error();
  EXPECT_EQ(format, "text");
  EXPECT_TRUE(on);
  EXPECT_TRUE(flags.Given("format"));
  EXPECT_EQ(flags.positional(), Args{"ID"});
  ASSERT_EQ(flags.Parse({"--bogus"}), ParseOutcome::kFailed);
  // The comparison covers the output of both parses: the first one succeeded and wrote nothing,
  // and the usage after the error still leaves out the two unlisted flags.
  EXPECT_EQ(out.str(), "flag provided but not defined: -bogus\n" + std::string(kListing));
}

// A flag that exists only with one value: that value, however it is written,
// sets it; every other use fails with the very bytes (message, usage) and
// outcome of a set that never defined the flag.
TEST(FlagSetTest, UnlistedChoiceExistsOnlyWithItsValue) {
  struct Case {
    Args args;
    bool parsed;
    Args positional{};
  };
  // Any wrong use fails the parse, even after a right one: in {"--format", "text", "--format",
  // "json"} the first pair is accepted and the second still gives the error. In {"--format", "--",
  // "ID"} the failure is at --format, so "--" does not get to end the flags.
  const std::vector<Case> cases = {
      {{"--format", "text"}, true},
      {{"-format", "text", "ID"}, true, {"ID"}},
      {{"--format=text", "--limit", "5"}, true},
      {{"--format", "text", "-format=text"}, true},
      {{"--format", "json"}, false},
      {{"--format=json"}, false},
      {{"--format"}, false},
      {{"--limit", "5", "--format"}, false},
      {{"--format", "TEXT"}, false},
      {{"--format="}, false},
      {{"--format", "-h"}, false},
      {{"--format", "--", "ID"}, false},
      {{"--format", "text", "--format", "json"}, false},
  };
  for (const Case& c : cases) {
    StringOutput out;
    FlagSet flags("list", &out);
    Values v;
    Register(flags, v);
    bool text = true;  // registration must reset it
    flags.UnlistedChoice("format", "text", &text, "lines for a person");
    EXPECT_FALSE(text);
    EXPECT_EQ(flags.Listing(), kListing);
    const ParseOutcome outcome = flags.Parse(c.args);
    if (c.parsed) {
      ASSERT_EQ(outcome, ParseOutcome::kParsed) << Show(c.args) << ": " << flags.error();
      EXPECT_TRUE(text) << Show(c.args);
      EXPECT_TRUE(flags.Given("format")) << Show(c.args);
      EXPECT_EQ(flags.positional(), c.positional) << Show(c.args);
      EXPECT_EQ(out.str(), "") << Show(c.args);
      // Accepted rows stop here, because a set without the flag would reject them and there is
      // nothing to compare.
      continue;
    }
    // A second set that never had the flag parses the same words. Comparing outcome and output
    // with it proves the failure is identical down to the bytes, usage included.
    StringOutput plain_out;
    FlagSet plain("list", &plain_out);
    Values plain_values;
    Register(plain, plain_values);
    EXPECT_EQ(outcome, plain.Parse(c.args)) << Show(c.args);
    // Without this fixed expectation the row would also pass if both sets agreed on some other
    // outcome.
    EXPECT_EQ(outcome, ParseOutcome::kFailed) << Show(c.args);
    EXPECT_EQ(flags.error(), "flag provided but not defined: -format") << Show(c.args);
    EXPECT_EQ(out.str(), plain_out.str()) << Show(c.args);
  }

  StringOutput out;
  FlagSet flags("list", &out);
  bool text = false;
  flags.UnlistedChoice("format", "text", &text, "lines for a person");
  // Both setters run while the list is built, before the first check. SetString is refused even
  // for "text", the one value Parse accepts, so the flag is out of reach for typed callers.
  for (const absl::Status& status :
       {flags.SetBool("format", true), flags.SetString("format", "text")}) {
    EXPECT_EQ(status.message(), "flag provided but not defined: -format");
  }
  EXPECT_FALSE(text);
  EXPECT_FALSE(flags.Given("format"));
}

// A typed setter leaves the set as Parse leaves it for the same value
// written as words: the same targets, the same flags given.
TEST(FlagSetTest, TypedSettersMatchParse) {
  // Pairs a typed call with the words that mean the same to Parse. The row with "x", "", "x" shows
  // that a list keeps its order, empty values and duplicates.
  const struct {
    std::function<absl::Status(FlagSet&)> set;
    Args args;
  } cases[] = {
      {[](FlagSet& f) { return f.SetString("project", "a b"); }, {"--project", "a b"}},
      {[](FlagSet& f) { return f.SetString("json", ""); }, {"--json="}},
      {[](FlagSet& f) { return f.SetBool("no-project", true); }, {"--no-project"}},
      {[](FlagSet& f) { return f.SetBool("no-project", false); }, {"--no-project=false"}},
      {[](FlagSet& f) { return f.SetInt("limit", -5); }, {"--limit", "-5"}},
      {[](FlagSet& f) { return f.SetInt("offset", std::numeric_limits<int64_t>::max()); },
       {"--offset", "9223372036854775807"}},
      {[](FlagSet& f) {
         return f.SetList("tag", {"x", "", "x"});
       },
       {"--tag", "x", "--tag", "", "--tag", "x"}},
      {[](FlagSet& f) { return f.SetList("tag", {}); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(absl::StrJoin(c.args, " "));
    StringOutput out;
    // Two sets with separate targets, so a value written by Parse cannot hide one the setter
    // failed to write.
    FlagSet parsed("add", &out), typed("add", &out);
    Values by_parse, by_set;
    Register(parsed, by_parse);
    Register(typed, by_set);
    ASSERT_EQ(parsed.Parse(c.args), ParseOutcome::kParsed);
    ASSERT_TRUE(c.set(typed).ok());
    EXPECT_EQ(by_set.project, by_parse.project);
    EXPECT_EQ(by_set.json, by_parse.json);
    EXPECT_EQ(by_set.no_project, by_parse.no_project);
    EXPECT_EQ(by_set.limit, by_parse.limit);
    EXPECT_EQ(by_set.offset, by_parse.offset);
    EXPECT_EQ(by_set.tags, by_parse.tags);
    // An empty list cannot be written as words, so its row parses no arguments at all. Parse then
    // marks nothing as given, and the two given sets are not comparable.
    if (!c.args.empty()) {
      EXPECT_EQ(typed.given(), parsed.given());
    }
    EXPECT_EQ(out.str(), "");
  }
}

TEST(FlagSetTest, TypedSettersRefuseUnknownFlagsAndOtherKinds) {
  // The kind must match exactly, with no conversion: SetString on limit is refused although "5"
  // would parse as a number, and a repeatable flag takes neither a single string nor the other way
  // round.
  const struct {
    std::function<absl::Status(FlagSet&)> set;
    std::string message;
  } cases[] = {
      {[](FlagSet& f) { return f.SetString("bogus", "x"); },
       "flag provided but not defined: -bogus"},
      {[](FlagSet& f) { return f.SetBool("help", true); }, "flag provided but not defined: -help"},
      {[](FlagSet& f) { return f.SetString("limit", "5"); }, "flag -limit is not a string flag"},
      {[](FlagSet& f) { return f.SetBool("project", true); },
       "flag -project is not a boolean flag"},
      {[](FlagSet& f) { return f.SetInt("no-project", 1); }, "flag -no-project is not an int flag"},
      {[](FlagSet& f) { return f.SetString("tag", "x"); }, "flag -tag is not a string flag"},
      {[](FlagSet& f) { return f.SetList("project", {"x"}); },
       "flag -project is not a repeatable flag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StringOutput out;
    FlagSet flags("add", &out);
    Values v;
    Register(flags, v);
    const absl::Status status = c.set(flags);
    EXPECT_EQ(status.message(), c.message);
    // Nothing changes and nothing is written.
    EXPECT_TRUE(flags.given().empty());
    EXPECT_EQ(v.project, "");
    // Still the registered default, so the refused "5" did not reach the target.
    EXPECT_EQ(v.limit, 100);
    EXPECT_FALSE(v.no_project);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace jot::base
