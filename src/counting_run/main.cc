// count_matches: reports every occurrence of the pattern in "match.txt" within
// "rawinput.txt", with columns, line numbers and a total.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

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

void complain(const char* what) {
  std::string line = std::string("count_matches: ") + what + "\n";
  const char* p = line.data();
  std::size_t n = line.size();
  while (n > 0) {
    ssize_t k = ::write(STDERR_FILENO, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

}  // namespace

int main() {
  hold_standard_descriptors();
  ustrings::text_file& out = ustrings::text_file::standard_output();
  try {
    counting_run::run();
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    // What the run wrote stays, ahead of the message; a failure to write it
    // is not the failure being reported.
    try {
      out.flush();
    } catch (const std::exception&) {
    }
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
      complain("out of memory");
    } else {
      complain(e.what());
    }
    return 1;
  }
}
