// A scripted stream of uniforms and normals standing in for R's generator,
// and a recording host, for testing the library without R.
#ifndef VESK_TEST_SCRIPT_H
#define VESK_TEST_SCRIPT_H

#include <stdexcept>
#include <string>
#include <vector>

namespace script {

// Numbers handed out in order. When a list runs out, its `then` value is
// repeated if one was given; otherwise the draw throws Exhausted.
void set(std::vector<double> normals, std::vector<double> uniforms);
void set(std::vector<double> normals, std::vector<double> uniforms,
         double normals_then, double uniforms_then);

struct Exhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Numbers from a seeded pseudo-random source instead of a script, for
// checking distributions.
void random(unsigned long seed);

// What was drawn since the last set(): one letter per draw, N or U.
const std::string& log();

// Bracket calls, progress lines and storage failures seen since set().
int starts();
int ends();
const std::vector<int>& progress();
const std::string& failure();

}  // namespace script

#endif
