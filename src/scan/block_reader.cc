#include "scan/block_reader.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace scan {

namespace {

// The kernel copies into a page-aligned destination several times faster than
// into one a few bytes off, and mappings start on a page.
constexpr std::size_t page = 4096;

// Past this the kept bytes would be mapped again for every window; such long
// patterns are read instead, which copies them once per block.
constexpr std::size_t max_mapped_keep = 4 * 1024 * 1024;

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
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  return installed;
}

}  // namespace

void block_reader::release::operator()(char* p) const { ::operator delete[](p, std::align_val_t(page)); }

block_reader::block_reader(ustrings::text_file& input, std::size_t read_size, std::size_t map_size,
                           std::size_t keep)
    : input_(input), read_size_(std::max<std::size_t>(read_size, 1)), keep_(keep) {
  struct stat st;
  if (map_size != 0 && keep <= max_mapped_keep && input.buffered() == 0 && ::fstat(input.fd(), &st) == 0 &&
      S_ISREG(st.st_mode)) {
    off_t at = ::lseek(input.fd(), 0, SEEK_CUR);
    // A size of 0 may be a file whose bytes are made as it is read.
    if (at >= 0 && st.st_size > at && catch_bus_errors()) {
      can_map_ = mapping_ = true;
      origin_ = static_cast<std::uint64_t>(at);
      end_ = static_cast<std::uint64_t>(st.st_size - at);
      map_block_ = (map_size + page - 1) / page * page;
      return;
    }
  }
  make_buffer();
  window_ = buffer_.get() + head_;
}

void block_reader::make_buffer() {
  head_ = (keep_ + page - 1) / page * page;
  // Not value-initialized: the pages are touched only as the file fills them.
  buffer_.reset(static_cast<char*>(::operator new[](head_ + read_size_, std::align_val_t(page))));
}

block_reader::~block_reader() { unmap(); }

bool block_reader::advance() {
  if (can_map_) choose();
  return mapping_ ? map_next() : read_next();
}

namespace {

std::int64_t now_ns() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

// Which of mapping and reading is cheaper depends on the machine's state:
// mapping saves the copy, but each page costs a fault and a walk of the page
// tables, and on a busy machine that costs more than the copy. So each is
// timed in turn over a few windows' worth of bytes, from one advance to the
// next (the caller's search included, which differs as the bytes come from
// memory or from the cache); the first window's worth of a turn is left out,
// as it pays for the switch. The cheaper one is then used for a while, and
// the two are timed again.
void block_reader::choose() {
  constexpr std::uint64_t turn_windows = 4, settled_windows = 60;
  std::int64_t now = now_ns();
  if (last_ns_ >= 0) {
    phase_bytes_ += brought_;
    if (phase_bytes_ > map_block_) {
      trial_ns_ += now - last_ns_;
      trial_bytes_ += brought_;
    }
  }
  last_ns_ = now;
  auto begin = [&](phase next) {
    phase_ = next;
    phase_bytes_ = 0;
    trial_ns_ = 0;
    trial_bytes_ = 0;
  };
  auto cost = [&] {
    return static_cast<double>(trial_ns_) / static_cast<double>(std::max<std::uint64_t>(trial_bytes_, 1));
  };
  switch (phase_) {
    case phase::warm_up:
      // The first window also pays for setting the search up.
      if (phase_bytes_ > 0) {
        begin(phase::trying_read);
        use_reading();
      }
      break;
    case phase::trying_read:
      if (phase_bytes_ >= turn_windows * map_block_) {
        read_cost_ = cost();
        begin(phase::trying_map);
        mapping_ = true;
      }
      break;
    case phase::trying_map:
      if (phase_bytes_ >= turn_windows * map_block_) {
        double map_cost = cost();
        begin(phase::settled);
        if (read_cost_ < map_cost) use_reading();
      }
      break;
    case phase::settled:
      if (phase_bytes_ >= settled_windows * map_block_) {
        begin(phase::trying_read);
        use_reading();
      }
      break;
  }
}

void block_reader::use_reading() {
  if (!mapping_) return;
  if (!buffer_) make_buffer();
  std::size_t kept = std::min(size_, keep_);
  struct copy_step {
    char* to;
    const char* from;
    std::size_t n;
  } copy{buffer_.get() + head_ - kept, window_ + size_ - kept, kept};
  guarded([](void* c) {
    auto* s = static_cast<copy_step*>(c);
    std::memcpy(s->to, s->from, s->n);
  }, &copy);
  offset_ += size_ - kept;
  window_ = copy.to;
  size_ = kept;
  unmap();
  mapping_ = false;
  if (::lseek(input_.fd(), static_cast<off_t>(origin_ + offset_ + size_), SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category(), input_.name());
  }
}

bool block_reader::read_next() {
  std::size_t kept = std::min(size_, keep_);
  char* base = buffer_.get();
  std::memmove(base + head_ - kept, window_ + size_ - kept, kept);
  offset_ += size_ - kept;
  window_ = base + head_ - kept;
  std::size_t n = input_.read_some(base + head_, read_size_);
  size_ = kept + n;
  brought_ = n;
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
    if (::fstat(input_.fd(), &st) != 0) throw std::system_error(errno, std::generic_category(), input_.name());
    auto size = static_cast<std::uint64_t>(st.st_size);
    end_ = size > origin_ ? size - origin_ : 0;
    end = std::min(end, end_);
  }
  if (end <= have) {
    window_ += size_ - kept;
    offset_ = start;
    size_ = kept;
    brought_ = 0;
    return false;
  }
  // The kept bytes come with the new mapping, which starts on the page that
  // holds the first of them.
  std::uint64_t from = (origin_ + start) / page * page;
  auto length = static_cast<std::size_t>(origin_ + end - from);
  unmap();
  // Not populated up front: the faults map the pages a run at a time, which
  // measured cheaper than populating them one by one.
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, input_.fd(), static_cast<off_t>(from));
  if (p == MAP_FAILED) {
    // Some files that look regular cannot be mapped; as nothing is consumed
    // yet, reading them says whatever is really wrong.
    if (have == 0) {
      can_map_ = mapping_ = false;
      make_buffer();
      window_ = buffer_.get() + head_;
      return read_next();
    }
    throw std::system_error(errno, std::generic_category(), input_.name());
  }
  map_ = static_cast<char*>(p);
  map_size_ = length;
  window_ = map_ + (origin_ + start - from);
  offset_ = start;
  size_ = static_cast<std::size_t>(end - start);
  brought_ = end - have;
  return true;
}

void block_reader::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

void block_reader::guarded(void (*fn)(void*), void* context) const {
  if (map_ == nullptr) {
    fn(context);
    return;
  }
  sigjmp_buf jump;
  if (sigsetjmp(jump, 1) != 0) {
    fault_jump = nullptr;
    // A page past the file's end, or one the disk failed to give.
    struct stat st;
    if (::fstat(input_.fd(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < origin_ + offset_ + size_) {
      throw std::runtime_error(input_.name() + ": the file shrank while it was being read");
    }
    throw std::system_error(EIO, std::generic_category(), input_.name());
  }
  fault_low = map_;
  fault_high = map_ + map_size_;
  fault_jump = &jump;
  try {
    fn(context);
  } catch (...) {
    fault_jump = nullptr;
    throw;
  }
  fault_jump = nullptr;
}

}  // namespace scan
