// The lines of the report, formatted straight into an output buffer.

#ifndef COUNT_MATCHES_COUNTING_RUN_REPORT_H
#define COUNT_MATCHES_COUNTING_RUN_REPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ustrings/ustrings.h"

namespace counting_run {

// Room format_number needs at most.
constexpr std::size_t number_field_max = 20;

// Writes `v` in decimal right-aligned in 11 characters, or in as many as its
// digits need when that is more; returns the characters written.
std::size_t format_number(char* dst, std::uint64_t v);

class report {
 public:
  // `pattern` must outlive the report.
  report(ustrings::text_file& out, std::string_view pattern);

  void leading_line();                         // an empty line
  void occurrence(std::uint64_t column);       // Matching "P" Match_Position: N
  void line_number(std::uint64_t line);        //  In Line: N, then an empty line
  void summary(std::uint64_t total);           // empty line, Matched : "P" N Times, empty line

  // The same lines for a run of occurrences, written in place: room for `n`
  // lines of each kind, the lines put one after another from the returned
  // place, then end_lines() with where they end. begin_lines returns nullptr
  // when the buffer cannot hold that much at once; the calls above serve then.
  char* begin_lines(std::size_t n);
  char* put_occurrence(char* at, std::uint64_t column) const;
  char* put_line_number(char* at, std::uint64_t line) const;
  void end_lines(char* begin, char* end) { out_.commit(static_cast<std::size_t>(end - begin)); }

 private:
  void number(std::uint64_t v);
  // Room an occurrence line needs, with the copies that run past its end.
  std::size_t occurrence_room() const { return head_.size() + number_field_max + 16 + 1; }

  ustrings::text_file& out_;
  std::string_view pattern_;
  // The fixed start of every occurrence line, pattern included, padded to a
  // whole number of 32-byte copies; empty when a line would not fit the buffer.
  std::string head_;
  std::size_t head_size_ = 0;
};

}  // namespace counting_run

#endif
