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

 private:
  void number(std::uint64_t v);

  ustrings::text_file& out_;
  std::string_view pattern_;
  // The fixed start of every occurrence line, pattern included, padded to a
  // whole number of 32-byte copies; empty when a line would not fit the buffer.
  std::string head_;
  std::size_t head_size_ = 0;
};

}  // namespace counting_run

#endif
