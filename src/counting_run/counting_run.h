// The counting run: the pattern from "match.txt", every occurrence of it in
// "rawinput.txt", the report on standard output.

#ifndef COUNT_MATCHES_COUNTING_RUN_COUNTING_RUN_H
#define COUNT_MATCHES_COUNTING_RUN_COUNTING_RUN_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "counting_run/report.h"
#include "scan/occurrence_finder.h"
#include "ustrings/ustrings.h"

namespace counting_run {

struct scan_options {
  std::size_t read_size = 0;  // the most new bytes a read brings; 0 picks a size
  std::size_t map_size = 0;   // new bytes a mapped window brings; 0 picks a size
  scan::search_path path;
  bool map = true;            // map a regular file rather than read it
};

// Hands every occurrence of the non-empty, line-feed-free `pattern` in the
// rest of `input` to the report, reading it once to its end; returns the
// report's total. The report's summary is left to the caller. Throws
// ustrings::file_error on a read or write error.
std::uint64_t scan_input(ustrings::text_file& input, std::string_view pattern, report& out,
                         const scan_options& options = {});

// The whole run in the current directory, writing to standard output without
// flushing it at the end; throws on any failure, leaving what was already
// buffered for the caller to flush.
void run(const scan_options& options = {});

}  // namespace counting_run

#endif
