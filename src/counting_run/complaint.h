// One-line messages of failure, and the writes that carry them. Nothing here
// allocates, so that running out of memory can still be reported.

#ifndef COUNT_MATCHES_COUNTING_RUN_COMPLAINT_H
#define COUNT_MATCHES_COUNTING_RUN_COMPLAINT_H

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

namespace counting_run {

// Writes iov[0..n) in order, however the system splits the writes; returns 0,
// or the errno of the write that failed. Changes the iovecs.
int write_vector(int fd, iovec* iov, std::size_t n);

// Writes the pieces in order, with no string built of them; returns as
// write_vector does.
template <class... Pieces>
int write_all(int fd, const Pieces&... pieces) {
  auto piece = [](std::string_view p) { return iovec{const_cast<char*>(p.data()), p.size()}; };
  iovec iov[] = {piece(pieces)...};
  return write_vector(fd, iov, sizeof...(pieces));
}

// Writes "count_matches: ", the pieces and a line feed; if even that cannot
// be written, nothing is left to tell.
template <class... Pieces>
void complain(int fd, const Pieces&... pieces) {
  write_all(fd, "count_matches: ", pieces..., "\n");
}

// "count_matches: <file>: <the system's text for error>".
void complain_about_file(int fd, std::string_view file, int error);

// Says what the exception being handled was; to be called in a handler.
void complain_about_current_exception(int fd);

}  // namespace counting_run

#endif
