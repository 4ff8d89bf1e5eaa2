// Unbounded line input and output: whole lines of any length in and out of
// text files, one line at a time.
//
// Line model: a line is the bytes before the next line feed; the line feed is
// its end and never part of it. A last line with no line feed is still a
// line. A file is at its end when nothing remains, or only a single line feed,
// so an empty line just before the end of a file is never read.
//
// Every failure of the system is thrown as file_error, a std::system_error
// carrying errno and the name of the file it happened on.

#ifndef COUNT_MATCHES_USTRINGS_USTRINGS_H
#define COUNT_MATCHES_USTRINGS_USTRINGS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ustrings {

// A failed operation on a file: the system's error code and the file's name,
// each on its own, so that a message can be made of them in any form.
class file_error : public std::system_error {
 public:
  file_error(int error, const std::string& file_name);

  const std::string& file() const noexcept { return *file_; }

 private:
  // Shared, so that copying the exception, as throwing may, cannot fail.
  std::shared_ptr<const std::string> file_;
};

// A growable string of bytes with value semantics; any byte may occur in it.
using unbounded_string = std::string;

// Thrown by get_line when no byte at all remains in the file.
class end_of_file_error : public std::runtime_error {
 public:
  explicit end_of_file_error(const std::string& file_name);
};

// A buffered handle on an open file descriptor, for reading or for writing.
class text_file {
 public:
  enum class mode { read, write };

  // Opens `path` for reading; throws file_error naming `path` if it cannot be
  // opened or is a directory.
  static text_file open_for_reading(const std::string& path);

  // Wraps `fd` without taking ownership; `name` is used in error messages.
  text_file(int fd, std::string name, mode m, std::size_t buffer_size = 1 << 16);
  text_file(text_file&&) noexcept;
  text_file& operator=(text_file&&) = delete;
  ~text_file();  // closes an owned descriptor; never flushes

  // The process's standard input and standard output.
  static text_file& standard_input();
  static text_file& standard_output();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // True when nothing remains, or only a single line feed; reads ahead as
  // needed and throws file_error on a read error.
  bool at_end();

  // Reads up to `n` bytes (buffered bytes first); returns 0 only at the end of
  // the file; throws file_error on a read error.
  std::size_t read_some(char* dst, std::size_t n);
  // Reads up to `n` bytes from byte `offset` of the file, leaving its offset
  // and the buffer alone; returns 0 at or past the end; throws file_error on
  // a read error.
  std::size_t read_some_at(char* dst, std::size_t n, std::uint64_t offset);
  // Bytes read ahead into the buffer and not yet consumed.
  std::size_t buffered() const { return mode_ == mode::read ? used_ - start_ : 0; }

  // Reads one line into `dst` in chunks of at most `chunk` bytes, consuming its
  // line feed; returns false, storing nothing, when no byte remains.
  bool read_line(unbounded_string& dst, std::size_t chunk);

  // Appends bytes to the output buffer, writing it out when it fills; data
  // larger than the buffer is written straight through.
  void write(std::string_view bytes);

  // Returns room for at least `n` bytes in the output buffer (n no more than
  // its capacity); the bytes count as written only after commit(n).
  char* reserve(std::size_t n) {
    if (n > buffer_size_ - used_) flush();
    return buffer_.get() + used_;
  }
  void commit(std::size_t n) { used_ += n; }
  std::size_t capacity() const { return buffer_size_; }
  // Room left in the output buffer before it must be written out.
  std::size_t room() const { return buffer_size_ - used_; }

  // Writes out everything buffered; throws file_error on a write error, after
  // which the unwritten bytes are dropped.
  void flush();

  // Flushes an output file, then closes an owned descriptor; throws file_error.
  void close();

 private:
  bool fill();  // one read into the buffer; false at the end of the file
  [[noreturn]] void fail(int error);
  void write_all(const char* p, std::size_t n);

  int fd_;
  bool owned_ = false;
  std::string name_;
  mode mode_;
  std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t start_ = 0;  // reading: first unread byte
  std::size_t used_ = 0;   // reading: end of the buffered bytes; writing: bytes pending
  bool eof_ = false;
};

// Reads the rest of the current line of `file` into `line`, consuming its line
// end; throws end_of_file_error, leaving `line` unchanged, when no byte remains.
void get_line(text_file& file, unbounded_string& line);
// The same on standard input.
void get_line(unbounded_string& line);

// Writes the bytes of `s`, with no line end.
void put(text_file& file, std::string_view s);
void put(std::string_view s);

// Writes the bytes of `s` followed by one line feed.
void put_line(text_file& file, std::string_view s);
void put_line(std::string_view s);

// Exchanges the values of `a` and `b`; swapping a string with itself keeps it.
void swap(unbounded_string& a, unbounded_string& b) noexcept;

}  // namespace ustrings

#endif
