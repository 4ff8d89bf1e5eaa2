// A sliding window over a file read block by block into one reused buffer.

#ifndef COUNT_MATCHES_SCAN_BLOCK_READER_H
#define COUNT_MATCHES_SCAN_BLOCK_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ustrings/ustrings.h"

namespace scan {

class block_reader {
 public:
  // Each advance reads at most `block_size` (at least 1) new bytes and keeps
  // the last `keep` bytes of the window before them.
  block_reader(ustrings::text_file& input, std::size_t block_size, std::size_t keep);

  // Drops all but the last `keep` bytes of the window and appends the next
  // bytes of the file; returns false at the end of the file, with only the
  // kept bytes left; throws system_error on a read error.
  bool advance();

  std::string_view window() const { return {buffer_.get() + begin_, size_}; }
  // The file offset of window()[0].
  std::uint64_t offset() const { return offset_; }

 private:
  ustrings::text_file& input_;
  std::size_t block_size_;
  std::size_t keep_;
  std::size_t head_;  // reads land here, page-aligned; kept bytes sit just before
  struct release {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, release> buffer_;
  std::size_t begin_ = 0;  // the window's first byte in buffer_
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace scan

#endif
