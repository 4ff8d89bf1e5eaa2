#include "scan/occurrence_finder.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/filter_choice.h"
#include "scan/cpu.h"
#include "scan/kernels.h"
#include "search_model.h"
#include "test_support.h"

// Shows an occurrence readably in failure messages.
namespace scan {
void PrintTo(const occurrence& o, std::ostream* os) {
  *os << o.offset << " line feeds " << o.line_feeds << " column " << o.column;
}
}  // namespace scan

namespace {

using search_model::every_path;
using search_model::find_all;
using search_model::naive;
using search_model::named_path;
using test_support::random_text;

void expect_paths_agree(std::string_view needle, std::string_view text, const std::vector<named_path>& paths) {
  std::vector<scan::occurrence> want = naive(needle, text);
  for (const named_path& p : paths) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(find_all(needle, text, p.path), want) << "needle '" << needle << "'";
  }
}

void expect_all_paths_agree(std::string_view needle, std::string_view text) {
  static const std::vector<named_path> paths = every_path();
  expect_paths_agree(needle, text, paths);
}

// The tables run are those the CPU has, best first, as the kernel tells of
// the CPU in /proc/cpuinfo: a table lost to a wrong test of the CPU, or the
// portable one chosen where a vector one runs, would give every answer right
// and the whole program slow. Under an emulator the file tells of the
// machine's own CPU, not the one emulated.
TEST(KernelTablesTest, ThoseTheCpuHasBestFirst) {
  std::vector<std::string> want;
#if defined(__x86_64__) && !COUNT_MATCHES_PORTABLE
#if defined(COUNT_MATCHES_EMULATOR)
  GTEST_SKIP() << "/proc/cpuinfo tells of the machine, not of the CPU emulated";
#endif
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line) && line.rfind("flags", 0) != 0) {
  }
  ASSERT_EQ(line.rfind("flags", 0), 0u) << "no flags in /proc/cpuinfo";
  std::set<std::string> flags;
  std::istringstream words(line.substr(line.find(':') + 1));
  for (std::string w; words >> w;) flags.insert(w);
  auto has = [&](std::initializer_list<const char*> names) {
    return std::all_of(names.begin(), names.end(), [&](const char* n) { return flags.count(n) != 0; });
  };
  // abm is the kernel's name for LZCNT.
  const bool avx2 = has({"avx2", "popcnt", "bmi1", "bmi2", "abm"});
  if (avx2 && has({"avx512f", "avx512bw", "avx512vbmi", "avx512_vbmi2"})) want.push_back("avx512");
  if (avx2) want.push_back("avx2");
  want.push_back("sse2");
#elif defined(__aarch64__) && !COUNT_MATCHES_PORTABLE
  want.push_back("neon");
#endif
  want.push_back("portable");
  std::vector<std::string> runs;
  for (const scan::kernels* set : scan::runnable_kernels()) runs.push_back(set->name);
  EXPECT_EQ(runs, want);
  EXPECT_EQ(std::string(scan::best_kernels().name), want.front());
}

TEST(FinderTest, SmallCases) {
  struct find_case {
    const char* needle;
    const char* text;
  } cases[] = {
      {"aa", "aaaa"}, {"ab", "abab"}, {"ab", "ab"},     {"abc", "ab"},
      {"AB", "ab"},   {"a", ""},      {"aba", "ababa"}, {"b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"},
  };
  for (const find_case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " in " + c.text);
    expect_all_paths_agree(c.needle, c.text);
  }
}

// Random texts over alphabets of 2, 4 and 20 letters, with line feeds, and
// with the needle planted, so that occurrences overlap and near misses
// abound.
TEST(FinderTest, RandomTextsAgainstNaiveSearch) {
  const std::string_view alphabets[] = {"ab", "ACGT", "ACGT\n", "abcdefghijklmnopqrst", "ab\n",
                                        std::string_view("a\0\xff", 3)};
  std::mt19937_64 rng(20261222);
  for (int round = 0; round < 1200; ++round) {
    std::string_view alphabet = alphabets[static_cast<std::size_t>(round) % std::size(alphabets)];
    std::size_t m = 1 + static_cast<std::size_t>(rng() % (round % 10 == 0 ? 300 : 80));
    // The program's patterns never hold a line feed, but the finder takes
    // any needle: in half the rounds of each alphabet it may.
    std::string needle = random_text(rng, m, round % 12 < 6 ? alphabet : alphabet.substr(0, alphabet.find('\n')));
    std::string text = random_text(rng, static_cast<std::size_t>(rng() % 1500), alphabet);
    for (auto k = rng() % 5; k > 0 && text.size() >= m; --k) {
      text.replace(static_cast<std::size_t>(rng() % (text.size() - m + 1)), m, needle);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_all_paths_agree(needle, text);
  }
}

// Periodic and self-overlapping needles are where shifts and memory go wrong.
TEST(FinderTest, PeriodicNeedles) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string unit = random_text(rng, 1 + static_cast<std::size_t>(rng() % 5), "ab");
    std::string needle;
    std::size_t m = 1 + static_cast<std::size_t>(rng() % (round % 2 ? 80 : 300));
    while (needle.size() < m) needle += unit;
    needle.resize(m);
    if (rng() % 2) needle[static_cast<std::size_t>(rng() % m)] ^= 3;  // almost periodic
    std::string text;
    while (text.size() < 2000) text += rng() % 8 ? unit : random_text(rng, 1, "ab\n");
    SCOPED_TRACE("round " + std::to_string(round) + " needle " + needle);
    expect_all_paths_agree(needle, text);
  }
}

// Needles of every length from 1 to 80, and some longer, at every offset
// across a vector round.
TEST(FinderTest, EveryLengthAndOffset) {
  static const std::vector<named_path> paths = every_path(false);
  std::mt19937_64 rng(99);
  for (std::size_t m = 1; m <= 300; m += (m < 80 ? 1 : 37)) {
    std::string needle = random_text(rng, m, "xyz");
    for (std::size_t at = 0; at < 70; ++at) {
      std::string text(at + m + 70, 'x');
      text.replace(at, m, needle);
      SCOPED_TRACE("m " + std::to_string(m) + " at " + std::to_string(at));
      expect_paths_agree(needle, text, paths);
    }
  }
}

// The occurrences of a search through a window that slides over the text,
// as the block reader moves it, each window searched as it comes.
std::vector<scan::occurrence> find_sliding(std::string_view needle, std::string_view text,
                                           const scan::search_path& path, std::size_t step) {
  search_model::collect sink;
  scan::occurrence_finder finder(needle, text, path);
  std::size_t begin = 0, end = 0;
  while (end < text.size()) {
    end = std::min(text.size(), end + step);
    finder.search(text.substr(begin, end - begin), sink);
    std::size_t drop = (end - begin) - std::min(end - begin, needle.size() - 1);
    begin += drop;
    // The count stops where the next window's starts begin.
    EXPECT_EQ(finder.line_feeds(), static_cast<std::size_t>(std::count(text.begin(), text.begin() + begin, '\n')));
    finder.shift(drop);
  }
  return std::move(sink.found);
}

// Windows that end anywhere find what one search of the whole text finds,
// on every path, switching engines within windows and across their ends.
TEST(FinderTest, SlidingWindowMatchesWholeSearch) {
  static const std::vector<named_path> paths = every_path(false, 13);
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::size_t m = 1 + static_cast<std::size_t>(rng() % (round % 4 ? 40 : 90));
    std::string needle = random_text(rng, m, "ab");
    std::string text = random_text(rng, 500, round % 2 ? "ab" : "ab\n");
    std::size_t step = 1 + static_cast<std::size_t>(rng() % 50);
    std::vector<scan::occurrence> want = naive(needle, text);
    for (const named_path& p : paths) {
      SCOPED_TRACE(p.name + " round " + std::to_string(round));
      ASSERT_EQ(find_sliding(needle, std::string_view(text), p.path, step), want);
    }
  }
}

// Candidates that pass the filter and fail late make verification grow with
// the needle: the guard hands such stretches to an exact engine and tries the
// filter again after each, and everything is still found.
TEST(FinderTest, TheGuardSwitchesToAnExactEngineAndBack) {
  struct guard_case {
    const char* name;
    std::string needle;
  } cases[] = {
      {"long near miss", [] {
         std::string n;
         for (int i = 0; i < 100; ++i) n += "ab";
         return n + "ba";
       }()},
      {"short near miss", "abababababababababba"},
  };
  std::mt19937_64 rng(61);
  for (const guard_case& c : cases) {
    // Stretches of copies of the needle, each with one byte changed
    // somewhere, defeat every filter of it, chosen again or not; others pass
    // it without a candidate.
    std::string text;
    while (text.size() < (3 << 20)) {
      std::size_t n = text.size() % 3 == 0 ? 300000 : 200000;
      for (std::size_t i = 0; i < n; i += c.needle.size()) {
        std::string near = c.needle;
        near[static_cast<std::size_t>(rng() % near.size())] ^= 'a' ^ 'b';
        text += rng() % 64 ? near : c.needle;
      }
      text += std::string(300000, 'x') + "\n";
    }
    std::vector<scan::occurrence> want = naive(c.needle, text);
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE(std::string(c.name) + " " + set->name);
      // A sample that shows no trace of the near misses, so that the filter
      // cannot choose them away.
      std::string sample(1000, 'x');
      search_model::collect sink;
      scan::search_path path{.algorithm = scan::engine::automatic, .set = set, .filter_width = 2, .limits = {.exact_stretch = 1 << 16}};
      scan::occurrence_finder finder(c.needle, sample, path);
      finder.search(text, sink);
      EXPECT_EQ(sink.found, want);
      scan::occurrence_finder::usage used = finder.used();
      EXPECT_GE(used.switches, 3u);
      EXPECT_GE(used.choices, 2u);
      EXPECT_GT(used.exact, 0u);
      EXPECT_GT(used.filtered, text.size() / 4);
      EXPECT_EQ(used.filtered + used.exact, text.size() - c.needle.size() + 1);
    }
  }
}

// Texts and guard settings where the guard switches at awkward places: an
// exact stretch that ends right after an occurrence of a periodic needle
// must not carry what Two-Way knew there into the next exact stretch.
TEST(FinderTest, TheGuardSwitchesAtAwkwardPlaces) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string periodic = repeat("aab", 22);
  std::string near = periodic;
  near[40] = 'b';
  struct awkward_case {
    const char* name;
    std::string needle, text;
    scan::guard::settings limits;
  } cases[] = {
      {"Two-Way's memory across exact stretches", periodic, repeat("aab", 54) + "b" + near,
       {.budget = 1, .exact_stretch = 97}},
      {"the same, many times over", periodic, repeat(repeat("aab", 54) + "b" + near + "\n", 40),
       {.budget = 1, .exact_stretch = 97}},
      {"stretches of one byte", periodic, repeat(repeat("aab", 30) + "ab", 20), {.budget = 1, .exact_stretch = 1}},
  };
  for (const awkward_case& c : cases) {
    std::vector<scan::occurrence> want = naive(c.needle, c.text);
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE(std::string(c.name) + " " + set->name);
      EXPECT_EQ(find_all(c.needle, c.text, {.algorithm = scan::engine::automatic, .set = set, .limits = c.limits}),
                want);
    }
  }
  // Shift-Or's batch fills, a group an occurrence, and an exact stretch may
  // end where it did: the filter goes on from the first start that Shift-Or
  // left undecided, whatever the step of 16 bytes that filled the batch.
  for (std::string_view unit : {"aab\n", "aab\nx", "xaab\naab"}) {
    const std::string text = repeat(unit, 3000);
    std::vector<scan::occurrence> want = naive("aab", text);
    for (std::size_t stretch = 1; stretch <= 80; ++stretch) {
      SCOPED_TRACE("unit '" + std::string(unit) + "' stretch " + std::to_string(stretch));
      const scan::search_path path{.algorithm = scan::engine::automatic,
                                   .limits = {.budget = 1, .exact_stretch = stretch}};
      ASSERT_EQ(find_all("aab", text, path), want);
    }
  }
  // The same for a needle too long for steps of 8, fed a byte at a time:
  // the start left undecided is the one right after the occurrence that
  // filled the batch, here a line's last. The filter is forced, as the exact
  // kernels for a byte repeated would never hand over, and has budget enough
  // to hand over an occurrence or two before it gives up again, so that
  // Shift-Or cannot make up for a start the filter skipped.
  const std::string run(58, 'a');
  for (std::size_t line : {std::size_t{59}, std::size_t{62}}) {
    const std::string text = repeat(std::string(line, 'a') + "\n", 5000);
    std::vector<scan::occurrence> want = naive(run, text);
    for (std::size_t stretch = 1; stretch <= 40; ++stretch) {
      SCOPED_TRACE("lines of " + std::to_string(line) + " stretch " + std::to_string(stretch));
      const scan::search_path path{.algorithm = scan::engine::automatic,
                                   .filter_width = 1,
                                   .limits = {.budget = 100, .exact_stretch = stretch}};
      ASSERT_EQ(find_all(run, text, path), want);
    }
  }
}

// On long two-letter texts the filter takes a second stage of positions, and
// with needles of up to 16 bytes its positions cover the whole needle, so
// nothing verifies what the stages let through.
TEST(FinderTest, SecondStageOnLongTwoLetterTexts) {
  std::mt19937_64 rng(41);
  std::string text;
  while (text.size() < 1 << 17) text += random_text(rng, 99, "ab") + "\n";
  for (std::size_t m = 9; m <= 24; ++m) {
    std::string needle = random_text(rng, m, "ab");
    std::string planted = text;
    for (int k = 0; k < 50; ++k) planted.replace(static_cast<std::size_t>(rng() % (planted.size() - m)), m, needle);
    scan::filter_choice choice = scan::choose_filter(needle, planted.substr(0, scan::occurrence_finder::sample_size));
    SCOPED_TRACE("m " + std::to_string(m));
    EXPECT_GT(choice.second, 0u);
    std::vector<scan::occurrence> want = naive(needle, planted);
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE(set->name);
      EXPECT_EQ(find_all(needle, planted, {.algorithm = scan::engine::automatic, .set = set}), want);
    }
  }
}

// A dense stretch after a long quiet one is given up on as soon as one at
// the start: the budget a quiet stretch saves up is capped.
TEST(FinderTest, TheGuardNoticesADenseStretchAtOnce) {
  std::string needle;
  for (int i = 0; i < 100; ++i) needle += "ab";
  needle += "ba";
  const std::size_t quiet = 8 << 20, dense = 1 << 18;
  std::string text(quiet, 'x');
  for (std::size_t i = 0; i < dense; i += 2) text += "ab";
  text += needle;
  for (const scan::kernels* set : scan::runnable_kernels()) {
    SCOPED_TRACE(set->name);
    search_model::collect sink;
    scan::occurrence_finder finder(needle, std::string(1000, 'x'), {.algorithm = scan::engine::automatic, .set = set, .filter_width = 2, .limits = {.exact_stretch = 1 << 20}});
    finder.search(text, sink);
    EXPECT_EQ(sink.found, naive(needle, text));
    EXPECT_EQ(finder.used().switches, 1u);
    EXPECT_LT(finder.used().filtered, quiet + 4096);
  }
}

// Runs of occurrences, as long runs of one value give (zero bytes in base64
// are lines of A): a start a period after an occurrence is decided by the
// needle's last period bytes, and a short needle's near misses at the ends
// of lines are cheap, so the filter keeps such a text. A long needle's near
// misses are not, and its texts may go to the exact engine.
TEST(FinderTest, RunsOfOccurrencesStayWithTheFilter) {
  std::mt19937_64 rng(31);
  const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  struct run_case {
    const char* name;
    std::string needle, unit;
  } cases[] = {
      {"a byte", std::string(16, 'A'), "A"},
      {"two bytes", "ABABABABABABABAB", "AB"},
      {"three bytes", "ABCABCABCABCA", "ABC"},
      {"a byte, long", std::string(64, 'A'), "A"},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocks of lines of runs between lines like any other base64.
    std::string text;
    while (text.size() < (2 << 20)) {
      for (auto k = rng() % 20; k > 0; --k) text += random_text(rng, 76, base64) + "\n";
      for (auto k = rng() % 20; k > 0; --k) {
        std::string line;
        while (line.size() < 76) line += c.unit;
        line.resize(76);
        text += line + "\n";
      }
    }
    expect_all_paths_agree(c.needle, std::string_view(text).substr(0, 20000));
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE(set->name);
      search_model::collect sink;
      scan::occurrence_finder finder(c.needle, text, {.set = set});
      finder.search(text, sink);
      EXPECT_EQ(sink.found, naive(c.needle, text));
      // The portable filter's stops give such texts to the exact engine.
      if (set != &scan::portable_kernels) {
        EXPECT_EQ(finder.used().switches, 0u);
      }
    }
  }
}

// Needles of one byte repeated, up to the longest the run kernels take and
// past it, over runs of every length around the needle's: rare ones (quiet
// rounds of one compare), rare ones among single bytes (of two), rare ones
// among the byte at the distance of the needle's ends (of three), sparse and
// dense ones (busy rounds), short runs with now and then a long one (quiet
// rounds that look for blocks of the byte) and a text that turns from dense
// to sparse and back, longer than the stretches after which the rounds are
// decided again.
TEST(FinderTest, RunsOfOneByte) {
  static const std::vector<named_path> paths = [] {
    std::vector<named_path> p;
    for (const scan::kernels* set : scan::runnable_kernels()) {
      p.push_back({std::string(set->name) + " automatic", {.set = set}});
      p.push_back({std::string(set->name) + " filter", {.algorithm = scan::engine::filter, .set = set}});
    }
    return p;
  }();
  std::mt19937_64 rng(41);
  auto runs = [&](std::size_t bytes, std::size_t m, std::size_t gap) {
    std::string text;
    while (text.size() < bytes) {
      text.append(1 + static_cast<std::size_t>(rng() % (2 * m + 3)), 'a');
      text += random_text(rng, 1 + static_cast<std::size_t>(rng() % gap), "b\n");
    }
    return text;
  };
  // Long runs come about once in 8 KiB here, fewer than busy rounds need.
  auto ends_apart = [&](std::size_t bytes, std::size_t m) {
    std::string text;
    while (text.size() < bytes) {
      if (rng() % (8192 / m + 1) == 0) text.append(m + static_cast<std::size_t>(rng() % 3), 'a');
      text += 'a';
      text += random_text(rng, m > 3 ? m - 2 : 1, "b\n");
    }
    return text;
  };
  // Runs too short to hold a block (scan::run_block), bytes apart, and about
  // once in 8 KiB one around m long (quiet rounds that look for blocks).
  auto short_runs = [&](std::size_t bytes, std::size_t m) {
    const std::size_t shorter = std::max<std::size_t>(scan::run_block(m), 2) - 1;
    std::string text;
    while (text.size() < bytes) {
      const std::size_t n = rng() % (8192 / (shorter / 2 + 2)) == 0 ? m - 1 + static_cast<std::size_t>(rng() % 4)
                                                                   : 1 + static_cast<std::size_t>(rng() % shorter);
      text.append(n, 'a');
      text += random_text(rng, 1 + static_cast<std::size_t>(rng() % 2), "b\n");
    }
    return text;
  };
  // Runs about 6 KiB apart among single bytes about 500 apart: the byte is
  // common, runs of it are not (quiet rounds of two).
  auto runs_among_singles = [&](std::size_t bytes, std::size_t m) {
    std::string text;
    while (text.size() < bytes) {
      if (rng() % 12 == 0) text.append(m + static_cast<std::size_t>(rng() % 3), 'a');
      text += random_text(rng, 1 + static_cast<std::size_t>(rng() % 1000), "b\n");
      text += 'a';
    }
    return text;
  };
  const std::size_t lengths[] = {2, 3, 4, 5, 8, 9, 16, 17, 32, 33, 63, 64, 65};
  for (std::size_t m : lengths) {
    struct text_case {
      const char* name;
      std::string text;
    } cases[] = {
        {"rare", runs(200000, m, 20000)},
        {"sparse", runs(40000, m, 2000)},
        {"runs among single bytes", runs_among_singles(200000, m)},
        {"sparse among ends apart", ends_apart(200000, m)},
        {"dense", runs(40000, m, 3)},
        {"short runs, now and then a long one", short_runs(200000, m)},
        {"dense, sparse, dense", runs(300000, m, 3) + runs(600000, m, 12000) + runs(300000, m, 3)},
    };
    const std::string needle(m, 'a');
    for (const text_case& c : cases) {
      SCOPED_TRACE("m " + std::to_string(m) + ", " + c.name);
      expect_paths_agree(needle, c.text, paths);
    }
  }
}

// A sample unlike the text (a genome that starts with a run of N) chooses a
// poor filter; the first stretch it gives up on chooses again, on that
// text, and the filter takes the rest. (A needle longer than 16 bytes, whose
// verifications cost enough that the budget runs out before the rate watch
// would notice.)
TEST(FinderTest, AFilterChosenOnAPoorSampleIsChosenAgain) {
  std::mt19937_64 rng(53);
  std::string text;
  while (text.size() < (4 << 20)) text += random_text(rng, 70, "ACGT") + "\n";
  std::string needle = text.substr(1000, 24);
  for (const scan::kernels* set : scan::runnable_kernels()) {
    SCOPED_TRACE(set->name);
    search_model::collect sink;
    scan::occurrence_finder finder(needle, std::string(1 << 16, 'N'), {.algorithm = scan::engine::automatic, .set = set});
    finder.search(text, sink);
    EXPECT_EQ(sink.found, naive(needle, text));
    scan::occurrence_finder::usage used = finder.used();
    if (set == &scan::portable_kernels) {
      // Its first byte stops the portable filter at one start in four: the
      // guard gives such a text to the exact engine whatever the choice.
      EXPECT_GT(used.exact, text.size() * 2 / 3);
      continue;
    }
    EXPECT_EQ(used.switches, 1u);
    EXPECT_EQ(used.choices, 1u);
    EXPECT_GT(used.filtered, text.size() * 2 / 3);
  }
}

// The rate watch: a text whose candidates jump past what the sample foretold
// is chosen again within a stretch, on the text just scanned, and everything
// is still found; texts like their samples are never chosen again.
TEST(FinderTest, TheFilterFollowsTheText) {
  std::mt19937_64 rng(71);
  const std::string needle = "qwertyuiopasdfgh";
  std::string text;
  while (text.size() < 300000) text += random_text(rng, 60, "abcdefgh ") + "\n";
  const std::size_t start_size = text.size();
  // After the start, near misses that hold the needle's bytes at every
  // position the start chose, one in 200 bytes: cheap enough to verify that
  // the budget never runs out, and a thousand times what was predicted.
  scan::filter_choice first = scan::choose_filter(needle, std::string_view(text).substr(0, scan::occurrence_finder::sample_size));
  std::vector<bool> chosen(needle.size(), false);
  for (std::size_t k = 0; k < first.width + first.second; ++k) chosen[first.positions[k]] = true;
  const auto unchosen = static_cast<std::size_t>(std::find(chosen.begin(), chosen.end(), false) - chosen.begin());
  ASSERT_LT(unchosen, needle.size());
  std::string near = needle;
  near[unchosen] = 'Z';
  while (text.size() < start_size + (4 << 20)) {
    text += random_text(rng, 184, "abcdefgh \n") + (rng() % 16 ? near : needle);
  }
  std::vector<scan::occurrence> want = naive(needle, text);
  for (const scan::kernels* set : scan::runnable_kernels()) {
    SCOPED_TRACE(set->name);
    const scan::search_path path{.algorithm = scan::engine::automatic, .set = set};
    // Up to one stretch past the start and a second: the first stretch that
    // holds the near misses is the one that chooses again.
    scan::occurrence_finder finder(needle, text, path);
    search_model::collect sink;
    finder.search(std::string_view(text).substr(0, start_size + 2 * scan::guard::watch_stretch), sink);
    if (set != &scan::portable_kernels) {
      // The portable filter stops at every byte that matches its first
      // position, and may give the text to the exact engine instead.
      EXPECT_EQ(finder.used().watch_choices, 1u);
      EXPECT_EQ(finder.used().switches, 0u);
    }
    EXPECT_EQ(find_all(needle, text, path), want);
  }

  struct like_case {
    const char* name;
    std::string_view alphabet;
    std::size_t needle_size;
  } likes[] = {
      {"prose-like", "abcdefghijklmnopqrstuvwxyz      \n", 6},
      {"DNA", "ACGT\n", 16},
      {"two letters", "ab", 16},
      {"two letters, short needle", "ab", 3},
  };
  for (const like_case& c : likes) {
    std::string like;
    while (like.size() < (8 << 20)) like += random_text(rng, 70, c.alphabet);
    std::string planted = random_text(rng, c.needle_size, c.alphabet.substr(0, c.alphabet.find_first_of(" \n")));
    for (int k = 0; k < 200; ++k) like.replace(static_cast<std::size_t>(rng() % (like.size() - c.needle_size)), c.needle_size, planted);
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE(std::string(c.name) + " " + set->name);
      search_model::collect sink;
      scan::occurrence_finder finder(planted, like, {.algorithm = scan::engine::automatic, .set = set});
      finder.search(like, sink);
      EXPECT_EQ(finder.used().watch_choices, 0u);
      EXPECT_EQ(sink.found, naive(planted, like));
    }
  }
}

// Rounds turn busy where a text's candidates thicken past the share the
// kernel table asks for (for a needle the filter's positions cover, whose
// every candidate is an occurrence) and quiet again where they thin, stretch
// by stretch, without the filter being chosen again while the rate stays
// within what its sample foretold; everything is still found.
TEST(FinderTest, RoundsFollowTheShareThatHoldsACandidate) {
  const std::string needle = "qj";
  constexpr std::size_t phase = 1 << 20;
  for (const scan::kernels* set : scan::runnable_kernels()) {
    SCOPED_TRACE(set->name);
    std::mt19937_64 rng(73);
    // An occurrence in three times as many rounds as the share, then in 0.8
    // times as many: 3.75 times the sample's rate, which is not yet a change.
    const auto share = static_cast<std::size_t>(set->certain_busy_round_share);
    const std::size_t sparse = 64 * 3 * share;
    const std::size_t dense = 64 * 4 * share / 5;
    std::string text;
    for (std::size_t every : {sparse, dense, sparse}) {
      const std::size_t end = text.size() + phase;
      while (text.size() < end) text += random_text(rng, every - needle.size(), "abcdefgh \n") + needle;
    }
    search_model::collect sink;
    scan::occurrence_finder finder(needle, text, {.algorithm = scan::engine::automatic, .set = set});
    finder.search(text, sink);
    EXPECT_EQ(sink.found, naive(needle, text));
    const scan::occurrence_finder::usage used = finder.used();
    EXPECT_EQ(used.watch_choices, 0u);
    EXPECT_EQ(used.switches, 0u);
    // The portable filter has one kernel, whose stops the guard does not
    // count as rounds.
    if (set == &scan::portable_kernels) continue;
    // Busy from the end of the dense phase's first stretch to the end of
    // the first stretch after it.
    EXPECT_GE(used.busy, phase - scan::guard::watch_stretch - 64);
    EXPECT_LE(used.busy, phase + scan::guard::watch_stretch);
  }
}

// Long stretches without a candidate, where the filter's byte-wide line-feed
// counters fold: dense short lines and runs of line feeds well past the
// points where they fold, at a few offsets, with occurrences after them.
TEST(FinderTest, LineFeedsOverLongQuietStretches) {
  static const std::vector<named_path> paths = every_path(false);
  struct quiet_case {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty lines", std::string(20000, '\n')},
      {"lines of one byte", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "x\n";
         return s;
       }()},
      {"lines of three bytes", [] {
         std::string s;
         for (int i = 0; i < 25000; ++i) s += "xyz\n";
         return s;
       }()},
      {"empty lines, a long line, empty lines", std::string(9000, '\n') + std::string(70000, 'x') +
                                                    std::string(30000, '\n')},
  };
  for (const quiet_case& c : cases) {
    for (std::size_t offset : {0u, 1u, 31u, 63u}) {
      for (std::string_view needle : {"ab", "abcabcab", "a"}) {
        std::string text = std::string(offset, 'x') + c.body + std::string(needle) + "\n" + c.body +
                           "x" + std::string(needle);
        SCOPED_TRACE(std::string(c.name) + " offset " + std::to_string(offset) + " needle " + std::string(needle));
        expect_paths_agree(needle, text, paths);
        for (const scan::kernels* set : scan::runnable_kernels()) {
          SCOPED_TRACE(set->name);
          EXPECT_EQ(set->count_newlines(text.data(), text.data() + text.size()),
                    static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
        }
      }
    }
  }
}

std::size_t sample_count(std::string_view needle, std::string_view sample, const scan::filter_choice& c) {
  std::size_t n = 0;
  for (std::size_t s = 0; s < c.starts; ++s) {
    bool all = true;
    for (std::size_t k = 0; k < c.width + c.second; ++k) {
      all = all && sample[s + c.positions[k]] == needle[c.positions[k]];
    }
    n += all;
  }
  return n;
}

// The filter's choice: which positions, how many, and the candidates they
// let through on the sample.
TEST(FilterChoiceTest, PositionsWidthAndCandidateRate) {
  std::mt19937_64 rng(23);
  std::string abab;
  while (abab.size() < 1 << 16) abab += "ab";
  std::string dna = random_text(rng, 1 << 16, "ACGT");
  std::string binary = random_text(rng, 1 << 16, "ab");
  std::string prose;
  while (prose.size() < 1 << 16) prose += "the quick brown fox jumps over the lazy dog\n";
  std::string near16;
  for (int i = 0; i < 16; ++i) near16 += "ab";
  near16 += "ba";
  const std::string all_a(1 << 16, 'a'), none;
  std::string near2000;
  for (int i = 0; i < 2000; ++i) near2000 += "ab";
  near2000 += "ba";

  struct choice_case {
    const char* name;
    std::string needle;
    const std::string* sample;
    std::size_t width_asked;
    std::size_t width_min, width_max;
    std::size_t candidates_max;
  } cases[] = {
      // Two bytes at the right distance never occur together in abab...
      {"near miss (ab)^16 ba", near16, &abab, 0, 2, 2, 0},
      {"near miss (ab)^2000 ba", near2000, &abab, 0, 2, 2, 0},
      // ...nor do rare letters in prose.
      {"rare word in prose", "zebra", &prose, 0, 2, 2, 0},
      // Four letters: enough positions for fewer than one start in 4096.
      {"16 letters of DNA", dna.substr(777, 16), &dna, 0, 6, 8, 16 + 4},
      {"32 letters of DNA", dna.substr(999, 32), &dna, 0, 6, 8, 16 + 4},
      // Two letters: all eight positions, and more in a second stage, for
      // fewer than one start in 4096.
      {"16 letters of binary", binary.substr(123, 16), &binary, 0, 8, 8, 16 + 4},
      // Every start passes whatever is chosen: no more than two positions.
      {"a^64 in a's", std::string(64, 'a'), &all_a, 0, 2, 2, (1 << 16)},
      {"one byte", "q", &prose, 0, 1, 1, 2000},
      {"width asked", "quick brown", &prose, 5, 5, 5, 2000},
      {"width asked past the needle", "fox", &prose, 8, 3, 3, 2000},
      {"no sample", "needle", &none, 0, 2, 8, 0},
  };
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.name);
    scan::filter_choice choice = scan::choose_filter(c.needle, *c.sample, c.width_asked);
    EXPECT_GE(choice.width, c.width_min);
    EXPECT_LE(choice.width, c.width_max);
    EXPECT_LE(choice.candidates, c.candidates_max);
    EXPECT_EQ(choice.second != 0, c.needle.size() == 16 && c.sample == &binary);
    std::vector<std::size_t> positions(choice.positions.begin(),
                                       choice.positions.begin() + static_cast<std::ptrdiff_t>(choice.width + choice.second));
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "a position twice";
    for (std::size_t p : positions) EXPECT_LT(p, c.needle.size());
    EXPECT_EQ(choice.candidates, sample_count(c.needle, *c.sample, choice));
  }
}

TEST(NewlinesTest, CountsAndLastAgainstScalarModel) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text = random_text(rng, static_cast<std::size_t>(rng() % 1500), round % 2 ? "a\n" : "aaaaaaaaaaaaaaa\n");
    std::size_t want = 0;
    const char* want_last = nullptr;
    for (const char& c : text) {
      if (c == '\n') {
        ++want;
        want_last = &c;
      }
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const scan::kernels* set : scan::runnable_kernels()) {
      SCOPED_TRACE("round " + std::to_string(round) + " " + set->name);
      ASSERT_EQ(set->count_newlines(begin, end), want);
      ASSERT_EQ(set->last_newline(begin, end), want_last);
    }
  }
}

// Two-Way's compares on every instruction set, against a byte-at-a-time
// model: ranges of every length around the vector widths, with no
// difference, one, two or many, at the ends and inside.
TEST(DifferenceTest, FirstAndLastAgainstScalarModel) {
  struct shape {
    const char* name;
    std::size_t flips;  // bytes of b changed, at random places
  } shapes[] = {{"equal", 0}, {"one difference", 1}, {"two differences", 2}, {"many differences", 40}};
  std::mt19937_64 rng(17);
  for (const shape& sh : shapes) {
    for (int round = 0; round < 400; ++round) {
      const auto size = static_cast<std::size_t>(rng() % 300 + 1);
      std::string a = random_text(rng, size, "ab");
      std::string b = a;
      for (std::size_t i = 0; i < sh.flips; ++i) b[static_cast<std::size_t>(rng() % size)] ^= static_cast<char>(1 + rng() % 255);
      auto from = static_cast<std::size_t>(rng() % (size + 1));
      auto to = from + static_cast<std::size_t>(rng() % (size - from + 1));
      std::size_t first = from;
      while (first < to && a[first] == b[first]) ++first;
      std::size_t last = to;
      while (last > from && a[last - 1] == b[last - 1]) --last;
      const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
      const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
      for (const scan::kernels* set : scan::runnable_kernels()) {
        SCOPED_TRACE(std::string(sh.name) + " round " + std::to_string(round) + " " + set->name);
        ASSERT_EQ(set->first_difference(pa, pb, from, to), first);
        ASSERT_EQ(set->last_difference(pa, pb, from, to), last);
      }
    }
  }
}

}  // namespace
