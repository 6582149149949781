// The tabled acceptance test of the truncated power law against the plain
// rejection loop: the same draws, bit for bit, over exponents from flat to
// steep and scales from minutes to weeks; the bound on the share of accepted
// proposals against proposals counted one by one; the laws refused because
// their draws would not end.
#include "core/models/truncated_power_law.hpp"
#include "native/check.hpp"

#include <cmath>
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

// The share of `proposals` proposals that the plain loop accepts.
double accepted_share(double xmin, double alpha, double lambda, int proposals) {
  Xoshiro256pp generator = Xoshiro256pp::from_seed(29);
  const double scale = 1.0 / lambda;
  int accepted = 0;
  for (int i = 0; i < proposals; ++i) {
    const double u1 = generator.uniform_f64_52();
    const double u2 = generator.uniform_f64_52();
    const double x = xmin - scale * std::log(1.0 - u1);
    accepted += u2 < std::pow(x / xmin, -alpha) ? 1 : 0;
  }
  return static_cast<double>(accepted) / proposals;
}

// The bound holds the share the loop accepts from above, and at most about
// twice over, also where rounding, not the law, decides: a proposal within
// half a unit of xmin = 1e14 is accepted whatever the exponent.
void acceptance_bound_against_counted_proposals() {
  struct Case {
    double xmin, alpha, lambda;
  };
  const Case cases[] = {
      {1.0 / 3.0, 1.8, 1.0 / 17.0}, {1.0, 150.0, 1.0}, {5.0, 7.5, 0.5}, {1e-3, 2.0, 1.0},
      {1e14, 1e308, 1.0},     // accepted only when x rounds to xmin: u1 < 2^-7
      {1e13, 0x1.0p70, 1.0},  // the same at 2^-10
  };
  constexpr int kProposals = 2'000'000;
  for (const Case& c : cases) {
    const double bound = TruncatedPowerLaw(c.xmin, c.alpha, c.lambda).acceptance_at_most();
    const double share = accepted_share(c.xmin, c.alpha, c.lambda, kProposals);
    const double spread = 5.0 * std::sqrt(bound / kProposals);  // five standard deviations
    const std::string name = "xmin " + std::to_string(c.xmin) + ", alpha " + std::to_string(c.alpha);
    check(share <= bound + spread, "acceptance bound holds for " + name);
    check(bound <= 2.0 * share + 0x1.0p-51 + 2.0 * spread, "acceptance bound is tight for " + name);
  }
}

void laws_whose_draws_would_not_end() {
  const char* refused =
      "xmin, tau and beta make the truncated power law accept almost no proposal: its draws would not end";
  struct Case {
    double xmin, alpha, lambda;
    const char* message;
  };
  const Case cases[] = {
      {1.0 / 3.0, 1.8, 1.0 / 17.0, nullptr},
      {1e14, 1e308, 1.0, nullptr},   // a steep exponent alone is not refused
      {2.0, -0.5, 1e-300, nullptr},  // nothing to reject
      {1e-13, 2.0, 1.0, nullptr},    // about 10^13 proposals a draw
      {1e-15, 2.0, 1.0, refused},    // about 10^15
      {5e-324, 1.8, 1.0 / 17.0, refused},
      {1e-300, 1.8, 1.0 / 17.0, refused},
      {1.0 / 3.0, 1e308, 1.0 / 17.0, refused},
      {1.0 / 3.0, 0x1.0p70, 1.0 / 17.0, refused},
      {1.0 / 3.0, 1.8, 1.0 / 1e308, refused},
      {1.0, 2.0, 5e-324, refused},  // 1 / lambda is infinite: not one proposal is accepted
  };
  for (const Case& c : cases) {
    check_error(check_draws_end(TruncatedPowerLaw(c.xmin, c.alpha, c.lambda), "tau", "beta"), c.message,
                "draws end for xmin " + std::to_string(c.xmin) + ", alpha " + std::to_string(c.alpha) + ", lambda " +
                    std::to_string(c.lambda));
  }
  check_error(truncated_power_law_samples(1.0, 1e308, 0.1, 3, 1),
              "xmin, lambda_ and alpha make the truncated power law accept almost no proposal: its draws would not end",
              "the samples name their own parameters");
  check(truncated_power_law_samples(5e-324, 2.0, 0.1, 0, 1).ok(), "no samples, nothing refused");
}

}  // namespace

int main() {
  same_draws_as_the_plain_loop();
  refusals();
  acceptance_bound_against_counted_proposals();
  laws_whose_draws_would_not_end();
  return finish();
}
