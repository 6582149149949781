/*
 * Measures how well an adversary who knows part of each target's profile can single that target
 * out, or reports every element of each instance that some user agrees with.
 * assess_reidentification_risk validates the input, builds visit lists, then the attack's profiles
 * and a candidate index, and refuses oversized targets before anything is matched. An Assessment
 * then enumerates each target's instances through TargetInstances, which splits them into runs by
 * first position so that both targets and runs spread over the pool. Each worker chunk owns its
 * own InstanceMatcher, while one AgreementCache is shared by all of them for the whole call.
 */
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
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace trekora::privacy {

namespace {

// Refusals come in a fixed order: a zero knowledge length first, then each column length against
// the latitude count, then the ranges, checked as index-based when indices are given and as
// presorted ends otherwise.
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
  // A home_work instance is the whole profile, so there is exactly one; other attacks shorten
  // knowledge_length to the profile, e.g. knowledge_length 3 on a 2-element profile gives one
  // 2-element instance.
  if (in.attack == PrivacyAttack::HomeWork) return n;
  return static_cast<std::size_t>(std::min<std::uint64_t>(in.knowledge_length, n));
}

// Runs before anything is matched, so one oversized target refuses the whole call; targets out of
// range or with an empty profile are skipped, just as the assessment skips them.
common::Status check_instance_counts(const RiskAssessmentInput& in, const Profiles& profiles) {
  for (const std::uint64_t target : in.target_users) {
    if (target >= profiles.user_count()) continue;
    const std::uint64_t n = profiles.of(target).size();
    if (n == 0) continue;
    const std::uint64_t k = instance_size(in, n);
    // For example a 40-element profile with k = 20 has C(40, 20), about 1.38e11, instances, above
    // the 2^32 bound, so the call is refused.
    if (combination_count_capped(n, k, kMaxInstancesPerTarget) > kMaxInstancesPerTarget) {
      return common::refuse("too many attack instances for target user " + std::to_string(target) + ": C(" +
                            std::to_string(n) + ", " + std::to_string(k) + ") is more than " +
                            std::to_string(kMaxInstancesPerTarget) + "; use a smaller knowledge_length");
    }
  }
  return {};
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
  // Capacity goes 0, 64, 128, 256, ..., so push_back never reallocates on its own.
  if (out.size() == out.capacity()) {
    const std::size_t grown = std::max<std::size_t>(64, out.capacity() * 2);
    common::ensure_allocatable(grown, sizeof(ForcedElement), "the reported attack instances");
    out.reserve(grown);
  }
  out.push_back(element);
}

// Pieces of pool work out of `count` items: small enough to spread uneven
// items, large enough that a piece's matcher warms up.
std::size_t per_chunk(std::size_t count) { return std::max<std::size_t>(1, count / (common::thread_count() * 16)); }

// The instances of one target, cut into runs by first position: run f holds
// the C(n - 1 - f, k - 1) instances that start at profile position f, and
// its first instance has number first_number[f]. Runs are matched in
// parallel, so one target with many instances still uses the whole pool.
class TargetInstances {
 public:
  // first_number_[f] is a running sum of run sizes: for n = 4, k = 2 the runs hold 3, 2 and 1
  // instances and start at 1, 4 and 6, so numbers are lexicographic ranks. Needs 1 <= k <= n,
  // which the positive knowledge_length, instance_size and the empty-profile check give.
  TargetInstances(std::span<const ProfileElement> profile, std::size_t k) : profile_(profile), k_(k) {
    const std::size_t n = profile.size();
    first_number_.reserve(n - k + 1);
    std::uint64_t number = 1;
    for (std::size_t f = 0; f + k <= n; ++f) {
      first_number_.push_back(number);
      number += combination_count_capped(n - 1 - f, k - 1, kMaxInstancesPerTarget);
    }
  }

  std::span<const ProfileElement> profile() const { return profile_; }
  std::size_t runs() const { return first_number_.size(); }

  // on_match(number, positions, m) for the instances of run f that m > 0
  // users agree with, in order, while it returns true; false once it did not.
  template <class OnMatch>
  bool match_run(InstanceMatcher& matcher, std::size_t f, OnMatch&& on_match) const {
    // The run starts at the first combination whose first position is f and ends when
    // advance_within_first would change that position; the do-while reads at least one instance,
    // which f + k <= n ensures exists.
    Combinations instances(profile_.size(), k_, f);
    std::uint64_t number = first_number_[f];
    do {
      common::throw_if_cancelled();
      const std::uint64_t agreeing = matcher.agreeing_users(profile_, instances.current());
      if (agreeing > 0 && !on_match(number, instances.current(), agreeing)) return false;
      // Unmatched instances advance the number too, so a reported number stays the instance's rank
      // in the whole enumeration.
      ++number;
    } while (instances.advance_within_first());
    return true;
  }

 private:
  std::span<const ProfileElement> profile_;
  std::size_t k_;
  std::vector<std::uint64_t> first_number_;
};

class Assessment {
 public:
  // Holds references only: in, profiles, index and cache must outlive the assessment, and the
  // cache is shared by every matcher on every thread.
  Assessment(const RiskAssessmentInput& in, const Profiles& profiles, const CandidateIndex& index,
             AgreementCache* cache)
      : in_(in), profiles_(profiles), index_(index), cache_(cache) {}

  // A target with no matched instance gets risk 0 and is dropped; a target listed twice is
  // assessed twice.
  std::vector<TargetRisk> risks() const {
    const auto targets = in_.target_users;
    return common::parallel_collect<TargetRisk>(
        targets.size(), per_chunk(targets.size()),
        [&](std::size_t begin, std::size_t end, std::vector<TargetRisk>& out) {
          for (std::size_t i = begin; i < end; ++i) {
            const std::optional<TargetInstances> instances = instances_of(targets[i]);
            if (!instances) continue;
            const double risk = target_risk(*instances);
            if (risk > 0.0) out.push_back({targets[i], risk});
          }
        });
  }

  std::vector<ForcedElement> forced_elements() const {
    const auto targets = in_.target_users;
    return common::parallel_collect<ForcedElement>(
        targets.size(), per_chunk(targets.size()),
        [&](std::size_t begin, std::size_t end, std::vector<ForcedElement>& out) {
          for (std::size_t i = begin; i < end; ++i) {
            const std::optional<TargetInstances> instances = instances_of(targets[i]);
            if (!instances) continue;
            std::vector<ForcedElement> elements = target_forced_elements(targets[i], *instances);
            out.insert(out.end(), elements.begin(), elements.end());
          }
        });
  }

 private:
  // Nothing for a target out of range or without a valid visit.
  std::optional<TargetInstances> instances_of(std::uint64_t target) const {
    if (target >= profiles_.user_count()) return std::nullopt;
    const auto profile = profiles_.of(target);
    if (profile.empty()) return std::nullopt;
    return TargetInstances(profile, instance_size(in_, profile.size()));
  }

  // The largest 1 / m over the instances; 0 when none is matched.
  double target_risk(const TargetInstances& instances) const {
    // Nothing exceeds a certain re-identification: once one run finds it,
    // the others stop.
    std::atomic<bool> certain{false};
    // Each chunk of runs keeps a local maximum and the chunks are combined with max. Since m >= 1,
    // a risk of 1 is the ceiling, so stopping early never changes the result, and relaxed ordering
    // suffices because a late reader only does extra work. If the best instance is matched by 3
    // users the risk is 1/3.
    return common::parallel_reduce(
        instances.runs(), per_chunk(instances.runs()), 0.0,
        [&](std::size_t begin, std::size_t end) {
          InstanceMatcher matcher(index_, in_.attack, in_.tolerance, cache_);
          double risk = 0.0;
          for (std::size_t f = begin; f < end && !certain.load(std::memory_order_relaxed); ++f) {
            instances.match_run(matcher, f, [&](std::uint64_t, std::span<const std::size_t>, std::uint64_t m) {
              risk = std::max(risk, 1.0 / static_cast<double>(m));
              if (m == 1) certain.store(true, std::memory_order_relaxed);
              return !certain.load(std::memory_order_relaxed);
            });
          }
          return risk;
        },
        [](double a, double b) { return std::max(a, b); });
  }

  std::vector<ForcedElement> target_forced_elements(std::uint64_t target, const TargetInstances& instances) const {
    // The probability attack reports each element's own profile weight; other attacks give every
    // element of an instance 1 / m, e.g. 0.25 each when four users agree.
    const bool own_weight = in_.attack == PrivacyAttack::Probability;
    const auto profile = instances.profile();
    return common::parallel_collect<ForcedElement>(
        instances.runs(), per_chunk(instances.runs()),
        [&](std::size_t begin, std::size_t end, std::vector<ForcedElement>& out) {
          InstanceMatcher matcher(index_, in_.attack, in_.tolerance, cache_);
          for (std::size_t f = begin; f < end; ++f) {
            // The callback always returns true, so unlike target_risk every matched instance of
            // every run is reported.
            instances.match_run(matcher, f,
                                [&](std::uint64_t number, std::span<const std::size_t> positions, std::uint64_t m) {
                                  const double p = 1.0 / static_cast<double>(m);
                                  for (std::size_t e = 0; e < positions.size(); ++e) {
                                    const ProfileElement& element = profile[positions[e]];
                                    // e + 1 is the element's 1-based place inside the instance;
                                    // row is kNoValue for location-weight profiles.
                                    append(out, {element.location, element.row, target, number, e + 1,
                                                 own_weight ? element.weight : p});
                                  }
                                  return true;
                                });
          }
        });
  }

  const RiskAssessmentInput& in_;
  const Profiles& profiles_;
  const CandidateIndex& index_;
  AgreementCache* cache_;
};

PrivacyRiskResult forced_result(const std::vector<ForcedElement>& forced) {
  const std::size_t n = forced.size();
  // n elements times seven 8-byte columns are checked before any column is resized.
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
      // A non-cell location here is a broken caller invariant, so it throws logic_error instead of
      // refusing; the reported point is the cell centre, not the visit's coordinates.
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
  // check_input runs first, so its refusals take precedence; a validity column of the wrong length
  // is a caller bug and throws instead.
  TREKORA_TRY(check_input(in));
  if (in.row_valid.size() != in.latitudes.size()) {
    throw std::logic_error("one validity byte per coordinate row");
  }
  const grouping::UserRanges ranges =
      in.indices ? grouping::UserRanges::indexed_by(*in.indices, in.ends) : grouping::UserRanges::presorted(in.ends);
  const VisitLists visits =
      collect_visit_lists({in.latitudes, in.longitudes, in.location_ids, in.row_valid, in.time_keys, ranges});

  std::optional<LocationCentres> centres;
  // Only attacks that do not match on visit lists get centres, which order location-weight
  // profiles and let attack_profiles refuse a non-cell id.
  if (!uses_visit_list(in.attack)) centres = location_centres(visits.locations);
  common::Result<Profiles> built = attack_profiles(visits, in.attack, centres ? &*centres : nullptr);
  if (!built.ok()) return std::move(built).refusal();
  const Profiles& profiles = built.value();
  // Needs the built profiles, since the count depends on each target's profile length, and comes
  // before the index is built.
  TREKORA_TRY(check_instance_counts(in, profiles));

  const CandidateIndex index(profiles, in.attack == PrivacyAttack::Sequence);
  AgreementCache cache;
  const Assessment assessment(in, profiles, index, &cache);
  if (in.force_instances) return forced_result(assessment.forced_elements());

  PrivacyRiskResult result;
  // The risk columns list only targets with positive risk, in the order risks() returns them.
  for (const TargetRisk& target : assessment.risks()) {
    result.user_indices.push_back(target.user);
    result.risks.push_back(target.risk);
  }
  return result;
}

}  // namespace trekora::privacy
