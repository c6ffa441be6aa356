// Many runs of the program at once against one database: writers adding
// entries with shared and unique event keys, readers listing and exporting,
// and snapshots taken meanwhile. Every run must succeed, retries must agree
// on one entry, and every snapshot must be sound and complete.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "e2e/harness.h"
#include "reliability/reliability.h"

namespace jot::testing {
namespace {

constexpr int kWriters = 8;
constexpr int kAddsPerWriter = 100;
constexpr int kMaxBackups = 12;

struct AddRecord {
  std::string scope;  // the project path, or "" for --no-project
  std::string key;
  bool shared;
  StatusReply reply;
  Clock::time_point finished;
};

class LoadTest : public ReliabilityTest {
 protected:
  // The input of one add. Content depends only on the key, so every add of
  // a shared key carries the same content; some pin the time and zone, so
  // the retry comparison covers those too.
  static std::string Input(const std::string& key, int n) {
    static const char* kKinds[] = {"milestone", "release",  "deployment",
                                   "migration", "decision", "blocker"};
    std::string json = absl::StrFormat(
        R"({"kind":"%s","summary":"load entry %s","tags":["Load","k%d"],)"
        R"("details":"written under load\n%s","source_ref":"test:%d","event_key":"%s")",
        kKinds[n % 6], key, n % 3, key, n, key);
    if (n % 2 == 0) json += R"(,"occurred_at":"2026-10-18T09:30:00+07:00")";
    if (n % 3 == 0) json += R"(,"timezone":"Asia/Bangkok")";
    return json + "}";
  }
};

TEST_F(LoadTest, ConcurrentAddsReadsAndBackups) {
  const std::string project = tmp() + "/project";
  MakeDirs(project);
  MakeDirs(tmp() + "/backups");
  // The store makes the file on first use; one add first means every later
  // run finds the schema in place (first opens are covered elsewhere).
  ExpectOk(Jot({"add", "--no-project"}, Input("warm-up", 0)));

  std::mutex mu;
  std::vector<AddRecord> adds;
  std::vector<BackupRecord> backups;
  std::atomic<int> reads{0};
  const auto read = [&](int reader, const std::atomic<int>& writers_left) {
    for (int n = 0; writers_left > 0; ++n) {
      std::vector<std::string> args =
          reader == 0 ? std::vector<std::string>{"list", "--search", n % 2 ? "shared" : "load"}
                      : std::vector<std::string>{"export", "--format", "json"};
      if (reader == 0 && n % 3 == 0) args.insert(args.end(), {"--project", project});
      const CommandResult r = Jot(args);
      ExpectOk(r);
      if (r.status == 0) {
        EXPECT_EQ(ParseOutput(r.out).type, base::JsonValue::Type::kArray) << r;
      }
      ++reads;
    }
  };
  const auto write = [&](int w, int i) {
    // Even writers share one project, odd ones the no-project scope; every
    // fourth add of each uses a key its three partners use too.
    const std::string scope = w % 2 == 0 ? project : "";
    const bool shared = i % 4 == 0;
    const std::string key =
        shared ? absl::StrFormat("shared-%d", i / 4) : absl::StrFormat("w%d-%d", w, i);
    std::vector<std::string> args = {"add"};
    if (scope.empty()) {
      args.push_back("--no-project");
    } else {
      args.insert(args.end(), {"--project", scope});
    }
    const CommandResult r = Jot(args, Input(key, shared ? i / 4 : i));
    const auto finished = Clock::now();
    ExpectOk(r);
    AddRecord record{scope, key, shared, r.status == 0 ? ParseStatus(r.out) : StatusReply{},
                     finished};
    std::lock_guard<std::mutex> lock(mu);
    adds.push_back(record);
  };
  RunWriters(kWriters, kAddsPerWriter, write,
             {[&](const std::atomic<int>& writers_left) { read(0, writers_left); },
              [&](const std::atomic<int>& writers_left) { read(1, writers_left); },
              [&](const std::atomic<int>& writers_left) {
                backups = BackUpWhileWriting(tmp() + "/backups", kMaxBackups, writers_left);
              }});

  ASSERT_EQ(adds.size(), size_t{kWriters * kAddsPerWriter});
  EXPECT_GT(reads.load(), 0);
  RecordProperty("adds", static_cast<int>(adds.size()));
  RecordProperty("reads", reads.load());
  EXPECT_EQ(IntegrityCheck(db()), "ok");
  const std::map<std::string, Row> rows = ReadEntries(db());

  // Every add of one (scope, key) printed the same ID, exactly one of them
  // as created, and that ID is the one row stored for the pair.
  std::map<std::pair<std::string, std::string>, std::vector<const AddRecord*>> by_key;
  for (const AddRecord& a : adds) by_key[{a.scope, a.key}].push_back(&a);
  std::map<std::pair<std::string, std::string>, int> stored;
  for (const auto& [id, row] : rows) {
    ASSERT_TRUE(row.event_key.has_value()) << id;
    ++stored[{row.project, *row.event_key}];
  }
  for (const auto& [pair, count] : stored) {
    EXPECT_EQ(count, 1) << "project=" << pair.first << " key=" << pair.second;
  }
  for (const auto& [pair, records] : by_key) {
    SCOPED_TRACE("project=" + pair.first + " key=" + pair.second);
    int created = 0;
    for (const AddRecord* a : records) {
      EXPECT_EQ(a->reply.id, records[0]->reply.id);
      created += a->reply.status == "created";
      EXPECT_TRUE(a->reply.status == "created" || a->reply.status == "existing") << a->reply.status;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(records.size(), records[0]->shared ? 4u : 1u);
    const auto row = rows.find(records[0]->reply.id);
    ASSERT_NE(row, rows.end()) << "printed ID not stored: " << records[0]->reply.id;
    EXPECT_EQ(row->second.project, pair.first);
    EXPECT_EQ(row->second.event_key, pair.second);
  }
  // The warm-up entry and one row per distinct pair: nothing else.
  EXPECT_EQ(rows.size(), by_key.size() + 1);

  // Each snapshot is sound and holds every entry whose add had finished
  // before the snapshot began (and nothing that never reached the journal).
  for (const BackupRecord& b : backups) {
    SCOPED_TRACE(b.path);
    EXPECT_EQ(IntegrityCheck(b.path), "ok");
    const std::map<std::string, Row> copy = ReadEntries(b.path);
    EXPECT_GE(copy.size(), 1u);  // the warm-up
    for (const AddRecord& a : adds) {
      if (a.finished < b.started) {
        EXPECT_EQ(copy.count(a.reply.id), 1u) << "missing " << a.key;
      }
    }
    for (const auto& [id, row] : copy) EXPECT_EQ(rows.count(id), 1u) << id;
  }
}

}  // namespace
}  // namespace jot::testing
