// The run frame's iteration loop at the largest number of iterations an
// int can count: it must end after exactly r sweeps and store within the
// outputs.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "frame.h"
#include "script.h"

namespace {

// A chain that only counts its sweeps and records its stored rows.
struct Tally {
  long sweeps = 0;
  std::vector<int> stored;
};

class Counting {
 public:
  using Args = Tally*;
  static bool accepts(const Args&) { return true; }
  Counting(const vesk::Frame&, const Args& tally, const vesk::Update&)
      : tally_(tally) {}
  void sweep(int) { ++tally_->sweeps; }
  void store(int j) { tally_->stored.push_back(j); }

 private:
  Tally* tally_;
};

TEST(Frame, LargestIterationCountEndsAfterExactlyThatManySweeps) {
  Tally tally;
  script::set({}, {});
  vesk::run_chain<Counting>(1, 1, INT_MAX, INT_MAX, &tally, vesk::Update{});
  EXPECT_EQ(tally.sweeps, static_cast<long>(INT_MAX));
  EXPECT_EQ(tally.stored, std::vector<int>{0});
  EXPECT_EQ(script::progress().size(), static_cast<std::size_t>(INT_MAX / 100000));
  EXPECT_EQ(script::ends(), 1);
}

}  // namespace
