// Re-identification risk under a background-knowledge attack.
//
// An adversary knows `knowledge_length` elements of a target's profile (a
// few visits, places, or places with how often they are visited) and looks
// for the users whose own profiles agree with that knowledge. Every
// selection of that many elements of the target's profile is one attack
// instance; if m users agree with it, the instance singles the target out
// with probability 1 / m. The target's risk is the largest such probability.
//
// The assessment:
//   1. checks its input (the refusals below, in this order);
//   2. builds every user's profile (core/privacy/profiles.hpp) and an
//      inverted index of who holds which key (core/privacy/candidate_index.hpp);
//   3. refuses a target with more than kMaxInstancesPerTarget instances,
//      before matching anything;
//   4. walks each target's instances in lexicographic order of their
//      positions, numbered from 1 (core/privacy/combinations.hpp), and counts
//      the users that agree with each. Targets run in parallel on the pool,
//      and so do the runs of a target's instances that share a first
//      position; results are joined in target and instance order, so the
//      outcome does not depend on the pool. Counts of instances made of
//      popular places are kept for the whole call (AgreementCache), since
//      the same such instances come back from target to target.
// Targets out of range and users without valid visits give no output.
#pragma once

#include "core/common/refusal.hpp"
#include "core/privacy/attack.hpp"
#include "core/privacy/risk_result.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace trekora::privacy {

// The most attack instances one target may have, C(profile length, k): the
// instances are matched one at a time, but each costs a pass over the users
// who share its rarest key, and beyond this count an assessment would run
// for days.
inline constexpr std::uint64_t kMaxInstancesPerTarget = std::uint64_t{1} << 32;

struct RiskAssessmentInput {
  std::span<const double> latitudes;
  std::span<const double> longitudes;
  // One location id per row (kNoValue: none) and one validity byte per row.
  std::span<const std::uint64_t> location_ids;
  std::span<const std::uint8_t> row_valid;
  std::optional<std::span<const std::uint32_t>> time_keys;
  std::optional<std::span<const std::uint64_t>> indices;
  std::span<const std::uint64_t> ends;
  std::span<const std::uint64_t> target_users;
  PrivacyAttack attack = PrivacyAttack::Location;
  std::uint64_t knowledge_length = 0;
  double tolerance = 0.0;
  bool force_instances = false;
};

// The risks of the targets or, with `force_instances`, every element of every
// instance that some user agrees with. Refusals (ValueError), in order:
//   "knowledge_length must be greater than zero"
//   "latitudes and longitudes must have the same length"
//   "time_keys and coordinates must have the same length"
//   "location_ids and coordinates must have the same length"
//   "range ends must be monotonically non-decreasing"
//   "range end must be within input bounds"
//   "index must be within coordinate array bounds"
//   "privacy location ID must be a valid H3 cell" (location-weight attacks)
//   the instance bound (kMaxInstancesPerTarget)
// A location of a reported element that is not an H3 cell is a broken
// invariant (the caller gives only cells with `force_instances`).
common::Result<PrivacyRiskResult> assess_reidentification_risk(const RiskAssessmentInput& input);

}  // namespace trekora::privacy
