#include "counting_run/report.h"

#include <cstring>

namespace counting_run {

namespace {

constexpr std::string_view occurrence_head = "Matching \"";
constexpr std::string_view occurrence_tail = "\" Match_Position: ";
constexpr std::size_t field_width = 11;

constexpr std::size_t copy_unit = 32;

// Room a line-number line needs, with the spaces written past its end.
constexpr std::size_t line_number_room = 10 + number_field_max + 16 + 2;

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of `v` so that they end just before `end`, two at
// a time from the right; returns where they start.
inline char* digits_before(char* end, std::uint64_t v) {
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
  return d;
}

}  // namespace

std::size_t format_number(char* dst, std::uint64_t v) {
  char digits[number_field_max];
  char* end = digits + number_field_max;
  char* d = digits_before(end, v);
  auto n = static_cast<std::size_t>(end - d);
  if (n <= field_width) {
    std::memset(dst, ' ', field_width);
    std::memcpy(dst + field_width - n, d, n);
    return field_width;
  }
  std::memcpy(dst, d, n);
  return n;
}

namespace {

// Writes `v` right-aligned in 11 characters at `dst`, which has room for
// number_field_max + 16 bytes, straight in place behind a 16-byte run of
// spaces; returns the characters that count.
inline std::size_t put_field(char* dst, std::uint64_t v) {
  if (v >= 100000000000) return format_number(dst, v);
  std::memcpy(dst, "                ", 16);
  digits_before(dst + field_width, v);
  return field_width;
}

}  // namespace

report::report(ustrings::text_file& out, std::string_view pattern) : out_(out), pattern_(pattern) {
  std::size_t head = occurrence_head.size() + pattern.size() + occurrence_tail.size();
  std::size_t padded = (head + copy_unit - 1) / copy_unit * copy_unit;
  if (padded + number_field_max + 16 + 1 <= out.capacity()) {
    head_.reserve(padded);
    head_.append(occurrence_head).append(pattern).append(occurrence_tail);
    head_.resize(padded, ' ');
    head_size_ = head;
  }
}

void report::number(std::uint64_t v) {
  char* p = out_.reserve(number_field_max);
  out_.commit(format_number(p, v));
}

void report::leading_line() { out_.write("\n"); }

void report::occurrence(std::uint64_t column) {
  if (head_.empty()) {
    out_.write(occurrence_head);
    ustrings::put(out_, pattern_);
    out_.write(occurrence_tail);
    number(column);
    out_.write("\n");
    return;
  }
  char* p = out_.reserve(occurrence_room());
  out_.commit(static_cast<std::size_t>(put_occurrence(p, column) - p));
}

void report::line_number(std::uint64_t line) {
  char* p = out_.reserve(line_number_room);
  out_.commit(static_cast<std::size_t>(put_line_number(p, line) - p));
}

char* report::begin_lines(std::size_t n) {
  if (head_.empty() || n * (occurrence_room() + line_number_room) > out_.capacity()) return nullptr;
  return out_.reserve(n * (occurrence_room() + line_number_room));
}

char* report::put_occurrence(char* at, std::uint64_t column) const {
  // Whole 32-byte copies of the head and a 16-byte run of spaces write past
  // the line's end into reserved room; only the line itself is committed.
  for (std::size_t i = 0; i < head_.size(); i += copy_unit) std::memcpy(at + i, head_.data() + i, copy_unit);
  char* q = at + head_size_;
  q += put_field(q, column);
  *q++ = '\n';
  return q;
}

char* report::put_line_number(char* at, std::uint64_t line) const {
  constexpr std::string_view head = " In Line: ";
  std::memcpy(at, head.data(), head.size());
  char* q = at + head.size();
  q += put_field(q, line);
  std::memcpy(q, "\n\n", 2);
  return q + 2;
}

void report::summary(std::uint64_t total) {
  out_.write("\nMatched : \"");
  ustrings::put(out_, pattern_);
  out_.write("\" ");
  number(total);
  out_.write(" Times\n\n");
}

}  // namespace counting_run
