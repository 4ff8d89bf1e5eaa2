// Helpers shared by the tests: temporary directories and files, and a short,
// obviously correct model of the report to compare the program against.

#ifndef COUNT_MATCHES_TESTS_TEST_SUPPORT_H
#define COUNT_MATCHES_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// A fresh directory under the system's temporary directory, removed at the end.
class temp_dir {
 public:
  temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "count_matches_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The lines of a file: a line ends at a line feed or at the end of the file,
// and nothing, or a lone line feed, left at the end is no line.
inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && text != "\n") {
    std::size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

inline std::string number_field(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%11llu", static_cast<unsigned long long>(v));
  return buf;
}

inline std::string occurrence_line(std::string_view pattern, std::uint64_t column) {
  return "Matching \"" + std::string(pattern) + "\" Match_Position: " + number_field(column) + "\n";
}

inline std::string line_number_line(std::uint64_t line) {
  return " In Line: " + number_field(line) + "\n\n";
}

inline std::string summary(std::string_view pattern, std::uint64_t total) {
  return "\nMatched : \"" + std::string(pattern) + "\" " + number_field(total) + " Times\n\n";
}

// The occurrence and line-number lines for `pattern` in `text`, found one
// position at a time; `total` receives the number of occurrences.
inline std::string model_body(std::string_view pattern, std::string_view text, std::uint64_t& total) {
  std::string out;
  total = 0;
  std::vector<std::string> lines = split_lines(text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    bool found = false;
    for (std::size_t c = 0; c + pattern.size() <= line.size(); ++c) {
      if (line.compare(c, pattern.size(), pattern) != 0) continue;
      out += occurrence_line(pattern, c + 1);
      ++total;
      found = true;
    }
    if (found) out += line_number_line(n + 1);
  }
  return out;
}

// The whole report for a pattern file and an input file that both exist and
// a non-empty pattern, or an empty one with no input line.
inline std::string model_report(std::string_view match_file, std::string_view input) {
  std::vector<std::string> pattern_lines = split_lines(match_file);
  std::string pattern = pattern_lines.empty() ? "" : pattern_lines.back();
  std::uint64_t total = 0;
  std::string body = pattern.empty() ? "" : model_body(pattern, input, total);
  return "\n" + body + summary(pattern, total);
}

// Occurrences of `pattern` in `text`, overlapping ones included.
inline std::size_t naive_count(std::string_view pattern, std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) n += text.compare(i, pattern.size(), pattern) == 0;
  return n;
}

// Whether two reports are the same bytes. A long pair that differs is shown
// by its sizes and the first differing offset with a little context, since a
// line-by-line diff of a long report takes gigabytes.
inline ::testing::AssertionResult same_bytes(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  if (got.size() + want.size() <= 4096) {
    return ::testing::AssertionFailure() << "got\n" << got << "\nwant\n" << want;
  }
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::size_t from = at < 80 ? 0 : at - 80;
  return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                       << at << ":\ngot ...\n" << got.substr(from, 160) << "\nwant ...\n"
                                       << want.substr(from, 160);
}

// Random bytes drawn from `alphabet`.
inline std::string random_text(std::mt19937_64& rng, std::size_t n, std::string_view alphabet) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(n, '\0');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

}  // namespace test_support

#endif
