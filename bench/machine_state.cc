// The state of the machine beside a benchmark run, which on a shared virtual
// machine moves the figures by a factor of two within the hour: the clock,
// from a chain of dependent adds (one a cycle on every CPU this runs on),
// how many independent adds a cycle the core gives the program, fewer when
// another thread shares it, and how long a load from the second-level cache
// takes. That cache runs at the core's clock, so where the adds slow down
// and the load does not, the clock has not fallen: another thread on the
// core is taking cycles from the adds.
//
//     machine_state

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Each add's result is handed to an empty asm, so that the compiler can
// neither fold the adds together nor drop them; a word of the CPU's own
// width, so that an add is one instruction on 32-bit targets too.
inline void add(std::uintptr_t& x) {
  x += 1;
  __asm__ volatile("" : "+r"(x));
}

constexpr long steps = 20000000;

// The median of 5 runs: the best would hide another thread that comes and
// goes on the same core, which is part of the state to be read.
double seconds_of(void (*f)()) {
  double t[5];
  for (double& s : t) {
    const auto start = std::chrono::steady_clock::now();
    f();
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::sort(t, t + 5);
  return t[2];
}

// 8 dependent adds a step.
void chain() {
  std::uintptr_t x = 0;
  for (long i = 0; i < steps; ++i) {
    for (int k = 0; k < 8; ++k) add(x);
  }
}

// 24 adds a step, in six chains.
void chains() {
  std::uintptr_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  for (long i = 0; i < steps; ++i) {
    for (int k = 0; k < 4; ++k) {
      add(a), add(b), add(c), add(d), add(e), add(f);
    }
  }
}

// 128 KiB, larger than the first-level cache of the x86-64 CPUs this is
// run on (48 KiB at most) and within their second-level one, as cache
// lines each of which names the next in a shuffled cycle, so that every
// load waits for the one before and none is foreseen.
constexpr std::size_t ring_lines = 2048;
constexpr std::size_t line_words = 64 / sizeof(std::uintptr_t);
constexpr long loads = 4000000;
std::vector<std::uintptr_t> ring;

void make_ring() {
  std::vector<std::size_t> order(ring_lines);
  for (std::size_t i = 0; i < ring_lines; ++i) order[i] = i;
  // A fixed shuffle, the same every run.
  std::uint32_t x = 12345;
  for (std::size_t i = ring_lines - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(order[i], order[(x >> 8) % (i + 1)]);
  }
  ring.assign(ring_lines * line_words, 0);
  for (std::size_t i = 0; i < ring_lines; ++i) ring[order[i] * line_words] = order[(i + 1) % ring_lines] * line_words;
}

void chase() {
  std::uintptr_t at = 0;
  for (long i = 0; i < loads; ++i) at = ring[at];
  __asm__ volatile("" : : "r"(at));
}

}  // namespace

int main() {
  const double cycle = seconds_of(chain) / (8.0 * steps);
  const double per_add = seconds_of(chains) / (24.0 * steps);
  make_ring();
  chase();
  const double per_load = seconds_of(chase) / loads;
  std::printf("clock %.2f GHz, %.2f independent adds a cycle, a load from the second-level cache %.1f ns\n",
              1e-9 / cycle, cycle / per_add, per_load * 1e9);
}
