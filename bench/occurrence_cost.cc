// What each occurrence costs, split into the search and the report: the file
// read into memory once, then in turns, medians of `rounds`: the search with
// the pattern and with an absent one, each with a sink that does next to
// nothing, and each again with the report written to /dev/null. In process,
// so that page faults, start-up and the mapping of windows drop out of the
// figures. Last, the report alone, on the groups of one search kept in
// memory, as it took them: no search runs beside it to move the figure by
// what the memory does.
//
//     occurrence_cost FILE PATTERN ABSENT [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "counting_run/report.h"
#include "scan/occurrence_finder.h"
#include "ustrings/ustrings.h"

namespace {

// Takes the groups and does next to nothing with them: a count of bits would
// cost more per group, without the CPU's instruction for it, than some of
// the search.
struct null_sink final : scan::occurrence_sink {
  std::uint64_t seen = 0;
  void occurrences(const scan::occurrence_group* groups, std::size_t k) override {
    for (std::size_t i = 0; i < k; ++i) seen ^= groups[i].starts;
  }
};

// Keeps every group and how the search batched them.
struct keeping_sink final : scan::occurrence_sink {
  std::vector<scan::occurrence_group> groups;
  std::vector<std::size_t> batches;
  void occurrences(const scan::occurrence_group* g, std::size_t k) override {
    groups.insert(groups.end(), g, g + k);
    batches.push_back(k);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: occurrence_cost FILE PATTERN ABSENT [rounds]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const std::string patterns[2] = {argv[2], argv[3]};
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 11;
  int fd = ::open("/dev/null", O_WRONLY);
  // The run's own buffer size for standard output.
  ustrings::text_file out(fd, "/dev/null", ustrings::text_file::mode::write, 1 << 18);
  std::vector<double> ms[4];  // scan, scan absent, report, report absent
  std::uint64_t found[2] = {};
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 4; ++k) {
      const std::string& p = patterns[k % 2];
      const auto start = std::chrono::steady_clock::now();
      scan::occurrence_finder finder(p, text);
      if (k < 2) {
        null_sink sink;
        finder.search(text, sink);
        if (sink.seen == 1) std::fputc(' ', stderr);  // so that the sink is kept
      } else {
        counting_run::report rep(out, p);
        finder.search(text, rep);
        out.flush();
        found[k - 2] = rep.total();
      }
      ms[k].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  keeping_sink kept;
  scan::occurrence_finder(patterns[0], text).search(text, kept);
  std::vector<double> alone;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    counting_run::report rep(out, patterns[0]);
    const scan::occurrence_group* g = kept.groups.data();
    for (std::size_t k : kept.batches) {
      rep.occurrences(g, k);
      g += k;
    }
    out.flush();
    alone.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(alone.begin(), alone.end());
  ::close(fd);
  double med[4];
  for (int k = 0; k < 4; ++k) {
    std::sort(ms[k].begin(), ms[k].end());
    med[k] = ms[k][ms[k].size() / 2];
  }
  if (found[0] == 0 || found[1] != 0) {
    std::fprintf(stderr, "occurrence_cost: %llu occurrences, %llu of the absent pattern\n",
                 static_cast<unsigned long long>(found[0]), static_cast<unsigned long long>(found[1]));
    return 1;
  }
  const double n = static_cast<double>(found[0]);
  std::printf("occurrences %llu\n", static_cast<unsigned long long>(found[0]));
  std::printf("search ms %.2f absent %.2f; with the report %.2f absent %.2f\n", med[0], med[1], med[2], med[3]);
  std::printf("ns per occurrence: search %.2f report %.2f both %.2f\n", (med[0] - med[1]) * 1e6 / n,
              (med[2] - med[0]) * 1e6 / n, (med[2] - med[3]) * 1e6 / n);
  std::printf("the report alone, ns per occurrence: median %.2f, least %.2f, %.2f occurrences a group\n",
              alone[alone.size() / 2] * 1e6 / n, alone[0] * 1e6 / n, n / static_cast<double>(kept.groups.size()));
}
