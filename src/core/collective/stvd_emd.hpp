// The entropic earth mover's distance between two space-time visitation
// distributions.
//
// The weights of set A are moved onto those of set B at the space-time cost
// of the candidate graph (stvd_graph.hpp); the plan is the entropy-
// regularised optimum found by Sinkhorn iterations in the log domain, in
// single precision, over the graph's two compressed views:
//   P_ij = exp((f_i + g_j - C_ij) / ε),   ε = reg
//   f_i  = ε (ln p_i - LSE_j((g_j - C_ij) / ε)),  g likewise over columns.
// A cost is returned only from a plan whose marginals match the weights:
// the error is measured after the last iteration (with `tol`, or with
// kDefaultTolerance when none is given) and an unconverged or NaN plan is
// refused, never reported as a distance.
#pragma once

#include "core/collective/stvd_graph.hpp"
#include "core/common/refusal.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::collective {

// The marginal error a plan must reach when the caller gives no tolerance.
inline constexpr float kDefaultTolerance = 1e-3F;

struct WeightedPoints {
  std::span<const double> lat;
  std::span<const double> lng;
  std::span<const double> time;
  std::span<const double> weight;
};

struct SinkhornConfig {
  std::optional<double> tol;
  double reg = 0.01;
  std::uint64_t max_iter = 200;
};

// The argument checks in their order, each with its message.
common::Status validate_stvd_inputs(const WeightedPoints& a, const WeightedPoints& b, double alpha, double period,
                                    const SinkhornConfig& config);

// The transport cost in metres, or the refusal of a plan that did not
// converge. Inputs have passed `validate_stvd_inputs`.
common::Result<double> stvd_emd_sinkhorn(const WeightedPoints& a, const WeightedPoints& b, double alpha, double period,
                                         const SinkhornConfig& config, const StvdGraphConfig& graph_config = {});

}  // namespace trekora::collective
