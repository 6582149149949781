#include "core/models/truncated_power_law.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <cmath>
#include <string>

namespace trekora::models {

double truncated_power_law_draw(common::Xoshiro256pp& generator, double xmin, double alpha, double lambda) {
  const double scale = 1.0 / lambda;
  for (std::uint64_t attempt = 1;; ++attempt) {
    const double u1 = generator.uniform_f64_52();
    const double u2 = generator.uniform_f64_52();
    const double x = xmin - scale * std::log(1.0 - u1);
    if (u2 < std::pow(x / xmin, -alpha)) return x;
    // A steep exponent can make acceptance rare: stay stoppable meanwhile.
    if (attempt % 4096 == 0) common::throw_if_cancelled();
  }
}

common::Status check_truncated_power_law(double xmin, double rate_parameter, double exponent, const char* rate_name,
                                         const char* exponent_name) {
  const auto positive_finite = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!positive_finite(xmin)) return common::refuse("xmin must be a positive finite number");
  if (!positive_finite(rate_parameter)) return common::refuse(std::string(rate_name) + " must be a positive finite number");
  if (!std::isfinite(exponent)) return common::refuse(std::string(exponent_name) + " must be a finite number");
  return common::Status::success();
}

common::Result<std::vector<double>> truncated_power_law_samples(double xmin, double alpha, double lambda,
                                                                std::uint64_t n, std::uint64_t seed) {
  if (common::Status status = check_truncated_power_law(xmin, lambda, alpha, "lambda_", "alpha"); !status) {
    return std::move(status).refusal();
  }
  if (n == 0) return std::vector<double>();
  common::ensure_allocatable(n, sizeof(double), "the samples");
  std::vector<double> samples(static_cast<std::size_t>(n));
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(seed);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 4096 == 0) common::throw_if_cancelled();
    samples[i] = truncated_power_law_draw(generator, xmin, alpha, lambda);
  }
  return samples;
}

}  // namespace trekora::models
