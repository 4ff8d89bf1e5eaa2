#include "counting_run/counting_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "scan/block_reader.h"
#include "scan/newlines.h"

namespace counting_run {

namespace {

const std::string pattern_file = "match.txt";
const std::string input_file = "rawinput.txt";

// Half the L2 cache: larger reads measured no faster here, and the buffer
// stays a small part of the memory the run may use.
constexpr std::size_t default_block_size = 256 * 1024;
// A long pattern needs a longer read, or keeping its length in the window
// would cost more copying than reading; past this the memory is worth more.
constexpr std::size_t max_block_size = 8 * 1024 * 1024;

// Follows line numbers and line starts forward through the input, counting
// each byte once: long gaps in bulk, and the 64 bytes from an occurrence on as
// a bit mask, so that occurrences close together cost O(1) each.
class line_tracker {
 public:
  explicit line_tracker(scan::simd_level level) : level_(level) {}

  // Moves to absolute offset `at`, not before the last one, in `window` whose
  // first byte is at `window_offset`.
  void move_to(std::string_view window, std::uint64_t window_offset, std::uint64_t at) {
    if (at >= block_end_) {
      take(mask_ & bits_from(counted_ - block_start_), block_start_);
      std::uint64_t start = block_end_;
      if (at - start >= 256) {
        count_gap(window, window_offset, start, at);
        start = at;
      } else {
        // A short gap goes by whole masks: cheaper than a call to the bulk count.
        for (; at - start >= 64; start += 64) {
          take(scan::newline_mask(window.data() + (start - window_offset), 64, level_), start);
        }
      }
      auto rel = static_cast<std::size_t>(start - window_offset);
      std::size_t n = std::min<std::size_t>(64, window.size() - rel);
      mask_ = scan::newline_mask(window.data() + rel, n, level_);
      counted_ = block_start_ = start;
      block_end_ = start + n;
    }
    // Both ends lie inside the block here, so the shifts stay below 64.
    std::uint64_t below_at = (std::uint64_t{1} << (at - block_start_)) - 1;
    std::uint64_t below_counted = (std::uint64_t{1} << (counted_ - block_start_)) - 1;
    take(mask_ & below_at & ~below_counted, block_start_);
    counted_ = at;
  }

  // Counts everything before absolute offset `to`, which the caller is about
  // to drop from the window; bytes already in the mask stay valid there. A
  // tally the search made of exactly the bytes still to count saves the pass.
  void count_through(std::string_view window, std::uint64_t window_offset, std::uint64_t to,
                     const scan::newline_tally& tally) {
    if (block_end_ >= to) return;
    take(mask_ & bits_from(counted_ - block_start_), block_start_);
    if (tally.valid && window_offset + tally.from == block_end_ && window_offset + tally.to == to) {
      lines_before_ += tally.count;
      if (tally.count != 0) {
        const char* last = scan::last_newline(window.data() + tally.from, window.data() + tally.to, level_);
        line_start_ = window_offset + static_cast<std::uint64_t>(last - window.data()) + 1;
      }
    } else {
      count_gap(window, window_offset, block_end_, to);
    }
    mask_ = 0;
    counted_ = block_start_ = block_end_ = to;
  }

  // The line and column of the offset last moved to.
  std::uint64_t line() const { return lines_before_ + 1; }
  std::uint64_t column(std::uint64_t at) const { return at - line_start_ + 1; }

 private:
  // Mask bits i >= k of the current block.
  static std::uint64_t bits_from(std::uint64_t k) { return k >= 64 ? 0 : ~std::uint64_t{0} << k; }

  // Counts the line feeds marked in `bits` of the 64 bytes from `base`; between
  // two close occurrences there are few, so a loop beats a population count
  // that the baseline instruction set lacks.
  void take(std::uint64_t bits, std::uint64_t base) {
    if (bits == 0) return;
    line_start_ = base + 64 - static_cast<std::uint64_t>(__builtin_clzll(bits));
    do {
      ++lines_before_;
      bits &= bits - 1;
    } while (bits != 0);
  }

  // Counts [from, to) in bulk.
  void count_gap(std::string_view window, std::uint64_t window_offset, std::uint64_t from, std::uint64_t to) {
    scan::newline_count c = scan::count_newlines(window.data() + (from - window_offset),
                                                 window.data() + (to - window_offset), level_);
    lines_before_ += c.count;
    if (c.last != nullptr) line_start_ = window_offset + static_cast<std::uint64_t>(c.last - window.data()) + 1;
  }

  scan::simd_level level_;
  std::uint64_t counted_ = 0;       // line feeds before this offset are counted
  std::uint64_t block_start_ = 0;   // the mask covers [block_start_, block_end_)
  std::uint64_t block_end_ = 0;
  std::uint64_t mask_ = 0;          // line feeds in the block, bit i for block_start_ + i
  std::uint64_t lines_before_ = 0;  // line feeds before counted_
  std::uint64_t line_start_ = 0;    // offset just after the last of them
};

class report_writer final : public scan::occurrence_sink {
 public:
  report_writer(report& out, const scan::block_reader& reader, scan::simd_level level)
      : out_(out), reader_(reader), lines_(level) {}

  void occurrences(const std::size_t* pos, std::size_t n) override {
    const std::string_view window = reader_.window();
    const std::uint64_t offset = reader_.offset();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t at = offset + pos[i];
      lines_.move_to(window, offset, at);
      std::uint64_t line = lines_.line();
      if (line != open_line_) {
        if (open_line_ != 0) out_.line_number(open_line_);
        open_line_ = line;
      }
      out_.occurrence(lines_.column(at));
    }
    total_ += n;
  }

  // The window's front up to `to` (absolute) is about to be dropped.
  void count_through(std::uint64_t to, const scan::newline_tally& tally) {
    lines_.count_through(reader_.window(), reader_.offset(), to, tally);
  }

  std::uint64_t finish() {
    if (open_line_ != 0) out_.line_number(open_line_);
    open_line_ = 0;
    return total_;
  }

 private:
  report& out_;
  const scan::block_reader& reader_;
  line_tracker lines_;
  std::uint64_t open_line_ = 0;  // the line of the latest occurrence, 0 before any
  std::uint64_t total_ = 0;
};

scan::simd_level level_for(scan::search_path path) {
  switch (path) {
    case scan::search_path::scalar: return scan::simd_level::scalar;
    case scan::search_path::sse2: return scan::simd_level::sse2;
    default: return scan::best_simd_level();
  }
}

ustrings::unbounded_string load_pattern() {
  ustrings::text_file file = [] {
    try {
      return ustrings::text_file::open_for_reading(pattern_file);
    } catch (const std::system_error& e) {
      // Running in the wrong directory is the usual mistake: say which one.
      if (e.code() != std::errc::no_such_file_or_directory) throw;
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) throw;
      throw std::system_error(e.code(), std::string(cwd) + "/" + pattern_file);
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
  std::size_t block = options.block_size;
  if (block == 0) block = std::max(default_block_size, std::min(keep, max_block_size));

  scan::block_reader reader(input, block, keep);
  report_writer writer(out, reader, level_for(options.path));
  std::unique_ptr<scan::occurrence_finder> finder;
  while (reader.advance()) {
    std::string_view window = reader.window();
    // The first block shows which of the pattern's bytes are rare in this text.
    if (!finder) finder = std::make_unique<scan::occurrence_finder>(pattern, window, options.path);
    finder->search(window, writer);
    std::size_t drop = window.size() - std::min(window.size(), keep);
    writer.count_through(reader.offset() + drop, finder->tally());
    finder->shift(drop);
  }
  return writer.finish();
}

void run(const scan_options& options) {
  ustrings::text_file& out = ustrings::text_file::standard_output();
  const ustrings::unbounded_string pattern = load_pattern();
  refuse_output_into_input(out);
  report rep(out, pattern);
  rep.leading_line();
  ustrings::text_file input = ustrings::text_file::open_for_reading(input_file);
  std::uint64_t total = 0;
  if (!pattern.empty()) {
    total = scan_input(input, pattern, rep, options);
  } else if (!input.at_end()) {
    // An empty pattern would occur everywhere and nowhere; refuse it rather
    // than guess.
    throw std::runtime_error(pattern_file + ": the pattern (the file's last line) is empty");
  }
  rep.summary(total);
  input.close();
}

}  // namespace counting_run
