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
  // How the line feeds below the starts of a group are counted, each way
  // byte for byte the same. `passing`: those passed since the start before,
  // by the CPU's instruction that counts bits where it has one, else as
  // `one_by_one`. `per_start`: all of those below each start afresh, where
  // the CPU has the bit instructions for it, else as `passing`. `best`: the
  // two of them chosen batch by batch, by how many starts the groups of the
  // batch before held.
  enum class feed_count { best, passing, per_start, one_by_one };

  // `pattern` must outlive the report.
  report(ustrings::text_file& out, std::string_view pattern, feed_count count = feed_count::best);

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
  enum class way { one_by_one, counting, per_start };
  template <std::size_t full, std::size_t rest, way w>
  char* put_lines_of(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, std::size_t rest>
  char* put_lines(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, std::size_t rest>
  char* put_lines_counting(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, std::size_t rest>
  char* put_lines_per_start(char* at, const char* limit, group_ptr& groups, group_ptr end);
  template <std::size_t full, std::size_t rest, way w>
  static lines_writer lines_for();
  template <std::size_t full, way w>
  static lines_writer choose_lines(std::size_t more);
  template <way w>
  lines_writer choose_lines();
  void put_groups(lines_writer writer, const scan::occurrence_group* groups, std::size_t n);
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
  lines_writer writer_ = nullptr;            // one of the put_lines that pass line feeds
  lines_writer per_start_writer_ = nullptr;  // where there is one
  bool chooses_ = false;                     // between the two, batch by batch
  bool per_start_ = false;                   // the way of the next batch
};

}  // namespace counting_run

#endif
