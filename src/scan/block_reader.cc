#include "scan/block_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace scan {

namespace {

// The kernel copies into a page-aligned destination several times faster than
// into one a few bytes off.
constexpr std::size_t page = 4096;

}  // namespace

void block_reader::release::operator()(char* p) const { ::operator delete[](p, std::align_val_t(page)); }

block_reader::block_reader(ustrings::text_file& input, std::size_t block_size, std::size_t keep)
    : input_(input),
      block_size_(std::max<std::size_t>(block_size, 1)),
      keep_(keep),
      head_((keep + page - 1) / page * page),
      // Not value-initialized: the pages are touched only as the file fills them.
      buffer_(static_cast<char*>(::operator new[](head_ + block_size_, std::align_val_t(page)))),
      begin_(head_) {}

bool block_reader::advance() {
  std::size_t kept = std::min(size_, keep_);
  char* base = buffer_.get();
  std::memmove(base + head_ - kept, base + begin_ + size_ - kept, kept);
  offset_ += size_ - kept;
  begin_ = head_ - kept;
  std::size_t n = input_.read_some(base + head_, block_size_);
  size_ = kept + n;
  return n > 0;
}

}  // namespace scan
