// The outcome of one re-identification risk assessment.
//
// Either the per-user risks (first two vectors) or, when every attack
// instance that re-identified a target is reported, one entry per element of
// those instances (last seven vectors); the other group is empty.
#pragma once

#include <cstdint>
#include <vector>

namespace trekora::privacy {

struct PrivacyRiskResult {
  // Users with a positive risk, in target order, and that risk.
  std::vector<std::uint64_t> user_indices;
  std::vector<double> risks;
  // One entry per reported instance element, in report order.
  std::vector<double> force_lats;          // degrees, centre of the element's H3 cell
  std::vector<double> force_lngs;          // degrees
  std::vector<std::uint64_t> row_indices;  // input row; UINT64_MAX where no visit row applies
  std::vector<std::uint64_t> force_user_indices;
  std::vector<std::uint64_t> instances;  // 1-based, restarting for each target
  std::vector<std::uint64_t> elems;      // 1-based position within the instance
  std::vector<double> probs;
};

}  // namespace trekora::privacy
