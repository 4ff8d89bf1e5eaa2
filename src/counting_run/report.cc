#include "counting_run/report.h"

#include <cstring>

namespace counting_run {

namespace {

constexpr std::string_view occurrence_head = "Matching \"";
constexpr std::string_view occurrence_tail = "\" Match_Position: ";
constexpr std::size_t field_width = 11;

}  // namespace

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

std::size_t format_number(char* dst, std::uint64_t v) {
  // Digits go in from the right, two at a time, behind a run of spaces.
  char digits[number_field_max];
  char* end = digits + number_field_max;
  char* d = end;
  while (v >= 100) {
    d -= 2;
    std::memcpy(d, digit_pairs + (v % 100) * 2, 2);
    v /= 100;
  }
  if (v >= 10) {
    d -= 2;
    std::memcpy(d, digit_pairs + v * 2, 2);
  } else {
    *--d = static_cast<char>('0' + v);
  }
  auto n = static_cast<std::size_t>(end - d);
  if (n <= field_width) {
    std::memset(dst, ' ', field_width);
    std::memcpy(dst + field_width - n, d, n);
    return field_width;
  }
  std::memcpy(dst, d, n);
  return n;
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
