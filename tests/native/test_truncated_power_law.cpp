// The tabled acceptance test of the truncated power law against the plain
// rejection loop: the same draws, bit for bit, over exponents from flat to
// steep and scales from minutes to weeks.
#include "core/models/truncated_power_law.hpp"
#include "native/check.hpp"

#include <string>

using namespace trekora::models;
using namespace trekora::testing;
using trekora::common::Xoshiro256pp;

namespace {

void same_draws_as_the_plain_loop() {
  struct Case {
    double xmin, alpha, lambda;
    int draws;
  };
  const Case cases[] = {
      // Draw counts keep each case to about 10^7 proposals.
      {1.0 / 3.0, 1.8, 1.0 / 17.0, 5000},  // the usual waiting times: ~1 in 1000 accepted
      {1.0, 2.0, 0.1, 20000},
      {1.0, 1.8, 1.0 / 17.0, 50000},  // waits of an hour and more: ~1 in 14 accepted
      {1.0, 150.0, 1.0, 20000},       // bounds down among the subnormal numbers
      {1.0, 0.01, 1e-300, 20000},     // every ratio beyond the table, from the first bucket of u1 on
      {0.01, 0.3, 1.0, 50000},
      {5.0, 7.5, 0.5, 20000},     // steep
      {1e-20, 0.01, 1.0, 20000},  // ratios beyond the table (x / xmin above 2^64)
      {2.0, -0.5, 2.0, 50000},    // no table: always accepted
      {1.0, 0.0, 1.0, 50000},
  };
  for (const Case& c : cases) {
    const TruncatedPowerLaw law(c.xmin, c.alpha, c.lambda);
    Xoshiro256pp tabled = Xoshiro256pp::from_seed(17);
    Xoshiro256pp plain = Xoshiro256pp::from_seed(17);
    bool same = true;
    for (int i = 0; i < c.draws && same; ++i) {
      same = law.draw(tabled) == truncated_power_law_draw(plain, c.xmin, c.alpha, c.lambda) &&
             tabled.state() == plain.state();
    }
    check(same, "tabled draws equal the plain loop for alpha " + std::to_string(c.alpha));
  }
}

void refusals() {
  check_error(check_truncated_power_law(1.0, 0.5, 2.0, "tau", "beta"), nullptr, "valid parameters pass");
  check_error(check_truncated_power_law(-1.0, 0.5, 2.0, "tau", "beta"), "xmin must be a positive finite number",
              "negative xmin");
  check_error(check_truncated_power_law(1.0, 0.0, 2.0, "tau", "beta"), "tau must be a positive finite number",
              "zero rate parameter");
  check_error(check_truncated_power_law(1.0, 1.0, 1.0 / 0.0, "lambda_", "alpha"), "alpha must be a finite number",
              "infinite exponent");
}

}  // namespace

int main() {
  same_draws_as_the_plain_loop();
  refusals();
  return finish();
}
