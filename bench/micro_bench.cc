// Micro-benchmarks of the search paths, the line-feed count and the report
// formatting, each on a few megabytes held in memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_run/report.h"
#include "scan/cpu.h"
#include "scan/occurrence_finder.h"
#include "ustrings/ustrings.h"

namespace {

// Words of ordinary length and letters, about 4 MiB, fixed seed.
const std::string& prose() {
  static const std::string text = [] {
    std::mt19937_64 rng(1);
    const char* words[] = {"the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was",
                           "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
                           "at", "which", "but", "have", "an", "they", "you", "were", "their", "one"};
    std::string t;
    while (t.size() < (4u << 20)) {
      t += words[rng() % 32];
      t += rng() % 12 == 0 ? '\n' : ' ';
    }
    return t;
  }();
  return text;
}

struct counter final : scan::occurrence_sink {
  std::size_t n = 0;
  void occurrences(const scan::occurrence_group* groups, std::size_t k) override {
    for (std::size_t i = 0; i < k; ++i) n += static_cast<std::size_t>(__builtin_popcountll(groups[i].starts));
  }
};

// Random letters from `alphabet` in lines of 60 to 80, 4 MiB, fixed seed.
std::string letters(std::string_view alphabet, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string t;
  while (t.size() < (4u << 20)) {
    std::size_t n = 60 + rng() % 21;
    for (std::size_t i = 0; i < n; ++i) t += alphabet[rng() % alphabet.size()];
    t += '\n';
  }
  return t;
}

const std::string& dna() {
  static const std::string text = letters("ACGT", 2);
  return text;
}

const std::string& binary() {
  static const std::string text = letters("ab", 3);
  return text;
}

// The search by `path` on the kernels named by the benchmark's argument, an
// index into the tables this CPU runs.
void run_search(benchmark::State& state, scan::engine algorithm, std::string_view needle, std::string_view text) {
  auto tables = scan::runnable_kernels();
  auto index = static_cast<std::size_t>(state.range(0));
  if (index >= tables.size()) {
    state.SkipWithError("this CPU runs fewer kernel tables");
    return;
  }
  state.SetLabel(tables[index]->name);
  const scan::search_path path{.algorithm = algorithm, .set = tables[index]};
  for (auto _ : state) {
    counter c;
    scan::occurrence_finder finder(needle, text, path);
    finder.search(text, c);
    benchmark::DoNotOptimize(c.n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_RareNeedle(benchmark::State& state, scan::engine e) { run_search(state, e, "quixotic zebra", prose()); }

void BM_FrequentNeedle(benchmark::State& state, scan::engine e) { run_search(state, e, "the", prose()); }

void BM_EveryPosition(benchmark::State& state, scan::engine e) {
  static const std::string text(4u << 20, 'a');
  run_search(state, e, std::string(64, 'a'), text);
}

// Absent needles of 16 letters: the filter's rounds on small alphabets, and
// the exact engines with nothing to report.
void BM_Dna16(benchmark::State& state, scan::engine e) { run_search(state, e, "ACGTTGCAACGTTGCA", dna()); }

void BM_Binary16(benchmark::State& state, scan::engine e) { run_search(state, e, "abbabaabbaababba", binary()); }

// Near misses of a long needle on abab...: Two-Way's vector comparisons.
void BM_NearMiss(benchmark::State& state, scan::engine e) {
  static const std::string text = [] {
    std::string t;
    while (t.size() < (4u << 20)) t += "ab";
    return t;
  }();
  static const std::string needle = [] {
    std::string n;
    for (int i = 0; i < 100; ++i) n += "ab";
    return n + "ba";
  }();
  run_search(state, e, needle, text);
}

void BM_CountNewlines(benchmark::State& state) {
  auto tables = scan::runnable_kernels();
  auto index = static_cast<std::size_t>(state.range(0));
  if (index >= tables.size()) {
    state.SkipWithError("this CPU runs fewer kernel tables");
    return;
  }
  state.SetLabel(tables[index]->name);
  const std::string& text = prose();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tables[index]->count_newlines(text.data(), text.data() + text.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Groups of occurrences as the vector rounds hand them over, a multiple of
// 256 of them, in a text made from a fixed seed: 0 one to a line, 1 sixteen
// to a line, 2 one byte in 20 with a line feed one in 60, as a frequent
// letter in source code. Enough different groups for about a thousand
// batches, so that no branch predictor learns them by heart: Zen 5 learnt
// the 64 batches of 1 MiB of text, on which the report measured 1.4-2.0 ns
// an occurrence against 4.0-4.9 on 16 MiB (one to a line, and one byte in
// 20), as on real text.
struct report_groups {
  std::vector<scan::occurrence_group> groups;
  double per_batch = 0;  // occurrences a batch of 256 holds on average
};

report_groups make_report_groups(std::int64_t kind) {
  std::mt19937_64 rng(4);
  std::string text;
  while (text.size() < (1 << 24)) {
    switch (kind) {
      case 0: text += std::string(rng() % 31, 'x') + "o\n"; break;
      case 1:
        for (int i = 0; i < 16; ++i) text += std::string(rng() % 7, 'x') + "o";
        text += "\n";
        break;
      default: text += rng() % 20 == 0 ? 'o' : rng() % 57 == 0 ? '\n' : 'x'; break;
    }
  }
  report_groups r;
  std::uint64_t lines = 1000000, line_start = 0;
  for (std::size_t at = 0; at + 64 <= text.size() && r.groups.size() < 1024 * 256; at += 64) {
    scan::occurrence_group g{at, 0, 0, lines, line_start};
    for (std::size_t i = 0; i < 64; ++i) {
      g.starts |= std::uint64_t{text[at + i] == 'o'} << i;
      if (text[at + i] == '\n') {
        g.line_feeds |= std::uint64_t{1} << i;
        ++lines;
        line_start = at + i + 1;
      }
    }
    if (g.starts != 0) r.groups.push_back(g);
  }
  r.groups.resize(r.groups.size() / 256 * 256);
  std::size_t occurrences = 0;
  for (const scan::occurrence_group& g : r.groups) occurrences += static_cast<std::size_t>(__builtin_popcountll(g.starts));
  // The batches are alike enough that the average stands for each.
  r.per_batch = static_cast<double>(occurrences) / static_cast<double>(r.groups.size() / 256);
  return r;
}

void count_occurrences(benchmark::State& state, double per_batch) {
  state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * per_batch));
  state.counters["per_occurrence"] =
      benchmark::Counter(per_batch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The report per occurrence, batches of 256 groups (make_report_groups, the
// first argument) to /dev/null through the run's buffer size. The second
// argument is the pattern's length.
void BM_ReportBatch(benchmark::State& state) {
  const report_groups r = make_report_groups(state.range(0));
  int fd = ::open("/dev/null", O_WRONLY);
  ustrings::text_file out(fd, "/dev/null", ustrings::text_file::mode::write, 1 << 18);
  std::string pattern(static_cast<std::size_t>(state.range(1)), 'p');
  counting_run::report rep(out, pattern);
  std::size_t at = 0;
  for (auto _ : state) {
    rep.occurrences(r.groups.data() + at, 256);
    at = (at + 256) % r.groups.size();
  }
  out.flush();
  ::close(fd);
  count_occurrences(state, r.per_batch);
}

// The yardstick for BM_ReportBatch, with the same arguments: each
// occurrence's line as bytes that never change, copied 16 at a time into the
// same buffer, with no line numbers and no column worked out. No report of
// these occurrences can cost less than this.
void BM_ReportFloor(benchmark::State& state) {
  const report_groups r = make_report_groups(state.range(0));
  int fd = ::open("/dev/null", O_WRONLY);
  ustrings::text_file out(fd, "/dev/null", ustrings::text_file::mode::write, 1 << 18);
  // "Matching \"", the pattern, "\" Match_Position: ", the field and a line feed.
  const std::size_t line = 10 + static_cast<std::size_t>(state.range(1)) + 18 + 11 + 1;
  const std::size_t copies = (line + 15) / 16;
  const std::string bytes(copies * 16, 'p');
  std::size_t at = 0;
  for (auto _ : state) {
    for (const scan::occurrence_group* g = r.groups.data() + at; g != r.groups.data() + at + 256; ++g) {
      const auto n = static_cast<std::size_t>(__builtin_popcountll(g->starts));
      char* to = out.reserve(n * line + copies * 16);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < copies; ++c) std::memcpy(to + i * line + c * 16, bytes.data() + c * 16, 16);
      }
      out.commit(n * line);
    }
    at = (at + 256) % r.groups.size();
  }
  out.flush();
  ::close(fd);
  count_occurrences(state, r.per_batch);
}

void BM_FormatNumber(benchmark::State& state) {
  char buf[counting_run::number_field_max];
  std::uint64_t v = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(counting_run::format_number(buf, v));
    v = v * 3 + 1;
    if (v > 10000000000) v = 1;
  }
}

// Each engine on the best kernels, and the filter on every table this CPU
// runs (the argument indexes them, best first).
void register_searches() {
  struct named_case {
    const char* name;
    void (*run)(benchmark::State&, scan::engine);
  } cases[] = {{"RareNeedle", BM_RareNeedle}, {"FrequentNeedle", BM_FrequentNeedle},
               {"EveryPosition", BM_EveryPosition}, {"Dna16", BM_Dna16},
               {"Binary16", BM_Binary16}, {"NearMiss", BM_NearMiss}};
  struct named_engine {
    const char* name;
    scan::engine e;
  } engines[] = {{"automatic", scan::engine::automatic}, {"filter", scan::engine::filter},
                 {"bit_parallel", scan::engine::bit_parallel}, {"two_way", scan::engine::two_way}};
  const auto tables = static_cast<std::int64_t>(scan::runnable_kernels().size());
  for (const named_case& c : cases) {
    for (const named_engine& e : engines) {
      auto* b = benchmark::RegisterBenchmark((std::string("BM_") + c.name + "/" + e.name).c_str(), c.run, e.e);
      if (e.e == scan::engine::filter) {
        b->DenseRange(0, tables - 1);
      } else {
        b->Arg(0);
      }
    }
  }
}

BENCHMARK(BM_CountNewlines)->DenseRange(0, 2);
BENCHMARK(BM_ReportBatch)->ArgsProduct({{0, 1, 2}, {1, 16, 40, 1000}});
BENCHMARK(BM_ReportFloor)->ArgsProduct({{0, 1, 2}, {1, 16}});
BENCHMARK(BM_FormatNumber);

}  // namespace

int main(int argc, char** argv) {
  register_searches();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
