#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "counting_run/counting_run.h"
#include "counting_run/report.h"
#include "scan/block_reader.h"
#include "search_model.h"
#include "test_support.h"

namespace {

using counting_run::scan_options;
using scan::search_path;
using test_support::random_text;
using test_support::temp_dir;

// Number fields against snprintf: every width from 1 digit to 20, each power
// of ten and its neighbours, values of every magnitude from a fixed seed;
// nothing written past the field.
TEST(FormatNumberTest, AgainstSnprintf) {
  std::vector<std::uint64_t> values = {0, 2147483647, 2147483648, 4294967295, 4294967296,
                                       18446744073709551614u, 18446744073709551615u};
  for (std::uint64_t p = 10;; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
    if (p > 18446744073709551615u / 10) break;
  }
  std::mt19937_64 rng(11);
  for (int digits = 1; digits <= 20; ++digits) {
    for (int i = 0; i < 200; ++i) {
      std::uint64_t v = rng();
      for (int d = 20; d > digits; --d) v /= 10;
      values.push_back(v);
    }
  }
  for (std::uint64_t v : values) {
    SCOPED_TRACE(v);
    char buf[counting_run::number_field_max + 8];
    std::memset(buf, '#', sizeof buf);
    std::size_t n = counting_run::format_number(buf, v);
    EXPECT_EQ(std::string(buf, n), test_support::number_field(v));
    EXPECT_EQ(std::string(buf + n, sizeof buf - n), std::string(sizeof buf - n, '#'));
  }
}

// A pattern and the size of the output buffer its report goes through.
struct report_case {
  const char* name;
  std::string pattern;
  std::size_t buffer;
};

// Each occurrence as a group of its own, as the engines that decide starts
// one at a time hand them over.
std::vector<scan::occurrence_group> one_by_one(const std::vector<scan::occurrence>& found) {
  std::vector<scan::occurrence_group> groups;
  for (const scan::occurrence& o : found) groups.push_back({o.column - 1, 1, 0, o.line_feeds, 0});
  return groups;
}

using feed_count = counting_run::report::feed_count;

// Each way the report may count the line feeds below a group's starts.
constexpr feed_count every_count[] = {feed_count::best, feed_count::passing, feed_count::per_start,
                                      feed_count::one_by_one};

std::string count_name(feed_count count) {
  switch (count) {
    case feed_count::best: return "best count";
    case feed_count::passing: return "passing";
    case feed_count::per_start: return "per start";
    case feed_count::one_by_one: return "one by one";
  }
  return "?";
}

// The report of `groups` as the report writes it, handed over `batch`
// groups at a time, through an output buffer of `buffer` bytes, into a file
// in memory: the tests make thousands, and a file system's writes and reads
// would take most of their time.
std::string written_report(std::string_view pattern, const std::vector<scan::occurrence_group>& groups,
                           std::size_t batch, std::size_t buffer, feed_count count = feed_count::best) {
  int fd = ::memfd_create("report", 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
  {
    ustrings::text_file out(fd, "out", ustrings::text_file::mode::write, buffer);
    counting_run::report rep(out, pattern, count);
    rep.leading_line();
    for (std::size_t i = 0; i < groups.size(); i += batch) {
      rep.occurrences(groups.data() + i, std::min(batch, groups.size() - i));
    }
    rep.summary();
    out.flush();
  }
  std::string written(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
  const ssize_t got = ::pread(fd, written.data(), written.size(), 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(written.size())) throw std::runtime_error("cannot read the report back");
  return written;
}

// The same, line by line: a line's number after its last occurrence.
std::string expected_report(std::string_view pattern, const std::vector<scan::occurrence>& found) {
  std::string want = "\n";
  for (std::size_t i = 0; i < found.size(); ++i) {
    want += test_support::occurrence_line(pattern, found[i].column);
    if (i + 1 == found.size() || found[i + 1].line_feeds != found[i].line_feeds) {
      want += test_support::line_number_line(found[i].line_feeds + 1);
    }
  }
  return want + test_support::summary(pattern, found.size());
}

// Totals of 11 digits and more in the summary, after the last line's number.
TEST(ReportTest, SummaryOfWideTotals) {
  for (std::uint64_t total : {std::uint64_t{99999999999}, std::uint64_t{100000000000}, std::uint64_t{4294967296},
                              std::uint64_t{18446744073709551615u}}) {
    SCOPED_TRACE(total);
    test_support::temp_dir dir;
    std::string path = dir.file("out");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
      ustrings::text_file out(fd, "out", ustrings::text_file::mode::write, 1 << 16);
      counting_run::report rep(out, "\" q \"");
      const scan::occurrence_group one{1, 1, 0, 6, 0};
      rep.occurrences(&one, 1);
      rep.summary(total);
      out.flush();
    }
    ::close(fd);
    EXPECT_EQ(test_support::read_file(path), test_support::occurrence_line("\" q \"", 2) +
                                                 test_support::line_number_line(7) +
                                                 test_support::summary("\" q \"", total));
  }
}

// Batches of occurrences against the line-by-line report: columns and line
// numbers of 11 digits and more, and random ones of every magnitude, one and
// many to a line; heads that take a few copies, with each kind of piece
// after them, or a loop of copies;
// batches cut anywhere; buffers that hold whole batches, a few occurrences
// at once, or too little for one, so that lines go one by one; each way of
// counting the line feeds below a group's starts.
TEST(ReportTest, BatchesAgainstLineByLine) {
  const std::uint64_t wide[] = {1, 99999999999, 100000000000, 999999999999, 1000000000000,
                                4294967296, 18446744073709551615u};
  std::vector<std::vector<scan::occurrence>> runs;
  std::vector<scan::occurrence> run;
  std::uint64_t feeds = 0;
  for (std::uint64_t v : wide) {
    // Each value as a column and as a line number, lines kept in order.
    feeds = std::max(feeds, v - 1);
    run.push_back({0, feeds, v});
    run.push_back({0, feeds, 3});
  }
  runs.push_back(run);
  std::mt19937_64 rng(5);
  for (int r = 0; r < 4; ++r) {
    run.clear();
    feeds = r == 3 ? 99999999990 : 0;  // line numbers crossing into 12 digits
    for (int i = 0; i < 700; ++i) {
      std::uint64_t step = rng() % 3;
      feeds += step == 2 ? 1 + rng() % 1000 : step;
      run.push_back({0, feeds, 1 + rng() % (std::uint64_t{1} << (rng() % 40))});
    }
    runs.push_back(run);
  }
  runs.push_back({});

  const report_case cases[] = {
      {"head of a one-byte pattern", "a", 1 << 16},
      {"short head", "ab", 1 << 16},
      {"short head, room for a few", "ab", 300},
      {"short head, room for none", "ab", 64},
      {"head of three copies", "\" q \"", 1 << 16},
      {"head of 43 bytes", std::string(16, 'p'), 1 << 16},
      {"head of four copies", std::string(30, 'p'), 1 << 16},
      {"head of 67 bytes", std::string(40, 'p'), 1 << 16},
      {"head of four copies, room for a few", std::string(30, 'p'), 400},
      {"long head", std::string(500, 'p'), 1 << 16},
      {"head longer than the buffer", std::string(5000, 'p'), 1 << 12},
  };
  for (const report_case& c : cases) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const std::string want = expected_report(c.pattern, runs[r]);
      for (std::size_t batch : {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{1000}}) {
        for (feed_count count : every_count) {
          SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(r) + ", batch " + std::to_string(batch) +
                       ", " + count_name(count));
          ASSERT_TRUE(test_support::same_bytes(written_report(c.pattern, one_by_one(runs[r]), batch, c.buffer, count),
                                               want));
        }
      }
    }
  }
  // Every size of head up to where the copies go in a loop, so that each
  // number of whole copies meets each kind of piece after them on both
  // sides of where one kind gives way to the next.
  for (std::size_t m = 1; m <= 48; ++m) {
    const std::string pattern(m, 'p');
    const std::string want = expected_report(pattern, runs[1]);
    for (feed_count count : every_count) {
      SCOPED_TRACE("pattern of " + std::to_string(m) + " bytes, " + count_name(count));
      ASSERT_TRUE(test_support::same_bytes(written_report(pattern, one_by_one(runs[1]), 256, 1 << 16, count), want));
    }
  }
}

// Patterns so long that a buffer holds the lines of only a few groups of 64
// starts: each group is written only where the buffer has room for all of
// its lines, however near its end the group before left off.
TEST(ReportTest, LongPatternsNearTheBufferEnd) {
  for (std::size_t m : {std::size_t{2600}, std::size_t{4000}}) {
    // Lines of m - 1 + k bytes of the pattern's byte, each one group of its
    // k starts: groups of 64, each of which fills what is left of the
    // buffer, and between them groups of fewer, after which one of 64
    // starts further on.
    std::vector<scan::occurrence_group> groups;
    std::uint64_t offset = 0, line = 0;
    for (std::size_t few : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 55u, 63u, 64u}) {
      for (std::size_t k : {few, std::size_t{64}}) {
        groups.push_back({offset, k == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1, 0, line++, offset});
        offset += m + k;
      }
    }
    std::vector<scan::occurrence> found;
    for (const scan::occurrence_group& g : groups) {
      scan::each_occurrence(g, [&](const scan::occurrence& o) { found.push_back(o); });
    }
    const std::string pattern(m, 'a');
    const std::string want = expected_report(pattern, found);
    for (feed_count count : every_count) {
      SCOPED_TRACE("pattern of " + std::to_string(m) + " bytes, " + count_name(count));
      ASSERT_TRUE(test_support::same_bytes(written_report(pattern, groups, 256, 1 << 18, count), want));
    }
  }
}

// The occurrences of a text, as the vector rounds from `phase` on hand them
// over (a group a round, with the round's line feeds), against the line-by-
// line report: starts on one line or many, line feeds at a group's first
// byte, before its first start and between its starts; the text as if `skip`
// bytes holding `lines` line feeds, the last of them `column - 1` bytes
// before it, came first, so that columns and line numbers cross 10^4, 10^8
// and 11 digits, line numbers in the first group and a few groups on;
// buffers that hold many groups, part of one, or too little for a line; each
// way of counting the line feeds below a group's starts, and the best way,
// which in batches of one or five groups switches between two of them.
TEST(ReportTest, GroupsAgainstLineByLine) {
  struct offset_case {
    std::uint64_t skip, lines, column;
  } offsets[] = {{0, 0, 1},
                 {5000, 3, 9990},
                 {20000, 9990, 1},
                 {20000, 9900, 1},
                 {200000000, 99999990, 99999995},
                 {200000000, 99999900, 1},
                 {999999999990, 99999999995, 999999999980}};
  const report_case cases[] = {
      {"one byte", "a", 1 << 16},
      {"one byte, room for a few", "a", 300},
      {"one byte, room for none", "a", 40},
      {"two bytes", "ab", 1 << 16},
      {"a line feed in the pattern", "a\na", 1 << 16},
      {"a line feed first", "\na", 1 << 16},
      {"long head, room for part of a group", std::string(300, 'a'), 1 << 13},
  };
  std::mt19937_64 rng(8);
  std::vector<std::string> texts;
  for (std::string_view alphabet : {"ab\n", "aaab\n", "a\n\n\n"}) texts.push_back(random_text(rng, 3000, alphabet));
  texts.push_back(std::string(700, 'a') + "\n" + std::string(300, 'a'));
  // Short lines, then one that starts 48 bytes in and whose `a` lies at
  // column 10000, the first a short column cannot hold: the last byte of a
  // round that starts at column 9937, after groups whose lines and columns
  // are all short.
  std::string long_line;
  for (int i = 0; i < 24; ++i) long_line += "a\n";
  texts.push_back(long_line + std::string(9999, 'b') + "a\na\n");
  for (const report_case& c : cases) {
    for (std::size_t t = 0; t < texts.size(); ++t) {
      const std::string& text = texts[t];
      std::vector<scan::occurrence> found = search_model::naive(c.pattern, text);
      for (const offset_case& o : offsets) {
        std::vector<scan::occurrence> moved = found;
        for (scan::occurrence& f : moved) {
          if (f.line_feeds == 0) f.column += o.column - 1;
          f.offset += o.skip;
          f.line_feeds += o.lines;
        }
        for (std::size_t phase : {std::size_t{0}, std::size_t{1}, std::size_t{63}}) {
          std::vector<scan::occurrence_group> groups;
          std::uint64_t lines = o.lines, line_start = o.skip + 1 - o.column;
          std::size_t next = 0;
          // The first round is `phase` bytes long, unless that is 0.
          for (std::size_t r = 0, end = 0; r < text.size(); r = end) {
            end = std::min(text.size(), r == 0 && phase != 0 ? phase : r + 64);
            scan::occurrence_group g{o.skip + r, 0, 0, lines, line_start};
            for (std::size_t i = r; i < end; ++i) {
              if (next < found.size() && found[next].offset == i) {
                g.starts |= std::uint64_t{1} << (i - r);
                ++next;
              }
              if (text[i] == '\n') {
                g.line_feeds |= std::uint64_t{1} << (i - r);
                ++lines;
                line_start = o.skip + i + 1;
              }
            }
            if (g.starts != 0) groups.push_back(g);
          }
          ASSERT_EQ(next, found.size());
          std::vector<scan::occurrence> unpacked;
          for (const scan::occurrence_group& g : groups) {
            scan::each_occurrence(g, [&](const scan::occurrence& f) { unpacked.push_back(f); });
          }
          SCOPED_TRACE(std::string(c.name) + ", text " + std::to_string(t) + ", skip " + std::to_string(o.skip) +
                       ", phase " + std::to_string(phase));
          ASSERT_EQ(unpacked, moved);
          const std::string want = expected_report(c.pattern, moved);
          for (std::size_t batch : {std::size_t{1}, std::size_t{5}, std::size_t{256}}) {
            for (feed_count count : every_count) {
              SCOPED_TRACE("batch " + std::to_string(batch) + ", " + count_name(count));
              ASSERT_TRUE(test_support::same_bytes(written_report(c.pattern, groups, batch, c.buffer, count), want));
            }
          }
        }
      }
    }
  }
}

class ScanTest : public ::testing::Test {
 protected:
  // The report scan_input and the summary write for `text`, less the leading
  // line. The small output buffer by default makes the report write line by
  // line; one that holds a batch of lines, but fills often, takes the
  // batched way.
  std::string scan(std::string_view pattern, std::string_view text, const scan_options& options,
                   std::uint64_t& total, std::size_t out_buffer = 100) {
    std::string in_path = dir_.file("in"), out_path = dir_.file("out");
    test_support::write_file(in_path, text);
    ustrings::text_file in = ustrings::text_file::open_for_reading(in_path);
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    {
      ustrings::text_file out(fd, "out", ustrings::text_file::mode::write, out_buffer);
      counting_run::report rep(out, pattern);
      total = counting_run::scan_input(in, pattern, rep, options);
      rep.summary();
      out.flush();
    }
    ::close(fd);
    return test_support::read_file(out_path);
  }
  // The same from the model.
  static std::string model(std::string_view pattern, std::string_view text, std::uint64_t& total) {
    std::string body = test_support::model_body(pattern, text, total);
    return body + test_support::summary(pattern, total);
  }
  temp_dir dir_;
};

// Every block size that splits occurrences and lines at awkward places, each
// search path, against the line-by-line model. Mapped windows come in whole
// pages, so these short texts are mapped whole.
TEST_F(ScanTest, BlockSizesAndPathsAgainstModel) {
  const search_model::named_path paths[] = {
      {"automatic", {}},
      {"automatic, switching", {.algorithm = scan::engine::automatic, .limits = {.budget = 1, .exact_stretch = 50}}},
      {"portable filter", {.algorithm = scan::engine::filter, .set = &scan::portable_kernels}},
      {"best filter", {.algorithm = scan::engine::filter}},
      {"bit-parallel", {.algorithm = scan::engine::bit_parallel}},
      {"two-way", {.algorithm = scan::engine::two_way}},
  };
  std::mt19937_64 rng(3);
  for (int round = 0; round < 150; ++round) {
    std::size_t m = 1 + static_cast<std::size_t>(rng() % (round % 5 == 0 ? 70 : 6));
    std::string pattern = random_text(rng, m, "ab");
    std::string text = random_text(rng, static_cast<std::size_t>(rng() % 3000), round % 2 ? "ab\n" : "aaaaaaaab\n");
    std::uint64_t want_total = 0;
    std::string want = model(pattern, text, want_total);
    for (std::size_t block : {std::size_t{1}, std::size_t{2}, m > 1 ? m - 1 : 1, m, m + 1, std::size_t{0}}) {
      for (const search_model::named_path& p : paths) {
        const search_path& path = p.path;
        for (bool map : {false, true}) {
          if (map && block != 0) continue;
          SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block) + " path " +
                       p.name + " map " + std::to_string(map) + " pattern " + pattern);
          std::uint64_t total = 0;
          ASSERT_TRUE(test_support::same_bytes(scan(pattern, text, {.read_size = block, .map_size = block, .path = path, .map = map}, total), want));
          ASSERT_EQ(total, want_total);
        }
      }
    }
  }
}

// Mapped windows of a page or two over longer texts, with patterns shorter
// and longer than a page, so that the kept bytes span pages; reports long
// enough to fill the output buffer many times.
TEST_F(ScanTest, MappedWindowsAgainstModel) {
  std::mt19937_64 rng(8);
  for (int round = 0; round < 40; ++round) {
    std::size_t m = 1 + static_cast<std::size_t>(rng() % (round % 4 == 0 ? 6000 : 8));
    std::string pattern = random_text(rng, m, "ab");
    std::string text;
    std::size_t size = round % 10 == 0 ? 300000 : 30000;
    while (text.size() < size) text += rng() % 4 ? random_text(rng, 1 + static_cast<std::size_t>(rng() % 90), "ab\n") : pattern;
    std::uint64_t want_total = 0;
    std::string want = model(pattern, text, want_total);
    for (std::size_t block : {std::size_t{1}, std::size_t{4097}, std::size_t{0}}) {
      SCOPED_TRACE("round " + std::to_string(round) + " block " + std::to_string(block) + " m " +
                   std::to_string(m));
      std::uint64_t total = 0;
      ASSERT_TRUE(test_support::same_bytes(scan(pattern, text, {.read_size = block, .map_size = block, .map = true}, total, round % 2 ? 100 : 1 << 16), want));
      ASSERT_EQ(total, want_total);
    }
  }
}

// One long line with occurrences straddling many block boundaries: columns are
// counted from the line's start, not the block's.
TEST_F(ScanTest, LongLineAcrossBlocks) {
  std::string text = "x\n" + std::string(100000, 'a') + "b" + std::string(5000, 'a') + "\n\nab";
  for (std::size_t block : {std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
    for (bool map : {false, true}) {
      SCOPED_TRACE(std::to_string(block) + (map ? " mapped" : " read"));
      std::uint64_t want_total = 0, total = 0;
      std::string want = model("aab", text, want_total);
      EXPECT_TRUE(test_support::same_bytes(scan("aab", text, {.read_size = block, .map_size = block, .map = map}, total), want));
      EXPECT_EQ(total, 1u);
      want = model("aaaa", text, want_total);
      EXPECT_TRUE(test_support::same_bytes(scan("aaaa", text, {.read_size = block, .map_size = block, .map = map}, total), want));
      EXPECT_EQ(total, want_total);
    }
  }
}

// A mapped file that shrinks under the window: reading the lost pages ends in
// an exception naming the file, not in SIGBUS; one that grows is read on.
TEST_F(ScanTest, MappedFileThatShrinksOrGrows) {
#if defined(COUNT_MATCHES_EMULATED_SIGBUS_ADDRESS_SWAPPED)
  // qemu-user hands 64-bit big-endian guests the SIGBUS address with its two
  // 32-bit halves swapped, so the fault looks outside the window and is not
  // caught; a real machine of this kind reports it right.
  GTEST_SKIP() << "qemu-user swaps the halves of a 64-bit big-endian guest's SIGBUS address";
#endif
  std::string path = dir_.file("in");
  test_support::write_file(path, std::string(3 * 4096, 'a'));
  {
    ustrings::text_file in = ustrings::text_file::open_for_reading(path);
    scan::block_reader reader(in, {.read_size = 1 << 20, .map_size = 1 << 20});
    ASSERT_TRUE(reader.advance());
    std::string_view window = reader.window();
    ASSERT_EQ(window.size(), 3u * 4096);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    unsigned sum = 0;
    auto sum_bytes = [&sum](std::string_view bytes) {
      for (char ch : bytes) sum += static_cast<unsigned char>(ch);
    };
    try {
      reader.guarded([&] { sum_bytes(window); });
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": the file shrank while it was being read");
    }
    // The bytes still in the file can be read, and the end comes normally.
    sum = 0;
    reader.guarded([&] { sum_bytes(window.substr(0, 100)); });
    EXPECT_EQ(sum, 100u * 'a');
    EXPECT_FALSE(reader.advance());
  }
  test_support::write_file(path, std::string(4096, 'a'));
  ustrings::text_file in = ustrings::text_file::open_for_reading(path);
  scan::block_reader reader(in, {.read_size = 4096, .map_size = 1, .keep = 2});
  ASSERT_TRUE(reader.advance());
  ASSERT_EQ(reader.window().size(), 4096u);
  {
    std::ofstream more(path, std::ios::app);
    more << "bc";
  }
  ASSERT_TRUE(reader.advance());
  EXPECT_EQ(reader.window(), "aabc");
  EXPECT_FALSE(reader.advance());
  EXPECT_EQ(reader.window(), "bc");
}

// A file read, not mapped, that is cut short before its end was reached: the
// same error as when mapped, not a normal end with the total of a file that
// no longer exists. Cut short after the reads passed the new end too.
TEST_F(ScanTest, ReadFileThatShrinks) {
  std::string path = dir_.file("in");
  for (std::size_t cut : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    test_support::write_file(path, std::string(4 * 4096, 'a'));
    ustrings::text_file in = ustrings::text_file::open_for_reading(path);
    scan::block_reader reader(in, {.read_size = 8192, .keep = 3});
    ASSERT_TRUE(reader.advance());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    try {
      while (reader.advance()) {
      }
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), path + ": the file shrank while it was being read");
    }
  }
  // Cut to no less than was read: the end comes normally, at the new end.
  test_support::write_file(path, std::string(4 * 4096, 'a'));
  ustrings::text_file in = ustrings::text_file::open_for_reading(path);
  scan::block_reader reader(in, {.read_size = 8192});
  ASSERT_TRUE(reader.advance());
  ASSERT_EQ(::truncate(path.c_str(), 8192 + 10), 0);
  ASSERT_TRUE(reader.advance());
  EXPECT_EQ(reader.window().size(), 10u);
  EXPECT_FALSE(reader.advance());
}

// Where a mapped window would map dearly its bytes are read instead, and the
// next window is mapped again: whatever the choices, the windows follow the
// file byte for byte, each starting with the bytes kept from the one before,
// from mapping to reading and back, and the kernel's own choice does the
// same.
namespace choice {
std::size_t calls = 0;
bool never(const char*) { return false; }
bool every_other(const char*) { return calls++ % 2 == 0; }
bool every_third(const char*) { return calls++ % 3 == 2; }
}  // namespace choice

TEST_F(ScanTest, WindowsAreReadWhereMappingIsDear) {
  std::mt19937_64 rng(17);
  std::string text(3 * 1024 * 1024 + 1234, '\0');
  for (char& c : text) c = static_cast<char>('a' + rng() % 26);
  std::string path = dir_.file("in");
  test_support::write_file(path, text);
  struct choice_case {
    const char* name;
    bool (*maps_cheaply)(const char*);
  } choices[] = {{"never", choice::never},
                 {"every other", choice::every_other},
                 {"every third", choice::every_third},
                 {"the kernel's", nullptr}};
  for (const choice_case& c : choices) {
    for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{300000}}) {
      for (std::size_t size : {std::size_t{4096}, std::size_t{100000}}) {
        // A reader made where the file's offset is not 0 reads from there.
        for (off_t from : {off_t{0}, off_t{70001}}) {
          // As the program reads, never less at a time than it keeps.
          const std::size_t read_size = std::max(size, keep);
          SCOPED_TRACE(std::string(c.name) + " keep " + std::to_string(keep) + " read " + std::to_string(read_size) +
                       " from " + std::to_string(from));
          choice::calls = 0;
          ustrings::text_file in = ustrings::text_file::open_for_reading(path);
          ASSERT_EQ(::lseek(in.fd(), from, SEEK_SET), from);
          scan::block_reader reader(in, {.read_size = read_size, .map_size = 256 * 1024, .keep = keep,
                                         .maps_cheaply = c.maps_cheaply});
          const std::string_view want = std::string_view(text).substr(static_cast<std::size_t>(from));
          std::string seen;
          while (reader.advance()) {
            std::string_view w = reader.window();
            const std::size_t kept = std::min(seen.size(), keep);
            ASSERT_GE(w.size(), kept);
            ASSERT_EQ(w.substr(0, kept), std::string_view(seen).substr(seen.size() - kept));
            ASSERT_GT(w.size(), kept);
            seen.append(w.substr(kept));
          }
          ASSERT_TRUE(seen == want) << "read " << seen.size() << " bytes of " << want.size();
          EXPECT_EQ(reader.window(), want.substr(want.size() - keep));
        }
      }
    }
  }
  // A file cut short while its windows are read: the same error as when
  // mapped.
  ustrings::text_file in = ustrings::text_file::open_for_reading(path);
  scan::block_reader reader(in, {.read_size = 4096, .map_size = 256 * 1024, .keep = 2, .maps_cheaply = choice::never});
  ASSERT_TRUE(reader.advance());
  ASSERT_EQ(::truncate(path.c_str(), 100000), 0);
  try {
    while (reader.advance()) {
    }
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), path + ": the file shrank while it was being read");
  }
}

// Files of the kernel's that look regular: one whose size reads as 0 but
// whose bytes are made as it is read, and one whose size says a page but
// which cannot be mapped. Each is read to its real end, mapped or not.
TEST_F(ScanTest, KernelFilesAreReadToTheirEnd) {
  struct kernel_file {
    const char* path;
    const char* pattern;
  } files[] = {{"/proc/version", "Linux"}, {"/sys/devices/system/cpu/online", "0"}};
  for (const kernel_file& f : files) {
    if (::access(f.path, R_OK) != 0) continue;  // /sys may not be mounted
    std::string text = test_support::read_file(f.path);
    ASSERT_GT(text.size(), 1u);
    for (bool map : {false, true}) {
      SCOPED_TRACE(std::string(f.path) + (map ? " mapped" : " read"));
      ustrings::text_file in = ustrings::text_file::open_for_reading(f.path);
      int fd = ::open("/dev/null", O_WRONLY);
      ustrings::text_file out(fd, "out", ustrings::text_file::mode::write);
      counting_run::report rep(out, f.pattern);
      EXPECT_EQ(counting_run::scan_input(in, f.pattern, rep, {.map = map}),
                static_cast<std::uint64_t>(test_support::naive_count(f.pattern, text)));
      ::close(fd);
    }
  }
}

// A read that fails partway through the scan ends it with the file's name
// and the system's reason.
TEST_F(ScanTest, ReadErrorNamesTheFile) {
  int fd = ::open(dir_.file("w").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ustrings::text_file in(fd, "rawinput.txt", ustrings::text_file::mode::read);
  int out_fd = ::open("/dev/null", O_WRONLY);
  ustrings::text_file out(out_fd, "out", ustrings::text_file::mode::write);
  counting_run::report rep(out, "ab");
  try {
    counting_run::scan_input(in, "ab", rep);
    FAIL() << "no exception";
  } catch (const ustrings::file_error& e) {
    EXPECT_EQ(std::string(e.what()), "rawinput.txt: Bad file descriptor");
    EXPECT_EQ(e.file(), "rawinput.txt");
    EXPECT_EQ(e.code().value(), EBADF);
  }
  ::close(fd);
  ::close(out_fd);
}

}  // namespace
