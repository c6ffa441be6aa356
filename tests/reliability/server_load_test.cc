// Many runs of the program at once against one server journal: writers
// adding entries with shared, unique and no event keys while readers list,
// show and export and snapshots are taken; two adds of one key racing each
// other; and many first runs against an empty schema, which all try to
// create it. Every run must succeed, every key must end as one row, and
// every snapshot must open as a local journal holding a consistent set.
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

class ServerLoadTest : public ServerJournalTest {
 protected:
  // The input of one add. Content depends only on `label` and `n`, so every
  // writer of a shared key sends the same content; some pin the time and
  // zone, so that the retry comparison covers those too. An empty `key`
  // makes a keyless add.
  static std::string Input(const std::string& label, const std::string& key, int n) {
    static const char* kKinds[] = {"milestone", "release",  "deployment",
                                   "migration", "decision", "blocker"};
    std::string json = absl::StrFormat(
        R"({"kind":"%s","summary":"load entry %s","tags":["Load","k%d"],)"
        R"("details":"written under load\n%s — ünïcödé 日志 🚀","source_ref":"test:%d")",
        kKinds[n % 6], label, n % 3, label, n);
    if (!key.empty()) json += R"(,"event_key":")" + key + "\"";
    if (n % 2 == 0) json += R"(,"occurred_at":"2026-10-18T09:30:00+07:00")";
    if (n % 3 == 0) json += R"(,"timezone":"Asia/Bangkok")";
    return json + "}";
  }

  static std::vector<std::string> AddArgs(const std::string& scope) {
    if (scope.empty()) return {"add", "--no-project"};
    return {"add", "--project", scope};
  }
};

struct AddRecord {
  std::string scope;  // the project path, or "" for --no-project
  std::string key;    // "" for a keyless add
  std::string label;  // what the summary names
  bool shared = false;
  StatusReply reply;
  Clock::time_point finished;
};

TEST_F(ServerLoadTest, WritersReadersAndBackupsAtOnce) {
  constexpr int kWriters = 8;
  constexpr int kAddsPerWriter = 24;
  constexpr int kMaxBackups = 8;
  const std::string project = tmp() + "/project";
  MakeDirs(project);
  MakeDirs(tmp() + "/backups");
  // The first run creates the schema; first runs racing each other are a
  // test of their own below.
  ExpectOk(Jot({"add", "--no-project"}, Input("warm-up", "warm-up", 0)));

  std::mutex mu;
  std::vector<AddRecord> adds;
  std::vector<std::string> created_ids;  // for the readers to show
  std::vector<BackupRecord> backups;
  std::atomic<int> reads{0};
  const auto write = [&](int w, int i) {
    // Even writers share one project, odd ones the no-project scope. Every
    // fourth add uses a key the other three writers of its scope use too;
    // every fourth has no key at all.
    AddRecord record;
    record.scope = w % 2 == 0 ? project : "";
    record.shared = i % 4 == 0;
    int n = i;
    if (record.shared) {
      record.key = absl::StrFormat("shared-%d", i / 4);
      record.label = record.key;
      n = i / 4;
    } else if (i % 4 == 3) {
      record.label = absl::StrFormat("keyless-w%d-%d", w, i);
    } else {
      record.key = absl::StrFormat("w%d-%d", w, i);
      record.label = record.key;
    }
    const CommandResult r = Jot(AddArgs(record.scope), Input(record.label, record.key, n));
    record.finished = Clock::now();
    ExpectOk(r);
    if (r.status == 0) record.reply = ParseStatus(r.out);
    std::lock_guard<std::mutex> lock(mu);
    if (record.reply.status == "created") created_ids.push_back(record.reply.id);
    adds.push_back(std::move(record));
  };
  // A reader of lists and single entries.
  const auto read = [&](const std::atomic<int>& writers_left) {
    std::mt19937 random(14);
    for (int n = 0; writers_left > 0; ++n) {
      std::string id;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!created_ids.empty()) id = created_ids[random() % created_ids.size()];
      }
      if (n % 2 == 1 && !id.empty()) {
        const CommandResult r = Jot({"show", id});
        ExpectOk(r);
        const base::JsonValue entry = ParseOutput(r.out);
        const base::JsonValue* shown = entry.LastMember("id");
        EXPECT_TRUE(shown != nullptr && shown->text == id) << r;
      } else {
        std::vector<std::string> args = {"list", "--search", n % 4 == 0 ? "SHARED" : "日志"};
        if (n % 3 == 0) args.insert(args.end(), {"--project", project});
        const CommandResult r = Jot(args);
        ExpectOk(r);
        EXPECT_EQ(ParseOutput(r.out).type, base::JsonValue::Type::kArray) << r;
      }
      ++reads;
    }
  };
  // A reader of exports.
  const auto export_all = [&](const std::atomic<int>& writers_left) {
    for (int n = 0; writers_left > 0; ++n) {
      const CommandResult r =
          n % 2 == 0 ? Jot({"export", "--format", "json"}) : Jot({"export", "--tag", "load"});
      ExpectOk(r);
      if (n % 2 == 0) {
        EXPECT_EQ(ParseOutput(r.out).type, base::JsonValue::Type::kArray) << r;
      }
      ++reads;
    }
  };
  RunWriters(kWriters, kAddsPerWriter, write,
             {read, export_all, [&](const std::atomic<int>& writers_left) {
                backups = BackUpWhileWriting(tmp() + "/backups", kMaxBackups, writers_left);
              }});

  ASSERT_EQ(adds.size(), size_t{kWriters * kAddsPerWriter});
  EXPECT_GT(reads.load(), 0);
  RecordProperty("reads", reads.load());
  const std::map<std::string, Row> rows = ServerEntries();

  // Every keyed add of one (scope, key) printed the same ID, exactly one of
  // them as created; every keyless add created an entry of its own. Each
  // printed ID is stored, holding what that add sent.
  std::map<std::pair<std::string, std::string>, std::vector<const AddRecord*>> by_key;
  std::set<std::string> keyless_ids;
  for (const AddRecord& a : adds) {
    SCOPED_TRACE(a.label);
    const auto row = rows.find(a.reply.id);
    ASSERT_NE(row, rows.end()) << "printed ID not stored: " << a.reply.id;
    EXPECT_EQ(row->second.project, a.scope);
    EXPECT_EQ(row->second.summary, "load entry " + a.label);
    if (a.key.empty()) {
      EXPECT_EQ(a.reply.status, "created");
      EXPECT_EQ(row->second.event_key, std::nullopt);
      EXPECT_TRUE(keyless_ids.insert(a.reply.id).second) << "ID printed twice: " << a.reply.id;
    } else {
      EXPECT_EQ(row->second.event_key, a.key);
      by_key[{a.scope, a.key}].push_back(&a);
    }
  }
  for (const auto& [pair, records] : by_key) {
    SCOPED_TRACE("project=" + pair.first + " key=" + pair.second);
    int created = 0;
    for (const AddRecord* a : records) {
      EXPECT_EQ(a->reply.id, records[0]->reply.id);
      EXPECT_TRUE(a->reply.status == "created" || a->reply.status == "existing") << a->reply.status;
      created += a->reply.status == "created";
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(records.size(), records[0]->shared ? 4u : 1u);
  }
  // One row per key and per keyless add, and the warm-up: nothing else.
  EXPECT_EQ(rows.size(), by_key.size() + keyless_ids.size() + 1);

  // Each snapshot opens as a local journal, holds only rows the journal
  // holds (as they are there), at most one per key, and every entry whose
  // add had finished before the snapshot began.
  for (const BackupRecord& b : backups) {
    SCOPED_TRACE(b.path);
    ExpectOk(Jot({"list", "--db", b.path, "--limit", "1000"}));
    EXPECT_EQ(IntegrityCheck(b.path), "ok");
    const std::map<std::string, Row> copy = ReadEntries(b.path);
    std::set<std::pair<std::string, std::string>> keys;
    for (const auto& [id, row] : copy) {
      const auto stored = rows.find(id);
      ASSERT_NE(stored, rows.end()) << "snapshot holds an entry the journal does not: " << id;
      EXPECT_TRUE(row == stored->second) << id;
      if (row.event_key) {
        EXPECT_TRUE(keys.emplace(row.project, *row.event_key).second) << *row.event_key;
      }
    }
    for (const AddRecord& a : adds) {
      if (a.finished < b.started) {
        EXPECT_EQ(copy.count(a.reply.id), 1u) << "missing " << a.label;
      }
    }
  }
}

TEST_F(ServerLoadTest, TwoAddsOfOneKeyAtOnce) {
  constexpr int kRounds = 16;
  const std::string project = tmp() + "/project";
  MakeDirs(project);
  ExpectOk(Jot({"list"}));  // the schema exists before the races begin

  std::map<std::string, std::string> winners;  // key -> summary of the created entry
  for (int round = 0; round < kRounds; ++round) {
    const bool same_content = round % 2 == 0;
    const std::string key = absl::StrFormat("race-%d", round);
    const std::string scope = round % 4 < 2 ? "" : project;
    SCOPED_TRACE(key + (same_content ? " same content" : " different content"));
    const std::string inputs[2] = {
        Input(key + " first", key, round),
        same_content ? Input(key + " first", key, round) : Input(key + " second", key, round)};
    CommandResult results[2];
    std::latch start(2);
    std::thread racers[2];
    for (int i = 0; i < 2; ++i) {
      racers[i] = std::thread([&, i] {
        start.arrive_and_wait();
        results[i] = Jot(AddArgs(scope), inputs[i]);
      });
    }
    for (std::thread& t : racers) t.join();

    const int winner = results[0].StatusId("created").empty() ? 1 : 0;
    const CommandResult& won = results[winner];
    const CommandResult& lost = results[1 - winner];
    ExpectOk(won);
    const std::string id = won.StatusId("created");
    ASSERT_FALSE(id.empty()) << "neither add created the entry:\n"
                             << results[0] << "\n"
                             << results[1];
    if (same_content) {
      ExpectOk(lost);
      EXPECT_EQ(lost.StatusId("existing"), id) << lost;
    } else {
      EXPECT_EQ(CleanFailureMessage(lost), "event_key already exists with different content");
    }
    winners[key] = "load entry " + key + (winner == 0 || same_content ? " first" : " second");
  }

  std::map<std::string, int> per_key;
  for (const auto& [id, row] : ServerEntries()) {
    ASSERT_TRUE(row.event_key.has_value()) << id;
    ++per_key[*row.event_key];
    EXPECT_EQ(row.summary, winners[*row.event_key]) << "the stored row is not the created one";
  }
  EXPECT_EQ(per_key.size(), size_t{kRounds});
  for (const auto& [key, count] : per_key) EXPECT_EQ(count, 1) << key;
}

TEST_F(ServerLoadTest, ManyFirstRunsAgainstAnEmptySchema) {
  constexpr int kRounds = 3;
  constexpr int kRuns = 8;
  for (int round = 0; round < kRounds; ++round) {
    const ScopedPgSchema& fresh = NewSchema();
    SCOPED_TRACE(fresh.name());
    ASSERT_EQ(ServerRelations(cluster(), fresh.name()), std::vector<std::string>());
    const std::string uri = fresh.Uri();
    std::vector<CommandResult> results(kRuns);
    std::latch start(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = Jot({"list", "--db", uri});
      });
    }
    for (std::thread& t : runs) t.join();
    for (const CommandResult& r : results) {
      ExpectOk(r);
      EXPECT_EQ(r.out, "[]\n");
    }
    // Exactly the three tables and the indexes, each made once.
    EXPECT_EQ(ServerRelations(cluster(), fresh.name()), JournalRelations());
  }
}

}  // namespace
}  // namespace jot::testing
