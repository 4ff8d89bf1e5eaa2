#include "counting_run/counting_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "scan/block_reader.h"

namespace counting_run {

namespace {

const std::string pattern_file = "match.txt";
const std::string input_file = "rawinput.txt";

// Reads of 1 MiB took 0.84x-0.91x the time of reads of 256 KiB (a rare word
// in source text, a numeric CSV with and without occurrences, the page cache
// holding them in the small folios that reading is for); the buffer stays a
// small part of the memory the run may use.
constexpr std::size_t default_read_size = 1024 * 1024;
// Mapped windows: 8 MiB measured a little faster than 4 and keeps the peak
// resident size near 11 MiB; the pages mapped count as resident.
constexpr std::size_t default_map_size = 8 * 1024 * 1024;
// A long pattern needs a longer read, or keeping its length in the window
// would cost more copying than reading; past this the memory is worth more.
constexpr std::size_t max_read_size = 8 * 1024 * 1024;

ustrings::unbounded_string load_pattern() {
  ustrings::text_file file = [] {
    try {
      return ustrings::text_file::open_for_reading(pattern_file);
    } catch (const ustrings::file_error& e) {
      // Running in the wrong directory is the usual mistake: say which one.
      if (e.code() != std::errc::no_such_file_or_directory) throw;
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) throw;
      throw ustrings::file_error(e.code().value(), std::string(cwd) + "/" + pattern_file);
    }
  }();
  ustrings::unbounded_string pattern;
  while (!file.at_end()) ustrings::get_line(file, pattern);
  file.close();
  return pattern;
}

// A report appended to its own input would be read back and scanned again,
// growing until the disk is full.
void refuse_output_into_input(const ustrings::text_file& out) {
  struct stat in_st, out_st;
  if (::stat(input_file.c_str(), &in_st) != 0) return;  // opening it will say why
  if (::fstat(out.fd(), &out_st) != 0 || !S_ISREG(out_st.st_mode)) return;
  if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    throw std::runtime_error(input_file + ": is also standard output; the report would be read back as input");
  }
}

}  // namespace

std::uint64_t scan_input(ustrings::text_file& input, std::string_view pattern, report& out,
                         const scan_options& options) {
  const std::size_t keep = pattern.size() - 1;
  std::size_t read_size = options.read_size;
  if (read_size == 0) read_size = std::max(default_read_size, std::min(keep, max_read_size));
  std::size_t map_size = options.map_size != 0 ? options.map_size : default_map_size;

  scan::block_reader reader(input, {.read_size = read_size, .map_size = options.map ? map_size : 0, .keep = keep});
  std::unique_ptr<scan::occurrence_finder> finder;
  while (reader.advance()) {
    std::string_view window = reader.window();
    if (!finder) {
      // The first block shows which of the pattern's bytes are rare in this
      // text; a copy of it, so that the finder never sees a mapped page vanish.
      std::string_view head = window.substr(0, scan::occurrence_finder::sample_size);
      std::string sample(head.size(), '\0');
      reader.guarded([&] { std::memcpy(sample.data(), head.data(), head.size()); });
      finder = std::make_unique<scan::occurrence_finder>(pattern, sample, options.path);
    }
    // Only the search reads the window; the report is written outside the
    // guard, which its frames could not leave.
    for (;;) {
      scan::occurrence_batch batch;
      reader.guarded([&] { batch = finder->find(window); });
      if (batch.size != 0) out.occurrences(batch.found, batch.size);
      if (!batch.more) break;
    }
    finder->shift(window.size() - std::min(window.size(), keep));
  }
  return out.total();
}

void run(const scan_options& options) {
  ustrings::text_file& out = ustrings::text_file::standard_output();
  const ustrings::unbounded_string pattern = load_pattern();
  refuse_output_into_input(out);
  report rep(out, pattern);
  rep.leading_line();
  ustrings::text_file input = ustrings::text_file::open_for_reading(input_file);
  if (!pattern.empty()) {
    scan_input(input, pattern, rep, options);
  } else if (!input.at_end()) {
    // An empty pattern would occur everywhere and nowhere; refuse it rather
    // than guess.
    throw std::runtime_error(pattern_file + ": the pattern (the file's last line) is empty");
  }
  rep.summary();
  input.close();
}

}  // namespace counting_run
