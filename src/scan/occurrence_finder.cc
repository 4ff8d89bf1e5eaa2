#include "scan/occurrence_finder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "scan/bit_parallel.h"
#include "scan/filter.h"
#include "scan/filter_choice.h"
#include "scan/search_context.h"
#include "scan/two_way.h"

namespace scan {

namespace {

// The guard. Verifying a candidate costs about what the bit-parallel engine
// spends on 40 bytes, so once verification costs more than a couple of bytes
// per byte filtered, the exact engine is faster; the start-up budget lets a
// short burst of candidates pass without a switch.
constexpr std::int64_t initial_budget = 1 << 15;
constexpr std::int64_t budget_per_byte = 2;
// An exact engine takes this much text before the filter tries again, so
// that a failed try costs a few percent at most.
constexpr std::size_t default_stretch = 1 << 20;

std::size_t run_filter(filter& f, search_context& cx, isa set, const char* w, std::size_t from,
                       std::size_t limit) {
  f.begin(from);
  switch (set) {
    case isa::avx2: return filter_avx2(f, cx, w, from, limit);
    case isa::sse2: return filter_sse2(f, cx, w, from, limit);
    default: return filter_scalar(f, cx, w, from, limit);
  }
}

}  // namespace

struct occurrence_finder::state {
  state(std::string_view x, std::string_view sample, const search_path& p)
      : path(p),
        needle(x),
        m(x.size()),
        cx(p.set),
        // The exact engines alone need no choice, and are timed without one.
        filt(x, p.algorithm == engine::automatic || p.algorithm == engine::filter
                    ? choose_filter(x, sample.substr(0, sample_size), p.filter_width)
                    : filter_choice{}),
        exact_two_way(x, p.set),
        budget(p.filter_budget != 0 ? static_cast<std::int64_t>(p.filter_budget) : initial_budget),
        stretch(p.exact_stretch != 0 ? p.exact_stretch : default_stretch) {
    if (m <= bit_parallel::max_needle && p.algorithm != engine::two_way) exact_bit_parallel.emplace(x);
    switch (p.algorithm) {
      case engine::automatic:
        filt.set_budget(budget, budget_per_byte);
        resample = std::make_unique<char[]>(sample_size);
        break;
      case engine::filter: filt.set_budget(-1, 0); break;
      default:
        filtering = false;
        exact_until = ~std::uint64_t{0};
        break;
    }
  }

  // The exact engine from `from` up to `limit`; returns the first start it
  // did not decide.
  std::size_t exact(const char* w, std::size_t from, std::size_t limit) {
    if (exact_bit_parallel) {
      exact_bit_parallel->search(cx, w, from, limit);
      return limit;
    }
    return exact_two_way.search(cx, w, from, limit, memory);
  }

  search_path path;
  std::string_view needle;
  std::size_t m;
  search_context cx;
  filter filt;
  std::optional<bit_parallel> exact_bit_parallel;
  two_way exact_two_way;
  std::int64_t budget;
  std::size_t stretch;
  bool filtering = true;
  std::uint64_t exact_until = 0;  // text offset at which the exact stretch ends
  std::size_t next = 0;           // first undecided start, window-relative
  std::size_t memory = 0;         // Two-Way: needle prefix known to match at next
  std::unique_ptr<char[]> resample;  // text to choose the filter again on
  usage used;
};

occurrence_finder::occurrence_finder(std::string_view needle, std::string_view sample, const search_path& path)
    : state_(std::make_unique<state>(needle, sample, path)) {}

occurrence_finder::~occurrence_finder() = default;

void occurrence_finder::search(std::string_view window, occurrence_sink& sink) {
  state& s = *state_;
  if (window.size() < s.m) return;
  const std::size_t limit = window.size() - s.m + 1;
  const char* w = window.data();
  s.cx.begin(sink);
  while (s.next < limit) {
    const std::size_t from = s.next;
    if (s.filtering) {
      s.next = run_filter(s.filt, s.cx, s.path.set, w, from, limit);
      s.used.filtered += s.next - from;
      if (s.next < limit) {
        // Too many candidates fail here: the exact engine takes a stretch.
        s.filtering = false;
        s.exact_until = s.cx.base() + s.next + s.stretch;
        s.memory = 0;
        ++s.used.switches;
        // The sample may not have been like this text (a genome that starts
        // with a run of N): the filter is chosen again on the text that
        // defeated it, at the 1st, 2nd, 4th, 8th... give-up, so that a text
        // no filter suits costs few choices.
        if ((s.used.switches & (s.used.switches - 1)) == 0) {
          // Copied first: a mapped page that vanishes can then only stop the
          // copy, whose frame owns nothing, never the choice, whose does.
          std::string_view text = window.substr(s.next, sample_size);
          std::memcpy(s.resample.get(), text.data(), text.size());
          s.filt = filter(s.needle, choose_filter(s.needle, {s.resample.get(), text.size()}, s.path.filter_width));
          ++s.used.choices;
        }
      }
    } else {
      const auto end = static_cast<std::size_t>(std::min<std::uint64_t>(limit, s.exact_until - s.cx.base()));
      s.next = s.exact(w, from, end);
      s.used.exact += std::min(s.next, limit) - from;
      if (s.cx.base() + s.next >= s.exact_until) {
        s.filtering = true;
        s.filt.set_budget(s.budget, budget_per_byte);
      }
    }
  }
  // The bytes before `limit` may go; the line state must not need them.
  s.cx.settle_all(w, limit);
  s.cx.hand_over();
}

void occurrence_finder::shift(std::size_t n) {
  state_->next -= n;
  state_->cx.shift(n);
}

std::uint64_t occurrence_finder::line_feeds() const { return state_->cx.line_feeds(); }

occurrence_finder::usage occurrence_finder::used() const { return state_->used; }

}  // namespace scan
