// Micro-benchmarks of the pieces every command runs per entry or per input:
// writing an entry as JSON (and as Markdown), reading JSON, reading the
// stored tag list back, normalising tags, and the timestamp forms. The
// whole-command timings live in bench/driver.py; these say where inside a
// command the time would go.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "absl/time/time.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "commands/render.h"
#include "journal/entry.h"
#include "journal/tags.h"
#include "journal/timestamp.h"

namespace {

// A typical stored entry: three tags (one Chinese), a Chinese summary,
// about 600 bytes of Markdown details with characters JSON must escape.
jot::journal::Entry SampleEntry() {
  jot::journal::Entry entry;
  entry.tags = {"perf", "ux", "前端"};
  entry.id = "Q4K7ZP2MNB3XW5YT6RJ2HC7DSA";
  entry.occurred_at = "2025-10-18T02:30:00.123456789Z";
  entry.timezone = "Asia/Bangkok";
  entry.project = "/home/dev/src/acme-web";
  entry.kind = "milestone";
  entry.summary = "完成登录流程重构并通过评审";
  entry.details =
      "## Context\n\nThe old code path stays behind a flag until the next release. All "
      "integration tests pass on the main branch. We measured a 30% drop in p95 latency.\n\n"
      "- Updated `config/prod.yaml` and the Helm chart\n- Kept the \"legacy\" mode for <5% of "
      "tenants\n- Verified backups & restore procedure\n\n```go\nif err := client.Do(ctx, req); "
      "err != nil {\n\treturn fmt.Errorf(\"call api: %w\", err)\n}\n```\n\n"
      "旧的实现暂时保留在功能开关后面。主分支上的集成测试全部通过。上线后 p95 延迟下降了约三成。";
  entry.source_ref = "https://github.com/acme/acme-web/pull/1234";
  entry.event_key = "login-flow-v1";
  return entry;
}

void BM_EntryJson(benchmark::State& state) {
  const jot::journal::Entry entry = SampleEntry();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = jot::commands::EntryJson(entry);
    bytes += json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EntryJson);

// One export page: 1000 entries as one JSON array.
void BM_EntryArrayJson1000(benchmark::State& state) {
  const std::vector<jot::journal::Entry> entries(1000, SampleEntry());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = jot::commands::EntryArrayJson(entries);
    bytes += json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_EntryArrayJson1000);

void BM_EntryMarkdown(benchmark::State& state) {
  const jot::journal::Entry entry = SampleEntry();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = jot::commands::EntryMarkdown(entry);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EntryMarkdown);

// The largest add input: one object whose details fill 1 MiB with Markdown
// that has escapes and Chinese text.
std::string LargeObjectInput() {
  std::string details;
  const std::string chunk =
      "- Kept the \\\"legacy\\\" mode for <5% of tenants\\n\\t`a & b`\\n"
      "旧的实现暂时保留在功能开关后面。\\u00e9\\n";
  while (details.size() + chunk.size() < (1 << 20) - 200) details += chunk;
  return "{\"kind\":\"milestone\",\"summary\":\"Large input\",\"tags\":[\"a\",\"b\"],"
         "\"details\":\"" +
         details + "\"}";
}

// 1 MiB of many small objects, the shape of an export read back.
std::string ManyObjectsInput() {
  const jot::journal::Entry entry = SampleEntry();
  std::string out = "[";
  while (out.size() < (1 << 20) - 2048) {
    if (out.size() > 1) out += ',';
    jot::commands::AppendEntryJson(&out, entry);
  }
  out += ']';
  return out;
}

void ReadAll(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    jot::base::JsonReader reader(input);
    auto value = reader.Next();
    if (!value.ok() || !reader.AtEnd()) {
      state.SkipWithError("the input did not decode");
      break;
    }
    benchmark::DoNotOptimize(*value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_JsonReaderLargeString1MiB(benchmark::State& state) { ReadAll(state, LargeObjectInput()); }
BENCHMARK(BM_JsonReaderLargeString1MiB);

void BM_JsonReaderManyObjects1MiB(benchmark::State& state) { ReadAll(state, ManyObjectsInput()); }
BENCHMARK(BM_JsonReaderManyObjects1MiB);

// Done once per row read from the database.
void BM_ParseTagListText(benchmark::State& state) {
  const std::string text = "[\"perf\",\"ux\",\"前端\"]";
  for (auto _ : state) {
    auto tags = jot::journal::ParseTagListText(text);
    benchmark::DoNotOptimize(tags);
  }
}
BENCHMARK(BM_ParseTagListText);

void BM_NormalizeTagsAscii(benchmark::State& state) {
  const std::vector<std::string> tags = {" UX ", "Follow-Up", "perf", "ux"};
  for (auto _ : state) {
    auto normalized = jot::journal::NormalizeTags(tags);
    benchmark::DoNotOptimize(normalized);
  }
}
BENCHMARK(BM_NormalizeTagsAscii);

void BM_NormalizeTagsUnicode(benchmark::State& state) {
  const std::vector<std::string> tags = {"ÄRGER", "前端", " İstanbul ", "Straße"};
  for (auto _ : state) {
    auto normalized = jot::journal::NormalizeTags(tags);
    benchmark::DoNotOptimize(normalized);
  }
}
BENCHMARK(BM_NormalizeTagsUnicode);

const absl::Time kInstant = absl::FromUnixNanos(1760754600123456789);

void BM_EntryTimestamp(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = jot::journal::EntryTimestamp(kInstant);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EntryTimestamp);

void BM_TodoTimestamp(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = jot::journal::TodoTimestamp(kInstant);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TodoTimestamp);

void BM_ParseOccurredAt(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    auto instant = jot::journal::ParseOccurredAt(text);
    if (!instant.ok()) {
      state.SkipWithError("the text did not parse");
      break;
    }
    benchmark::DoNotOptimize(instant);
  }
}
BENCHMARK_CAPTURE(BM_ParseOccurredAt, utc, "2026-10-18T02:30:00Z");
BENCHMARK_CAPTURE(BM_ParseOccurredAt, offset, "2026-10-18T09:30:00+07:00");
BENCHMARK_CAPTURE(BM_ParseOccurredAt, nanos, "2026-10-18T09:30:00.123456789-05:00");

}  // namespace

BENCHMARK_MAIN();
