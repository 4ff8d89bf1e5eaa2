/*
 * Prepares from the needle and its chosen positions what a verification needs, then tests starts
 * one at a time: a start matching at the positions of both stages goes to verify, and a confirmed
 * one to the search context.
 */
#include "scan/filter.h"

#include <cstring>

#include "scan/two_way.h"

namespace scan {

filter::filter(std::string_view needle, const filter_choice& choice)
    : needle_(needle),
      width_(choice.width),
      second_(choice.second),
      exact_(choice.width + choice.second == needle.size()),
      cost_(needle.size() >= 8 && needle.size() <= short_needle ? short_verify_cost
                                                                 : static_cast<std::int64_t>(needle.size()) + verify_overhead),
      period_(0) {
  assert(!needle.empty() && choice.width >= 1 && choice.width <= max_filter_width);
  assert(choice.width + choice.second <= needle.size());
  for (std::size_t k = 0; k < width_ + second_; ++k) {
    positions_[k] = choice.positions[k];
    bytes_[k] = needle[positions_[k]];
  }
  // The two words overlap below 16 bytes, so together they cover a needle of 8 to 16: for 12,
  // bytes 0-7 and 4-11.
  if (needle.size() >= 8) {
    std::memcpy(&head_, needle.data(), 8);
    std::memcpy(&tail_, needle.data() + needle.size() - 8, 8);
  }
  if (needle.size() >= 2 && needle.size() <= max_run &&
      needle.find_first_not_of(needle[0]) == std::string_view::npos) {
    run_ = needle.size();
  }
  // An exact filter keeps period 0, with which follows_occurrence must not be called.
  if (!exact_) {
    const factorization f = factorize(needle);
    if (f.periodic) period_ = f.period;
  }
}

bool filter::equal(const char* at) const { return std::memcmp(at, needle_.data(), needle_.size()) == 0; }

std::size_t filter_each(filter& f, guard& g, search_context& cx, const char* w, std::size_t from, std::size_t limit) {
  const std::size_t width = f.width() + f.second();
  for (std::size_t p = from; p < limit; ++p) {
    std::size_t k = 0;
    while (k < width && w[p + f.position(k)] == f.byte(k)) ++k;
    if (k < width) continue;
    filter::verdict v = f.verify(g, w, p);
    // Still undecided, so p itself is returned; after an occurrence that fills the batch, p + 1
    // keeps it from being reported twice.
    if (v == filter::verdict::give_up) return p;
    if (v == filter::verdict::yes) {
      cx.found_counting(w, p);
      if (cx.full()) return p + 1;
    }
  }
  return limit;
}

}  // namespace scan
