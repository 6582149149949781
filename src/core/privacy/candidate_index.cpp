/*
 * Builds the inverted index and counts the users that agree with attack instances. The constructor
 * turns each user's profile into one posting per distinct key and bucket-sorts the postings by
 * key. agreeing_users folds an instance into one Need per distinct key and picks the shortest
 * posting list as the driver. count_agreeing walks that list and looks each candidate up in the
 * others through meets and agrees. Instances with a long driver list pass through the shared
 * AgreementCache, keyed by build_signature.
 */
#include "core/privacy/candidate_index.hpp"

#include "core/common/cancellation.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace trekora::privacy {

namespace {

// Instances whose rarest key has fewer users are matched directly.
constexpr std::size_t kCachedFromCandidates = 64;

}  // namespace

CandidateIndex::CandidateIndex(const Profiles& profiles, bool keep_positions) {
  // The runs of equal keys of every user, in user order; then a counting
  // sort by key, which keeps each key's users in user order.
  std::vector<std::pair<std::uint64_t, Posting>> runs;
  runs.reserve(profiles.elements.size());
  // Without keep_positions, positions_ stays empty, so every posting's `first` is 0.
  if (keep_positions) positions_.reserve(profiles.elements.size());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_key;  // (key, position) of one user
  for (std::size_t u = 0; u < profiles.user_count(); ++u) {
    if (u % 1024 == 0) common::throw_if_cancelled();
    const std::span<const ProfileElement> profile = profiles.of(u);
    by_key.clear();
    for (std::size_t p = 0; p < profile.size(); ++p) by_key.emplace_back(profile[p].key, p);
    // Sorting the (key, position) pairs makes each key's positions contiguous and ascending, which
    // the lower_bound in the sequence check relies on.
    std::sort(by_key.begin(), by_key.end());
    for (std::size_t i = 0; i < by_key.size();) {
      std::size_t j = i + 1;
      while (j < by_key.size() && by_key[j].first == by_key[i].first) ++j;
      // A location-weight profile holds each key once: its value is the weight.
      const ProfileElement& element = profile[by_key[i].second];
      // Visit-list elements carry a real row, so their value is the run length (the visit count,
      // also the length of their span in positions_). Location-weight elements carry kNoValue and
      // use their weight.
      const bool counted = element.row != kNoValue;
      Posting posting{u, counted ? static_cast<double>(j - i) : element.weight, positions_.size()};
      if (keep_positions) {
        for (std::size_t r = i; r < j; ++r) positions_.push_back(by_key[r].second);
      }
      runs.emplace_back(by_key[i].first, posting);
      i = j;
    }
  }
  // Counting sort: key_starts_[k + 1] first counts the runs of key k, and the prefix sums turn
  // key_starts_[k] into key k's first slot. For runs with keys 2, 0, 2 and key_count 3, the counts
  // [0,1,0,2] become [0,1,1,3]. Every key must be below key_count.
  key_starts_.assign(profiles.key_count + 1, 0);
  for (const auto& run : runs) ++key_starts_[run.first + 1];
  for (std::size_t k = 0; k < profiles.key_count; ++k) key_starts_[k + 1] += key_starts_[k];
  postings_.resize(runs.size());
  std::vector<std::uint64_t> next(key_starts_.begin(), key_starts_.end() - 1);
  // Runs are placed in the order they were produced, so within each key the postings stay in
  // ascending user order.
  for (const auto& run : runs) postings_[next[run.first]++] = run.second;
}

bool InstanceMatcher::meets(const Need& need, const Posting& posting) const {
  switch (attack_) {
    case PrivacyAttack::Location:
    // The user's count must cover the instance's: an instance that holds a key twice needs a count
    // of at least 2.
    case PrivacyAttack::Time: return posting.value >= need.multiplicity;
    case PrivacyAttack::Frequency:
    case PrivacyAttack::Probability: return band_holds(posting.value, need.value);
    // Sequence, proportion, unique_location and home_work pass here. Sequence and proportion are
    // decided in agrees, over all keys at once.
    default: return true;
  }
}

bool InstanceMatcher::agrees(const std::vector<const Posting*>& found) const {
  if (attack_ == PrivacyAttack::Proportion) {
    double candidate_max = 0.0;
    // M_c is the largest of the candidate's values at the instance's keys only.
    for (const Posting* posting : found) candidate_max = std::max(candidate_max, posting->value);
    if (instance_max_ <= 0.0 || candidate_max <= 0.0) return false;
    for (std::size_t i = 0; i < needs_.size(); ++i) {
      // found and needs_ are parallel: entry i is the candidate's posting for need i.
      if (!band_holds(found[i]->value / candidate_max, needs_[i].value / instance_max_)) return false;
    }
    return true;
  }
  if (attack_ == PrivacyAttack::Sequence) {
    // The earliest occurrence of each location after the previous one: if
    // any embedding of the instance exists, this greedy one does.
    std::uint64_t next = 0;
    // need_of_element_ follows the instance's elements in position order, so this walks the
    // locations in instance order.
    for (const std::size_t need : need_of_element_) {
      const std::span<const std::uint64_t> at = index_.positions(*found[need]);
      const auto it = std::lower_bound(at.begin(), at.end(), next);
      if (it == at.end()) return false;
      // Resuming one past the match stops a single visit from serving two elements. With A at {1,
      // 5} and B at {3}, the instance A, B matches 1 then 3, and B, A matches 3 then 5.
      next = *it + 1;
    }
    return true;
  }
  return true;
}

std::uint64_t InstanceMatcher::agreeing_users(std::span<const ProfileElement> profile,
                                              std::span<const std::size_t> positions) {
  keyed_.clear();
  // keyed_ pairs each key with its element index e, not the profile position, so needs_ comes out
  // in ascending key order.
  for (std::size_t e = 0; e < positions.size(); ++e) keyed_.emplace_back(profile[positions[e]].key, e);
  std::sort(keyed_.begin(), keyed_.end());
  needs_.clear();
  need_of_element_.resize(positions.size());
  instance_max_ = 0.0;
  for (const auto& [key, element] : keyed_) {
    const double weight = profile[positions[element]].weight;
    // A Need takes the weight of the first element with its key. Location-weight profiles hold
    // each key only once.
    if (needs_.empty() || needs_.back().key != key) needs_.push_back({key, 0.0, weight});
    needs_.back().multiplicity += 1.0;
    need_of_element_[element] = needs_.size() - 1;
    instance_max_ = std::max(instance_max_, weight);
  }

  lists_.clear();
  std::size_t driver = 0;
  for (std::size_t i = 0; i < needs_.size(); ++i) {
    lists_.push_back(index_.postings(needs_[i].key));
    // Strict `<` keeps the earliest of equally short lists as the driver.
    if (lists_[i].size() < lists_[driver].size()) driver = i;
  }
  // Cheap instances are matched again rather than looked up.
  if (cache_ == nullptr || lists_[driver].size() < kCachedFromCandidates) return count_agreeing(driver);
  build_signature();
  // A hit returns the stored count without walking any list.
  if (const std::optional<std::uint64_t> known = cache_->find(signature_)) return *known;
  const std::uint64_t agreeing = count_agreeing(driver);
  cache_->insert(signature_, agreeing);
  return agreeing;
}

void InstanceMatcher::build_signature() {
  signature_.clear();
  if (attack_ == PrivacyAttack::Sequence) {
    // For sequence the keys go in element order, because order decides agreement; a repeated key
    // appears once for each time it occurs.
    for (const std::size_t need : need_of_element_) signature_.push_back(needs_[need].key);
    return;
  }
  for (const Need& need : needs_) {
    signature_.push_back(need.key);
    if (attack_ == PrivacyAttack::Location || attack_ == PrivacyAttack::Time) {
      signature_.push_back(static_cast<std::uint64_t>(need.multiplicity));
    } else if (uses_tolerance(attack_)) {
      // Tolerance attacks add the weight's bit pattern, so different weights never share an entry.
      // Unique_location and home_work add the keys alone.
      signature_.push_back(std::bit_cast<std::uint64_t>(need.value));
    }
  }
}

std::uint64_t InstanceMatcher::count_agreeing(std::size_t driver) {
  // Reset for each instance; found_[driver] is overwritten for each candidate.
  found_.assign(needs_.size(), nullptr);
  std::uint64_t agreeing = 0;
  for (const Posting& candidate : lists_[driver]) {
    if (!meets(needs_[driver], candidate)) continue;
    found_[driver] = &candidate;
    bool holds = true;
    for (std::size_t i = 0; i < needs_.size() && holds; ++i) {
      if (i == driver) continue;
      // Candidates come in user order, so each list is only searched forward.
      std::span<const Posting>& rest = lists_[i];
      const auto it = std::lower_bound(rest.begin(), rest.end(), candidate.user,
                                       [](const Posting& p, std::uint64_t user) { return p.user < user; });
      rest = rest.subspan(static_cast<std::size_t>(it - rest.begin()));
      // The user must appear in this list and meet its need. A failure ends the inner loop through
      // its `holds` condition.
      holds = !rest.empty() && rest.front().user == candidate.user && meets(needs_[i], rest.front());
      if (holds) found_[i] = &rest.front();
    }
    if (holds && agrees(found_)) ++agreeing;
  }
  return agreeing;
}

AgreementCache::Shard& AgreementCache::shard_of(const std::vector<std::uint64_t>& signature) const {
  // The whole signature is hashed and taken modulo the 64 shards, so equal signatures always reach
  // the same shard and mutex.
  return shards_[absl::Hash<std::vector<std::uint64_t>>{}(signature) % shards_.size()];
}

std::optional<std::uint64_t> AgreementCache::find(const std::vector<std::uint64_t>& signature) const {
  Shard& shard = shard_of(signature);
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.agreeing.find(signature);
  if (it == shard.agreeing.end()) return std::nullopt;
  return it->second;
}

void AgreementCache::insert(const std::vector<std::uint64_t>& signature, std::uint64_t agreeing) {
  // The count is read with relaxed order before any lock, so under concurrent inserts the limit is
  // approximate.
  if (entries_.load(std::memory_order_relaxed) >= kMaxEntries) return;
  Shard& shard = shard_of(signature);
  const std::lock_guard lock(shard.mutex);
  // try_emplace keeps the first count stored for a signature, and the counter rises only when an
  // entry is actually added.
  if (shard.agreeing.try_emplace(signature, agreeing).second) entries_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace trekora::privacy
