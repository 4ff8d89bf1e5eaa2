// Inputs past 2^31 bytes, where a count, column or offset held in 32 bits
// would wrap: they matter most on 32-bit targets, where size_t and long are
// 32 bits wide.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "counting_run/counting_run.h"
#include "counting_run/report.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t two_to_31 = std::uint64_t{1} << 31;

// A file of `run` copies of `fill` followed by `tail`. A run of NUL bytes is
// left as a hole, so that it takes no disk space and little time to make.
void write_run_then(const std::string& path, char fill, std::uint64_t run, std::string_view tail) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  if (fill == '\0') {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(run)), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(run));
  } else {
    const std::string block(1 << 20, fill);
    for (std::uint64_t left = run; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      ASSERT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
      left -= n;
    }
  }
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(::close(fd), 0);
}

struct large_case {
  const char* name;  // letters, digits and underscores: the test's name
  char fill;
  std::uint64_t run;
  const char* tail;
  std::uint64_t line, column;
  bool map;
};

// Names the case in test listings and failure messages.
void PrintTo(const large_case& c, std::ostream* os) { *os << c.name; }

// Each case is a test of its own, so that they run side by side: under an
// emulator each takes about a minute.
const large_case large_cases[] = {
    // One line of 2^31 + 3 bytes: the column passes 2^31.
    {"LongLineMapped", '\0', two_to_31 + 1, "ab", 1, two_to_31 + 2, true},
    {"LongLineRead", '\0', two_to_31 + 1, "ab", 1, two_to_31 + 2, false},
    // 2^31 + 2 empty lines: the line number passes 2^31, the offset too.
    {"ManyLinesMapped", '\n', two_to_31 + 2, "ab\n", two_to_31 + 3, 1, true},
    {"ManyLinesRead", '\n', two_to_31 + 2, "ab\n", two_to_31 + 3, 1, false},
};

class LargeInputTest : public ::testing::TestWithParam<large_case> {};

TEST_P(LargeInputTest, LineAndColumnPastTwoToThe31) {
  const large_case& c = GetParam();
  test_support::temp_dir dir;
  const std::string in_path = dir.file("in"), out_path = dir.file("out");
  write_run_then(in_path, c.fill, c.run, c.tail);
  ustrings::text_file in = ustrings::text_file::open_for_reading(in_path);
  int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::uint64_t total = 0;
  {
    ustrings::text_file out(fd, "out", ustrings::text_file::mode::write);
    counting_run::report rep(out, "ab");
    total = counting_run::scan_input(in, "ab", rep, {.map = c.map});
    rep.summary();
    out.flush();
  }
  ::close(fd);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(test_support::read_file(out_path),
            test_support::occurrence_line("ab", c.column) + test_support::line_number_line(c.line) +
                test_support::summary("ab", 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeInputTest, ::testing::ValuesIn(large_cases),
                         [](const ::testing::TestParamInfo<large_case>& p) { return std::string(p.param.name); });

}  // namespace
