// Fills a freshly created jotline database with realistic entries and todos
// for the benchmarks: the six kinds, 0-4 normalised tags, ASCII and Chinese
// summaries, Markdown details up to 2 KB, about twenty projects, three years
// of timestamps, event keys on about a third of the entries.
//
//   jot_bench_datagen DB ENTRIES TODOS [SEED]
//
// DB must already hold jotline's schema (the bench driver lets `jotline`
// create it) and no entries. Values are written in exactly the forms the
// program stores: 26-character IDs from A-Z2-7, occurred_at as
// YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ, tags as a sorted compact JSON array, todo
// times with their fraction trimmed. The same seed gives the same database.
// Everything goes in one transaction without a rollback journal; the driver
// writes to a temporary file and renames it only on success.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// xoshiro256** seeded through splitmix64: fast and the same everywhere.
class Random {
 public:
  // The four seeds fed to the mixer differ and the mixing is one-to-one, so at most one word of
  // the state can be zero. An all-zero state would make Next return 0 for ever.
  explicit Random(uint64_t seed) {
    for (uint64_t& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    // The output is taken from the state before it advances.
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    // Saved now because the steps below overwrite state_[1]. Those steps use words already updated
    // above them, so their order is part of the generator.
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

  // Uniform in [0, n). The bias of the modulo is irrelevant here.
  uint64_t Below(uint64_t n) { return Next() % n; }
  // True with probability percent/100.
  bool Percent(int percent) { return Below(100) < static_cast<uint64_t>(percent); }
  // A uniform double in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // N is deduced from the array, so a table can grow without touching its callers. An item listed
  // twice is drawn twice as often.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  // k must lie in 1 to 63, since a shift by 64 is undefined. The callers pass 7 and 45.
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

// Picks an index by integer weights.
template <size_t N>
size_t Weighted(Random& random, const int (&weights)[N]) {
  // The total must be above zero, because Below takes a remainder by it.
  int total = 0;
  for (int w : weights) total += w;
  int r = static_cast<int>(random.Below(static_cast<uint64_t>(total)));
  // Each weight not hit is subtracted from r. With kKindWeights and r = 45: 45 - 30 = 15, 15 - 12
  // = 3, and 3 < 15 returns index 2, "deployment".
  for (size_t i = 0; i < N; ++i) {
    if (r < weights[i]) return i;
    r -= weights[i];
  }
  // Not reached with non-negative weights, as r starts below their sum. It gives the function a
  // value on every path.
  return N - 1;
}

// --- Vocabulary -----------------------------------------------------------

constexpr const char* kKinds[] = {"milestone", "release",  "deployment",
                                  "migration", "decision", "blocker"};
// Parallel to kKinds, so both must keep the same length and order. The weights add up to 100 and
// read as percentages.
constexpr int kKindWeights[] = {30, 12, 15, 10, 20, 13};

// The row is the index of the kind in kKinds, and Summary picks one of four columns. A row with
// fewer verbs would be padded with null pointers, which std::string cannot take.
constexpr const char* kVerbs[][4] = {
    {"Finished", "Completed", "Landed", "Shipped"},
    {"Released", "Tagged", "Published", "Cut a release of"},
    {"Deployed", "Rolled out", "Promoted", "Canaried"},
    {"Migrated", "Moved", "Backfilled", "Converted"},
    {"Decided to use", "Chose", "Agreed on", "Settled on"},
    {"Blocked by", "Stuck on", "Waiting for", "Paused"},
};

constexpr const char* kObjects[] = {
    "the login flow",        "billing webhooks",
    "search indexing",       "the payments API",
    "the CI cache",          "the onboarding wizard",
    "rate limiting",         "SQLite WAL mode",
    "the export command",    "dark mode",
    "the GraphQL gateway",   "the user settings page",
    "the retry queue",       "TLS certificates",
    "the audit log",         "session storage",
    "the mobile push relay", "feature flags",
    "the Postgres 16 move",  "structured logging",
    "the admin dashboard",   "invoice PDFs",
    "SSO with Okta",         "the metrics pipeline",
};

constexpr const char* kSuffixes[] = {
    "",
    "",
    "",
    " for staging",
    " to production",
    " behind a feature flag",
    " after review",
    " in eu-west-1",
    " & closed the epic",
    " for the <beta> cohort",
};

// One verb for each kind, in the order of kKinds; Summary indexes it directly.
constexpr const char* kChineseVerbs[] = {"完成", "发布", "部署", "迁移", "决定采用", "受阻于"};

constexpr const char* kChineseObjects[] = {
    "登录流程重构", "支付接口",     "搜索索引",     "用户设置页面",   "数据导出功能",
    "重试队列",     "暗色模式",     "数据库连接池", "权限校验",       "消息推送服务",
    "审计日志",     "灰度发布策略", "缓存失效逻辑", "单元测试覆盖率", "监控告警",
};

constexpr const char* kChineseSuffixes[] = {
    "", "", "到生产环境", "（第二阶段）", "并通过评审", "，等待回归测试", "，见 PR 说明",
};

constexpr const char* kSentences[] = {
    "The old code path stays behind a flag until the next release.",
    "All integration tests pass on the main branch.",
    "We measured a 30% drop in p95 latency after the change.",
    "The migration ran in batches of 10,000 rows to keep locks short.",
    "Rollback is a single revert of the merge commit.",
    "Customers on the legacy plan are not affected.",
    "The decision follows the discussion in the architecture review.",
    "Two flaky tests were quarantined and filed as follow-ups.",
    "Error rates stayed below 0.1% during the rollout.",
    "The API keeps accepting the old field name for one more version.",
    "Docs and the changelog are updated.",
    "We chose the simpler design; the queue-based one can come later.",
    "The upstream fix is expected next week; until then we pin 1.4.2.",
    "Memory use of the worker dropped from 410 MiB to 180 MiB.",
    "The staging database was restored from last night's snapshot.",
    "Alerts now page the on-call engineer instead of the channel.",
    "A request deadline of 30 s hid the real failure for a week.",
    "Load tests ran for two hours at 3x the normal traffic.",
    "The schema change is backward compatible; readers ignore the new column.",
    "Security review signed off on the token rotation.",
};

constexpr const char* kChineseSentences[] = {
    "旧的实现暂时保留在功能开关后面。",
    "主分支上的集成测试全部通过。",
    "上线后 p95 延迟下降了约三成。",
    "迁移按每批一万行执行，避免长时间锁表。",
    "回滚只需要撤销这次合并提交。",
    "老套餐的客户不受影响。",
    "这个决定来自架构评审会议的讨论。",
    "两个不稳定的测试已隔离，并创建了后续任务。",
    "灰度期间错误率一直低于千分之一。",
    "文档和更新日志已经同步。",
    "上游修复预计下周发布，在此之前锁定版本。",
    "值班告警现在直接通知当班工程师。",
};

constexpr const char* kHeadings[] = {"## Context", "## Notes",    "### Follow-up", "## Why",
                                     "## 背景",    "## 后续工作", "### Risks"};

constexpr const char* kBullets[] = {
    "- Updated `config/prod.yaml` and the Helm chart",
    "- Ran `make test` and `make lint` locally",
    "- **Breaking:** the `v1` endpoint now returns 410",
    "- Follow-up: remove the compatibility shim",
    "- Checked dashboards for 24 h after the deploy",
    "- Owners: @alice, @bob",
    "- 补充了回归测试用例",
    "- 通知了客服团队",
    "- Kept the \"legacy\" mode for <5% of tenants",
    "- Verified backups & restore procedure",
};

// Each item is one whole fenced block with its own line breaks. Quotes, backslashes, tabs and
// angle brackets make the stored details need escaping when they are written as JSON.
constexpr const char* kCodeBlocks[] = {
    "```sh\nkubectl rollout status deploy/api -n prod\nkubectl get pods -l app=api\n```",
    "```sql\nALTER TABLE invoices ADD COLUMN currency TEXT NOT NULL DEFAULT 'EUR';\n"
    "UPDATE invoices SET currency = 'USD' WHERE region = \"us\";\n```",
    "```go\nif err := client.Do(ctx, req); err != nil {\n\treturn fmt.Errorf(\"call api: %w\", "
    "err)\n}\n```",
    "```json\n{\"feature\": \"dark-mode\", \"rollout\": 0.25, \"regions\": [\"eu\", \"us\"]}\n```",
    "```\nC:\\Users\\build\\cache> del /s *.tmp\n```",
    "```ts\nconst ok = a < b && c > d;\n```",
};

// The entries must differ from one another and number at least as many as the largest tag count
// asked for, or TagListText could not finish.
constexpr const char* kTags[] = {
    "api",     "auth",      "backend",  "billing", "ci",      "database",  "deploy",
    "docs",    "follow-up", "frontend", "hotfix",  "infra",   "migration", "perf",
    "release", "search",    "security", "sqlite",  "testing", "ux",        "v2",
    "性能",    "前端",      "数据库",   "重构",
};
// The index itself is the tag count, so InsertEntries hands the result of Weighted straight to
// TagListText. The mean is 0.30 + 0.50 + 0.45 + 0.40 = 1.65 tags.
constexpr int kTagCountWeights[] = {20, 30, 25, 15, 10};  // 0 to 4 tags

// Order matters: Project gives the item at index i the weight 1/(i+1), so the first paths get the
// most entries. SourceRef uses the last path segment as a repository name.
constexpr const char* kProjects[] = {
    "/home/dev/src/acme-web",
    "/home/dev/src/acme-api",
    "/home/dev/src/billing",
    "/home/dev/src/infra",
    "/home/dev/src/mobile-app",
    "/home/dev/src/search-service",
    "/home/dev/src/design-system",
    "/home/dev/src/data-pipeline",
    "/home/dev/src/auth-gateway",
    "/home/dev/src/docs-site",
    "/Users/dev/Projects/客户门户",
    "/Users/dev/Projects/internal tools",
    "/Users/dev/Projects/ml-ranking",
    "/Users/dev/Projects/notifications",
    "/srv/repos/payments",
    "/srv/repos/ledger",
    "/srv/repos/edge-proxy",
    "/srv/repos/analytics",
    "/work/monorepo",
    "/work/monorepo/tools/release",
};

constexpr const char* kZones[] = {"+07:00",        "Asia/Bangkok", "UTC",   "America/New_York",
                                  "Europe/Berlin", "-04:00",       "+05:30"};
// Parallel to kZones, with a sum of 100.
constexpr int kZoneWeights[] = {30, 25, 15, 10, 10, 5, 5};

// These are printf formats, not plain text. Each needs exactly one %s and no other percent sign,
// because InsertTodos passes a single string argument.
constexpr const char* kTodoTitles[] = {
    "Write tests for %s",    "Review %s",          "Document %s", "Profile %s", "Clean up %s",
    "Ask security about %s", "Plan rollout of %s",
};
// Printf formats too, under the same rule of one %s each.
constexpr const char* kChineseTodoTitles[] = {"修复%s", "跟进%s", "评审%s", "补充%s文档"};

// --- Value forms ----------------------------------------------------------

constexpr char kIdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string NewId(Random& random) {
  std::string id(26, 'A');
  uint64_t bits = random.Next();
  for (int i = 0; i < 26; ++i) {
    if (i == 12) bits = random.Next();
    // The alphabet has 32 characters, so the low five bits are always a valid index; 27, for
    // example, gives '3'.
    id[i] = kIdAlphabet[bits & 31];
    bits >>= 5;
  }
  return id;
}

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// Days since 1970-01-01 to the proleptic Gregorian date (Howard Hinnant's
// civil_from_days).
Civil CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division in C++ rounds toward zero, so times before 1970 need a correction. For -1, days is 0
  // and rest is -1; this turns them into day -1 and second 86399, that is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Moves the origin to 0000-03-01. With years starting in March the leap day comes last, so it
  // does not disturb the month arithmetic.
  days += 719468;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment for
  // negative days makes the division round down.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // The terms take out the leap days before dividing by 365, which gives a year of 0 to 399 within
  // the era. For 2023-01-01, doe is 8341 and yoe is (8341 - 5) / 365 = 22.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0. In the same example doy is 306, so mp is 1532 / 153 = 10, the day
  // is 306 - 306 + 1 = 1 and the month is 10 - 9 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one: 22 + 5 * 400 + 1
  // = 2023.
  c.year = static_cast<int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<unsigned>(rest / 3600);
  c.minute = static_cast<unsigned>(rest / 60 % 60);
  c.second = static_cast<unsigned>(rest % 60);
  return c;
}

// YYYY-MM-DDTHH:MM:SS.NNNNNNNNNZ
std::string EntryTimestamp(int64_t seconds, uint32_t nanos) {
  const Civil c = CivilFromSeconds(seconds);
  char buf[48];
  // The fraction always has nine digits, so 5 ns becomes .000000005. Fixed width makes the texts
  // sort in time order for four-digit years.
  std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u.%09" PRIu32 "Z", c.year,
                c.month, c.day, c.hour, c.minute, c.second, nanos);
  return buf;
}

// YYYY-MM-DDTHH:MM:SS[.fraction]Z with trailing zeros of the fraction cut.
std::string TodoTimestamp(int64_t seconds, uint32_t nanos) {
  const Civil c = CivilFromSeconds(seconds);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02u", c.year, c.month,
                        c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  // A zero fraction is left out together with its dot. The test also protects the trimming below:
  // some digit is not '0', so the loop stops before it reaches the dot. 120000000 becomes ".12".
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09" PRIu32, nanos);
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  out += 'Z';
  return out;
}

// Tags: a few from the vocabulary, unique and sorted byte-wise, as compact
// JSON. The vocabulary holds nothing that JSON would escape.
std::string TagListText(Random& random, size_t count) {
  std::vector<std::string> tags;
  // Draws again on a duplicate, so count must not exceed the number of distinct tags. The callers
  // ask for at most 4; a count of 0 gives "[]".
  while (tags.size() < count) {
    std::string tag = random.Pick(kTags);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  // std::string compares bytes as unsigned values, so the ASCII tags come before the Chinese ones.
  std::sort(tags.begin(), tags.end());
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + tags[i] + '"';
  }
  out += ']';
  return out;
}

// Cuts text to at most `limit` bytes without splitting a UTF-8 sequence,
// then drops trailing blanks so a cut never ends in the middle of spacing.
void CutUtf8(std::string& text, size_t limit) {
  // Text within the limit is returned untouched, trailing blanks included. It also guarantees that
  // text[end] below is a real byte of the text.
  if (text.size() <= limit) return;
  // text[end] is the first byte to be dropped. While it is a continuation byte, end moves back to
  // the lead byte, so the whole character goes. "完成" with a limit of 4 steps from 4 to 3 and keeps
  // "完".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
}

std::string Paragraph(Random& random) {
  std::string out;
  // About three paragraphs in ten are Chinese, with two to four sentences. Those carry their own
  // full-width stops and are joined without spaces; the English ones have two to five sentences
  // joined by spaces. A sentence may repeat.
  if (random.Percent(30)) {
    const int n = 2 + static_cast<int>(random.Below(3));
    for (int i = 0; i < n; ++i) out += random.Pick(kChineseSentences);
  } else {
    const int n = 2 + static_cast<int>(random.Below(4));
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += random.Pick(kSentences);
    }
  }
  return out;
}

std::string Block(Random& random) {
  // The number of cases sets the mix: of ten draws, one is a heading, two are bullet lists, one is
  // a code block, one a link and five are paragraphs. No branch returns an empty string, which
  // Details relies on to finish.
  switch (random.Below(10)) {
    case 0:
      return random.Pick(kHeadings);
    case 1:
    case 2: {
      std::string out;
      const int n = 2 + static_cast<int>(random.Below(4));
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += '\n';
        out += random.Pick(kBullets);
      }
      return out;
    }
    case 3:
      return random.Pick(kCodeBlocks);
    case 4: {
      char buf[128];
      const int pr = static_cast<int>(random.Below(5000));
      std::snprintf(buf, sizeof buf, "See [PR #%d](https://github.com/acme/web/pull/%d).", pr, pr);
      return buf;
    }
    default:
      return Paragraph(random);
  }
}

// Markdown of about `target` bytes, never more than `limit`.
std::string Details(Random& random, size_t target, size_t limit) {
  std::string out;
  // Whole blocks are added until the target is reached, so the text usually overshoots it by part
  // of a block. Only the limit cuts inside a block.
  while (out.size() < target) {
    if (!out.empty()) out += "\n\n";
    out += Block(random);
  }
  CutUtf8(out, limit);
  return out;
}

// A quarter without details, most short, some long, none over 2 KB.
std::string EntryDetails(Random& random) {
  // One draw decides the size class: 25% empty, 45% with a target of 40 to 299 bytes, 25% with 300
  // to 1199 and 5% with 1200 to 2048.
  const uint64_t r = random.Below(100);
  if (r < 25) return "";
  size_t target;
  if (r < 70) {
    target = 40 + random.Below(260);
  } else if (r < 95) {
    target = 300 + random.Below(900);
  } else {
    target = 1200 + random.Below(849);
  }
  std::string details = Details(random, target, 2048);
  // The word the search benchmark looks for, in about one entry in a
  // hundred (with the summaries that carry it).
  if (random.Below(1000) < 6) {
    // The sentence goes in front so that the second cut, needed because the text has grown, cannot
    // remove it. It reaches 0.75 * 0.6% = 0.45% of the entries; with the 0.4% from Summary that is
    // about 0.85%.
    details = "Root cause: a connection timeout in the pool.\n\n" + details;
    CutUtf8(details, 2048);
  }
  return details;
}

std::string Summary(Random& random, size_t kind) {
  std::string out;
  if (random.Percent(35)) {
    // The explicit std::string makes + join text; two plain char pointers cannot be added.
    out = std::string(kChineseVerbs[kind]) + random.Pick(kChineseObjects) +
          random.Pick(kChineseSuffixes);
    if (random.Below(1000) < 4) out += "，修复 timeout 问题";
  } else {
    out = std::string(kVerbs[kind][random.Below(4)]) + " " + random.Pick(kObjects) +
          random.Pick(kSuffixes);
    // Written with a capital T, while the Chinese branch uses lower case, so a search has to
    // ignore case to find both.
    if (random.Below(1000) < 4) out += " after the Timeout fix";
    if (random.Percent(10)) out += " (#" + std::to_string(100 + random.Below(9000)) + ")";
  }
  return out;
}

std::string SourceRef(Random& random, const std::string& project) {
  char buf[160];
  // Shares of the forms: 45% none, 25% a commit, 20% a pull request and 10% a conversation.
  const uint64_t r = random.Below(100);
  if (r < 45) return "";
  if (r < 70) {
    // The mask keeps 28 bits, exactly the seven hex digits that the format prints.
    std::snprintf(buf, sizeof buf, "commit:%07" PRIx64, random.Next() & 0xfffffff);
  } else if (r < 90) {
    // "/work/monorepo/tools/release" gives "release". An entry without a project has no slash and
    // falls back to "misc".
    const size_t slash = project.rfind('/');
    const std::string repo = slash == std::string::npos ? "misc" : project.substr(slash + 1);
    std::snprintf(buf, sizeof buf, "https://github.com/acme/%s/pull/%d",
                  repo.empty() ? "misc" : repo.c_str(), static_cast<int>(random.Below(5000)));
  } else {
    std::snprintf(buf, sizeof buf, "conversation:https://chat.example.com/c/%08" PRIx64,
                  random.Next() & 0xffffffff);
  }
  return buf;
}

// Every form ends in serial after a character that is not a digit. InsertEntries raises serial for
// each entry, so no two keys are equal, whichever forms were drawn. An empty result means no key.
std::string EventKey(Random& random, size_t kind, uint64_t serial) {
  if (!random.Percent(35)) return "";
  char buf[96];
  switch (random.Below(4)) {
    case 0:
      std::snprintf(buf, sizeof buf, "%s-%" PRIu64, kKinds[kind], serial);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "release-v%d.%d.%" PRIu64, static_cast<int>(random.Below(5)),
                    static_cast<int>(random.Below(30)), serial);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "login-flow-v%" PRIu64, serial);
      break;
    default:
      std::snprintf(buf, sizeof buf, "conv-%08" PRIx64 "-%" PRIu64, random.Next() & 0xffffffff,
                    serial);
      break;
  }
  return buf;
}

// About twenty projects used unevenly, and some entries without one.
std::string Project(Random& random, int none_percent) {
  if (random.Percent(none_percent)) return "";
  // 1/(i+1) weights, as a few projects get most of the entries.
  static double cumulative[std::size(kProjects)];
  static bool ready = false;
  if (!ready) {
    double sum = 0;
    // Stores the running sum as it grows, so each slot holds the upper bound of its project's
    // share.
    for (size_t i = 0; i < std::size(kProjects); ++i) cumulative[i] = sum += 1.0 / (i + 1);
    // Scales the bounds to end at exactly 1. The sum is about 3.598, so the first two bounds are
    // about 0.278 and 0.417, and u = 0.3 selects the second project.
    for (double& c : cumulative) c /= sum;
    ready = true;
  }
  const double u = random.Unit();
  for (size_t i = 0; i < std::size(kProjects); ++i) {
    if (u < cumulative[i]) return kProjects[i];
  }
  // Unit stays below 1 and the last bound is 1, so the loop already returns; this line only
  // completes the function.
  return kProjects[std::size(kProjects) - 1];
}

// --- Database -------------------------------------------------------------

struct Db {
  sqlite3* handle = nullptr;
  // Closing a null handle does nothing, so an object that was never opened can be destroyed too.
  ~Db() { sqlite3_close(handle); }
};

[[noreturn]] void Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "jot_bench_datagen: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
  // std::exit does not destroy the locals of main, so ~Db does not run on this path and the end of
  // the process releases the connection.
  std::exit(1);
}

void Exec(sqlite3* db, const char* sql) {
  // The statement text doubles as the label in the error message.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db, sql);
}

int64_t QueryInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(db, sql);
  // A query without any row counts as a failure; callers pass count(*) queries, which always
  // return one.
  if (sqlite3_step(stmt) != SQLITE_ROW) Fail(db, sql);
  const int64_t value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return value;
}

void BindText(sqlite3* db, sqlite3_stmt* stmt, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as
  // NewId(random), which are gone before the statement is stepped.
  if (sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db, "bind");
  }
}

void StepAndReset(sqlite3* db, sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) Fail(db, "insert");
  // The reset makes the prepared statement usable for the next row. It keeps the bound values, so
  // they are cleared separately and no column can carry over from the row before.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

// Instants spread over three years (2023-2025), in time order: rows go in
// as a journal grows, oldest first.
std::vector<std::pair<int64_t, uint32_t>> Instants(Random& random, int64_t count) {
  constexpr int64_t kStart = 1672531200;            // 2023-01-01T00:00:00Z
  // 2024 is a leap year: 365 + 366 + 365 = 1096 days. The end itself is excluded, since Below
  // stays under kSpan.
  constexpr int64_t kSpan = 1096LL * 24 * 60 * 60;  // to 2026-01-01
  std::vector<std::pair<int64_t, uint32_t>> out(static_cast<size_t>(count));
  for (auto& [seconds, nanos] : out) {
    seconds = kStart + static_cast<int64_t>(random.Below(kSpan));
    nanos = static_cast<uint32_t>(random.Below(1000000000));
  }
  // Pairs compare by seconds first and by nanoseconds on a tie, which is time order.
  std::sort(out.begin(), out.end());
  return out;
}

void InsertEntries(sqlite3* db, Random& random, int64_t count) {
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT INTO entries (id, occurred_at, timezone, project, kind, summary, details, "
      "source_ref, event_key, tags) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(db, sql);
  uint64_t serial = 0;
  // Instants draws all its numbers before the first row is built. A different count therefore
  // shifts every later draw, and a smaller run is not a prefix of a larger one with the same seed.
  for (const auto& [seconds, nanos] : Instants(random, count)) {
    // Kind and project are drawn ahead of the binds because several columns must agree on them:
    // the kind sets the summary's verb and some event keys, the project the repository in
    // source_ref.
    const size_t kind = Weighted(random, kKindWeights);
    const std::string project = Project(random, 5);
    const std::string event_key = EventKey(random, kind, ++serial);
    // Every generator call advances the same Random, so moving one of these lines changes the data
    // that a given seed produces.
    BindText(db, stmt, 1, NewId(random));
    BindText(db, stmt, 2, EntryTimestamp(seconds, nanos));
    BindText(db, stmt, 3, kZones[Weighted(random, kZoneWeights)]);
    BindText(db, stmt, 4, project);
    BindText(db, stmt, 5, kKinds[kind]);
    BindText(db, stmt, 6, Summary(random, kind));
    BindText(db, stmt, 7, EntryDetails(random));
    BindText(db, stmt, 8, SourceRef(random, project));
    // An entry without a key stores NULL rather than an empty text.
    if (event_key.empty()) {
      sqlite3_bind_null(stmt, 9);
    } else {
      BindText(db, stmt, 9, event_key);
    }
    BindText(db, stmt, 10, TagListText(random, Weighted(random, kTagCountWeights)));
    StepAndReset(db, stmt);
  }
  sqlite3_finalize(stmt);
}

void InsertTodos(sqlite3* db, Random& random, int64_t count) {
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT INTO todos (id,title,details,project,tags,created_at,completed_at) "
      "VALUES (?,?,?,?,?,?,?)";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(db, sql);
  // Clock resolutions as they come out of different machines: whole
  // seconds, milliseconds, microseconds and nanoseconds.
  constexpr uint32_t kResolutions[] = {1000000000, 1000000, 1000, 1};
  for (auto [seconds, nanos] : Instants(random, count)) {
    const uint32_t step = kResolutions[random.Below(4)];
    // Integer division cuts the fraction to the chosen resolution. With step 1000000, 123456789
    // becomes 123000000 and prints as .123; with step 1000000000 it becomes 0 and the fraction
    // disappears.
    nanos = nanos / step * step;
    char title[256];
    if (random.Percent(30)) {
      std::snprintf(title, sizeof title, random.Pick(kChineseTodoTitles),
                    random.Pick(kChineseObjects));
    } else {
      std::snprintf(title, sizeof title, random.Pick(kTodoTitles), random.Pick(kObjects));
    }
    BindText(db, stmt, 1, NewId(random));
    BindText(db, stmt, 2, title);
    BindText(db, stmt, 3, random.Percent(50) ? "" : Details(random, 40 + random.Below(400), 600));
    BindText(db, stmt, 4, Project(random, 10));
    BindText(db, stmt, 5, TagListText(random, random.Below(4)));
    BindText(db, stmt, 6, TodoTimestamp(seconds, nanos));
    if (random.Percent(40)) {
      // About 40% are completed, less than 30 days after creation, so some completion times fall
      // past the end of 2025. The fraction uses the same step as created_at, as if one machine had
      // written both.
      const int64_t done = seconds + static_cast<int64_t>(random.Below(30 * 86400));
      const uint32_t done_nanos = static_cast<uint32_t>(random.Below(1000000000)) / step * step;
      BindText(db, stmt, 7, TodoTimestamp(done, done_nanos));
    } else {
      sqlite3_bind_null(stmt, 7);
    }
    StepAndReset(db, stmt);
  }
  sqlite3_finalize(stmt);
}

bool ParseCount(const char* text, int64_t* out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // Rejects text without digits, trailing characters as in "10k", and negative numbers. On failure
  // *out keeps its old value, so callers must check the result.
  if (end == text || *end != '\0' || value < 0) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t entries = 0;
  int64_t todos = 0;
  // The seed used when the fourth argument is absent.
  int64_t seed = 1;
  if (argc < 4 || argc > 5 || !ParseCount(argv[2], &entries) || !ParseCount(argv[3], &todos) ||
      (argc == 5 && !ParseCount(argv[4], &seed))) {
    std::fprintf(stderr, "usage: jot_bench_datagen DB ENTRIES TODOS [SEED]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();

  Db db;
  // Without SQLITE_OPEN_CREATE a mistyped path is an error and does not leave a new empty database
  // behind.
  if (sqlite3_open_v2(argv[1], &db.handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Fail(db.handle, argv[1]);
  }
  // The schema must come from jotline itself; refuse to fill anything else.
  if (QueryInt(db.handle,
               "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
               "('entries','todos','recaps')") != 3) {
    std::fprintf(stderr, "jot_bench_datagen: %s does not hold the jotline schema\n", argv[1]);
    return 1;
  }
  if (QueryInt(db.handle, "SELECT count(*) FROM entries") != 0 ||
      QueryInt(db.handle, "SELECT count(*) FROM todos") != 0) {
    std::fprintf(stderr, "jot_bench_datagen: %s is not empty\n", argv[1]);
    return 1;
  }

  // A scratch file: no rollback journal, no syncs. WAL is switched back on
  // at the end, as jotline leaves it.
  Exec(db.handle, "PRAGMA journal_mode=OFF");
  // Like the journal mode, this has to be set before BEGIN, because SQLite does not change it
  // inside a transaction.
  Exec(db.handle, "PRAGMA synchronous=OFF");
  // A negative value is a size in KiB: 262144 KiB is 256 MiB of page cache.
  Exec(db.handle, "PRAGMA cache_size=-262144");
  Exec(db.handle, "BEGIN");
  Random random(static_cast<uint64_t>(seed));
  InsertEntries(db.handle, random, entries);
  InsertTodos(db.handle, random, todos);
  Exec(db.handle, "COMMIT");
  // Must follow COMMIT, since SQLite cannot switch to WAL inside a transaction. The mode is
  // recorded in the file, so later connections find it set.
  Exec(db.handle, "PRAGMA journal_mode=WAL");

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%" PRId64 " entries, %" PRId64 " todos in %.1f s\n", entries, todos, seconds);
  return 0;
}
