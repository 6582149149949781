// Draws of the truncated power law p(x) ~ x^-alpha * exp(-lambda * x), x >= xmin,
// by rejection from the shifted exponential proposal:
//
//   x = xmin - (1 / lambda) * ln(1 - u1)     accepted when u2 < (x / xmin)^-alpha
//
// u1, u2 being 52-bit uniforms drawn in that order. The loop ends with
// probability 1 only for a positive finite xmin and lambda and a finite
// alpha; the callers refuse anything else before drawing. Within those,
// extreme values can still leave almost nothing to accept (a tiny xmin, a
// huge tau or exponent): the callers also refuse a law whose proposals are
// accepted too rarely for a draw ever to end (`check_draws_end`).
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace trekora::models {

// The law with its parameters, for many draws. With the usual exponents most
// proposals are rejected (for xmin = 20 minutes, tau = 17 hours and
// alpha = 1.8 about 999 in 1000), so the acceptance test goes through
// tables before it pays for a transcendental call:
//
//   - x grows with u1, so u1 alone bounds (x / xmin)^-alpha from above: a
//     u2 at or above the bound of u1's bucket (u1 cut into 1024 equal
//     parts) is rejected before the log;
//   - then x / xmin, by its binary exponent and top three mantissa bits,
//     bounds (x / xmin)^-alpha from above and from below: a u2 at or above
//     the upper bound is rejected, one below the lower bound accepted, and
//     only a u2 between the two pays for pow.
//
// The bounds carry a margin far above the rounding error of log and pow, so
// every decision is the one pow would make: the draws are bit for bit those
// of the plain loop.
class TruncatedPowerLaw {
 public:
  TruncatedPowerLaw(double xmin, double alpha, double lambda);
  double draw(common::Xoshiro256pp& generator) const;

  // At least the chance that one proposal of `draw` is accepted, taken from
  // the draw's own arithmetic rather than from the law it stands for: with
  // extreme parameters the two part ways (a proposal that rounds to xmin is
  // accepted whatever the exponent). At most about twice that chance plus
  // 2^-51.
  double acceptance_at_most() const;

 private:
  static constexpr int kMantissaBits = 3;
  static constexpr int kExponents = 64;  // x / xmin in [1, 2^64)
  static constexpr int kRatioBuckets = kExponents << kMantissaBits;
  static constexpr int kUniformBuckets = 1024;

  double xmin_;
  double alpha_;
  double scale_;  // 1 / lambda
  bool bounded_;  // alpha > 0: the tables are filled
  std::array<double, kUniformBuckets> reject_at_or_above_for_u1_{};
  std::array<double, kRatioBuckets> reject_at_or_above_{};
  std::array<double, kRatioBuckets> accept_below_{};
};

// One draw with the plain loop (no table), for callers that draw once.
double truncated_power_law_draw(common::Xoshiro256pp& generator, double xmin, double alpha, double lambda);

// The parameter checks shared by every caller: "{name} must be a positive
// finite number" for xmin and the rate's parameter (`rate_name`), "{name}
// must be a finite number" for the exponent's (`exponent_name`).
common::Status check_truncated_power_law(double xmin, double rate_parameter, double exponent, const char* rate_name,
                                         const char* exponent_name);

// Refuses, naming xmin and the rate's and the exponent's parameters as the
// caller calls them, a law whose draws would need on average more than 2^46
// proposals each (days of work at a few nanoseconds a proposal), and so
// would never end in practice. Callers check it only where they will draw:
// a call that draws nothing is not refused for its parameters.
common::Status check_draws_end(const TruncatedPowerLaw& law, const char* rate_name, const char* exponent_name);

// n accepted draws from Xoshiro256++ seeded with `seed`, in acceptance order.
common::Result<std::vector<double>> truncated_power_law_samples(double xmin, double alpha, double lambda,
                                                                std::uint64_t n, std::uint64_t seed);

}  // namespace trekora::models
