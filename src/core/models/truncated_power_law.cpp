#include "core/models/truncated_power_law.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace trekora::models {

namespace {

// A steep exponent can make acceptance rare: stay stoppable meanwhile.
constexpr std::uint64_t kAttemptsBetweenPolls = 4096;

constexpr int kExponentBias = 1023;
constexpr int kMantissaWidth = 52;

// Both uniforms of a proposal are whole multiples of 2^-52 in [0, 1).
constexpr double kUniformStep = 0x1.0p-52;

// A law is refused when its proposals are accepted less often than this: a
// draw would then need on average more than 2^46 (7e13) proposals, days at
// the few nanoseconds each costs. Parameters that leave nothing to accept
// but a proposal rounded to xmin (a subnormal xmin, an exponent of 1e308,
// ...) sit far below, at the 2^-52 of u1 = 0 alone.
constexpr double kLeastAcceptance = 0x1.0p-46;

// The share of the uniforms u2 below v: exact for the 2^-52 grid.
double share_of_uniforms_below(double v) {
  if (!(v > 0.0)) return 0.0;
  if (v >= 1.0) return 1.0;
  return std::ceil(v * 0x1.0p52) * kUniformStep;
}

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

double TruncatedPowerLaw::acceptance_at_most() const {
  // (x / xmin)^-alpha is at least 1 for every ratio of at least 1: at most a
  // NaN proposal (u1 = 0 with an infinite 1 / lambda) is rejected.
  if (!(alpha_ > 0.0)) return 1.0;
  // u1 = 0 gives exactly the proposal the draw computes.
  const double ratio_at_zero = (xmin_ - scale_ * std::log(1.0 - 0.0)) / xmin_;
  double chance = kUniformStep * share_of_uniforms_below(std::pow(ratio_at_zero, -alpha_));
  // Every other u1 lies in one of [2^-(k+1), 2^-k), k = 0..51, which holds a
  // share 2^-(k+1) of the grid. As in the tables, the ratio at the lower
  // edge, its log moved toward 0 beyond the log's rounding, bounds every
  // ratio of the interval from below, and so its power, with a margin for
  // pow's rounding (relative, and absolute for results among the subnormal
  // numbers), the acceptance threshold from above. The threshold at an
  // interval's lower edge is at most the least of the interval below it, so
  // the bound is at most twice the chance itself, plus 2^-51.
  constexpr double kMargin = 1e-12;
  for (int k = 0; k < kMantissaWidth; ++k) {
    const double lower_edge = std::ldexp(1.0, -(k + 1));
    const double log_at_least = std::log(1.0 - lower_edge) * (1.0 - kMargin);
    const double ratio_at_least = (xmin_ - scale_ * log_at_least) / xmin_;
    const double threshold_at_most =
        std::pow(ratio_at_least, -alpha_) * (1.0 + kMargin) + std::numeric_limits<double>::min();
    chance += lower_edge * share_of_uniforms_below(threshold_at_most);
  }
  return chance;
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

common::Status check_draws_end(const TruncatedPowerLaw& law, const char* rate_name, const char* exponent_name) {
  if (law.acceptance_at_most() >= kLeastAcceptance) return common::Status::success();
  return common::refuse(std::string("xmin, ") + rate_name + " and " + exponent_name +
                        " make the truncated power law accept almost no proposal: its draws would not end");
}

common::Result<std::vector<double>> truncated_power_law_samples(double xmin, double alpha, double lambda,
                                                                std::uint64_t n, std::uint64_t seed) {
  if (common::Status status = check_truncated_power_law(xmin, lambda, alpha, "lambda_", "alpha"); !status) {
    return std::move(status).refusal();
  }
  if (n == 0) return std::vector<double>();
  common::ensure_allocatable(n, sizeof(double), "the samples");
  const TruncatedPowerLaw law(xmin, alpha, lambda);
  TREKORA_TRY(check_draws_end(law, "lambda_", "alpha"));
  std::vector<double> samples(static_cast<std::size_t>(n));
  common::Xoshiro256pp generator = common::Xoshiro256pp::from_seed(seed);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i % 4096 == 0) common::throw_if_cancelled();
    samples[i] = law.draw(generator);
  }
  return samples;
}

}  // namespace trekora::models
