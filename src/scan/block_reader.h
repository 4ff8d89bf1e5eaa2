// A sliding window over a file: a regular file mapped into memory a window at
// a time where the kernel maps its pages cheaply, and read where it does not;
// anything else read block by block into one reused buffer.

#ifndef COUNT_MATCHES_SCAN_BLOCK_READER_H
#define COUNT_MATCHES_SCAN_BLOCK_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ustrings/ustrings.h"

namespace scan {

class block_reader {
 public:
  struct sizes {
    std::size_t read_size = 1;  // the most new bytes a read brings, at least 1
    std::size_t map_size = 0;   // new bytes a mapping brings, rounded up to pages; 0 never maps
    std::size_t keep = 0;       // bytes of each window kept at the front of the next
    // Stands in for asking the kernel whether the window mapped at `at`
    // maps cheaply (true: it is scanned where it lies; false: its bytes are
    // read instead), so that tests can choose; null asks the kernel.
    bool (*maps_cheaply)(const char* at) = nullptr;
  };

  // Each advance keeps the last `keep` bytes of the window and brings new
  // bytes read or mapped. With a `map_size` other than 0, the bytes of a
  // regular file from its current offset are mapped `map_size` at a time, and
  // those of a mapping whose pages map dearly are read instead, `read_size`
  // at a time up to its end; a file that cannot be mapped is read.
  block_reader(ustrings::text_file& input, const sizes& s);
  ~block_reader();
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;

  // Drops all but the last `keep` bytes of the window and appends the next
  // bytes of the file; returns false at the end of the file, with only the
  // kept bytes left. Throws ustrings::file_error on a read or mapping error,
  // and runtime_error naming the file when a regular file ends before the
  // bytes already taken from it (it shrank while it was being read).
  bool advance();

  std::string_view window() const { return {window_, size_}; }

  // Calls fn(), which may read the window. Should a mapped file shrink
  // meanwhile, reading a page past its new end abandons fn and this throws
  // runtime_error naming the file (file_error with EIO for a page the disk
  // failed to give). The abandoned frames are not unwound: fn and whatever it
  // calls while it reads the window must own nothing that needs destroying.
  template <class F>
  void guarded(F&& fn) const {
    using callable = std::remove_reference_t<F>;
    run_guarded([](void* f) { (*static_cast<callable*>(f))(); }, const_cast<void*>(static_cast<const void*>(&fn)));
  }

 private:
  void run_guarded(void (*call)(void*), void* fn) const;
  void make_buffer();
  std::size_t keep_in_buffer();
  bool read_next();
  void check_not_shrunk() const;
  bool map_next();
  bool read_at();
  bool maps_cheaply(const char* at, std::size_t length) const;
  void unmap();

  ustrings::text_file& input_;
  std::size_t read_size_;
  std::size_t keep_;
  bool sized_ = false;  // a regular file whose size tells where it ends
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
  bool mapping_ = false;
  std::size_t map_block_ = 0;
  std::uint64_t origin_ = 0;
  std::uint64_t end_ = 0;
  char* map_ = nullptr;
  std::size_t map_size_ = 0;
  // The bytes before this are read, not mapped: those of a mapping that
  // mapped dearly.
  std::uint64_t read_until_ = 0;
  bool (*maps_cheaply_)(const char* at) = nullptr;

};

}  // namespace scan

#endif
