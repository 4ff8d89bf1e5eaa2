// Micro-benchmarks of the search paths, the line-feed count and the report
// formatting, each on a few megabytes held in memory.

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "counting_run/report.h"
#include "scan/newlines.h"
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
  void occurrences(const scan::occurrence*, std::size_t k) override { n += k; }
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

// Engines by number: 0 automatic, 1 filter, 2 bit-parallel, 3 two-way; then
// the instruction set: 0 scalar, 1 sse2, 2 avx2.
void run_search(benchmark::State& state, std::string_view needle, std::string_view text) {
  scan::search_path path;
  path.algorithm = static_cast<scan::engine>(state.range(0));
  path.set = static_cast<scan::isa>(state.range(1));
  if (!scan::cpu_runs(path.set)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  for (auto _ : state) {
    counter c;
    scan::occurrence_finder finder(needle, text, path);
    finder.search(text, c);
    benchmark::DoNotOptimize(c.n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RareNeedle(benchmark::State& state) { run_search(state, "quixotic zebra", prose()); }

void BM_FrequentNeedle(benchmark::State& state) { run_search(state, "the", prose()); }

void BM_EveryPosition(benchmark::State& state) {
  static const std::string text(4u << 20, 'a');
  run_search(state, std::string(64, 'a'), text);
}

// Absent needles of 16 letters: the filter's rounds on small alphabets, and
// the exact engines with nothing to report.
void BM_Dna16(benchmark::State& state) { run_search(state, "ACGTTGCAACGTTGCA", dna()); }

void BM_Binary16(benchmark::State& state) { run_search(state, "abbabaabbaababba", binary()); }

// Near misses of a long needle on abab...: Two-Way's vector comparisons.
void BM_NearMiss(benchmark::State& state) {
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
  run_search(state, needle, text);
}

void BM_CountNewlines(benchmark::State& state) {
  auto set = static_cast<scan::isa>(state.range(0));
  if (!scan::cpu_runs(set)) {
    state.SkipWithError("this CPU lacks the instruction set");
    return;
  }
  const std::string& text = prose();
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan::count_newlines(text.data(), text.data() + text.size(), set));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The report per occurrence, batches of 256 as the finder hands them over,
// columns 1-120 from a fixed seed, to /dev/null through the run's buffer
// size. Arguments: how lines change (0 every occurrence on a line of its own,
// 1 sixteen to a line, 2 a new line at random for a quarter of them, as for
// a frequent letter in prose) and the pattern's length. 64 different
// batches, so that no branch predictor learns them by heart.
void BM_ReportBatch(benchmark::State& state) {
  std::mt19937_64 rng(4);
  std::vector<scan::occurrence> found(64 * 256);
  std::uint64_t feeds = 1000000;
  for (std::size_t i = 0; i < found.size(); ++i) {
    switch (state.range(0)) {
      case 0: ++feeds; break;
      case 1: feeds += i % 16 == 0; break;
      default: feeds += rng() % 4 == 0; break;
    }
    found[i] = {0, feeds, 1 + rng() % 120};
  }
  int fd = ::open("/dev/null", O_WRONLY);
  ustrings::text_file out(fd, "/dev/null", ustrings::text_file::mode::write, 1 << 18);
  std::string pattern(static_cast<std::size_t>(state.range(1)), 'p');
  counting_run::report rep(out, pattern);
  std::size_t at = 0;
  for (auto _ : state) {
    rep.occurrences(found.data() + at, 256);
    at = (at + 256) % found.size();
  }
  out.flush();
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * 256);
  state.counters["per_occurrence"] =
      benchmark::Counter(256, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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

// {engine, instruction set} for each engine on the widest set, and the
// filter on each set.
void engines(benchmark::internal::Benchmark* b) {
  for (int e = 0; e <= 3; ++e) b->Args({e, 2});
  b->Args({1, 0});
  b->Args({1, 1});
}

BENCHMARK(BM_RareNeedle)->Apply(engines);
BENCHMARK(BM_FrequentNeedle)->Apply(engines);
BENCHMARK(BM_EveryPosition)->Apply(engines);
BENCHMARK(BM_Dna16)->Apply(engines);
BENCHMARK(BM_Binary16)->Apply(engines);
BENCHMARK(BM_NearMiss)->Apply(engines);
BENCHMARK(BM_CountNewlines)->DenseRange(0, 2);
BENCHMARK(BM_ReportBatch)->ArgsProduct({{0, 1, 2}, {1, 16, 40, 1000}});
BENCHMARK(BM_FormatNumber);

}  // namespace

BENCHMARK_MAIN();
