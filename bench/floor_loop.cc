// The floor for the whole-program benchmark: a bare loop that only counts the
// line feeds of a file, once mapped window by window and once read in 1 MiB
// blocks. Neither fetches ahead, so the program's filter, which does, can
// run below the faster of the two on a mapped file.
//
//     floor_loop map|read FILE

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "scan/cpu.h"

namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

std::uint64_t count_mapped(int fd, const scan::kernels& set) {
  struct stat st;
  if (::fstat(fd, &st) != 0) die("fstat");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  constexpr std::uint64_t window = 8 << 20;
  std::uint64_t count = 0;
  for (std::uint64_t at = 0; at < size; at += window) {
    auto length = static_cast<std::size_t>(size - at < window ? size - at : window);
    void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(at));
    if (p == MAP_FAILED) die("mmap");
    const char* b = static_cast<const char*>(p);
    count += set.count_newlines(b, b + length);
    ::munmap(p, length);
  }
  return count;
}

std::uint64_t count_read(int fd, const scan::kernels& set) {
  constexpr std::size_t block = 1 << 20;
  // Page-aligned, as the kernel copies fastest into it.
  std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(4096, block)), &std::free);
  if (!buffer) die("aligned_alloc");
  std::uint64_t count = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0) die("read");
    if (n == 0) break;
    count += set.count_newlines(buffer.get(), buffer.get() + n);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "map") != 0 && std::strcmp(argv[1], "read") != 0)) {
    std::fprintf(stderr, "usage: floor_loop map|read FILE\n");
    return 2;
  }
  int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) die(argv[2]);
  const scan::kernels& set = scan::best_kernels();
  std::uint64_t n = std::strcmp(argv[1], "map") == 0 ? count_mapped(fd, set) : count_read(fd, set);
  std::printf("%llu\n", static_cast<unsigned long long>(n));
  return 0;
}
