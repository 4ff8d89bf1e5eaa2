#include "counting_run/report.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "scan/cpu.h"

namespace counting_run {

namespace {

constexpr std::string_view occurrence_head = "Matching \"";
constexpr std::string_view occurrence_tail = "\" Match_Position: ";
constexpr std::string_view line_head = " In Line: ";
constexpr std::size_t field_width = 11;
// Values below this fill the 11 characters at most.
constexpr std::uint64_t field_limit = 100000000000;
// Values below this leave at least the field's first 3 characters spaces:
// nearly every column and line number.
constexpr std::uint64_t short_limit = 100000000;

constexpr std::size_t copy_unit = 16;

// The most a line-number line takes, and a fast one writes past its end.
constexpr std::size_t line_number_room = line_head.size() + number_field_max + 2;

// Little-endian words, so that a word's lowest byte lands first.
inline void store_word(char* at, std::uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(at, &w, sizeof w);
}

// Every 4-digit group as characters, three ways: leading zeros as spaces and
// 0 as no digit at all, for the first group of a field; leading zeros as
// spaces, for a value of one group; with its leading zeros, for a group that
// follows another. 120 KB, of which a run touches the first few entries of
// the first two and the third in order as line numbers grow.
struct digit_groups {
  char group[3][10000][4] = {};
};

constexpr digit_groups make_digit_groups() {
  digit_groups g;
  for (int v = 0; v < 10000; ++v) {
    char* padded = g.group[2][v];
    for (int i = 3, x = v; i >= 0; --i, x /= 10) padded[i] = static_cast<char>('0' + x % 10);
    bool lead = true;
    for (int i = 0; i < 4; ++i) {
      lead = lead && padded[i] == '0';
      g.group[0][v][i] = lead ? ' ' : padded[i];
      g.group[1][v][i] = lead && i < 3 ? ' ' : padded[i];
    }
  }
  return g;
}

constexpr digit_groups digits = make_digit_groups();

// A column below 10^4 as the end of its line: its field's 7 spaces, its
// group with leading zeros as spaces, and the line feed, in 16-byte rows
// (the 8 bytes from the 5th are the last 8 of the line), so that a 16-byte
// store from any of a row's first 4 bytes takes all of the line from there.
// 160 KB, of which a run touches the rows of its columns.
struct column_table {
  static constexpr std::size_t row = 16;
  char rows[10000 * row + row] = {};
  const char* last_word(std::uint64_t column) const { return rows + column * row + 4; }
};

constexpr column_table make_column_rows() {
  column_table t;
  for (std::size_t v = 0; v < 10000; ++v) {
    char* r = t.rows + v * column_table::row;
    for (int i = 0; i < 7; ++i) r[i] = ' ';
    for (int i = 0; i < 4; ++i) r[7 + i] = digits.group[1][v][i];
    r[11] = '\n';
  }
  return t;
}

constexpr column_table columns = make_column_rows();

// Any v >= 10^11: its 12 to 20 digits at `dst`; returns how many. Rare
// enough for a loop.
std::size_t put_wide(char* dst, std::uint64_t v) {
  char text[number_field_max];
  for (std::size_t g = number_field_max / 4; g-- > 0; v /= 10000) {
    std::memcpy(text + 4 * g, digits.group[2][v % 10000], 4);
  }
  std::size_t lead = 0;
  while (text[lead] == '0') ++lead;
  std::memcpy(dst, text + lead, number_field_max - lead);
  return number_field_max - lead;
}

// The field of v >= 10^8 at `at`, writing no more than number_field_max
// bytes; returns its size.
std::size_t put_long_field(char* at, std::uint64_t v) {
  if (v >= field_limit) return put_wide(at, v);
  std::uint64_t top = v / 100000000;  // 1 to 999, so its group starts with a space
  std::uint64_t rest = v % 100000000;
  std::memcpy(at, digits.group[0][top] + 1, 3);
  std::memcpy(at + 3, digits.group[2][rest / 10000], 4);
  std::memcpy(at + 7, digits.group[2][rest % 10000], 4);
  return field_width;
}

// A group's 4 characters at `at`, then "\n\n": one word store where the byte
// order allows. The second line feed is past the end of a line that takes
// one, overwritten by the next line or never committed.
inline void put_group_and_ends(char* at, const char* group) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t g;
    std::memcpy(&g, group, 4);
    store_word(at, g | (std::uint64_t{0x0A0A} << 32));
  } else {
    std::memcpy(at, group, 4);
    std::memcpy(at + 4, "\n\n", 2);
  }
}

// `v`'s field at `at`, whose first 3 bytes are spaces already, then the line
// end `ends` (1 or 2 line feeds); returns where the line ends. Below 10^8,
// the common case, the two groups are table look-ups chosen without a
// branch, whatever the value's width, and up to 15 bytes from `at` are
// written.
inline char* put_short_field(char* at, std::uint64_t v, std::size_t ends) {
  std::uint64_t hi = v / 10000;
  std::uint64_t lo = v - hi * 10000;
  std::memcpy(at + 3, digits.group[0][hi], 4);
  put_group_and_ends(at + 7, digits.group[1 + std::size_t{hi != 0}][lo]);
  return at + field_width + ends;
}

inline char* put_field(char* at, std::uint64_t v, std::size_t ends) {
  if (v < short_limit) [[likely]] return put_short_field(at, v, ends);
  at += put_long_field(at, v);
  std::memcpy(at, "\n\n", 2);
  return at + ends;
}

// A line-number line at `at`, writing no more than line_number_room bytes.
inline char* put_line_number(char* at, std::uint64_t line) {
  std::memcpy(at, " In Line:       ", 16);
  return put_field(at + line_head.size(), line, 2);
}

// Every 4-digit group as the bytes 1 to 6 of a little-endian word, then
// "\n\n": with leading zeros as spaces, for a line number below 10^4, and
// with its leading zeros, for the group after another.
struct line_end_table {
  std::uint64_t word[2][10000] = {};
};

constexpr line_end_table make_line_ends() {
  line_end_table t;
  for (int g = 0; g < 2; ++g) {
    for (int v = 0; v < 10000; ++v) {
      std::uint64_t w = std::uint64_t{0x0A0A} << 40;
      for (int i = 0; i < 4; ++i) w |= std::uint64_t{static_cast<unsigned char>(digits.group[1 + g][v][i])} << (8 + 8 * i);
      t.word[g][v] = w;
    }
  }
  return t;
}

constexpr line_end_table line_ends = make_line_ends();

// Line-number lines, whose numbers grow: what the lines of one stretch of
// 10^4 numbers share, up to the high group's last character, is made once
// for the stretch, so that a line costs a subtraction, a look-up and two
// stores (the division and the three stores of put_line_number cost about
// as much as the line of an occurrence).
class line_numbers {
 public:
  // The line of `line` at `at`, which writes no more than line_number_room
  // bytes.
  [[gnu::always_inline]] char* put(char* at, std::uint64_t line) {
    if (line - first_ >= 10000) [[unlikely]] {
      // The numbers whose field is not 3 spaces and two groups.
      if (line >= short_limit) return put_line_number(at, line);
      // A new value rather than a call on this one, whose members then stay
      // in registers.
      *this = stretch_of(line);
    }
    return put_in_stretch(at, line - first_);
  }

  // Whether `line` lies in the stretch at hand.
  bool holds(std::uint64_t line) const { return line - first_ < 10000; }
  std::uint64_t first() const { return first_; }

  // The line `first() + offset` at `at`, for an offset below 10^4.
  [[gnu::always_inline]] char* put_in_stretch(char* at, std::uint64_t offset) const {
    std::memcpy(at, prefix_, 16);
    static_assert(line_head.size() + field_width + 2 == 23);
    store_word(at + 16, last_char_ | (*ends_)[offset]);
    return at + 23;
  }

 private:
  [[gnu::noinline]] static line_numbers stretch_of(std::uint64_t line) {
    line_numbers s;
    const std::uint64_t high = line / 10000;
    s.first_ = high * 10000;
    std::memcpy(s.prefix_, " In Line:    ", 13);
    std::memcpy(s.prefix_ + 13, digits.group[0][high], 3);
    s.last_char_ = static_cast<unsigned char>(digits.group[0][high][3]);
    s.ends_ = &line_ends.word[high != 0 ? 1 : 0];
    return s;
  }

  // No stretch at first: every line differs from the first by 10^4 or more.
  std::uint64_t first_ = std::uint64_t{0} - 20000;
  char prefix_[16] = {};
  std::uint64_t last_char_ = 0;
  const std::uint64_t (*ends_)[10000] = nullptr;
};

// The occurrences of `g` as a group whose start is the first of them.
scan::occurrence_group starting_at_first(const scan::occurrence_group& g) {
  const auto k = static_cast<unsigned>(__builtin_ctzll(g.starts));
  const scan::occurrence first = scan::nth_occurrence(g, k);
  return {first.offset, g.starts >> k, g.line_feeds >> k, first.line_feeds, first.offset + 1 - first.column};
}

// The line of an occurrence: its head and the 4 spaces a short field starts
// with, copied from a local, which the stores into the buffer cannot alias,
// then the rest of a column below 10^4 from the column table: 3 stores for a
// pattern of a byte, 4 for one of 16 (stores, more than arithmetic, are what
// a line costs, and one over part of another more still). The copies are
// `full` of 16 bytes, 2 to 4 (a head is 28 bytes at least), or 0 for copies
// of the padded head in a loop; `rest` says what follows them. 0: the line's
// last word. 1, where the copies end within the field's first 4 spaces: the
// rest of the line as one 16-byte store, whose last bytes the next line
// overwrites. 8 or 16: one more copy of the head and its spaces, as many
// bytes, then the last word.
template <std::size_t full, std::size_t rest>
class occurrence_lines {
 public:
  static_assert(rest == 0 || rest == 1 || rest == 8 || rest == 16);

  // `padded_head` is the head and its spaces, `head_size` the head alone.
  occurrence_lines(const std::string& padded_head, std::size_t head_size)
      : long_head_(padded_head.data()),
        copies_(padded_head.size() / copy_unit),
        head_size_(head_size),
        tail_rows_(columns.last_word(0) + 8 - (head_size + field_width + 1 - full * copy_unit)) {
    if constexpr (full != 0) std::memcpy(head_.data(), padded_head.data(), padded_head.size());
  }

  // The line of the occurrence at `column` at `at`; returns where it ends.
  [[gnu::always_inline]] char* put(char* at, std::uint64_t column) const {
    put_head(at);
    if (column < 10000) [[likely]] return put_short_tail(at, column);
    // The copies may end before the field's first 3 spaces.
    if constexpr (rest == 1) std::memcpy(at + head_size_, "   ", 3);
    return put_field(at + head_size_, column, 1);
  }

  // The same for a column below 10^4.
  [[gnu::always_inline]] char* put_short(char* at, std::uint64_t column) const {
    put_head(at);
    return put_short_tail(at, column);
  }

 private:
  [[gnu::always_inline]] void put_head(char* at) const {
    if constexpr (full != 0) {
      for (std::size_t c = 0; c < full; ++c) std::memcpy(at + c * copy_unit, head_.data() + c * copy_unit, copy_unit);
      if constexpr (rest > 1) std::memcpy(at + full * copy_unit, head_.data() + full * copy_unit, rest);
    } else {
      for (std::size_t c = 0; c < copies_; ++c) std::memcpy(at + c * copy_unit, long_head_ + c * copy_unit, copy_unit);
    }
  }

  // The field's other 3 spaces, its one group, and the line feed: the line's
  // last word, or with rest 1 all of the line after the copies.
  [[gnu::always_inline]] char* put_short_tail(char* at, std::uint64_t column) const {
    static_assert(4 + 8 == field_width + 1);
    if constexpr (rest == 1) {
      std::memcpy(at + full * copy_unit, tail_rows_ + column * column_table::row, copy_unit);
      at += head_size_ + field_width + 1;
    } else {
      at += head_size_ + field_width + 1;
      std::memcpy(at - 8, columns.last_word(column), 8);
    }
    return at;
  }

  std::array<char, full == 0 ? 1 : full * copy_unit + copy_unit> head_{};
  const char* long_head_;
  std::size_t copies_;
  std::size_t head_size_;
  // With rest 1, where in column 0's row the line after the copies starts:
  // all of its field but the spaces the copies took, and its line feed.
  const char* tail_rows_;
};

// Whether the line feeds below a group's starts are to be counted by the
// CPU's instruction for it, and what the functions that do are built for:
// x86-64 CPUs that have it and the two sets of bit instructions (since about
// 2013), which clear a lowest bit, mask the bits below one and count leading
// zeros in one instruction each. Without the second set, counting each
// start's line feeds afresh took longer than passing them where it is meant
// to be faster, and passing them took 5-6% longer where groups hold many
// starts. On aarch64 the count takes four instructions, through a vector
// register: counted one by one, source text took 5.6% fewer instructions
// (under qemu), and whether the branches saved pay for that is not to be
// measured here.
#if defined(__x86_64__)
#define COUNT_MATCHES_COUNTS_BITS [[gnu::target("popcnt,bmi,bmi2,lzcnt")]]
#else
#define COUNT_MATCHES_COUNTS_BITS
#endif

// The column of the start `k` bits into a group whose line feeds below it
// are `below`: counted from the last of them, or where there is none from
// bit 0, whose column plus 63 is `first63`. LZCNT tells a source of 0 by
// the carry flag, which chooses without a test; only the functions built for
// the bit instructions call this, and only on a CPU that has them.
[[gnu::always_inline]] inline std::uint64_t column_of(std::uint64_t k, std::uint64_t below, std::uint64_t first63) {
#if defined(__x86_64__)
  std::uint64_t t;
  __asm__("lzcnt %1, %0\n\tcmovc %2, %0" : "=&r"(t) : "r"(below), "r"(first63) : "cc");
#else
  const std::uint64_t t = below != 0 ? static_cast<unsigned>(__builtin_clzll(below)) : first63;
#endif
  return k + t - 63;
}

// Batches are written counting each start's line feeds afresh after a batch
// whose groups held fewer starts than this, in tenths: afresh costs a few
// instructions a start more than passing a start on the line of the one
// before, and saves about 25 a group and the branch on a new line. In
// process on Zen 3 (each way and the absent pattern timed in turns, 7 runs),
// the time an occurrence afresh against passing: 0.85x at 1.7 starts a group
// (`(` in source text), 0.91x at 1.4 (`42` in a numeric CSV), 0.94x at 2.0
// (`in`), 0.88x at 3.3 (`e`), 0.90x at 4.6 (`t`), level at 7 (two spaces),
// 1.04x at 8.5 (a space), 1.2x at 7 (four spaces, whose lines hold many),
// 1.19x at 25 (16 `A`s in base64).
constexpr std::uint64_t per_start_tenths = 50;

}  // namespace

std::size_t format_number(char* dst, std::uint64_t v) {
  char field[number_field_max + 2] = "   ";
  auto n = static_cast<std::size_t>(put_field(field, v, 0) - field);
  std::memcpy(dst, field, n);
  return n;
}

report::report(ustrings::text_file& out, std::string_view pattern, feed_count count)
    : out_(out), pattern_(pattern) {
  std::size_t head = occurrence_head.size() + pattern.size() + occurrence_tail.size();
  // The padding holds at least 4 spaces, which the lines copy with the head
  // (a field below 10^8 starts with 3, a column below 10^4 with 7).
  std::size_t padded = (head + 4 + copy_unit - 1) / copy_unit * copy_unit;
  std::size_t room = std::max(padded, head + number_field_max + 2) + line_number_room;
  if (room <= out.capacity()) {
    head_.reserve(padded);
    head_.append(occurrence_head).append(pattern).append(occurrence_tail);
    head_.resize(padded, ' ');
    head_size_ = head;
    room_ = room;
    per_reserve_ = out.capacity() / room;
    writer_ = choose_lines<way::one_by_one>();
    if (count != feed_count::one_by_one && scan::has_bit_instructions()) {
      writer_ = choose_lines<way::counting>();
      per_start_writer_ = choose_lines<way::per_start>();
      chooses_ = count == feed_count::best;
      per_start_ = count == feed_count::per_start;
    }
  }
}

void report::leading_line() { out_.write("\n"); }

// The lines of the occurrences of the groups from `groups` to `end`, from
// `at`, while it lies at or below `limit`; past that, the buffer has room_
// bytes for each occurrence of one more group. Steps `groups` past the groups
// written. Passing line feeds, with `counting` those before a group's first
// start are counted by the CPU's instruction for it, without a branch; else
// one by one. In the busy rounds of a short pattern a group starts where its
// round does, so whether there are any, and how many, is as good as random:
// counted one by one, on a numeric CSV, they cost a mispredicted branch for
// every third occurrence. `per_start` counts those below each start afresh,
// and where the last of them lies: fewer instructions than passing them
// where groups hold few starts, more where a line holds many.
template <std::size_t full, std::size_t rest, report::way w>
[[gnu::always_inline]] inline char* report::put_lines_of(char* at, const char* limit, group_ptr& groups,
                                                         group_ptr end) {
  constexpr bool counts_bits = w == way::counting;
  const occurrence_lines<full, rest> lines(head_, head_size_);
  // Copies of members, which the stores into the buffer could alias.
  std::uint64_t open = open_line_;
  std::uint64_t total = total_;
  line_numbers numbers;
  group_ptr g = groups;
  for (; g != end && at <= limit; ++g) {
    std::uint64_t starts = g->starts;
    assert(starts != 0);
    if constexpr (w == way::per_start) {
      if (open != 0 && numbers.holds(open)) {
        // Groups whose columns are all below 10^4 and whose lines all lie in
        // the stretch of line numbers at hand, as nearly all do, in a loop of
        // their own. Each start writes the line-number line of the line
        // before it and keeps it where its own line is another, without a
        // branch: in source text whether a start's line is another is as
        // good as random, and the branch cost more than the two stores.
        const std::uint64_t stretch = numbers.first();
        std::uint64_t open_offset = open - stretch;
        for (;;) {
          const std::uint64_t feeds = g->line_feeds;
          // The line of the group's bit 0, counted from the stretch's first,
          // and the column of bit 0 on the line of its `start`, plus 63.
          const std::uint64_t first_offset = g->lines + 1 - stretch;
          const std::uint64_t first63 = g->start - g->line_start + 64;
          if (first63 >= 10000 || first_offset + static_cast<unsigned>(__builtin_popcountll(feeds)) >= 10000) break;
          total += static_cast<unsigned>(__builtin_popcountll(starts));
          do {
            const std::uint64_t k = static_cast<unsigned>(__builtin_ctzll(starts));
            const std::uint64_t below = feeds & ((std::uint64_t{1} << k) - 1);
            const std::uint64_t offset = first_offset + static_cast<unsigned>(__builtin_popcountll(below));
            char* const after_number = numbers.put_in_stretch(at, open_offset);
            at = offset != open_offset ? after_number : at;
            open_offset = offset;
            at = lines.put_short(at, column_of(k, below, first63));
            starts &= starts - 1;
          } while (starts != 0);
          if (++g == end || at > limit) break;
          starts = g->starts;
        }
        open = stretch + open_offset;
        if (g == end || at > limit) break;
      }
      const std::uint64_t feeds = g->line_feeds;
      const std::uint64_t line_of_first = g->lines + 1;
      // The column of the group's bit 0 on the line of its `start`, plus 63.
      const std::uint64_t first63 = g->start - g->line_start + 64;
      total += static_cast<unsigned>(__builtin_popcountll(starts));
      do {
        const std::uint64_t k = static_cast<unsigned>(__builtin_ctzll(starts));
        const std::uint64_t below = feeds & ((std::uint64_t{1} << k) - 1);
        const std::uint64_t line = line_of_first + static_cast<unsigned>(__builtin_popcountll(below));
        const std::uint64_t column = column_of(k, below, first63);
        if (line != open) {
          if (open != 0) at = numbers.put(at, open);
          open = line;
        }
        at = lines.put(at, column);
        starts &= starts - 1;
      } while (starts != 0);
    } else {
      // The line feeds not yet passed, and a bit above any start, so that the
      // lowest of them always exists: a start has a line feed to pass exactly
      // when the lowest lies below it, one comparison of two bit positions.
      std::uint64_t feeds = g->line_feeds | std::uint64_t{1} << 63;
      auto lowest_feed = static_cast<unsigned>(__builtin_ctzll(feeds));
      std::uint64_t line = g->lines + 1;
      // The column of the group's bit 0 on the line of the start at hand:
      // that of `start` until a line feed is passed, then minus where it
      // lies.
      std::uint64_t first = g->start - g->line_start + 1;
      auto k = static_cast<unsigned>(__builtin_ctzll(starts));
      // A line's number follows its last occurrence, so it goes before the
      // first occurrence of the next line: the first start of a group that
      // starts on another line, or a start with a line feed passed since the
      // start before. A branch: writing the line-number line every time and
      // keeping it only where the line changed, with each start's line and
      // column counted from its bits, takes 1.3x the instructions for `e` in
      // source text and measured no faster there, and slower where lines
      // change seldom or regularly. Taken where each of the two conditions is
      // tested, not through a flag.
      auto next_line = [&] {
        if (open != 0) at = numbers.put(at, open);
        open = line;
      };
      // The same after passing the line feeds below the start at hand, of
      // which there is one at least.
      auto pass_line_feeds = [&] {
        const std::uint64_t below = feeds & ((std::uint64_t{1} << k) - 1);
        first = std::uint64_t{static_cast<unsigned>(__builtin_clzll(below))} - 63;
        feeds ^= below;
        lowest_feed = static_cast<unsigned>(__builtin_ctzll(feeds));
        // Without the instruction that counts bits, one by one, as a line
        // feed between two occurrences of a group is nearly always one.
        if constexpr (counts_bits) {
          line += static_cast<unsigned>(__builtin_popcountll(below));
        } else {
          for (std::uint64_t b = below; b != 0; b &= b - 1) ++line;
        }
        next_line();
      };
      if constexpr (counts_bits) {
        // Groups handed over from their first occurrence on, as most are
        // where occurrences are rare, have no line feeds to pass here.
        if (k != 0) {
          const std::uint64_t below = feeds & (starts - 1) & ~starts;
          line += static_cast<unsigned>(__builtin_popcountll(below));
          first = scan::pick(below, std::uint64_t{static_cast<unsigned>(__builtin_clzll(below | 1))} - 63, first);
          feeds ^= below;
          lowest_feed = static_cast<unsigned>(__builtin_ctzll(feeds));
        }
        if (line != open) next_line();
      } else if (lowest_feed < k) {
        pass_line_feeds();
      } else if (line != open) {
        next_line();
      }
      for (;;) {
        at = lines.put(at, first + k);
        ++total;
        starts &= starts - 1;
        if (starts == 0) break;
        k = static_cast<unsigned>(__builtin_ctzll(starts));
        if (lowest_feed < k) pass_line_feeds();
      }
    }
  }
  groups = g;
  open_line_ = open;
  total_ = total;
  return at;
}

// Each a function of its own: inlined into the one that chooses, the loop
// for a 16-byte pattern measured 1.4x slower, with the same instructions
// laid out otherwise. On a cache line of their own, so that code added
// elsewhere cannot move their loops across one: 80 bytes more in front of
// them made the lines of a^64 on a text of `a` 1.45x slower.
template <std::size_t full, std::size_t rest>
[[gnu::noinline, gnu::aligned(64)]] char* report::put_lines(char* at, const char* limit, group_ptr& groups,
                                                           group_ptr end) {
  return put_lines_of<full, rest, way::one_by_one>(at, limit, groups, end);
}

template <std::size_t full, std::size_t rest>
[[gnu::noinline, gnu::aligned(64)]] COUNT_MATCHES_COUNTS_BITS char* report::put_lines_counting(
    char* at, const char* limit, group_ptr& groups, group_ptr end) {
  return put_lines_of<full, rest, way::counting>(at, limit, groups, end);
}

template <std::size_t full, std::size_t rest>
[[gnu::noinline, gnu::aligned(64)]] COUNT_MATCHES_COUNTS_BITS char* report::put_lines_per_start(
    char* at, const char* limit, group_ptr& groups, group_ptr end) {
  return put_lines_of<full, rest, way::per_start>(at, limit, groups, end);
}

template <std::size_t full, std::size_t rest, report::way w>
report::lines_writer report::lines_for() {
  if constexpr (w == way::per_start) return &report::put_lines_per_start<full, rest>;
  if constexpr (w == way::counting) return &report::put_lines_counting<full, rest>;
  return &report::put_lines<full, rest>;
}

template <std::size_t full, report::way w>
report::lines_writer report::choose_lines(std::size_t more) {
  if (more == 0) return lines_for<full, 0, w>();
  if (more <= 4) return lines_for<full, 1, w>();
  if (more <= 8) return lines_for<full, 8, w>();
  return lines_for<full, 16, w>();
}

template <report::way w>
report::lines_writer report::choose_lines() {
  const std::size_t more = (head_size_ + 4) % copy_unit;
  switch ((head_size_ + 4) / copy_unit) {
    case 2: return choose_lines<2, w>(more);
    case 3: return choose_lines<3, w>(more);
    case 4: return choose_lines<4, w>(more);
    default: return lines_for<0, 0, w>();
  }
}

void report::occurrences(const scan::occurrence_group* groups, std::size_t n) {
  const std::uint64_t before = total_;
  put_groups(per_start_ ? per_start_writer_ : writer_, groups, n);
  if (chooses_) per_start_ = 10 * (total_ - before) < per_start_tenths * n;
}

void report::put_groups(lines_writer writer, const scan::occurrence_group* groups, std::size_t n) {
  if (per_reserve_ == 0) return put_lines_one_by_one(groups, n);
  const scan::occurrence_group* const end = groups + n;
  if (per_reserve_ >= 64) {
    // Groups are written while the buffer has room for the most one holds.
    const std::size_t group_room = 64 * room_;
    while (groups != end) {
      char* begin = out_.reserve(group_room);
      char* at = (this->*writer)(begin, begin + (out_.room() - group_room), groups, end);
      out_.commit(static_cast<std::size_t>(at - begin));
    }
    return;
  }
  // A long pattern's groups, in parts of as many starts as the buffer holds
  // the lines of, each made a group that starts after the part before.
  for (; groups != end; ++groups) {
    scan::occurrence_group part = *groups;
    for (;;) {
      std::uint64_t high = part.starts;
      for (std::size_t k = 0; k < per_reserve_ && high != 0; ++k) high &= high - 1;
      scan::occurrence_group low = part;
      low.starts ^= high;
      group_ptr one = &low;
      char* begin = out_.reserve(per_reserve_ * room_);
      char* at = (this->*writer)(begin, begin, one, one + 1);
      out_.commit(static_cast<std::size_t>(at - begin));
      if (high == 0) break;
      part.starts = high;
      part = starting_at_first(part);
    }
  }
}

// For a buffer too small for the lines of one occurrence at once.
void report::put_lines_one_by_one(const scan::occurrence_group* groups, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    scan::each_occurrence(groups[i], [&](const scan::occurrence& o) {
      ++total_;
      std::uint64_t line = o.line_feeds + 1;
      if (line != open_line_) {
        if (open_line_ != 0) line_number(open_line_);
        open_line_ = line;
      }
      out_.write(occurrence_head);
      ustrings::put(out_, pattern_);
      out_.write(occurrence_tail);
      char field[number_field_max + 1];
      std::size_t len = format_number(field, o.column);
      field[len] = '\n';
      out_.write({field, len + 1});
    });
  }
}

void report::line_number(std::uint64_t line) {
  char text[line_number_room];
  out_.write({text, static_cast<std::size_t>(put_line_number(text, line) - text)});
}

void report::summary(std::uint64_t total) {
  if (open_line_ != 0) line_number(open_line_);
  open_line_ = 0;
  out_.write("\nMatched : \"");
  ustrings::put(out_, pattern_);
  out_.write("\" ");
  char field[number_field_max];
  out_.write({field, format_number(field, total)});
  out_.write(" Times\n\n");
}

}  // namespace counting_run
