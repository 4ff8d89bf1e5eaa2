#include "scan/block_reader.h"

#include <algorithm>
#include <cstring>

namespace scan {

block_reader::block_reader(ustrings::text_file& input, std::size_t block_size, std::size_t keep)
    : input_(input),
      block_size_(std::max<std::size_t>(block_size, 1)),
      keep_(keep),
      // Not value-initialized: the pages are touched only as the file fills them.
      buffer_(new char[keep + block_size_]) {}

bool block_reader::advance() {
  std::size_t kept = std::min(size_, keep_);
  std::memmove(buffer_.get(), buffer_.get() + size_ - kept, kept);
  offset_ += size_ - kept;
  size_ = kept;
  std::size_t n = input_.read_some(buffer_.get() + size_, block_size_);
  size_ += n;
  return n > 0;
}

}  // namespace scan
