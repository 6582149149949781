// Who could be the target: the users that agree with one attack instance.
//
// An inverted index lists, for every key (a location, or a location and time
// key), the users whose profile holds it, in user order, each with its value
// there (visit count or weight). A user can only agree with an instance that
// holds keys K1..Kj if it appears in all their lists, so matching walks the
// shortest of those lists and looks each of its users up in the others;
// every lookup moves forward, since all lists are in user order. Users
// without the rarest key are never touched, which is what makes an
// assessment of many users fast: an instance is typically shared by few.
//
// What "agree" means beyond holding the keys depends on the attack:
//   location, time   the user's count of each key is at least the
//                    instance's count of it (an instance may hold a key twice)
//   sequence         the instance's locations occur in the user's visits in
//                    instance order, not necessarily adjacent
//   unique_location, home_work
//                    nothing more
//   frequency, probability
//                    (1 - tolerance) u <= v <= (1 + tolerance) u for every key,
//                    u the user's weight and v the target's
//   proportion       the same on u / M_c and v / M_t, where M_t is the largest
//                    weight of the instance and M_c the user's largest weight
//                    at the instance's keys (both at least 0; a zero
//                    maximum agrees with nothing)
// A NaN or an empty band (negative tolerance) never agrees.
#pragma once

#include "core/privacy/attack.hpp"
#include "core/privacy/profiles.hpp"

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace trekora::privacy {

// One user in the list of one key.
struct Posting {
  std::uint64_t user;
  double value;         // visit count, or the weight
  std::uint64_t first;  // sequence: where the user's positions with this key start in `positions`
};

class CandidateIndex {
 public:
  // `keep_positions`: also list, per user and key, the positions of the
  // user's profile that hold the key (for the sequence attack).
  CandidateIndex(const Profiles& profiles, bool keep_positions);

  std::span<const Posting> postings(std::uint64_t key) const {
    return std::span<const Posting>(postings_).subspan(key_starts_[key], key_starts_[key + 1] - key_starts_[key]);
  }
  // The ascending profile positions of a sequence posting.
  std::span<const std::uint64_t> positions(const Posting& posting) const {
    return std::span<const std::uint64_t>(positions_).subspan(posting.first,
                                                              static_cast<std::size_t>(posting.value));
  }

 private:
  std::vector<std::uint64_t> key_starts_;
  std::vector<Posting> postings_;
  std::vector<std::uint64_t> positions_;
};

// The agreeing-user counts of instances already matched, shared by all the
// matchers of one assessment. Which users agree depends on the instance's
// keys and what it asks of each (count, weight, order), not on whose
// instance it is; and the instances that are expensive to match, those made
// of popular places only, recur across many targets. Only those are kept
// (see InstanceMatcher), and at most kMaxEntries of them.
class AgreementCache {
 public:
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 18;

  std::optional<std::uint64_t> find(const std::vector<std::uint64_t>& signature) const;
  void insert(const std::vector<std::uint64_t>& signature, std::uint64_t agreeing);

 private:
  struct Shard {
    mutable std::mutex mutex;
    absl::flat_hash_map<std::vector<std::uint64_t>, std::uint64_t> agreeing;
  };
  Shard& shard_of(const std::vector<std::uint64_t>& signature) const;

  mutable std::array<Shard, 64> shards_;
  std::atomic<std::size_t> entries_{0};
};

// Counts the users that agree with instances, one instance at a time. Holds
// its scratch buffers, so one matcher per thread matches without allocating
// once warmed up.
class InstanceMatcher {
 public:
  InstanceMatcher(const CandidateIndex& index, PrivacyAttack attack, double tolerance,
                  AgreementCache* cache = nullptr)
      : index_(index), attack_(attack), tolerance_(tolerance), cache_(cache) {}

  // The number of users that agree with the instance made of the elements
  // of `profile` at `positions` (ascending).
  std::uint64_t agreeing_users(std::span<const ProfileElement> profile, std::span<const std::size_t> positions);

 private:
  // One distinct key of the instance and what a candidate must show for it.
  struct Need {
    std::uint64_t key;
    double multiplicity;  // how often the instance holds the key
    double value;         // the target's weight at the key
  };

  bool band_holds(double candidate, double target) const {
    return (1.0 - tolerance_) * candidate <= target && target <= (1.0 + tolerance_) * candidate;
  }
  bool meets(const Need& need, const Posting& posting) const;
  bool agrees(const std::vector<const Posting*>& found) const;
  // What decides the instance's agreeing users, as words.
  void build_signature();
  std::uint64_t count_agreeing(std::size_t driver);

  const CandidateIndex& index_;
  PrivacyAttack attack_;
  double tolerance_;
  AgreementCache* cache_;
  double instance_max_ = 0.0;                    // proportion: M_t
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed_;  // (key, element) of the instance
  std::vector<Need> needs_;
  std::vector<std::size_t> need_of_element_;     // sequence: the need of each element, in order
  std::vector<std::span<const Posting>> lists_;
  std::vector<const Posting*> found_;
  std::vector<std::uint64_t> signature_;
};

}  // namespace trekora::privacy
