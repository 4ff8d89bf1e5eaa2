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

// The filter leaves its kernel a batch of occurrences at a time: the starts
// it took after the last one charged keep their allowance when it takes over
// again, also after the window lost its front.
TEST(GuardTest, TakingOverAgainKeepsTheAllowance) {
  guard g({.budget = 100}, false);
  g.begin(0);
  EXPECT_TRUE(g.afford(0, 100));
  g.begin(50);
  EXPECT_TRUE(g.afford(50, 100));
  EXPECT_FALSE(g.afford(50, 1));
  guard h({.budget = 100}, false);
  h.begin(0);
  EXPECT_TRUE(h.afford(40, 100));
  h.shift(30);  // position 40 is 10 now
  h.begin(20);
  EXPECT_TRUE(h.afford(20, 20));
  EXPECT_FALSE(h.afford(20, 1));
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

// The rate watch over scripted stretches: a text that lets through many
// times what its choice predicted, or breaks out of many times the rounds, is
// chosen again at once the first time, and later once it has wasted a
// choice's cost; a new choice that foretells the text ends it; one like its sample, or only a little denser,
// never is; and where even a choice made on the text foretells too little,
// the rates it runs at become what the watch expects.
TEST(GuardTest, RateWatch) {
  constexpr std::uint64_t stretch = guard::watch_stretch;
  auto choice_of = [](std::size_t candidates) {
    scan::filter_choice c;  // rates on a sample of 64 Ki starts
    c.starts = 65536;
    c.candidates = c.first_candidates = candidates;
    return c;
  };
  struct phase {
    std::uint64_t stretches, candidates, rounds;  // each stretch sees these
  };
  struct watch_case {
    const char* name;
    std::size_t predicted;  // candidates in the sample of the first choice
    std::size_t rechosen;   // and of every choice the watch asks for
    std::vector<phase> phases;
    std::vector<std::uint64_t> choices_at;  // stretches after which it asks
  } cases[] = {
      {"like its sample", 8, 8, {{400, stretch / 8192, stretch / 8192}}, {}},
      {"twice as dense", 8, 8, {{400, stretch / 4096, stretch / 4096}}, {}},
      {"a few candidates where none were foretold", 0, 0, {{400, 60, 60}}, {}},
      {"a text that changes, then the new choice foretells it", 8, 80,
       {{100, stretch / 819, stretch / 8192}, {300, stretch / 819, stretch / 8192}}, {1}},
      {"rounds alone", 8, 80, {{400, 0, stretch / 200}}, {1}},
      {"choices that foretell too little", 8, 8, {{400, stretch / 819, stretch / 8192}}, {1}},
      // The second change: 3270 candidates a stretch, 2950 past the 320 the
      // new choice foretold, waste 141600 a stretch: a choice's cost after
      // four of them.
      {"a text that changes twice", 8, 80,
       {{100, stretch / 819, 0}, {200, stretch / 819 * 10, 0}}, {1, 104}},
      {"changes that waste too little to pay for a choice", 8, 80,
       {{100, stretch / 819, 0}, {3, stretch / 819 * 10, 0}, {100, stretch / 819, 0}}, {1}},
  };
  for (const watch_case& c : cases) {
    SCOPED_TRACE(c.name);
    guard g({}, false);
    g.expect(choice_of(c.predicted), false, guard::busy_round_share);
    std::vector<std::uint64_t> asked;
    std::uint64_t done = 0;
    for (const phase& ph : c.phases) {
      for (std::uint64_t k = 0; k < ph.stretches; ++k) {
        for (std::uint64_t i = 0; i < ph.candidates; ++i) g.note_candidate();
        g.note_rounds(static_cast<std::size_t>(ph.rounds));
        // Stretches in pieces of any length add up to the watched one.
        ASSERT_FALSE(g.watch(stretch / 3));
        ASSERT_EQ(g.watch_left(), stretch - stretch / 3);
        bool choose = g.watch(stretch - stretch / 3);
        ASSERT_EQ(g.watch_left(), stretch);
        ++done;
        if (choose) {
          asked.push_back(done);
          g.expect(choice_of(c.rechosen), false, guard::busy_round_share);
        }
      }
    }
    EXPECT_EQ(asked, c.choices_at);
    EXPECT_EQ(g.watch_choices(), c.choices_at.size());
  }
}

// The rounds of a run kernel, and of a filter, follow the share of rounds
// with a candidate in the stretch just watched, from the share they were
// given on; neither is chosen again for it. Busy rounds leave no loop: a
// filter's busy rounds with a candidate waste nothing, where quiet ones that
// broke out as often would be a change.
TEST(GuardTest, RoundsAreBusyWhereCandidatesAreCommon) {
  constexpr std::uint64_t rounds = guard::watch_stretch / 64;
  // A choice whose sample held a candidate in every round, so that no
  // stretch here is a change.
  scan::filter_choice every_round;
  every_round.starts = 65536;
  every_round.candidates = every_round.first_candidates = 65536 / 64;
  for (bool runs : {true, false}) {
    for (std::uint64_t share : {guard::busy_round_share, std::uint64_t{32}}) {
      SCOPED_TRACE(std::string(runs ? "run kernel" : "filter") + ", busy from one round in " + std::to_string(share));
      struct stretch_case {
        std::uint64_t noted;
        bool busy;
      } stretches[] = {
          {0, false}, {rounds / share, true}, {rounds / share - 1, false}, {rounds, true}, {rounds / share / 2, false},
      };
      guard g({}, false);
      if (runs) {
        g.expect_runs(true, share);
      } else {
        g.expect(every_round, true, share);
      }
      EXPECT_TRUE(g.busy());
      for (const stretch_case& c : stretches) {
        SCOPED_TRACE(c.noted);
        for (int i = 0; i < 1000; ++i) g.note_candidate();
        g.note_rounds(static_cast<std::size_t>(c.noted));
        EXPECT_FALSE(g.watch(guard::watch_stretch / 2));
        EXPECT_FALSE(g.watch(guard::watch_stretch / 2));
        EXPECT_EQ(g.busy(), c.busy);
      }
      EXPECT_EQ(g.watch_choices(), 0u);
    }
  }

  scan::filter_choice rare;  // a candidate in one round of 8192
  rare.starts = 65536;
  rare.candidates = rare.first_candidates = 8;
  for (bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "busy" : "quiet");
    guard g({}, false);
    g.expect(rare, busy, guard::busy_round_share);
    g.note_rounds(static_cast<std::size_t>(rounds));
    EXPECT_EQ(g.watch(guard::watch_stretch), !busy);
  }
}

}  // namespace
