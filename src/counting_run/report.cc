#include "counting_run/report.h"

#include <cstring>

namespace counting_run {

namespace {

constexpr std::string_view occurrence_head = "Matching \"";
constexpr std::string_view occurrence_tail = "\" Match_Position: ";
constexpr std::size_t field_width = 11;

}  // namespace

std::size_t format_number(char* dst, std::uint64_t v) {
  char digits[number_field_max];
  char* d = digits + number_field_max;
  do {
    *--d = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  auto n = static_cast<std::size_t>(digits + number_field_max - d);
  std::size_t pad = n < field_width ? field_width - n : 0;
  std::memset(dst, ' ', pad);
  std::memcpy(dst + pad, d, n);
  return pad + n;
}

report::report(ustrings::text_file& out, std::string_view pattern)
    : out_(out),
      pattern_(pattern),
      fast_(occurrence_head.size() + pattern.size() + occurrence_tail.size() + number_field_max + 1 <=
            out.capacity()) {}

void report::number(std::uint64_t v) {
  char* p = out_.reserve(number_field_max);
  out_.commit(format_number(p, v));
}

void report::leading_line() { out_.write("\n"); }

void report::occurrence(std::uint64_t column) {
  if (!fast_) {
    out_.write(occurrence_head);
    ustrings::put(out_, pattern_);
    out_.write(occurrence_tail);
    number(column);
    out_.write("\n");
    return;
  }
  const std::size_t m = pattern_.size();
  char* p = out_.reserve(occurrence_head.size() + m + occurrence_tail.size() + number_field_max + 1);
  char* q = p;
  std::memcpy(q, occurrence_head.data(), occurrence_head.size());
  q += occurrence_head.size();
  std::memcpy(q, pattern_.data(), m);
  q += m;
  std::memcpy(q, occurrence_tail.data(), occurrence_tail.size());
  q += occurrence_tail.size();
  q += format_number(q, column);
  *q++ = '\n';
  out_.commit(static_cast<std::size_t>(q - p));
}

void report::line_number(std::uint64_t line) {
  out_.write(" In Line: ");
  number(line);
  out_.write("\n\n");
}

void report::summary(std::uint64_t total) {
  out_.write("\nMatched : \"");
  ustrings::put(out_, pattern_);
  out_.write("\" ");
  number(total);
  out_.write(" Times\n\n");
}

}  // namespace counting_run
