// The run frame's iteration loop: at the largest number of iterations an
// int can count it must end after exactly r sweeps and store within the
// outputs; a host poll that says stop ends it between two sweeps, like a
// whole run, and a polled run prints no progress line; the pacer reads the
// clock rarely; a request for storage whose size overflows fails.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coefficients.h"
#include "frame.h"
#include "samplers.h"
#include "qrc_run.h"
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

// A poll that says stop after sweep `stop_at` (never when 0) and records the
// iterations it was asked about.
class Scripted final : public vesk::Poll {
 public:
  explicit Scripted(int stop_at) : stop_at_(stop_at) {}
  bool proceed(int it) override {
    asked.push_back(it);
    return it != stop_at_;
  }
  std::vector<int> asked;

 private:
  int stop_at_;
};

std::vector<int> one_to(int k) {
  std::vector<int> v;
  for (int i = 1; i <= k; ++i) v.push_back(i);
  return v;
}

TEST(Frame, PollEndsTheLoopBetweenSweeps) {
  const struct {
    const char* name;
    int r, keep, stop_at;
    long sweeps;
    std::vector<int> stored;
  } cases[] = {
      {"never stops: asked after every sweep but the last", 6, 2, 0, 6,
       {0, 1, 2}},
      {"stops after a stored sweep", 6, 2, 4, 4, {0, 1}},
      {"stops between stored sweeps", 6, 2, 3, 3, {0}},
      {"stops after the first sweep", 6, 1, 1, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally;
    Scripted poll(c.stop_at);
    script::set({}, {});
    vesk::Update update;
    update.poll = &poll;
    vesk::run_chain<Counting>(1, 1, c.r, c.keep, &tally, update);
    EXPECT_EQ(tally.sweeps, c.sweeps);
    EXPECT_EQ(tally.stored, c.stored);
    EXPECT_EQ(poll.asked, one_to(c.stop_at > 0 ? c.stop_at : c.r - 1));
    // The generator state is stored back once, as at the end of a run.
    EXPECT_EQ(script::starts(), 1);
    EXPECT_EQ(script::ends(), 1);
  }
}

// A sampler stopped by the poll: the draws up to the stop are those of the
// whole run, the later ones untouched, and (under the sanitizers) its work
// storage is released. Both coefficient updates.
QrcRun stopping_run() {
  return QrcRun({1.0, -0.5, 2.0, 0.3, 1.1},
                {0.5, 1.0, -1.0, 2.0, 0.0, 1.5, 0.2, -0.7, 0.9, -1.2}, 0.4, 10, 2);
}

TEST(Frame, SamplerStoppedByThePollKeepsTheDrawsMadeAndNoOthers) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked" : "one at a time");
    QrcRun whole = stopping_run(), stopped = stopping_run();
    vesk::Update update{blocked, -0.5};
    script::random(11);
    whole.run(update);
    Scripted poll(7);  // after sweep 7: stored draws 0, 1 and 2 are made
    script::random(11);
    update.poll = &poll;
    stopped.run(update);
    EXPECT_EQ(script::ends(), 1);
    for (int j = 0; j < 5; ++j) {
      SCOPED_TRACE(j);
      if (j < 3) {
        EXPECT_EQ(stopped.alpha_draws[j], whole.alpha_draws[j]);
        EXPECT_EQ(stopped.sigma_draws[j], whole.sigma_draws[j]);
        for (int k = 0; k < 2; ++k)
          EXPECT_EQ(stopped.beta_draws[k * 5 + j], whole.beta_draws[k * 5 + j]);
      } else {
        EXPECT_EQ(stopped.alpha_draws[j], -99.0);
        EXPECT_EQ(stopped.sigma_draws[j], -99.0);
        for (int k = 0; k < 2; ++k)
          EXPECT_EQ(stopped.beta_draws[k * 5 + j], -99.0);
      }
    }
  }
}

TEST(Frame, ProgressLinesOnlyWithoutAPoll) {
  // The .Fortran entry points print every 100000 iterations; a run under
  // the host's poll leaves progress to the host.
  for (bool polled : {false, true}) {
    SCOPED_TRACE(polled ? "polled" : "not polled");
    Tally tally;
    Scripted poll(0);
    script::set({}, {});
    vesk::Update update;
    if (polled) update.poll = &poll;
    vesk::run_chain<Counting>(1, 1, 300000, 1000, &tally, update);
    EXPECT_EQ(tally.sweeps, 300000);
    EXPECT_EQ(script::progress(),
              polled ? std::vector<int>{}
                     : std::vector<int>({100000, 200000, 300000}));
  }
}

TEST(Frame, StorageWhoseSizeOverflowsIsRefused) {
  // Sizes are counted in size_t: a length whose bytes overflow, and the
  // joint draw's (nvar + 2)^2 precision at the largest nvar, fail as a
  // storage failure instead of wrapping to a small block.
  const std::size_t lengths[] = {SIZE_MAX, SIZE_MAX / sizeof(double) + 1};
  for (std::size_t len : lengths) {
    try {
      vesk::Reals block(len, "test");
      ADD_FAILURE() << "no failure for " << len;
    } catch (const vesk::StorageFailure& e) {
      EXPECT_NE(std::string(e.text).find("overflows"), std::string::npos);
    }
  }
  EXPECT_THROW(vesk::Blocked(vesk::Frame{1, INT_MAX, 1, 1, 1}, vesk::Update{}),
               vesk::StorageFailure);
}

TEST(Pacer, ReadsTheClockAtTheFirstTickAndRarelyAfter) {
  // A million ticks with no work between them take milliseconds: the count
  // between reads doubles while reads come quickly, so the clock is read a
  // few dozen times at most rather than a million.
  vesk::Pacer pacer;
  EXPECT_TRUE(pacer.tick());
  int reads = 1;
  double last = pacer.seconds();
  for (int i = 0; i < 1000000; ++i) {
    if (pacer.tick()) {
      ++reads;
      EXPECT_GE(pacer.seconds(), last);
      last = pacer.seconds();
    }
  }
  EXPECT_LT(reads, 100);
}

}  // namespace
