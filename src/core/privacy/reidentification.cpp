#include "core/privacy/reidentification.hpp"

#include "core/common/allocation.hpp"
#include "core/common/cancellation.hpp"
#include "core/common/parallel.hpp"
#include "core/geo/h3_cells.hpp"
#include "core/grouping/user_ranges.hpp"
#include "core/privacy/candidate_index.hpp"
#include "core/privacy/combinations.hpp"
#include "core/privacy/profiles.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace trekora::privacy {

namespace {

common::Status check_input(const RiskAssessmentInput& in) {
  const std::uint64_t n = in.latitudes.size();
  if (in.knowledge_length == 0) return common::refuse("knowledge_length must be greater than zero");
  if (in.longitudes.size() != n) return common::refuse("latitudes and longitudes must have the same length");
  if (in.time_keys && in.time_keys->size() != n) {
    return common::refuse("time_keys and coordinates must have the same length");
  }
  if (in.location_ids.size() != n) return common::refuse("location_ids and coordinates must have the same length");
  if (in.indices) {
    return grouping::validate_indexed_ranges(n, *in.indices, in.ends,
                                             {.end_beyond = "range end must be within input bounds"});
  }
  return grouping::validate_presorted_ends(n, in.ends, {.end_beyond = "range end must be within input bounds"});
}

// How many elements of a profile of length n one instance holds: the whole
// (at most two-entry) profile for home_work.
std::size_t instance_size(const RiskAssessmentInput& in, std::size_t n) {
  if (in.attack == PrivacyAttack::HomeWork) return n;
  return static_cast<std::size_t>(std::min<std::uint64_t>(in.knowledge_length, n));
}

common::Status check_instance_counts(const RiskAssessmentInput& in, const Profiles& profiles) {
  for (const std::uint64_t target : in.target_users) {
    if (target >= profiles.user_count()) continue;
    const std::uint64_t n = profiles.of(target).size();
    if (n == 0) continue;
    const std::uint64_t k = instance_size(in, n);
    if (combination_count_capped(n, k, kMaxInstancesPerTarget) > kMaxInstancesPerTarget) {
      return common::refuse("too many attack instances for target user " + std::to_string(target) + ": C(" +
                            std::to_string(n) + ", " + std::to_string(k) + ") is more than " +
                            std::to_string(kMaxInstancesPerTarget) + "; use a smaller knowledge_length");
    }
  }
  return {};
}

// Calls on_match(number, positions, m) for every instance of a target's
// profile that m > 0 users agree with, in instance order, while it returns
// true.
template <class OnMatch>
void match_instances(InstanceMatcher& matcher, std::span<const ProfileElement> profile, std::size_t k,
                     OnMatch&& on_match) {
  Combinations instances(profile.size(), k);
  std::uint64_t number = 0;
  do {
    common::throw_if_cancelled();
    ++number;
    const std::uint64_t agreeing = matcher.agreeing_users(profile, instances.current());
    if (agreeing > 0 && !on_match(number, instances.current(), agreeing)) return;
  } while (instances.advance());
}

struct TargetRisk {
  std::uint64_t user;
  double risk;
};

struct ForcedElement {
  std::uint64_t location;
  std::uint64_t row;
  std::uint64_t target;
  std::uint64_t instance;  // 1-based within the target
  std::uint64_t element;   // 1-based within the instance
  double probability;
};

// push_back with the growth checked first: the reported elements can
// outgrow memory when instances are many.
void append(std::vector<ForcedElement>& out, const ForcedElement& element) {
  if (out.size() == out.capacity()) {
    const std::size_t grown = std::max<std::size_t>(64, out.capacity() * 2);
    common::ensure_allocatable(grown, sizeof(ForcedElement), "the reported attack instances");
    out.reserve(grown);
  }
  out.push_back(element);
}

// Targets per piece of pool work: small enough to spread uneven targets,
// large enough that a piece's matcher warms up.
std::size_t targets_per_chunk(std::size_t targets) {
  return std::max<std::size_t>(1, targets / (common::thread_count() * 16));
}

class Assessment {
 public:
  Assessment(const RiskAssessmentInput& in, const Profiles& profiles, const CandidateIndex& index)
      : in_(in), profiles_(profiles), index_(index) {}

  std::vector<TargetRisk> risks() const {
    const auto targets = in_.target_users;
    return common::parallel_collect<TargetRisk>(
        targets.size(), targets_per_chunk(targets.size()),
        [&](std::size_t begin, std::size_t end, std::vector<TargetRisk>& out) {
          InstanceMatcher matcher(index_, in_.attack, in_.tolerance);
          for (std::size_t i = begin; i < end; ++i) {
            double risk = 0.0;
            for_each_match(matcher, targets[i], [&](std::uint64_t, std::span<const std::size_t>, std::uint64_t m) {
              risk = std::max(risk, 1.0 / static_cast<double>(m));
              return risk < 1.0;  // nothing exceeds a certain re-identification
            });
            if (risk > 0.0) out.push_back({targets[i], risk});
          }
        });
  }

  std::vector<ForcedElement> forced_elements() const {
    const auto targets = in_.target_users;
    const bool own_weight = in_.attack == PrivacyAttack::Probability;
    return common::parallel_collect<ForcedElement>(
        targets.size(), targets_per_chunk(targets.size()),
        [&](std::size_t begin, std::size_t end, std::vector<ForcedElement>& out) {
          InstanceMatcher matcher(index_, in_.attack, in_.tolerance);
          for (std::size_t i = begin; i < end; ++i) {
            const std::uint64_t target = targets[i];
            for_each_match(matcher, target,
                           [&](std::uint64_t number, std::span<const std::size_t> positions, std::uint64_t m) {
                             const auto profile = profiles_.of(target);
                             const double p = 1.0 / static_cast<double>(m);
                             for (std::size_t e = 0; e < positions.size(); ++e) {
                               const ProfileElement& element = profile[positions[e]];
                               append(out, {element.location, element.row, target, number, e + 1,
                                            own_weight ? element.weight : p});
                             }
                             return true;
                           });
          }
        });
  }

 private:
  template <class OnMatch>
  void for_each_match(InstanceMatcher& matcher, std::uint64_t target, OnMatch&& on_match) const {
    if (target >= profiles_.user_count()) return;
    const auto profile = profiles_.of(target);
    if (profile.empty()) return;
    match_instances(matcher, profile, instance_size(in_, profile.size()), on_match);
  }

  const RiskAssessmentInput& in_;
  const Profiles& profiles_;
  const CandidateIndex& index_;
};

PrivacyRiskResult forced_result(const std::vector<ForcedElement>& forced) {
  const std::size_t n = forced.size();
  common::ensure_allocatable(n, 7 * sizeof(std::uint64_t), "the reported attack instances");
  PrivacyRiskResult result;
  result.force_lats.resize(n);
  result.force_lngs.resize(n);
  result.row_indices.resize(n);
  result.force_user_indices.resize(n);
  result.instances.resize(n);
  result.elems.resize(n);
  result.probs.resize(n);
  common::parallel_for(n, 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const ForcedElement& element = forced[i];
      if (!geo::is_valid_h3_cell(element.location)) throw std::logic_error(kLocationNotACell);
      const geo::LatLngDegrees centre = geo::h3_cell_center(element.location);
      result.force_lats[i] = centre.lat;
      result.force_lngs[i] = centre.lng;
      result.row_indices[i] = element.row;
      result.force_user_indices[i] = element.target;
      result.instances[i] = element.instance;
      result.elems[i] = element.element;
      result.probs[i] = element.probability;
    }
  });
  return result;
}

}  // namespace

common::Result<PrivacyRiskResult> assess_reidentification_risk(const RiskAssessmentInput& in) {
  TREKORA_TRY(check_input(in));
  if (in.row_valid.size() != in.latitudes.size()) {
    throw std::logic_error("one validity byte per coordinate row");
  }
  const grouping::UserRanges ranges =
      in.indices ? grouping::UserRanges::indexed_by(*in.indices, in.ends) : grouping::UserRanges::presorted(in.ends);
  const VisitLists visits =
      collect_visit_lists({in.latitudes, in.longitudes, in.location_ids, in.row_valid, in.time_keys, ranges});

  std::optional<LocationCentres> centres;
  if (!uses_visit_list(in.attack)) centres = location_centres(visits.locations);
  common::Result<Profiles> built = attack_profiles(visits, in.attack, centres ? &*centres : nullptr);
  if (!built.ok()) return std::move(built).refusal();
  const Profiles& profiles = built.value();
  TREKORA_TRY(check_instance_counts(in, profiles));

  const CandidateIndex index(profiles, in.attack == PrivacyAttack::Sequence);
  const Assessment assessment(in, profiles, index);
  if (in.force_instances) return forced_result(assessment.forced_elements());

  PrivacyRiskResult result;
  for (const TargetRisk& target : assessment.risks()) {
    result.user_indices.push_back(target.user);
    result.risks.push_back(target.risk);
  }
  return result;
}

}  // namespace trekora::privacy
