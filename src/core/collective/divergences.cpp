#include "core/collective/divergences.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace trekora::collective {

namespace {

bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

constexpr double kMaxDouble = std::numeric_limits<double>::max();

// A copy of `values` sorted by the IEEE 754 total order: the bit patterns,
// with the sign bit flipped for positive numbers and every bit for negative
// ones, sort as unsigned integers in that order.
std::vector<double> sorted_copy(std::span<const double> values) {
  std::vector<std::uint64_t> keys(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(values[i]);
    keys[i] = (bits >> 63) != 0 ? ~bits : bits ^ (std::uint64_t{1} << 63);
  }
  radix_sort_by_key<1>(keys, [](std::uint64_t key, std::size_t) { return key; });
  std::vector<double> sorted(values.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint64_t key = keys[i];
    sorted[i] = std::bit_cast<double>((key >> 63) != 0 ? key ^ (std::uint64_t{1} << 63) : ~key);
  }
  return sorted;
}

// The divergences sum over fixed blocks of this many pairs, each block from
// the left, and the block sums in block order: the same answer at every pool
// size, and below one block exactly the left-to-right sum.
constexpr std::size_t kBlockLength = std::size_t{1} << 15;

template <class Block>
double sum_in_blocks(std::size_t n, Block&& block) {
  return common::parallel_reduce(n, kBlockLength, 0.0, std::forward<Block>(block),
                                 [](double sum, double value) { return sum + value; });
}

// The sums of two paired histograms, and whether every entry of both is a
// finite non-negative number, in one pass.
struct PairTotals {
  double a = 0.0;
  double b = 0.0;
  bool valid = true;
};

PairTotals checked_totals(std::span<const double> a, std::span<const double> b) {
  return common::parallel_reduce(
      a.size(), kBlockLength, PairTotals{},
      [&](std::size_t begin, std::size_t end) {
        PairTotals block;
        bool valid = true;
        for (std::size_t i = begin; i < end; ++i) {
          // Stated as a range, so that a NaN, which fails every comparison, is out.
          valid &= a[i] >= 0.0 && a[i] <= kMaxDouble && b[i] >= 0.0 && b[i] <= kMaxDouble;
          block.a += a[i];
          block.b += b[i];
        }
        block.valid = valid;
        return block;
      },
      [](PairTotals sum, const PairTotals& block) {
        return PairTotals{sum.a + block.a, sum.b + block.b, sum.valid && block.valid};
      });
}

std::string lengths_message(const char* text, std::size_t a, std::size_t b) {
  return text + std::to_string(a) + " and " + std::to_string(b);
}

}  // namespace

common::Result<double> wasserstein_distance(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) return common::refuse("samples must be non-empty");
  if (!all_finite(a) || !all_finite(b)) return common::refuse("samples must be finite");
  const std::vector<double> xs = sorted_copy(a);
  const std::vector<double> ys = sorted_copy(b);
  const std::size_t na = xs.size();
  const std::size_t nb = ys.size();

  if (na == nb) {
    double sum = 0.0;
    for (std::size_t i = 0; i < na; ++i) sum += std::abs(xs[i] - ys[i]);
    return sum / static_cast<double>(na);
  }

  // The integral of |F_a − F_b| between consecutive points of the merged
  // support; each distribution function steps by repeated addition.
  const double step_a = 1.0 / static_cast<double>(na);
  const double step_b = 1.0 / static_cast<double>(nb);
  constexpr double beyond = std::numeric_limits<double>::infinity();
  double fa = 0.0;
  double fb = 0.0;
  double integral = 0.0;
  std::size_t i = 0;
  std::size_t j = 0;
  double x = std::min(xs[0], ys[0]);
  while (i < na || j < nb) {
    const double previous_x = x;
    const double previous_fa = fa;
    x = std::min(i < na ? xs[i] : beyond, j < nb ? ys[j] : beyond);
    for (; i < na && xs[i] == x; ++i) fa += step_a;
    integral += std::abs(previous_fa - fb) * (x - previous_x);
    for (; j < nb && ys[j] == x; ++j) fb += step_b;
  }
  return integral;
}

common::Result<double> kullback_leibler_divergence(std::span<const double> true_histogram,
                                                   std::span<const double> predicted_histogram) {
  const std::size_t n = true_histogram.size();
  if (predicted_histogram.size() != n) {
    return common::refuse(
        lengths_message("true and pred must have the same length, got ", n, predicted_histogram.size()));
  }
  const PairTotals totals = checked_totals(true_histogram, predicted_histogram);
  if (!totals.valid) return common::refuse("true and pred must be finite and non-negative");
  if (n == 0) return 0.0;
  const double total_true = totals.a;
  const double total_predicted = totals.b;
  return sum_in_blocks(n, [&](std::size_t begin, std::size_t end) {
    double divergence = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      const double p = true_histogram[i] / total_true;
      if (p == 0.0) continue;
      divergence += p * std::log(p / (predicted_histogram[i] / total_predicted));
    }
    return divergence;
  });
}

common::Result<double> jensen_shannon_divergence(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = a.size();
  if (b.size() != n) return common::refuse(lengths_message("distribution shapes must match, got ", n, b.size()));
  const PairTotals totals = checked_totals(a, b);
  if (!totals.valid) return common::refuse("distributions must be finite and non-negative");
  if (n == 0) return 0.0;
  // Each histogram is divided by its sum when that is positive. The divided
  // histogram sums to 0 only when nothing was positive, or when the sum
  // overflowed and every quotient became 0: then it is the zero histogram.
  const auto scale = [](double sum) { return sum > 0.0 ? sum : 1.0; };
  const auto normalised_to_zero = [](double sum) { return !(sum > 0.0 && std::isfinite(sum)); };
  if (normalised_to_zero(totals.a) && normalised_to_zero(totals.b)) return 0.0;
  const double sum_p = scale(totals.a);
  const double sum_q = scale(totals.b);
  struct Halves {
    double p = 0.0;
    double q = 0.0;
  };
  const Halves halves = common::parallel_reduce(
      n, kBlockLength, Halves{},
      [&](std::size_t begin, std::size_t end) {
        Halves block;
        for (std::size_t i = begin; i < end; ++i) {
          const double p = a[i] / sum_p;
          const double q = b[i] / sum_q;
          const double m = (p + q) * 0.5;
          if (p > 0.0) block.p += p * std::log(p / m);
          if (q > 0.0) block.q += q * std::log(q / m);
        }
        return block;
      },
      [](Halves sum, const Halves& block) { return Halves{sum.p + block.p, sum.q + block.q}; });
  return (halves.q + halves.p) * 0.5;
}

}  // namespace trekora::collective
