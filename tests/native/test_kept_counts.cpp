// What the bounds did after the burn-in: KeptCounts, fed by the host's poll,
// gives the counts of the sweeps after the first `burnin`, which a clamped
// sampler run shows as the whole run's counts less those of a run of the
// burn-in alone on the same stream.
#include <vector>

#include <gtest/gtest.h>

#include "frame.h"
#include "guard.h"
#include "qrc_run.h"
#include "script.h"

namespace {

// A poll that only lets `kept` see every sweep.
class Counting final : public vesk::Poll {
 public:
  explicit Counting(const vesk::KeptCounts& kept) : kept_(kept) {}
  bool proceed(int it) override {
    kept_.after_sweep(it);
    return true;
  }

 private:
  const vesk::KeptCounts& kept_;
};

TEST(KeptCounts, CountsTheSweepsAfterTheBurnIn) {
  // Two counters over a run of 5 sweeps, raised by sweep it as below.
  const int r = 5;
  const double raise[2][r] = {{1, 0, 2, 1, 3}, {0, 0, 0, 0, 1}};
  const struct {
    int burnin;
    double first, second;
  } cases[] = {{0, 7, 1}, {1, 6, 1}, {3, 4, 1}, {4, 3, 1}, {5, 0, 0}, {9, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.burnin);
    double counts[2] = {0, 0}, kept[2] = {-1, -1};
    const vesk::KeptCounts k(counts, 2, c.burnin, kept);
    for (int it = 1; it <= r; ++it) {
      counts[0] += raise[0][it - 1];
      counts[1] += raise[1][it - 1];
      if (it < r) k.after_sweep(it);  // the poll never hears of the last
    }
    k.finish(r);
    EXPECT_EQ(kept[0], c.first);
    EXPECT_EQ(kept[1], c.second);
  }
}

// A clamped normal-prior run whose response is in units of 1e9: sigma's
// bound holds in every sweep, the mixing variables' in some.
QrcRun clamped_run(int r) {
  QrcRun run({1e9, -0.5e9, 2e9, 0.3e9, 1.1e9, -2e9},
             {0.5, 1.0, -1.0, 2.0, 0.0, 1.5, 0.2, -0.7, 0.9, -1.2, 0.4, 0.1},
             0.4, r, 1);
  run.clamp = 1;
  return run;
}

TEST(KeptCounts, AClampedRunCountsWhatItsBurnInDidNot) {
  const int r = 12, burnin = 5;
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked" : "one at a time");
    std::vector<double> whole(vesk::kBoundSlots, 0.0),
        first(vesk::kBoundSlots, 0.0), kept(vesk::kBoundSlots, 0.0);

    QrcRun burn_only = clamped_run(burnin);
    vesk::Update update{blocked, -0.5};
    update.bound_counts = first.data();
    script::random(5);
    burn_only.run(update);

    QrcRun full = clamped_run(r);
    const vesk::KeptCounts k(whole.data(), vesk::kBoundSlots, burnin,
                             kept.data());
    Counting poll(k);
    update.bound_counts = whole.data();
    update.poll = &poll;
    script::random(5);
    full.run(update);
    k.finish(r);

    EXPECT_EQ(kept[vesk::kBoundSigma], r - burnin);
    EXPECT_GT(whole[vesk::kBoundMixing], 0.0);
    for (int s = 0; s < vesk::kBoundSlots; ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(kept[s], whole[s] - first[s]);
    }
  }
}

}  // namespace
