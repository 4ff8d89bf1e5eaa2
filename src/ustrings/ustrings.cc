/*
 * Reads and writes files through POSIX descriptors, one buffer per object, with line calls on top.
 * When reading, the bytes from start_ up to used_ are fetched but not yet taken; fill adds to
 * them. When writing, used_ counts the bytes waiting, which go out when a write does not fit, or
 * on flush or close. Read and write failures are thrown as file_error, while interrupted calls are
 * retried.
 */
#include "ustrings/ustrings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ustrings {

namespace {

// The basic line read of get_line stores at most this many bytes at a time.
constexpr std::size_t line_chunk = 1024;

}  // namespace

file_error::file_error(int error, const std::string& file_name)
    : std::system_error(error, std::generic_category(), file_name),
      file_(std::make_shared<const std::string>(file_name)) {}

end_of_file_error::end_of_file_error(const std::string& file_name)
    : std::runtime_error(file_name + ": no line left to read") {}

text_file text_file::open_for_reading(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw file_error(errno, path);
  text_file file(fd, path, mode::read);
  // Set before the checks below, so that if either throws, the destructor closes the descriptor.
  file.owned_ = true;
  // A directory opens fine for reading on Linux; it is still not a text file.
  struct stat st;
  if (::fstat(fd, &st) != 0) file.fail(errno);
  if (S_ISDIR(st.st_mode)) file.fail(EISDIR);
  return file;
}

// The buffer holds at least 2 bytes whatever is asked for, since at_end must see two at once.
text_file::text_file(int fd, std::string name, mode m, std::size_t buffer_size)
    : fd_(fd),
      name_(std::move(name)),
      mode_(m),
      buffer_size_(std::max<std::size_t>(buffer_size, 2)),
      buffer_(new char[buffer_size_]) {}

text_file::text_file(text_file&& other) noexcept
    : fd_(other.fd_),
      owned_(std::exchange(other.owned_, false)),
      name_(std::move(other.name_)),
      mode_(other.mode_),
      buffer_size_(other.buffer_size_),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      used_(other.used_),
      eof_(other.eof_) {}

text_file::~text_file() {
  if (owned_) ::close(fd_);
}

text_file& text_file::standard_input() {
  static text_file in(STDIN_FILENO, "standard input", mode::read);
  return in;
}

text_file& text_file::standard_output() {
  static text_file out(STDOUT_FILENO, "standard output", mode::write, 1 << 18);
  return out;
}

void text_file::fail(int error) {
  throw file_error(error, name_);
}

bool text_file::fill() {
  if (eof_) return false;
  if (start_ == used_) {
    start_ = used_ = 0;
  } else if (used_ == buffer_size_) {
    // Makes room behind the unread bytes. In a 2-byte buffer with one unread byte at index 1, it
    // moves to index 0 and one byte can be read; otherwise read would be asked for 0 bytes and its
    // 0 taken for the end of the file.
    std::memmove(buffer_.get(), buffer_.get() + start_, used_ - start_);
    used_ -= start_;
    start_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.get() + used_, buffer_size_ - used_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fail(errno);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  used_ += static_cast<std::size_t>(n);
  return true;
}

bool text_file::at_end() {
  // Two bytes of look-ahead tell "nothing left" and "a lone line feed left"
  // from a line that is still to come.
  while (used_ - start_ < 2 && fill()) {
  }
  std::size_t left = used_ - start_;
  // Nothing is consumed, so after a lone line feed gives true here, read_line would still return
  // one empty line.
  return left == 0 || (left == 1 && buffer_[start_] == '\n');
}

// Buffered bytes are handed out first and not topped up from the file, so a result below n is no
// sign of the end; only 0 for a nonzero n is.
std::size_t text_file::read_some(char* dst, std::size_t n) {
  if (n == 0) return 0;
  if (start_ < used_) {
    std::size_t k = std::min(n, used_ - start_);
    std::memcpy(dst, buffer_.get() + start_, k);
    start_ += k;
    return k;
  }
  if (eof_) return 0;
  ssize_t got;
  do {
    got = ::read(fd_, dst, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail(errno);
  if (got == 0) eof_ = true;
  return static_cast<std::size_t>(got);
}

// pread leaves the descriptor's position alone, and the buffer and eof_ are not touched, so
// sequential reading carries on undisturbed.
std::size_t text_file::read_some_at(char* dst, std::size_t n, std::uint64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail(errno);
  return static_cast<std::size_t>(got);
}

bool text_file::read_line(unbounded_string& dst, std::size_t chunk) {
  // With no byte left, dst keeps its old contents.
  if (start_ == used_ && !fill()) return false;
  dst.clear();
  // Chunks are appended in a loop, so a line of any length costs time in
  // proportion to its length and no stack.
  for (;;) {
    for (std::size_t stored = 0; stored < chunk;) {
      if (start_ == used_ && !fill()) return true;  // the end of the file ends the line
      const char* p = buffer_.get() + start_;
      std::size_t avail = std::min(used_ - start_, chunk - stored);
      if (const void* nl = std::memchr(p, '\n', avail)) {
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(nl) - p);
        dst.append(p, k);
        start_ += k + 1;
        return true;
      }
      dst.append(p, avail);
      start_ += avail;
      stored += avail;
    }
  }
}

void text_file::write_all(const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd_, p, n);
    if (k < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress and would loop forever, so it is reported as EIO.
    if (k <= 0) fail(k < 0 ? errno : EIO);
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

void text_file::write(std::string_view bytes) {
  // With 262144 bytes of buffer and 262000 used, 200 bytes do not fit in the 144 free: the buffer
  // is flushed, then they are copied to its start. A piece as large as the buffer goes straight
  // out, after the flush so that order is kept.
  if (bytes.size() > buffer_size_ - used_) {
    flush();
    if (bytes.size() >= buffer_size_) {
      write_all(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void text_file::flush() {
  if (mode_ != mode::write || used_ == 0) return;
  std::size_t n = used_;
  // Reset first, so that if write_all throws, a later flush does not send the same bytes again.
  used_ = 0;
  write_all(buffer_.get(), n);
}

void text_file::close() {
  flush();
  if (owned_) {
    // Cleared before closing, so that a throw from fail does not make the destructor close the
    // descriptor twice.
    owned_ = false;
    if (::close(fd_) != 0 && errno != EINTR) fail(errno);
  }
}

void get_line(text_file& file, unbounded_string& line) {
  // Read into a local, so that line is unchanged when this throws.
  unbounded_string result;
  if (!file.read_line(result, line_chunk)) throw end_of_file_error(file.name());
  line = std::move(result);
}

void get_line(unbounded_string& line) { get_line(text_file::standard_input(), line); }

void put(text_file& file, std::string_view s) { file.write(s); }

void put(std::string_view s) { put(text_file::standard_output(), s); }

void put_line(text_file& file, std::string_view s) {
  file.write(s);
  file.write("\n");
}

void put_line(std::string_view s) { put_line(text_file::standard_output(), s); }

void swap(unbounded_string& a, unbounded_string& b) noexcept { a.swap(b); }

}  // namespace ustrings
