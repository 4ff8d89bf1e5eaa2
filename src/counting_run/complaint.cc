#include "counting_run/complaint.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "ustrings/ustrings.h"

namespace counting_run {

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

// The message is made here, from the code and the name, so that its form is
// the program's own whatever text the library gives its exceptions.
void complain_about_file(int fd, std::string_view file, int error) {
  complain(fd, file, ": ", std::strerror(error));
}

void complain_about_current_exception(int fd) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    complain(fd, "out of memory");
  } catch (const ustrings::file_error& e) {
    complain_about_file(fd, e.file(), e.code().value());
  } catch (const std::exception& e) {
    complain(fd, e.what());
  }
}

}  // namespace counting_run
