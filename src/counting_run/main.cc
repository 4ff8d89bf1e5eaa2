// count_matches: reports every occurrence of the pattern in "match.txt" within
// "rawinput.txt", with columns, line numbers and a total.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

#include "counting_run/complaint.h"
#include "counting_run/counting_run.h"
#include "ustrings/ustrings.h"

namespace {

// A closed standard descriptor would be handed to the next file opened, and
// the report written into it; a placeholder keeps the number taken and makes
// any write to it fail.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

constexpr std::string_view usage =
    "Usage: count_matches\n"
    "Reports every occurrence of the pattern, the last line of match.txt, in\n"
    "rawinput.txt, overlapping occurrences included: the column of each, the\n"
    "number of each line that holds any, and the total. Both files are read from\n"
    "the current directory; the report goes to standard output.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 after a complete report, 1 after a failure (one line on\n"
    "standard error says what failed), 2 when given any other argument.\n";

// Arguments are not read as input: a user who names files expects them to be
// used, so anything but the two options is refused rather than ignored.
// Returns the exit status when the run should not go ahead.
int handle_arguments(int argc, char** argv) {
  if (argc <= 1) return -1;
  std::string_view arg = argv[1];
  if (argc == 2 && (arg == "--help" || arg == "--version")) {
    int error = counting_run::write_all(STDOUT_FILENO,
                                        arg == "--help" ? usage : "count_matches " COUNT_MATCHES_VERSION "\n");
    if (error != 0) counting_run::complain_about_file(STDERR_FILENO, "standard output", error);
    return error == 0 ? 0 : 1;
  }
  counting_run::complain(STDERR_FILENO, "takes no arguments; it reads the pattern from match.txt and the text from rawinput.txt "
           "in the current directory (see --help)");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hold_standard_descriptors();
  if (int status = handle_arguments(argc, argv); status >= 0) return status;
  ustrings::text_file& out = ustrings::text_file::standard_output();
  try {
    counting_run::run();
    out.flush();
    return 0;
  } catch (const std::exception&) {
    // What the run wrote stays, ahead of the message; a failure to write it
    // is not the failure being reported.
    try {
      out.flush();
    } catch (const std::exception&) {
    }
    counting_run::complain_about_current_exception(STDERR_FILENO);
    return 1;
  }
}
