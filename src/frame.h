// The run frame that every sampler follows: the checks that make a call
// return silently, the bracket around R's generator state, the work storage,
// the iteration loop with its thinning rule, the progress line and the
// host's say between sweeps (Poll).
//
// A sampler supplies a chain class with
//   using Args = ...;                         its arguments beyond n..keep
//   static Args args_of(Argv);                those arguments by position
//   static bool accepts(const Args&);         its own checks on scalars
//   static void enter(const Args&);           optional, see has_enter below
//   Chain(const Frame&, const Args&, const Update&)
//                                             work storage and initial state
//   void sweep(int it);                       one Gibbs sweep
//   void store(int j);                        write stored draw j (from 0)
#ifndef VESK_FRAME_H
#define VESK_FRAME_H

#include <chrono>
#include <cstddef>
#include <type_traits>

#include "bridge.h"
#include "design.h"

namespace vesk {

// Dimensions of one run. A stored draw j of element k sits at k*nkeep + j.
struct Frame {
  int n, nvar, r, keep, nkeep;
};

// The host's say between two sweeps of a run: whether the run goes on. The
// R interface polls for a user interrupt and reports progress here; the
// .Fortran entry points run without a poll. A poll that says stop ends the
// run after the sweep just made, as if it were the last: the work storage is
// released, R's generator state is stored back, and the draws not yet made
// are left as they were.
class Poll {
 public:
  // After sweep `it`, which is not the run's last; false ends the run.
  virtual bool proceed(int it) = 0;

 protected:
  ~Poll() = default;
};

// Reads the clock between sweeps only every so many sweeps, so that a poll
// costs next to nothing however short a sweep is: the count doubles while
// reads come less than 5 ms apart and halves when they come more than 20 ms
// apart, which keeps reads a few milliseconds apart at any data size.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  Pacer() : start_(Clock::now()), last_(start_) {}

  // Called after every sweep; true when the clock was read.
  bool tick() {
    if (--left_ > 0) return false;
    const Clock::time_point now = Clock::now();
    const double gap = std::chrono::duration<double>(now - last_).count();
    if (gap < 0.005 && stride_ < kMaxStride) stride_ *= 2;
    else if (gap > 0.020 && stride_ > 1) stride_ /= 2;
    left_ = stride_;
    last_ = now;
    seconds_ = std::chrono::duration<double>(now - start_).count();
    return true;
  }

  // Seconds from the pacer's start to the last read of the clock.
  double seconds() const { return seconds_; }

  // Seconds from the pacer's start to now, reading the clock.
  double seconds_now() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
  }

 private:
  static constexpr long kMaxStride = 1L << 20;
  Clock::time_point start_, last_;
  long stride_ = 1, left_ = 1;
  double seconds_ = 0.0;
};

// How a chain updates its intercept and coefficients (see coefficients.h):
// one at a time, or jointly with the given over-relaxation, counting the
// sweeps in which the joint draw fell back. Where `bound_counts` is given
// (kBoundSlots counters, see guard.h), the bounds of `clamp` count how
// often they act; counting changes no draw. Where `weights` is given (n
// case weights, see steps.h), each multiplies its observation's check loss.
// `poll` is the host's, if any. `proposals` > 0 makes the marginal move
// (see move.h) in every sweep, adapting in the first `burnin` sweeps; where
// `move_counts` is given it receives the proposals made and accepted after
// the burn-in. Where `design` is given, the chain reads its design there
// instead of from its argument list's matrix (which is then not read).
// Where `offset` is given (n finite values), each is a known part of its
// row's latent utility, beside the intercept, coefficients, group effects
// and smooths: a binary or ordinal chain draws the utility less its offset,
// in its interval shifted by the offset (see SignIntervals, CutIntervals).
struct Update {
  bool blocked = false;
  double relax = 0.0;
  double* fallbacks = nullptr;
  double* bound_counts = nullptr;
  const double* weights = nullptr;
  Poll* poll = nullptr;
  int proposals = 0;
  int burnin = 0;
  double* move_counts = nullptr;
  const Design* design = nullptr;
  const double* offset = nullptr;
};

// A chain's design: the host's, else the n x nvar matrix x of its
// argument list.
inline Design design_of(const Frame& f, const double* x, const Update& u) {
  return u.design != nullptr ? *u.design
                             : Design(static_cast<std::size_t>(f.n), f.nvar, x);
}

// How often a run's bounds acted in the sweeps after its first `burnin`,
// the burn-in, whose draws are not kept: the counters counts[0..len) are
// copied when the host's poll hears of sweep `burnin`, and subtracted from
// their final values once the run has ended. With no burn-in every sweep
// counts; with a burn-in of the whole run (whose last sweep the poll never
// hears of) none does.
class KeptCounts {
 public:
  KeptCounts(const double* counts, int len, int burnin, double* kept)
      : counts_(counts), len_(len), burnin_(burnin), kept_(kept) {
    for (int k = 0; k < len_; ++k) kept_[k] = 0.0;
  }

  // After sweep `it` of a run, when the poll hears of it.
  void after_sweep(int it) const {
    if (it != burnin_) return;
    for (int k = 0; k < len_; ++k) kept_[k] = counts_[k];
  }

  // After a run of r sweeps: the counts of the sweeps after the burn-in.
  void finish(int r) const {
    for (int k = 0; k < len_; ++k)
      kept_[k] = burnin_ <= 0 ? counts_[k]
                 : burnin_ >= r ? 0.0
                 : counts_[k] - kept_[k];
  }

 private:
  const double* counts_;
  int len_, burnin_;
  double* kept_;
};

// A routine's arguments by position, counted from 1 as in its list: every
// argument arrives as a pointer to an integer or real scalar or array.
class Argv {
 public:
  explicit Argv(const void* const* args) : args_(args) {}
  const int* i(int pos) const {
    return static_cast<const int*>(args_[pos - 1]);
  }
  const double* d(int pos) const {
    return static_cast<const double*>(args_[pos - 1]);
  }
  // An output array: the caller's, written at stored-draw positions.
  double* out(int pos) const { return const_cast<double*>(d(pos)); }

 private:
  const void* const* args_;
};

// Thrown when work storage cannot be obtained; carries the line to report.
struct StorageFailure {
  char text[320];
};

// A block of T (double or int) from the heap, owned for the length of one
// call. `where` names the request in the failure line.
template <class T>
class Block {
 public:
  Block(std::size_t len, const char* where);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](std::size_t i) { return p_[i]; }
  T operator[](std::size_t i) const { return p_[i]; }

 private:
  T* p_;
};

extern template class Block<double>;
extern template class Block<int>;
using Reals = Block<double>;
using Ints = Block<int>;

// Writes values[0..nvar) as stored draw j of an nkeep x nvar output.
inline void store_row(double* draws, const double* values, const Frame& f,
                      int j) {
  for (int k = 0; k < f.nvar; ++k)
    draws[static_cast<long>(k) * f.nkeep + j] = values[k];
}

// The running acceptance rate at stored draw j: accepted / iterations.
inline double accept_fraction(int accepted, const Frame& f, int j) {
  return static_cast<double>(accepted) / static_cast<double>((j + 1) * f.keep);
}

// The frame's own checks: positive dimensions, r a multiple of keep.
inline bool frame_accepts(int n, int nvar, int r, int keep) {
  if (n <= 0 || nvar <= 0 || r <= 0 || keep <= 0) return false;
  return r - keep * (r / keep) == 0;
}

template <class Chain, class = void>
struct has_enter : std::false_type {};
template <class Chain>
struct has_enter<Chain, std::void_t<decltype(Chain::enter(
                            std::declval<const typename Chain::Args&>()))>>
    : std::true_type {};

template <class Chain>
void run_chain(int n, int nvar, int r, int keep,
               const typename Chain::Args& args, const Update& update) {
  if (!frame_accepts(n, nvar, r, keep) || !Chain::accepts(args)) return;
  const Frame frame{n, nvar, r, keep, r / keep};

  StorageFailure failure;
  failure.text[0] = '\0';
  rndstart_();
  // Whatever runs after rndstart_ but before the storage is obtained.
  if constexpr (has_enter<Chain>::value) Chain::enter(args);
  try {
    Chain chain(frame, args, update);
    int j = 0;
    // The loop ends at it == r rather than testing it <= r after an
    // increment: with r the largest int that increment would overflow. A
    // poll that says stop leaves the loop the same way, so the chain's
    // storage is released by its destructor and the generator state is
    // stored back as at the end of a whole run.
    for (int it = 1;; ++it) {
      chain.sweep(it);
      if (it % keep == 0) chain.store(j++);
      // The .Fortran entry points print a line every 100000 iterations; a
      // run under a poll leaves progress to its host.
      if (update.poll == nullptr && it % 100000 == 0) host_progress(it);
      if (it == r) break;
      if (update.poll != nullptr && !update.poll->proceed(it)) break;
    }
    rndend_();
  } catch (const StorageFailure& e) {
    failure = e;
  }
  // The storage obtained has been released and no object with a destructor
  // is live here, so the host may unwind the stack. R's generator state is
  // not stored back after a failure.
  if (failure.text[0] != '\0') host_storage_failure(failure.text);
}

// A run from the routine's arguments by position; n, nvar, r and keep come
// first.
template <class Chain>
void run_chain(Argv a, const Update& update) {
  run_chain<Chain>(*a.i(1), *a.i(2), *a.i(3), *a.i(4), Chain::args_of(a),
                   update);
}

}  // namespace vesk

#endif
