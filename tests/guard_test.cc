// The guard by itself, against scripted sequences of what the filter spends
// and lets through.

#include "scan/guard.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using scan::guard;

// The filter's spending: at window position `pos`, `cost` asked.
struct charge {
  std::size_t pos;
  std::int64_t cost;
  bool afforded;
};

TEST(GuardTest, BudgetAllowanceAndCap) {
  struct budget_case {
    const char* name;
    std::int64_t budget;
    std::vector<charge> charges;
  } cases[] = {
      {"the start-up budget, then refused",
       100,
       {{0, 60, true}, {0, 40, true}, {0, 1, false}}},
      {"two units a byte come back",
       100,
       {{0, 100, true}, {10, 20, true}, {10, 1, false}, {11, 2, true}}},
      // However long the quiet stretch, no more than the start-up budget is
      // saved up, so a dense stretch after it is refused at once.
      {"saved up to the budget at most",
       100,
       {{1000000, 100, true}, {1000000, 1, false}}},
      {"an exact cost is afforded",
       64,
       {{0, 64, true}, {32, 64, true}, {32, 1, false}}},
  };
  for (const budget_case& c : cases) {
    SCOPED_TRACE(c.name);
    guard g({.budget = c.budget}, false);
    g.begin(0);
    bool any_refused = false;
    for (std::size_t i = 0; i < c.charges.size(); ++i) {
      SCOPED_TRACE("charge " + std::to_string(i));
      EXPECT_EQ(g.afford(c.charges[i].pos, c.charges[i].cost), c.charges[i].afforded);
      any_refused = any_refused || !c.charges[i].afforded;
    }
    // A refusal stands until the finder gives the stretch up.
    EXPECT_EQ(g.refused(), any_refused);
  }
}

TEST(GuardTest, UnlimitedNeverRefusesNorWatches) {
  guard g({}, true);
  g.begin(0);
  for (std::size_t pos = 0; pos < 1000; ++pos) {
    g.note_candidate();
    ASSERT_TRUE(g.afford(pos, 1 << 20));
  }
  g.note_rounds(1 << 20);
  EXPECT_FALSE(g.watch(guard::watch_stretch * 4));
  EXPECT_FALSE(g.refused());
}

// Give-ups hand the text to an exact engine for a stretch; the filter is
// chosen again at the 1st, 2nd, 4th and 8th of them, and comes back with a
// fresh budget when the stretch is done.
TEST(GuardTest, SwitchingAndTheScheduleOfChoices) {
  guard g({.budget = 10, .exact_stretch = 100}, false);
  std::vector<bool> chosen;
  std::uint64_t at = 0;
  for (int k = 1; k <= 9; ++k) {
    SCOPED_TRACE("give-up " + std::to_string(k));
    g.begin(0);
    ASSERT_TRUE(g.filtering());
    ASSERT_FALSE(g.afford(0, 11));
    chosen.push_back(g.give_up(at));
    EXPECT_FALSE(g.filtering());
    EXPECT_FALSE(g.refused());
    EXPECT_EQ(g.exact_until(), at + 100);
    g.exact_reached(at + 99);
    EXPECT_FALSE(g.filtering());
    g.exact_reached(at + 101);  // Two-Way may stop just past the stretch
    EXPECT_TRUE(g.filtering());
    g.begin(0);
    EXPECT_TRUE(g.afford(0, 10)) << "the budget is fresh";
    at += 1000;
  }
  EXPECT_EQ(chosen, (std::vector<bool>{true, true, false, true, false, false, false, true, false}));
  EXPECT_EQ(g.switches(), 9u);
}

// The rate watch: a stretch that lets through several times what the choice
// predicted, or breaks out of far more quiet rounds, asks for a choice; one
// like the sample never does; after the first, choices are spaced out.
TEST(GuardTest, RateWatch) {
  constexpr std::size_t stretch = guard::watch_stretch;
  scan::filter_choice rare;  // one candidate in 8192 starts
  rare.starts = 65536;
  rare.candidates = rare.first_candidates = 8;
  struct watch_case {
    const char* name;
    std::uint64_t candidates, rounds;  // in each stretch
    bool choose;
  } cases[] = {
      {"as predicted", stretch / 8192, stretch / 8192, false},
      {"twice as many", stretch / 4096, stretch / 4096, false},
      {"rare, if more than predicted", 60, 60, false},
      {"ten times as many candidates", stretch / 819, stretch / 8192, true},
      {"ten times as many rounds", 0, stretch / 819, true},
  };
  for (const watch_case& c : cases) {
    SCOPED_TRACE(c.name);
    guard g({}, false);
    g.expect(rare);
    // Stretches of any length add up to the watched one.
    for (std::uint64_t i = 0; i < c.candidates; ++i) g.note_candidate();
    g.note_rounds(c.rounds);
    EXPECT_FALSE(g.watch(stretch / 2));
    EXPECT_EQ(g.watch_left(), stretch - stretch / 2);
    EXPECT_EQ(g.watch(stretch - stretch / 2), c.choose);
    EXPECT_EQ(g.watch_left(), stretch);
  }

  // The second choice waits for the spacing, counted from the last choice.
  guard g({}, false);
  g.expect(rare);
  // As the finder does, the filter chosen again predicts what it did: the
  // text goes on defeating it.
  auto dense_stretch = [&] {
    for (std::size_t i = 0; i < stretch / 100; ++i) g.note_candidate();
    bool choose = g.watch(stretch);
    if (choose) g.expect(rare);
    return choose;
  };
  EXPECT_TRUE(dense_stretch());
  std::uint64_t watched = 0, choices = 0;
  while (watched < 3 * guard::watch_choice_spacing) {
    choices += dense_stretch();
    watched += stretch;
  }
  EXPECT_EQ(choices, 3u);
  EXPECT_EQ(g.watch_choices(), 4u);
}

}  // namespace
