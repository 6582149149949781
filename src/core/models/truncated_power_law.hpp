// Draws of the truncated power law p(x) ~ x^-alpha * exp(-lambda * x), x >= xmin,
// by rejection from the shifted exponential proposal:
//
//   x = xmin - (1 / lambda) * ln(1 - u1)     accepted when u2 < (x / xmin)^-alpha
//
// u1, u2 being 52-bit uniforms drawn in that order. The loop ends with
// probability 1 only for a positive finite xmin and lambda and a finite
// alpha; the callers refuse anything else before drawing.
#pragma once

#include "core/common/refusal.hpp"
#include "core/common/rng.hpp"

#include <cstdint>
#include <vector>

namespace trekora::models {

double truncated_power_law_draw(common::Xoshiro256pp& generator, double xmin, double alpha, double lambda);

// The parameter checks shared by every caller: "{name} must be a positive
// finite number" for xmin and the rate's parameter (`rate_name`), "{name}
// must be a finite number" for the exponent's (`exponent_name`).
common::Status check_truncated_power_law(double xmin, double rate_parameter, double exponent, const char* rate_name,
                                         const char* exponent_name);

// n accepted draws from Xoshiro256++ seeded with `seed`, in acceptance order.
common::Result<std::vector<double>> truncated_power_law_samples(double xmin, double alpha, double lambda,
                                                                std::uint64_t n, std::uint64_t seed);

}  // namespace trekora::models
