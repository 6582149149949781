/*
 * Computes the entropic transport cost between two weighted point sets over their sparse candidate
 * graph, using log-domain Sinkhorn in float32. stvd_emd_sinkhorn builds the graph and turns both
 * weight vectors into Marginals. It refuses when a weighted point has no weighted partner. It then
 * alternates row and column potential updates, measures the marginal error of the resulting plan,
 * and sums cost times plan mass over the rows. The row View and the column View describe the same
 * edges, so f is indexed by A points and g by B points throughout.
 */
#include "core/collective/stvd_emd.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/parallel.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trekora::collective {

namespace {

// Marks zero-weight log_p entries, empty rows and potentials that carry no mass.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Rows per parallel task: the reductions are chunked by this fixed size, so
// their float32 results never depend on the number of workers.
constexpr std::size_t kRowChunk = 1024;

// Row i owns entries[offsets[i], offsets[i+1]); each entry's partner indexes the other side, so
// offsets holds size() + 1 values.
struct View {
  std::span<const std::uint32_t> offsets;
  std::span<const GraphEntry> entries;
  std::size_t size() const { return offsets.size() - 1; }
};

struct Marginal {
  std::vector<float> p;
  std::vector<float> log_p;
};

// Weights are divided by their float sum plus 1e-7, so the divisor is never zero. For weights {1,
// 3}, p ≈ {0.25, 0.75}. Zero weights get log_p = -inf.
Marginal prepare_marginal(std::span<const double> weights) {
  Marginal m{std::vector<float>(weights.size()), std::vector<float>(weights.size())};
  float s = -0.0F;
  for (const double w : weights) s += static_cast<float>(w);
  s += 1e-7F;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    m.p[i] = static_cast<float>(weights[i]) / s;
    m.log_p[i] = m.p[i] > 0 ? std::log(m.p[i]) : -kInf;
  }
  return m;
}

// log Σ_j exp((other_j - c_ij) / ε) over row i, in log-sum-exp form.
float row_log_sum(const View& view, std::span<const float> other, float eps, std::size_t i) {
  const std::uint32_t begin = view.offsets[i], end = view.offsets[i + 1];
  if (begin == end) return -kInf;
  // The largest exponent is subtracted before exp, so the biggest term is exp(0) = 1 and the sum
  // cannot overflow.
  float m = -kInf;
  for (std::uint32_t k = begin; k < end; ++k) {
    const float x = (other[view.entries[k].partner] - view.entries[k].cost) / eps;
    if (x > m) m = x;
  }
  // When every term is -inf, the -inf is returned as it is, and so is a NaN or +inf.
  if (!std::isfinite(m)) return m;
  float sum = 0.0F;
  for (std::uint32_t k = begin; k < end; ++k) {
    sum += std::exp((other[view.entries[k].partner] - view.entries[k].cost) / eps - m);
  }
  return m + std::log(sum);
}

// Each row's new potential depends only on the other side's current potentials, so rows update
// independently.
std::vector<float> sparse_sinkhorn_update(const View& view, std::span<const float> other, std::span<const float> log_p,
                                          float eps) {
  std::vector<float> potential(view.size());
  common::parallel_for(view.size(), kRowChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // A point without weight carries no mass whatever its partners hold;
      // -inf minus -inf would otherwise turn it into NaN and spread.
      potential[i] = log_p[i] == -kInf ? -kInf : eps * (log_p[i] - row_log_sum(view, other, eps, i));
    }
  });
  return potential;
}

// Returns b only when b is a number above a. A NaN a is therefore replaced by any numeric b, and a
// NaN b never wins.
float nan_ignoring_max(float a, float b) { return std::isnan(b) || b <= a ? a : b; }

// The largest |row mass - p_i|; NaN when every row's error is NaN.
float marginal_error(const View& view, std::span<const float> other, std::span<const float> own,
                     std::span<const float> p, float eps, bool& saw_nan) {
  // max starts at 0, so a view with no rows reports no error; nan records whether any row's error
  // was NaN.
  struct Partial {
    float max = 0.0F;
    bool nan = false;
  };
  const Partial total = common::parallel_reduce(
      view.size(), kRowChunk, Partial{},
      [&](std::size_t begin, std::size_t end) {
        Partial part;
        for (std::size_t i = begin; i < end; ++i) {
          // One exponent: exp(L) · exp(own/ε) could be 0 · inf.
          const float mass = std::exp(row_log_sum(view, other, eps, i) + own[i] / eps);
          const float err = std::fabs(mass - p[i]);
          part.nan = part.nan || std::isnan(err);
          part.max = nan_ignoring_max(part.max, err);
        }
        return part;
      },
      [](Partial x, Partial y) {
        return Partial{nan_ignoring_max(x.max, y.max), x.nan || y.nan};
      });
  // The flag only accumulates here; the caller resets it before each measurement.
  saw_nan = saw_nan || total.nan;
  return total.max;
}

// Σ C_ij · P_ij over every row entry, with the plan rebuilt from the final potentials.
float transport_cost(const View& rows, std::span<const float> f, std::span<const float> g, float eps) {
  return common::parallel_reduce(
      rows.size(), kRowChunk, -0.0F,
      [&](std::size_t begin, std::size_t end) {
        float chunk = -0.0F;
        for (std::size_t i = begin; i < end; ++i) {
          float s = -0.0F;
          for (std::uint32_t k = rows.offsets[i]; k < rows.offsets[i + 1]; ++k) {
            const GraphEntry& e = rows.entries[k];
            s += e.cost * std::exp(((f[i] + g[e.partner]) - e.cost) / eps);
          }
          chunk += s;
        }
        return chunk;
      },
      [](float x, float y) { return x + y; });
}

// A point with weight whose every partner has none could receive nothing:
// its potential would become +inf and the cost NaN.
common::Status check_partners(const View& view, std::span<const float> own_p, std::span<const float> other_p,
                              const char* own, const char* other) {
  // Only points with positive own weight need a weighted partner.
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (!(own_p[i] > 0)) continue;
    bool reachable = false;
    for (std::uint32_t k = view.offsets[i]; k < view.offsets[i + 1] && !reachable; ++k) {
      reachable = other_p[view.entries[k].partner] > 0;
    }
    if (!reachable) {
      return common::refuse("point " + std::to_string(i) + " of distribution " + own +
                            " has positive weight but every nearby point of distribution " + other +
                            " has zero weight");
    }
  }
  return {};
}

bool all_finite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

common::Status validate_stvd_inputs(const WeightedPoints& a, const WeightedPoints& b, double alpha, double period,
                                    const SinkhornConfig& config) {
  if (a.lat.empty() || b.lat.empty()) return common::refuse("distributions must be non-empty");
  const std::size_t na = a.lat.size(), nb = b.lat.size();
  if (a.lng.size() != na || a.time.size() != na || a.weight.size() != na) {
    return common::refuse("all arrays for distribution A must have the same length");
  }
  if (b.lng.size() != nb || b.time.size() != nb || b.weight.size() != nb) {
    return common::refuse("all arrays for distribution B must have the same length");
  }
  // A NaN period passes this check, because NaN <= 0 is false, and is refused by the finiteness
  // check next.
  if (period <= 0) return common::refuse("cyclical_period must be positive");
  if (!std::isfinite(alpha) || !std::isfinite(period))
    return common::refuse("alpha and cyclical_period must be finite");
  for (const WeightedPoints* set : {&a, &b}) {
    if (!all_finite(set->lat) || !all_finite(set->lng) || !all_finite(set->time)) {
      return common::refuse("coordinates and times must be finite");
    }
  }
  for (const WeightedPoints* set : {&a, &b}) {
    for (const double w : set->weight) {
      if (!std::isfinite(w) || w < 0) return common::refuse("weights must be finite and non-negative");
    }
  }
  // The iterations run in single precision: a value that is fine as a double
  // but 0 or infinite as a float would run every iteration for nothing.
  const auto usable = [](double v) {
    // For example, 1e-50 is a positive double but becomes 0 as a float, and 1e39 becomes infinite
    // as a float.
    return v > 0 && std::isfinite(v) && static_cast<float>(v) > 0 && std::isfinite(static_cast<float>(v));
  };
  if (!usable(config.reg)) return common::refuse("sinkhorn reg must be positive and finite");
  if (config.max_iter == 0) return common::refuse("sinkhorn max_iter must be positive");
  if (config.tol && !usable(*config.tol)) return common::refuse("sinkhorn tol must be positive and finite");
  for (const WeightedPoints* set : {&a, &b}) {
    double sum = 0;
    for (const double w : set->weight) sum += w;
    // Weights are already known to be finite and non-negative, so this refuses only an all-zero
    // set.
    if (!(sum > 0)) return common::refuse("weights must sum to a positive value");
  }
  return {};
}

common::Result<double> stvd_emd_sinkhorn(const WeightedPoints& a, const WeightedPoints& b, double alpha, double period,
                                         const SinkhornConfig& config, const StvdGraphConfig& graph_config) {
  const StvdCandidateGraph graph =
      build_stvd_candidate_graph({a.lat, a.lng, a.time}, {b.lat, b.lng, b.time}, alpha, period, graph_config);
  const View rows{graph.row_offsets, graph.row_entries};
  const View cols{graph.col_offsets, graph.col_entries};
  const Marginal pa = prepare_marginal(a.weight);
  const Marginal pb = prepare_marginal(b.weight);
  // Both directions are checked before any iteration, so a +inf potential cannot arise later.
  TREKORA_TRY(check_partners(rows, pa.p, pb.p, "A", "B"));
  TREKORA_TRY(check_partners(cols, pb.p, pa.p, "B", "A"));

  const auto eps = static_cast<float>(config.reg);
  const float tolerance = config.tol ? static_cast<float>(*config.tol) : kDefaultTolerance;
  // Both potentials start at zero; only g's start value is read, by the first f update.
  std::vector<float> f(a.lat.size(), 0.0F), g(b.lat.size(), 0.0F);
  auto error_of_plan = [&](bool& saw_nan) {
    return nan_ignoring_max(marginal_error(rows, g, f, pa.p, eps, saw_nan),
                            marginal_error(cols, f, g, pb.p, eps, saw_nan));
  };

  std::uint64_t iterations = 0;
  float error = kInf;
  bool saw_nan = false;
  for (std::uint64_t k = 1; k <= config.max_iter; ++k) {
    common::throw_if_cancelled();
    // f is computed from the latest g, then g from that new f; swapping the order would leave g
    // one step behind.
    f = sparse_sinkhorn_update(rows, g, pa.log_p, eps);
    g = sparse_sinkhorn_update(cols, f, pb.log_p, eps);
    iterations = k;
    // With tol set, the error is measured every tenth iteration and at the last one. For max_iter
    // = 25, that is at 10, 20 and 25.
    if (config.tol && (k % 10 == 0 || k == config.max_iter)) {
      saw_nan = false;
      error = error_of_plan(saw_nan);
      if (error < tolerance) break;
    }
  }
  // Without tol, the error is measured once after all max_iter iterations and judged against
  // kDefaultTolerance.
  if (!config.tol) {
    saw_nan = false;
    error = error_of_plan(saw_nan);
  }
  const float cost = transport_cost(rows, f, g, eps);
  // The negated comparison also refuses a NaN error and the initial kInf.
  if (!(error < tolerance) || saw_nan || !std::isfinite(cost)) {
    return common::refuse("Sinkhorn did not converge in " + std::to_string(iterations) + " iterations");
  }
  return static_cast<double>(cost);
}

}  // namespace trekora::collective
