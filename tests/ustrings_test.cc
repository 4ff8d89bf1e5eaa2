/*
 * Checks reading and writing of text files through real files and descriptors, and the errors both
 * raise. Reading tests write known bytes to a file, step through it with at_end and get_line, and
 * compare the lines with literals or with the model in split_lines. Writing tests hand a text_file
 * an open descriptor and a buffer of a few bytes, so that the buffer's edge is met with short
 * strings, then flush and look at the file or at the error. Where a test opens a descriptor
 * itself, it also closes it, and written bytes have to be flushed before the descriptor is closed
 * or redirected.
 */
#include "ustrings/ustrings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;
using ustrings::text_file;
using ustrings::unbounded_string;

// googletest builds a new fixture for each test, so no test sees files another one left in dir_.
class UstringsTest : public ::testing::Test {
 protected:
  // Reuses one file name: a second call in the same test truncates and rewrites in.txt, so finish
  // with the earlier text_file first.
  text_file open_with(std::string_view bytes) {
    std::string path = dir_.file("in.txt");
    write_file(path, bytes);
    return text_file::open_for_reading(path);
  }
  temp_dir dir_;
};

// The letters repeat every 23 bytes, which divides no power of two, so a block of 1024 bytes lost,
// doubled or misplaced changes the text: position 1024 holds 'a' + 12, an 'm', where position 0
// holds an 'a'.
std::string pattern_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

TEST_F(UstringsTest, WholeLinesOfEveryLengthAroundTheChunk) {
  // Zero, one, and the lengths just below, at and just above 1024 and 2048, so that the line's end
  // falls on both sides of each boundary.
  for (std::size_t n : {0u, 1u, 1023u, 1024u, 1025u, 2047u, 2048u, 2049u}) {
    std::string line = pattern_of(n);
    struct form {
      const char* name;
      std::string bytes;
      bool has_next;
    };
    for (const form& f : {form{"last line without a line end", line, false},
                          form{"last line with a line end", line + "\n", false},
                          form{"followed by another line", line + "\nnext\n", true}}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, " + f.name);
      if (n == 0 && !f.has_next) continue;  // an empty file or a lone line feed holds no line
      text_file file = open_with(f.bytes);
      ASSERT_FALSE(file.at_end());
      // Starts non-empty to show that get_line replaces the old value and does not append to it.
      unbounded_string got = "old";
      ustrings::get_line(file, got);
      EXPECT_EQ(got, line);
      if (f.has_next) {
        ASSERT_FALSE(file.at_end());
        ustrings::get_line(file, got);
        EXPECT_EQ(got, "next");
      }
      EXPECT_TRUE(file.at_end());
    }
  }
}

// Read buffers of a few bytes, so that lines around the buffer's size make it
// compact and refill mid-line, and the end test looks two bytes ahead across
// a refill; lines come out as the line model splits the bytes.
TEST_F(UstringsTest, TinyReadBuffersAgainstTheLineModel) {
  // The fixed seed makes each run draw the same bytes, so the buffer and round in the trace are
  // enough to find a failing case again.
  std::mt19937_64 rng(31);
  for (std::size_t buffer : {2u, 3u, 4u, 8u}) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes;
      while (bytes.size() < 60) {
        // Lines of lengths near the buffer's, empty ones and doubled line feeds.
        std::size_t n = buffer - 1 + static_cast<std::size_t>(rng() % 3) + (rng() % 4 == 0 ? buffer : 0);
        // About one line in five is empty; the others have n letters, which for a buffer of 4 is 3
        // to 5, or 7 to 9 when a second buffer's length is added.
        bytes += test_support::random_text(rng, rng() % 5 == 0 ? 0 : n, "ab");
        bytes += '\n';
      }
      // Cuts zero, one or two bytes: the text then ends in its line feed, lacks it, or also loses
      // the byte before it, which is a letter or, after an empty last line, the previous line's
      // feed. The loop above leaves at least 60 bytes, so the size cannot wrap below zero.
      bytes.resize(bytes.size() - static_cast<std::size_t>(rng() % 3));
      SCOPED_TRACE("buffer " + std::to_string(buffer) + " round " + std::to_string(round));
      std::string path = dir_.file("in.txt");
      write_file(path, bytes);
      int fd = ::open(path.c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      std::vector<std::string> got;
      {
        text_file file(fd, "in.txt", text_file::mode::read, buffer);
        while (!file.at_end()) {
          unbounded_string line;
          ustrings::get_line(file, line);
          got.push_back(line);
        }
      }
      ::close(fd);
      ASSERT_EQ(got, test_support::split_lines(bytes));
    }
  }
}

// Works through the end rule by hand: in three line feeds the first two each end an empty line,
// and the one then left alone counts as the end, so two lines come out, not three.
TEST_F(UstringsTest, EndOfFileFollowsTheLineModel) {
  struct end_case {
    const char* name;
    // A plain C string, so a case with a zero byte would be cut short there.
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"a lone line feed", "\n", {}},
      {"a and two line feeds", "a\n\n", {"a"}},
      {"three line feeds", "\n\n\n", {"", ""}},
      {"CR is data", "a\r\n\r", {"a\r", "\r"}},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    text_file file = open_with(c.bytes);
    std::vector<std::string> got;
    while (!file.at_end()) {
      unbounded_string line;
      ustrings::get_line(file, line);
      got.push_back(line);
    }
    EXPECT_EQ(got, c.lines);
  }
}

TEST_F(UstringsTest, GetLineWithNothingLeftFailsAndKeepsTheString) {
  text_file file = open_with("only\n");
  unbounded_string line;
  ustrings::get_line(file, line);
  EXPECT_THROW(ustrings::get_line(file, line), ustrings::end_of_file_error);
  EXPECT_EQ(line, "only");

  // A lone line feed left is the end by the test, yet get_line still reads it.
  text_file lone = open_with("\n");
  line = "kept";
  ustrings::get_line(lone, line);
  EXPECT_EQ(line, "");
  EXPECT_THROW(ustrings::get_line(lone, line), ustrings::end_of_file_error);
}

TEST_F(UstringsTest, ReadsAllBytesUnchanged) {
  // The length is given because the first byte is zero, at which a plain C string would end. None
  // of the bytes is a line feed, so they must come back as one line.
  std::string bytes("\0\x01\x7f\x80\xff\r\f\"  ", 11);
  text_file file = open_with(bytes + "\n");
  unbounded_string line;
  ustrings::get_line(file, line);
  EXPECT_EQ(line, bytes);
}

// Bytes the look-ahead buffered come first, then the file's; no call
// writes more than it was asked for.
TEST_F(UstringsTest, ReadSomeTakesTheBufferedBytesFirstAndNoMore) {
  std::mt19937_64 rng(5);
  const std::string bytes = pattern_of(200000);
  text_file file = open_with(bytes);
  // The end test has to look ahead in the file, which is what leaves bytes buffered for read_some
  // to hand over first.
  ASSERT_FALSE(file.at_end());
  ASSERT_GT(file.buffered(), 0u);
  std::string got;
  std::vector<char> piece(6000);
  for (;;) {
    // Never asks for zero bytes, since a result of zero is taken below as the end of the file.
    const std::size_t n = 1 + static_cast<std::size_t>(rng() % 5000);
    // pattern_of yields only 'a' to 'w', so a '#' that is gone means the byte was written to. With
    // 6000 bytes and requests of at most 5000, at least 1000 guard bytes stay behind each request.
    std::fill(piece.begin(), piece.end(), '#');
    const std::size_t k = file.read_some(piece.data(), n);
    ASSERT_LE(k, n);
    ASSERT_TRUE(std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(k), piece.end(), [](char c) { return c == '#'; }))
        << "read_some wrote past the " << k << " bytes it returned";
    if (k == 0) break;
    got.append(piece.data(), k);
  }
  // Compares inside EXPECT_TRUE so that a failure prints two sizes and not two strings of 200000
  // bytes.
  EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
}

TEST_F(UstringsTest, OpenAndReadFailuresNameTheFile) {
  try {
    text_file::open_for_reading(dir_.file("missing"));
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
    EXPECT_EQ(std::string(e.what()), dir_.file("missing") + ": No such file or directory");
  }
  try {
    // A plain read-only open of a directory succeeds on POSIX systems and just the read fails, so
    // this asks open_for_reading to report it before any line is read.
    text_file::open_for_reading(dir_.path().string());
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  // A descriptor open only for writing fails at its first read.
  int fd = ::open(dir_.file("w").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  text_file wrong(fd, "w", text_file::mode::read);
  unbounded_string line = "kept";
  try {
    ustrings::get_line(wrong, line);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EBADF);
    EXPECT_EQ(std::string(e.what()), "w: Bad file descriptor");
  }
  EXPECT_EQ(line, "kept");
  ::close(fd);
}

TEST_F(UstringsTest, PutAndPutLineWriteExactBytes) {
  std::string path = dir_.file("out.txt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    // A small buffer, so that writes larger than it go straight through.
    text_file out(fd, "out.txt", text_file::mode::write, 8);
    ustrings::put(out, "");
    ustrings::put(out, "ab");
    ustrings::put_line(out, "");
    ustrings::put_line(out, std::string_view("c\0d", 3));
    // Seven bytes have been put so far and these are 29 more, beyond the buffer of 8; the earlier
    // ones must still come out first. With the last two bytes that makes the 38 expected below.
    ustrings::put(out, "a long string past the buffer");
    ustrings::put_line(out, "\xff");
    out.flush();
  }
  ::close(fd);
  EXPECT_EQ(read_file(path), std::string("ab\nc\0d\na long string past the buffer\xff\n", 38));
}

TEST_F(UstringsTest, WriteErrorsNameTheFile) {
  // On Linux, writes to this device fail with ENOSPC.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  text_file out(fd, "full", text_file::mode::write, 16);
  // Three bytes fit in the buffer of 16, so the error is expected from the flush; a throw here
  // would escape the try block and fail the test.
  ustrings::put(out, "abc");
  try {
    out.flush();
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()), "full: No space left on device");
  }
  out.flush();  // the failed bytes are dropped, not retried
  ::close(fd);
}

// Closes a descriptor when the case ends, by a throw or not.
struct closing_fd {
  int fd;
  ~closing_fd() {
    // A failed open leaves -1 here, which is not closed.
    if (fd >= 0) ::close(fd);
  }
};

// Each failure keeps the system's code and the file's name apart, for the
// message to be made of them; a copy keeps both.
TEST_F(UstringsTest, FailuresCarryTheCodeAndTheFile) {
  std::string missing = dir_.file("missing"), folder = dir_.path().string();
  std::string write_only = dir_.file("w");
  struct failure_case {
    const char* name;
    int code;
    std::string file;
    // A plain function pointer, so the lambdas can capture nothing and get the path as their
    // argument; the same path is the name expected from the error.
    void (*fail)(const std::string& file);
  } cases[] = {
      {"open a missing file", ENOENT, missing, [](const std::string& f) { text_file::open_for_reading(f); }},
      {"open a directory", EISDIR, folder, [](const std::string& f) { text_file::open_for_reading(f); }},
      {"read what is open for writing", EBADF, write_only,
       [](const std::string& f) {
         int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0600);
         text_file wrong(fd, f, text_file::mode::read);
         closing_fd close_it{fd};
         wrong.at_end();
       }},
      {"write into a full device", ENOSPC, "/dev/full",
       [](const std::string& f) {
         int fd = ::open(f.c_str(), O_WRONLY);
         text_file out(fd, f, text_file::mode::write, 4);
         closing_fd close_it{fd};
         // 26 bytes against a buffer of 4, so the write and its error come within put, without a
         // flush.
         ustrings::put(out, "more than the buffer holds");
       }},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.fail(c.file);
      // Does not return from the test, unlike FAIL, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const ustrings::file_error& e) {
      EXPECT_EQ(e.code().value(), c.code);
      EXPECT_EQ(e.file(), c.file);
      ustrings::file_error copy = e;
      EXPECT_EQ(copy.file(), c.file);
      EXPECT_EQ(copy.code().value(), c.code);
    }
  }
}

TEST_F(UstringsTest, StandardStreamVariants) {
  std::string in_path = dir_.file("stdin.txt");
  std::string out_path = dir_.file("stdout.txt");
  write_file(in_path, "first\nsecond");
  // Duplicates of the real streams, kept so that descriptors 0 and 1 can be put back afterwards.
  int saved_in = ::dup(0), saved_out = ::dup(1);
  int in = ::open(in_path.c_str(), O_RDONLY);
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Without its file, standard input is whatever the tests run with, perhaps
  // a terminal that a read would wait on for ever.
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ::dup2(in, 0);
  ::dup2(out, 1);
  // No checks are made while the streams are redirected: a failure message would land in the
  // output file, and an early return would leave the redirection in place for later tests. The
  // results are kept and compared after the restore.
  unbounded_string a, b;
  ustrings::get_line(a);
  ustrings::get_line(b);
  ustrings::put("x");
  ustrings::put_line("y");
  // Must come before descriptor 1 is restored, or the buffered bytes would go to the tests' own
  // output.
  text_file::standard_output().flush();
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  for (int fd : {in, out, saved_in, saved_out}) ::close(fd);
  EXPECT_EQ(a, "first");
  EXPECT_EQ(b, "second");
  EXPECT_EQ(read_file(out_path), "xy\n");
}

TEST(Swap, ExchangesValues) {
  unbounded_string a = "abc", b;
  ustrings::swap(a, b);
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "abc");
  // Swapping a string with itself must not empty it.
  ustrings::swap(b, b);
  EXPECT_EQ(b, "abc");
  // Pairs a long value with a three-letter one, so that very different sizes are exchanged too.
  unbounded_string c(5000, 'x');
  ustrings::swap(b, c);
  EXPECT_EQ(b, std::string(5000, 'x'));
  EXPECT_EQ(c, "abc");
}

}  // namespace
