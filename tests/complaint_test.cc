// The one-line messages of failure, made and written while every allocation
// fails.

#include "counting_run/complaint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "ustrings/ustrings.h"

namespace {

// While set, every allocation by new fails, as when memory has run out.
bool allocations_fail = false;

}  // namespace

// Replaces the global allocator for the whole test program, so the default array and nothrow forms
// of new, which call this one, fail along with it.
void* operator new(std::size_t n) {
  if (!allocations_fail) {
    // A request for 0 bytes asks malloc for 1, since malloc(0) may return null and would pass for
    // a failure.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  }
  throw std::bad_alloc();
}
// Memory from the new above comes from malloc, so both forms of delete must give it back with
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// At namespace scope because a lambda without captures, as the cases' function pointers need, can
// still name it; 1 + 5000 + 10 = 5011 bytes.
const std::string long_name = "/" + std::string(5000, 'x') + "/match.txt";

TEST(ComplaintTest, MessagesWithNoMemoryLeft) {
  struct complaint_case {
    const char* name;
    void (*fail)();  // throws what is to be reported
    std::string want;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "count_matches: out of memory\n"},
      {"a file's failure", [] { throw ustrings::file_error(ENOSPC, "standard output"); },
       "count_matches: standard output: No space left on device\n"},
      {"a file's failure, a long name", [] { throw ustrings::file_error(ENOENT, long_name); },
       "count_matches: " + long_name + ": No such file or directory\n"},
      {"any other failure, its own text",
       [] { throw std::runtime_error("rawinput.txt: the file shrank while it was being read"); },
       "count_matches: rawinput.txt: the file shrank while it was being read\n"},
  };
  for (const complaint_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::temp_dir dir;
    std::string path = dir.file("err");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    bool needed_memory = false;
    try {
      c.fail();
    } catch (...) {
      // Set only once the exception exists, since building a file_error or a runtime_error
      // allocates too.
      allocations_fail = true;
      try {
        counting_run::complain_about_current_exception(fd);
      } catch (const std::bad_alloc&) {
        needed_memory = true;
      }
      // Cleared before the expectations, which build strings of their own.
      allocations_fail = false;
    }
    ::close(fd);
    EXPECT_FALSE(needed_memory);
    EXPECT_EQ(test_support::read_file(path), c.want);
  }
}

}  // namespace
