// The report: its lines, formatted straight into the output buffer, and
// which line each occurrence belongs to.

#ifndef COUNT_MATCHES_COUNTING_RUN_REPORT_H
#define COUNT_MATCHES_COUNTING_RUN_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scan/occurrence.h"
#include "ustrings/ustrings.h"

namespace counting_run {

// Room format_number needs at most.
constexpr std::size_t number_field_max = 20;

// Writes `v` in decimal right-aligned in 11 characters, or in as many as its
// digits need when that is more; returns the characters written.
std::size_t format_number(char* dst, std::uint64_t v);

// Takes the occurrences of one run in order and writes their lines: each
// occurrence's line, and after the last occurrence of a line that line's
// number. The total is counted as they come.
class report final : public scan::occurrence_sink {
 public:
  // How the lines of a batch are written, each way byte for byte the same:
  // with a branch where lines change, which costs the least where that is
  // rare or regular, or without, where it is frequent and as good as
  // random; chosen batch by batch, or always one way (where the CPU has what
  // the second takes).
  enum class lines_loop { chosen, branching, branch_free };

  // `pattern` must outlive the report.
  report(ustrings::text_file& out, std::string_view pattern, lines_loop loop = lines_loop::chosen);

  void leading_line();  // an empty line

  void occurrences(const scan::occurrence_group* groups, std::size_t n) override;

  // The occurrences taken so far.
  std::uint64_t total() const { return total_; }

  // The number of the last line that had occurrences, then an empty line,
  // Matched : "P" N Times with the total, and an empty line.
  void summary() { summary(total_); }
  // The same with `total` for N.
  void summary(std::uint64_t total);

 private:
  using group_ptr = const scan::occurrence_group*;
  using lines_writer = char* (report::*)(char* at, const char* limit, group_ptr& groups, group_ptr end);
  // The branch-free loop is chosen for the next batch where one line-number
  // line in this many occurrences or more came with this one. Program runs
  // on source text with lines joined so that 1 occurrence of `e` in 12, 7
  // and 3 changed lines measured the branch-free loop 1.4x slower, level
  // and 0.9x the other (the report's part of the run); a numeric CSV, whose
  // occurrences nearly all have lines of their own, 0.8x; base64, where 1
  // in 34 changes line, 1.2x.
  static constexpr std::uint64_t branch_free_share = 4;
  template <std::size_t full, std::size_t rest>
  char* put_lines(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, std::size_t rest>
  char* put_lines_branch_free(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, bool branch_free>
  lines_writer choose_lines(std::size_t more);
  template <bool branch_free>
  lines_writer choose_lines();
  // After a batch of `occurrences` whose lines took `written` bytes.
  void choose_writer(std::uint64_t occurrences, std::uint64_t written);
  void put_lines_one_by_one(const scan::occurrence_group* groups, std::size_t n);
  void line_number(std::uint64_t line);

  ustrings::text_file& out_;
  std::string_view pattern_;
  // The fixed start of every occurrence line, pattern included, padded with
  // spaces to a whole number of 16-byte copies; empty when the lines of one
  // occurrence would not fit the buffer at once.
  std::string head_;
  std::size_t head_size_ = 0;
  // Room one occurrence may take, its line and the line-number line before
  // it, copies that run past their ends included; and how many occurrences
  // one reservation of the buffer holds.
  std::size_t room_ = 0;
  std::size_t per_reserve_ = 0;
  std::uint64_t open_line_ = 0;  // the line of the latest occurrence, 0 before any
  std::uint64_t total_ = 0;
  lines_writer writer_ = nullptr;
  lines_writer branching_ = nullptr;
  lines_writer branch_free_ = nullptr;  // nullptr where it is not to be used
  bool chosen_ = false;
};

}  // namespace counting_run

#endif
