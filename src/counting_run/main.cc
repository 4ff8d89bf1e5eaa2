// count_matches: reports every occurrence of the pattern in "match.txt" within
// "rawinput.txt", with columns, line numbers and a total.

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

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

// Writes iov[0..n) in order, however the system splits the writes; returns 0,
// or the errno of the write that failed.
int write_vector(int fd, iovec* iov, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::writev(fd, iov, static_cast<int>(n));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return errno;
    if (k == 0) return EIO;
    auto done = static_cast<std::size_t>(k);
    while (n > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return 0;
}

// The pieces go out as they are, with no string built of them: an allocation
// that fails while memory is short must not stop the message saying so.
template <class... Pieces>
int write_all(int fd, const Pieces&... pieces) {
  auto piece = [](std::string_view p) { return iovec{const_cast<char*>(p.data()), p.size()}; };
  iovec iov[] = {piece(pieces)...};
  return write_vector(fd, iov, sizeof...(pieces));
}

// One line on standard error; if even that cannot be written, nothing is left
// to tell.
template <class... Pieces>
void complain(const Pieces&... pieces) {
  write_all(STDERR_FILENO, "count_matches: ", pieces..., "\n");
}

// The message is made here, from the code and the name, so that its form is
// the program's own whatever text the library gives its exceptions.
void complain_about_file(std::string_view file, int error) { complain(file, ": ", std::strerror(error)); }

// Says what the exception being handled was.
void complain_about_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    complain("out of memory");
  } catch (const ustrings::file_error& e) {
    complain_about_file(e.file(), e.code().value());
  } catch (const std::exception& e) {
    complain(e.what());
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
    int error = write_all(STDOUT_FILENO, arg == "--help" ? usage : "count_matches " COUNT_MATCHES_VERSION "\n");
    if (error != 0) complain_about_file("standard output", error);
    return error == 0 ? 0 : 1;
  }
  complain("takes no arguments; it reads the pattern from match.txt and the text from rawinput.txt "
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
    complain_about_current_exception();
    return 1;
  }
}
