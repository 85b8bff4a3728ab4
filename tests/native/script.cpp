/*
 * Defines the generator and host functions the samplers call, so that a test fixes the numbers
 * drawn and can inspect the calls. One shared state is replaced by set() or random(); draws then
 * come from its two separate queues or its seeded engine.
 */
#include "script.h"

#include <cstddef>
#include <random>
#include <utility>

#include "bridge.h"

namespace script {
namespace {

struct Stream {
  std::vector<double> values;
  std::size_t next = 0;
  bool repeat = false;
  double then = 0.0;

  // Once the list is used up, `then` serves each later draw: values {1.5} with then 0 give 1.5, 0,
  // 0.
  double draw(const char* what) {
    if (next < values.size()) return values[next++];
    if (repeat) return then;
    throw Exhausted(std::string("script ran out of ") + what);
  }
};

struct State {
  Stream normals, uniforms;
  bool random = false;
  std::mt19937_64 engine;
  std::string log;
  int starts = 0, ends = 0;
  std::vector<int> progress;
  std::string failure;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void set(std::vector<double> normals, std::vector<double> uniforms) {
  state() = State();
  state().normals.values = std::move(normals);
  state().uniforms.values = std::move(uniforms);
}

void set(std::vector<double> normals, std::vector<double> uniforms,
         double normals_then, double uniforms_then) {
  set(std::move(normals), std::move(uniforms));
  // Must follow the two-argument set(), whose fresh State would clear these fields.
  state().normals.repeat = state().uniforms.repeat = true;
  state().normals.then = normals_then;
  state().uniforms.then = uniforms_then;
}

void random(unsigned long seed) {
  state() = State();
  state().random = true;
  state().engine.seed(seed);
}

const std::string& log() { return state().log; }
int starts() { return state().starts; }
int ends() { return state().ends; }
const std::vector<int>& progress() { return state().progress; }
const std::string& failure() { return state().failure; }

}  // namespace script

extern "C" {
void rndstart_(void) { ++script::state().starts; }
void rndend_(void) { ++script::state().ends; }
double unifrnd_(void) {
  script::State& s = script::state();
  if (s.random) {
    double u;
    // The distribution's range includes 0, whose logarithm is infinite, so a zero is redrawn.
    do u = std::uniform_real_distribution<double>(0.0, 1.0)(s.engine);
    while (u <= 0.0);
    return u;
  }
  // Logged before drawing, so a request that throws Exhausted still leaves its letter; random mode
  // logs nothing.
  s.log += 'U';
  return s.uniforms.draw("uniforms");
}
double normrnd_(void) {
  script::State& s = script::state();
  // A new distribution per call keeps no spare normal, so only the engine carries state between
  // draws.
  if (s.random) return std::normal_distribution<double>()(s.engine);
  s.log += 'N';
  return s.normals.draw("normals");
}
}

namespace vesk {
void host_progress(int it) { script::state().progress.push_back(it); }
void host_storage_failure(const char* text) { script::state().failure = text; }
}  // namespace vesk
