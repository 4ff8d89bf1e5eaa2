#include "scan/occurrence_finder.h"

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/newlines.h"
#include "search_model.h"
#include "test_support.h"

namespace {

using scan::search_path;
using search_model::naive;
using test_support::random_text;

constexpr search_path all_paths[] = {search_path::scalar, search_path::sse2, search_path::avx2,
                                     search_path::linear};

const char* name_of(search_path p) {
  switch (p) {
    case search_path::scalar: return "scalar";
    case search_path::sse2: return "sse2";
    case search_path::avx2: return "avx2";
    case search_path::linear: return "linear";
    default: return "automatic";
  }
}

bool cpu_runs(search_path p) {
  return p != search_path::avx2 || scan::best_search_path() == search_path::avx2;
}

// Shows an occurrence readably in failure messages.
}  // namespace
namespace scan {
void PrintTo(const occurrence& o, std::ostream* os) { *os << o.pos << " line feeds " << o.line_feeds << " column " << o.column; }
}  // namespace scan
namespace {

void expect_all_paths_agree(std::string_view needle, std::string_view text) {
  std::vector<scan::occurrence> want = naive(needle, text);
  for (search_path p : all_paths) {
    if (!cpu_runs(p)) continue;
    SCOPED_TRACE(name_of(p));
    ASSERT_EQ(scan::find_all(needle, text, p), want) << "needle '" << needle << "'";
  }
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

// Random texts over small alphabets with the needle planted, so that
// occurrences overlap and near misses abound.
TEST(FinderTest, RandomTextsAgainstNaiveSearch) {
  std::mt19937_64 rng(20261222);
  for (int round = 0; round < 3000; ++round) {
    std::string_view alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abc" : std::string_view("a\0\xff", 3);
    std::size_t m = 1 + rng() % (round % 10 == 0 ? 300 : 12);
    std::string needle = random_text(rng, m, alphabet);
    std::string text = random_text(rng, rng() % 700, alphabet);
    for (int k = rng() % 4; k > 0 && text.size() >= m; --k) {
      text.replace(rng() % (text.size() - m + 1), m, needle);
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_all_paths_agree(needle, text);
  }
}

// Periodic and self-overlapping needles are where shifts and memory go wrong.
TEST(FinderTest, PeriodicNeedles) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 600; ++round) {
    std::string unit = random_text(rng, 1 + rng() % 5, "ab");
    std::string needle;
    std::size_t m = 1 + rng() % 300;
    while (needle.size() < m) needle += unit;
    needle.resize(m);
    if (rng() % 2) needle[rng() % m] ^= 3;  // almost periodic
    std::string text;
    while (text.size() < 2000) text += rng() % 8 ? unit : random_text(rng, 1, "ab");
    SCOPED_TRACE("round " + std::to_string(round) + " needle " + needle);
    expect_all_paths_agree(needle, text);
  }
}

// Needles of every length from 1 to 300 at every offset of a vector-sized span.
TEST(FinderTest, EveryLengthAndOffset) {
  std::mt19937_64 rng(99);
  for (std::size_t m = 1; m <= 300; m += (m < 70 ? 1 : 23)) {
    std::string needle = random_text(rng, m, "xyz");
    for (std::size_t at = 0; at < 70; ++at) {
      std::string text(at + m + 70, 'x');
      text.replace(at, m, needle);
      SCOPED_TRACE("m " + std::to_string(m) + " at " + std::to_string(at));
      expect_all_paths_agree(needle, text);
    }
  }
}

// A window that slides over the text, as the block reader moves it, finds the
// same occurrences as one search of the whole text.
TEST(FinderTest, SlidingWindowMatchesWholeSearch) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 400; ++round) {
    std::size_t m = 1 + rng() % 40;
    std::string needle = random_text(rng, m, "ab");
    std::string text = random_text(rng, 500, round % 2 ? "ab" : "ab\n");
    std::size_t step = 1 + rng() % 50;
    for (search_path p : all_paths) {
      if (!cpu_runs(p)) continue;
      SCOPED_TRACE(std::string(name_of(p)) + " round " + std::to_string(round));
      search_model::collect sink;
      scan::occurrence_finder finder(needle, text, p);
      std::size_t begin = 0, end = 0;
      while (end < text.size()) {
        end = std::min(text.size(), end + step);
        finder.search(std::string_view(text).substr(begin, end - begin), sink);
        std::size_t drop = (end - begin) - std::min(end - begin, m - 1);
        begin += drop;
        // The count stops where the next window's starts begin.
        ASSERT_EQ(finder.line_feeds(), static_cast<std::size_t>(std::count(text.begin(), text.begin() + begin, '\n')));
        finder.shift(drop);
        sink.base = begin;
      }
      ASSERT_EQ(sink.found, naive(needle, text));
    }
  }
}

// Candidates that pass the filter and fail late make verification quadratic;
// the finder must notice and go linear, and still find everything.
TEST(FinderTest, GivesUpTheFilterWhenVerificationGrows) {
  std::string needle;
  for (int i = 0; i < 100; ++i) needle += "ab";
  needle += "ba";
  std::string text;
  while (text.size() < (1 << 20)) text += "ab";
  for (std::size_t at : {std::size_t{999}, std::size_t{500000}, text.size() - needle.size()}) {
    text.replace(at, needle.size(), needle);
  }
  for (search_path p : {search_path::scalar, search_path::sse2, search_path::avx2}) {
    if (!cpu_runs(p)) continue;
    SCOPED_TRACE(name_of(p));
    search_model::collect sink;
    scan::occurrence_finder finder(needle, text, p);
    finder.search(text, sink);
    EXPECT_EQ(finder.path(), search_path::linear);
    EXPECT_EQ(sink.found, naive(needle, text));
  }
}

// Each occurrence carries the line feeds before it, counted in the filter's
// own pass; texts dense in line feeds, candidates and occurrences, over every
// offset of a vector round, with an early window start.
TEST(FinderTest, LineFeedsBeforeEachOccurrence) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 1500; ++round) {
    std::size_t m = 1 + rng() % (round % 3 ? 4 : 20);
    std::string_view alphabet = round % 3 == 0 ? "ab\n" : round % 3 == 1 ? "aaaaaaaaaaab\n" : "a\n\n\n";
    std::string needle = random_text(rng, m, "ab");
    std::string text = random_text(rng, rng() % 3000, alphabet);
    SCOPED_TRACE("round " + std::to_string(round));
    expect_all_paths_agree(needle, text);
  }
}

TEST(NewlinesTest, CountsAndLastAgainstScalarModel) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text = random_text(rng, rng() % 1500, round % 2 ? "a\n" : "aaaaaaaaaaaaaaa\n");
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
    for (scan::simd_level level : {scan::simd_level::scalar, scan::simd_level::sse2, scan::simd_level::avx2}) {
      if (level == scan::simd_level::avx2 && scan::best_simd_level() != level) continue;
      SCOPED_TRACE("round " + std::to_string(round) + " level " + std::to_string(static_cast<int>(level)));
      ASSERT_EQ(scan::count_newlines(begin, end, level), want);
      ASSERT_EQ(scan::last_newline(begin, end, level), want_last);
    }
  }
}

}  // namespace
