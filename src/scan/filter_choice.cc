#include "scan/filter_choice.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

namespace scan {

namespace {

// Bytes of ordinary text from the most to the least common; a byte not listed
// counts as rarer than any listed one.
constexpr std::string_view common_bytes =
    " etaoinsrhldcumfpgwyb,.vk-\"'TSAMICBHxPWNRDLEjGFqzO01()2:;JUK9345678V/YZX=_*Q&!?<>[]{}#+%$@|\\^~`\t";

// How common each byte value is in ordinary text, for ties and for samples
// too short to tell.
std::array<std::uint32_t, 256> general_rank() {
  std::array<std::uint32_t, 256> rank{};
  for (std::size_t i = 0; i < common_bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(common_bytes[i]);
    rank[b] = std::max<std::uint32_t>(rank[b], static_cast<std::uint32_t>(common_bytes.size() - i));
  }
  return rank;
}

// The positions worth trying: all of a short needle; of a long one its first
// and last bytes and the first place of each byte value, so that the choice
// stays cheap and still sees what sets the needle apart, wherever it lies.
std::vector<std::size_t> positions_to_try(std::string_view x) {
  constexpr std::size_t all_up_to = 256, ends = 96;
  std::vector<std::size_t> tried;
  if (x.size() <= all_up_to) {
    for (std::size_t i = 0; i < x.size(); ++i) tried.push_back(i);
    return tried;
  }
  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto v = static_cast<unsigned char>(x[i]);
    if (i < ends || i >= x.size() - ends || !seen[v]) tried.push_back(i);
    seen[v] = true;
  }
  return tried;
}

}  // namespace

filter_choice choose_filter(std::string_view needle, std::string_view sample, std::size_t width, std::size_t widest) {
  assert(!needle.empty() && widest >= 1 && widest <= max_filter_width);
  const std::size_t span = std::min(needle.size(), std::max<std::size_t>(sample.size() / 2, 256));
  std::string_view x = needle.substr(0, span);
  const std::size_t want =
      width == 0 ? std::min(max_filter_positions, x.size()) : std::min({width, widest, x.size()});
  const std::size_t least = std::min<std::size_t>(2, want);

  filter_choice choice;
  choice.starts = sample.size() >= x.size() ? sample.size() - x.size() + 1 : 0;
  const std::array<std::uint32_t, 256> rank = general_rank();
  auto rank_at = [&](std::size_t i) { return rank[static_cast<unsigned char>(x[i])]; };
  std::array<std::size_t, 256> byte_count{};
  // Of two positions that let through as many starts, the one whose byte is
  // rarer in the sample, then in ordinary text: where counts tie (often at
  // none), the byte's own count foretells the rest of the text better than
  // the tie does.
  auto rarer = [&](std::size_t i, std::size_t j) {
    auto a = static_cast<unsigned char>(x[i]), b = static_cast<unsigned char>(x[j]);
    if (byte_count[a] != byte_count[b]) return byte_count[a] < byte_count[b];
    return rank_at(i) < rank_at(j);
  };

  std::vector<std::size_t> tried = positions_to_try(x);
  std::vector<bool> taken(x.size(), false);
  // The sample starts that hold the bytes of every position chosen so far;
  // all of them before the first choice.
  std::vector<std::uint32_t> passing;
  bool all_pass = true;
  std::size_t passed = choice.starts;

  for (std::size_t s = 0; s < choice.starts; ++s) {
    // The first choice only needs how often each byte occurs.
    ++byte_count[static_cast<unsigned char>(sample[s])];
  }
  // Each choice after the first is judged on at most this many of the
  // starts still passing, and from the second on only among the positions
  // the second found best, so that choosing costs little beside the search.
  constexpr std::size_t judged_starts = 1024, kept_positions = 24;
  std::size_t chosen = 0;
  while (chosen < want) {
    std::size_t best = 0, best_count = 0;
    bool have = false;
    const std::size_t judged = std::min(passing.size(), judged_starts);
    std::vector<std::pair<std::size_t, std::size_t>> counts;  // (count, position)
    for (std::size_t i : tried) {
      if (taken[i]) continue;
      std::size_t count = 0;
      if (all_pass) {
        count = byte_count[static_cast<unsigned char>(x[i])];
      } else {
        const char* at = sample.data() + i;
        for (std::size_t k = 0; k < judged; ++k) count += at[passing[k]] == x[i];
        // Scaled to all the starts still passing.
        if (judged < passing.size()) count = count * passing.size() / judged;
      }
      counts.emplace_back(count, i);
      if (!have || count < best_count || (count == best_count && rarer(i, best))) {
        best = i;
        best_count = count;
        have = true;
      }
    }
    if (!have) break;
    if (chosen == 1 && tried.size() > kept_positions) {
      std::sort(counts.begin(), counts.end());
      tried.clear();
      for (std::size_t k = 0; k < counts.size() && tried.size() < kept_positions; ++k) {
        tried.push_back(counts[k].second);
      }
      if (std::find(tried.begin(), tried.end(), best) == tried.end()) tried.push_back(best);
    }
    // Past the least, a position must pay for itself, unless the width is given.
    if (width == 0 && chosen >= least && (passed * content_passing_rate < choice.starts ||
                                         best_count * least_removed_den > passed * (least_removed_den - least_removed_num))) {
      break;
    }
    taken[best] = true;
    choice.positions[chosen++] = best;
    // Without a branch on each start, which would fail to predict about as
    // often as the position's byte is common.
    if (all_pass) {
      passing.resize(choice.starts);
      std::size_t kept = 0;
      for (std::size_t s = 0; s < choice.starts; ++s) {
        passing[kept] = static_cast<std::uint32_t>(s);
        kept += sample[s + best] == x[best];
      }
      passing.resize(kept);
      all_pass = false;
    } else {
      std::size_t kept = 0;
      for (std::uint32_t s : passing) {
        passing[kept] = s;
        kept += sample[s + best] == x[best];
      }
      passing.resize(kept);
    }
    passed = passing.size();
    if (chosen == widest) choice.first_candidates = passed;
  }
  choice.width = std::min(chosen, widest);
  choice.second = chosen - choice.width;
  if (chosen <= widest) choice.first_candidates = passed;
  choice.candidates = passed;
  return choice;
}

}  // namespace scan
