// A sliding window over a file: a regular file mapped into memory a window at
// a time or read, whichever measures cheaper as the scan goes, anything else
// read block by block into one reused buffer.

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
  // Each advance keeps the last `keep` bytes of the window and brings at most
  // `read_size` (at least 1) new bytes read, or `map_size` rounded up to
  // whole pages mapped. With a `map_size` other than 0, the bytes of a
  // regular file from its current offset are mapped or read, as measures
  // cheaper; a file that cannot be mapped is read.
  block_reader(ustrings::text_file& input, std::size_t read_size, std::size_t map_size, std::size_t keep);
  ~block_reader();
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  // Drops all but the last `keep` bytes of the window and appends the next
  // bytes of the file; returns false at the end of the file, with only the
  // kept bytes left; throws system_error on a read or mapping error, and as
  // guarded() does when the kept bytes are lost with a shrinking file.
  bool advance();

  std::string_view window() const { return {window_, size_}; }

  // Calls fn(context), which may read the window. Should a mapped file shrink
  // meanwhile, reading a page past its new end stops fn and this throws
  // runtime_error naming the file (system_error with EIO for a page the disk
  // failed to give). fn's frames must own nothing that needs destroying, as
  // they are abandoned.
  void guarded(void (*fn)(void*), void* context) const;

 private:
  void make_buffer();
  void choose();
  void use_reading();
  bool read_next();
  bool map_next();
  void unmap();

  ustrings::text_file& input_;
  std::size_t read_size_;
  std::size_t keep_;
  std::uint64_t brought_ = 0;  // new bytes the last advance brought
  const char* window_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t offset_ = 0;  // of window_[0], counted from where reading began

  // Reading: reads land at head_, page-aligned; kept bytes sit just before.
  std::size_t head_ = 0;
  struct release {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, release> buffer_;

  // Mapping: the file from offset origin_ on, known to be at least end_ bytes.
  bool can_map_ = false;
  bool mapping_ = false;
  std::size_t map_block_ = 0;
  std::uint64_t origin_ = 0;
  std::uint64_t end_ = 0;
  char* map_ = nullptr;
  std::size_t map_size_ = 0;

  // Choosing between mapping and reading, by turns of each timed.
  enum class phase { warm_up, trying_read, trying_map, settled };
  phase phase_ = phase::warm_up;
  std::int64_t last_ns_ = -1;      // when the last advance began
  std::uint64_t phase_bytes_ = 0;  // new bytes in this phase
  std::int64_t trial_ns_ = 0;      // and the time and bytes of them timed
  std::uint64_t trial_bytes_ = 0;
  double read_cost_ = 0;           // nanoseconds a byte, read in the last turn
};

}  // namespace scan

#endif
