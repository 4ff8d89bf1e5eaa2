#include "scan/block_reader.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

namespace scan {

namespace {

// The kernel copies into a page-aligned destination several times faster than
// into one a few bytes off, and mappings start on a page: the system's, which
// is 16 or 64 KiB on some machines.
std::size_t page_size() {
  static const std::size_t size = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

std::runtime_error shrank(const std::string& name) {
  return std::runtime_error(name + ": the file shrank while it was being read");
}

// Past this the kept bytes would be mapped again for every window; such long
// patterns are read instead, which copies them once per block.
constexpr std::size_t max_mapped_keep = 4 * 1024 * 1024;

// What mapping a window costs depends on how the page cache holds the file,
// which depends on how it was written or read in: the kernel maps a large
// folio (128 KiB to 2 MiB) whole at one fault, but small folios page by page,
// 64 KiB a fault, and their pages then cost more to map and unmap than a
// copy costs to read them. Each 8 MiB of source text, mapped with every page
// touched, against read: 50-80 us against 300-800 in folios of 2 MiB,
// 160-370 against 530-620 in folios of 1 MiB, 870 against 400 in folios of
// 64 KiB, 1250 against 1000 in folios of 4 KiB. So at a few spots of a
// window, the pages 64 KiB apart at the start of a span of this many bytes
// are touched in turn: where the second takes no fault of its own, its folio
// is large. The whole program on 256 MiB of source text, a rare word, the
// file written 4 KiB at a time: 0.69x-0.70x the time of mapping it all;
// written 64 KiB at a time, 0.83x-0.90x; in writes of 128 KiB (which read
// took 1.15x) to 2 MiB, mapped, level.
constexpr std::size_t probe_span = 128 * 1024;
// A window is read where most of its spots map dearly: one whose folios are
// mostly large and partly small maps faster than it reads. A file whose
// windows were read when only the first spot was looked at (those of one
// mostly in 2 MiB folios, of which an eighth had turned small) took 1.07x
// -1.12x the time of mapping every window.
constexpr std::size_t probe_spots = 4;

// The faults the process has taken so far; 0 where it cannot tell.
std::uint64_t faults() {
  struct rusage r;
  if (::getrusage(RUSAGE_SELF, &r) != 0) return 0;
  return static_cast<std::uint64_t>(r.ru_minflt) + static_cast<std::uint64_t>(r.ru_majflt);
}

// A file truncated under a mapping turns reads past its new end into SIGBUS.
// Within guarded(), a fault on the mapped pages jumps back there instead.
sigjmp_buf* volatile fault_jump = nullptr;
const char* volatile fault_low = nullptr;
const char* volatile fault_high = nullptr;
struct sigaction previous_action;

void on_bus_error(int, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (fault_jump != nullptr && at >= fault_low && at < fault_high) siglongjmp(*fault_jump, 1);
  // Not ours: the fault repeats on return, and does what it did before.
  ::sigaction(SIGBUS, &previous_action, nullptr);
}

// Whether the handler is in place; without it, files are read, not mapped.
bool catch_bus_errors() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    // Not blocked while the handler runs, so that jumping out of it needs no
    // signal mask restored, and guarded() saves none: entering it costs no
    // system call, and the search enters it for every batch.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  return installed;
}

}  // namespace

void block_reader::release::operator()(char* p) const { ::operator delete[](p, std::align_val_t(page_size())); }

block_reader::block_reader(ustrings::text_file& input, const sizes& s)
    : input_(input), read_size_(std::max<std::size_t>(s.read_size, 1)), keep_(s.keep), maps_cheaply_(s.maps_cheaply) {
  const std::size_t map_size = s.map_size, keep = s.keep;
  struct stat st;
  bool regular = ::fstat(input.fd(), &st) == 0 && S_ISREG(st.st_mode);
  // A regular file that says it has no bytes may make them as it is read
  // (/proc): its size says nothing about where it ends.
  sized_ = regular && st.st_size > 0;
  if (map_size != 0 && keep <= max_mapped_keep && input.buffered() == 0 && regular) {
    off_t at = ::lseek(input.fd(), 0, SEEK_CUR);
    // A size of 0 may be a file whose bytes are made as it is read.
    if (at >= 0 && st.st_size > at && catch_bus_errors()) {
      mapping_ = true;
      origin_ = static_cast<std::uint64_t>(at);
      end_ = static_cast<std::uint64_t>(st.st_size - at);
      map_block_ = round_up(map_size, page_size());
      return;
    }
  }
  make_buffer();
  window_ = buffer_.get() + head_;
}

void block_reader::make_buffer() {
  head_ = round_up(keep_, page_size());
  // Not value-initialized: the pages are touched only as the file fills them.
  buffer_.reset(static_cast<char*>(::operator new[](head_ + read_size_, std::align_val_t(page_size()))));
}

block_reader::~block_reader() { unmap(); }

bool block_reader::advance() {
  if (!mapping_) return read_next();
  return offset_ + size_ < read_until_ ? read_at() : map_next();
}

// Moves the window's last `keep` bytes (fewer where it holds fewer) to just
// before the buffer's reads, making the buffer first, and unmaps the window
// if it was mapped; the window is then those bytes alone. Returns how many.
std::size_t block_reader::keep_in_buffer() {
  const std::size_t kept = std::min(size_, keep_);
  if (!buffer_) make_buffer();
  assert(head_ >= kept);
  char* to = buffer_.get() + head_ - kept;
  const char* from = window_ + size_ - kept;
  if (map_ != nullptr) {
    // The kept bytes may lie on a page the file no longer has.
    guarded([&] { std::memcpy(to, from, kept); });
    unmap();
  } else {
    std::memmove(to, from, kept);
  }
  offset_ += size_ - kept;
  window_ = to;
  size_ = kept;
  return kept;
}

bool block_reader::read_next() {
  const std::size_t kept = keep_in_buffer();
  std::size_t n = input_.read_some(buffer_.get() + head_, read_size_);
  size_ = kept + n;
  if (n == 0) check_not_shrunk();
  return n > 0;
}

// Reads the bytes of a file that may be mapped, from where the window ends,
// leaving the file's offset where it is.
bool block_reader::read_at() {
  const std::size_t kept = keep_in_buffer();
  const std::size_t n = input_.read_some_at(buffer_.get() + head_, read_size_, origin_ + offset_ + kept);
  size_ = kept + n;
  // Bytes the file was known to hold are gone.
  if (n == 0 && offset_ + kept < end_) throw shrank(input_.name());
  return n > 0;
}

bool block_reader::map_next() {
  std::size_t kept = std::min(size_, keep_);
  std::uint64_t start = offset_ + size_ - kept;
  std::uint64_t have = offset_ + size_;
  std::uint64_t end = start + kept + map_block_;
  if (end > end_) {
    // The file may have grown since it was last looked at, or shrunk.
    struct stat st;
    if (::fstat(input_.fd(), &st) != 0) throw ustrings::file_error(errno, input_.name());
    auto size = static_cast<std::uint64_t>(st.st_size);
    end_ = size > origin_ ? size - origin_ : 0;
    end = std::min(end, end_);
  }
  if (end <= have) {
    window_ += size_ - kept;
    offset_ = start;
    size_ = kept;
    return false;
  }
  // The kept bytes come with the new mapping, which starts on the page that
  // holds the first of them.
  std::uint64_t from = (origin_ + start) / page_size() * page_size();
  auto length = static_cast<std::size_t>(origin_ + end - from);
  unmap();
  // Not populated up front: the faults map the pages a run at a time, which
  // measured cheaper than populating them one by one.
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, input_.fd(), static_cast<off_t>(from));
  if (p == MAP_FAILED) {
    // Some files that look regular cannot be mapped; as nothing is consumed
    // yet, reading them says whatever is really wrong.
    if (have == 0) {
      mapping_ = false;
      make_buffer();
      window_ = buffer_.get() + head_;
      return read_next();
    }
    throw ustrings::file_error(errno, input_.name());
  }
  map_ = static_cast<char*>(p);
  map_size_ = length;
  window_ = map_ + (origin_ + start - from);
  offset_ = start;
  const std::uint64_t span = (origin_ + start + probe_span - 1) / probe_span * probe_span;
  if (span + probe_span <= origin_ + end) {
    const char* at = map_ + (span - from);
    const auto rest = static_cast<std::size_t>(origin_ + end - span);
    if (!(maps_cheaply_ != nullptr ? maps_cheaply_(at) : maps_cheaply(at, rest))) {
      // Read to the end of what this mapping would have brought, then try
      // mapping again: a file's folios differ from one part to another.
      read_until_ = end;
      size_ = kept;
      return read_at();
    }
  }
  size_ = static_cast<std::size_t>(end - start);
  return true;
}

bool block_reader::maps_cheaply(const char* at, std::size_t length) const {
  const std::size_t spots = std::min(probe_spots, length / probe_span);
  const std::size_t stride = length / spots / probe_span * probe_span;
  std::size_t dear = 0;
  guarded([&] {
    for (std::size_t i = 0; i < spots; ++i) {
      const char* spot = at + i * stride;
      (void)*static_cast<const volatile char*>(spot);
      const std::uint64_t before = faults();
      (void)*static_cast<const volatile char*>(spot + probe_span / 2);
      dear += faults() != before;
    }
  });
  return 4 * dear < 3 * spots;  // read where three spots in four map dearly
}

void block_reader::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

void block_reader::check_not_shrunk() const {
  // A regular file read to its end normally ends where reading stopped; one
  // that ends before that was cut short under the reads, and the bytes the
  // scan took from it are no longer the file.
  struct stat st;
  if (!sized_ || ::fstat(input_.fd(), &st) != 0) return;
  off_t at = ::lseek(input_.fd(), 0, SEEK_CUR);
  if (at >= 0 && st.st_size < at) throw shrank(input_.name());
}

void block_reader::run_guarded(void (*call)(void*), void* fn) const {
  if (map_ == nullptr) {
    call(fn);
    return;
  }
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    fault_jump = nullptr;
    // A page past the file's end, or one the disk failed to give.
    struct stat st;
    if (::fstat(input_.fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < origin_ + offset_ + size_) {
      throw shrank(input_.name());
    }
    throw ustrings::file_error(EIO, input_.name());
  }
  fault_low = map_;
  fault_high = map_ + map_size_;
  fault_jump = &jump;
  try {
    call(fn);
  } catch (...) {
    fault_jump = nullptr;
    throw;
  }
  fault_jump = nullptr;
}

}  // namespace scan
