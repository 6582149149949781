#include "core/models/truncated_power_law.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <bit>
#include <cmath>
#include <string>

namespace trekora::models {

namespace {

// A steep exponent can make acceptance rare: stay stoppable meanwhile.
constexpr std::uint64_t kAttemptsBetweenPolls = 4096;

constexpr int kExponentBias = 1023;
constexpr int kMantissaWidth = 52;

}  // namespace

TruncatedPowerLaw::TruncatedPowerLaw(double xmin, double alpha, double lambda)
    : xmin_(xmin), alpha_(alpha), scale_(1.0 / lambda), bounded_(alpha > 0.0 && std::isfinite(alpha)) {
  if (!bounded_) return;
  // Bucket (e, j) holds r = 2^e * m with m in [1 + j/8, 1 + (j+1)/8), so
  // (2^e * (1 + (j+1)/8))^-alpha < r^-alpha <= (2^e * (1 + j/8))^-alpha. pow
  // is within about one unit in the last place of the exact value on both
  // sides; a relative margin of 1e-12 (thousands of units) keeps each bound
  // on its side of every computed value.
  constexpr double kMargin = 1e-12;
  const auto ratio_bucket_edge = [](int e, int j) {
    return std::ldexp(1.0 + static_cast<double>(j) / (1 << kMantissaBits), e);
  };
  for (int e = 0; e < kExponents; ++e) {
    for (int j = 0; j < (1 << kMantissaBits); ++j) {
      const auto bucket = static_cast<std::size_t>((e << kMantissaBits) | j);
      reject_at_or_above_[bucket] = std::pow(ratio_bucket_edge(e, j), -alpha) * (1.0 + kMargin);
      accept_below_[bucket] = std::pow(ratio_bucket_edge(e, j + 1), -alpha) * (1.0 - kMargin);
    }
  }
  // u1 in [k/1024, (k+1)/1024) gives ln(1 - u1) <= ln(1 - k/1024) and,
  // since every rounded step after the log is monotone, x / xmin at least
  // the ratio computed from that log. Moving the log toward 0 by 1e-12 of
  // itself covers the log's own rounding.
  for (int k = 0; k < kUniformBuckets; ++k) {
    const double log_at_least = std::log(1.0 - static_cast<double>(k) / kUniformBuckets) * (1.0 - kMargin);
    const double ratio_at_least = (xmin_ - scale_ * log_at_least) / xmin_;
    reject_at_or_above_for_u1_[static_cast<std::size_t>(k)] = std::pow(ratio_at_least, -alpha) * (1.0 + kMargin);
  }
}

double TruncatedPowerLaw::draw(common::Xoshiro256pp& generator) const {
  for (std::uint64_t attempt = 1;; ++attempt) {
    if (attempt % kAttemptsBetweenPolls == 0) common::throw_if_cancelled();
    const double u1 = generator.uniform_f64_52();
    const double u2 = generator.uniform_f64_52();
    if (bounded_ && !(u2 < reject_at_or_above_for_u1_[static_cast<std::size_t>(u1 * kUniformBuckets)])) continue;
    const double x = xmin_ - scale_ * std::log(1.0 - u1);
    const double r = x / xmin_;
    if (bounded_) {
      const auto bits = std::bit_cast<std::uint64_t>(r);
      const int exponent = static_cast<int>(bits >> kMantissaWidth) - kExponentBias;  // sign bit 0 for r >= 1
      if (exponent >= 0 && exponent < kExponents) {
        const auto top = static_cast<int>((bits >> (kMantissaWidth - kMantissaBits)) & ((1 << kMantissaBits) - 1));
        const auto bucket = static_cast<std::size_t>((exponent << kMantissaBits) | top);
        if (!(u2 < reject_at_or_above_[bucket])) continue;
        if (u2 < accept_below_[bucket]) return x;
      }
    }
    if (u2 < std::pow(r, -alpha_)) return x;
  }
}

double truncated_power_law_draw(common::Xoshiro256pp& generator, double xmin, double alpha, double lambda) {
  const double scale = 1.0 / lambda;
  for (std::uint64_t attempt = 1;; ++attempt) {
    const double u1 = generator.uniform_f64_52();
    const double u2 = generator.uniform_f64_52();
    const double x = xmin - scale * std::log(1.0 - u1);
    if (u2 < std::pow(x / xmin, -alpha)) return x;
    if (attempt % kAttemptsBetweenPolls == 0) common::throw_if_cancelled();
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
  const TruncatedPowerLaw law(xmin, alpha, lambda);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 4096 == 0) common::throw_if_cancelled();
    samples[i] = law.draw(generator);
  }
  return samples;
}

}  // namespace trekora::models
