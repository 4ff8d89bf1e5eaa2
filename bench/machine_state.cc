// The state of the machine beside a benchmark run, which on a shared virtual
// machine moves the figures by a factor of two within the hour: the clock,
// from a chain of dependent adds (one a cycle on every CPU this runs on),
// and how many independent adds a cycle the core gives the program, fewer
// when another thread shares it.
//
//     machine_state

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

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

}  // namespace

int main() {
  const double cycle = seconds_of(chain) / (8.0 * steps);
  const double per_add = seconds_of(chains) / (24.0 * steps);
  std::printf("clock %.2f GHz, %.2f independent adds a cycle\n", 1e-9 / cycle, cycle / per_add);
}
