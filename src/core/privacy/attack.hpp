// The background knowledge an adversary holds about a user, one kind per
// attack, and what each kind makes of a user's visits.
//
// Visit-list attacks (location, sequence, time) know individual visits: an
// instance is a selection of the target's visits. Location-weight attacks
// (unique_location, frequency, probability, proportion, home_work) know
// places with a weight each: an instance is a selection of the target's
// distinct locations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace trekora::privacy {

enum class PrivacyAttack : std::uint8_t {
  Location = 0,        // visit counts per location, at least as many
  Sequence = 1,        // locations in visit order, gaps allowed
  Time = 2,            // visit counts per (location, time key), at least as many
  UniqueLocation = 3,  // the locations alone
  Frequency = 4,       // visit counts per location, within a tolerance band
  Probability = 5,     // visit shares per location, within a tolerance band
  Proportion = 6,      // visit counts relative to the instance's largest, within a band
  HomeWork = 7,        // the two most visited locations
};

// The kind named by `text`, compared exactly (case included); nothing for
// any other text.
std::optional<PrivacyAttack> parse_privacy_attack(std::string_view text);

inline bool uses_visit_list(PrivacyAttack attack) {
  return attack == PrivacyAttack::Location || attack == PrivacyAttack::Sequence || attack == PrivacyAttack::Time;
}

// Whether the tolerance band decides agreement.
inline bool uses_tolerance(PrivacyAttack attack) {
  return attack == PrivacyAttack::Frequency || attack == PrivacyAttack::Probability ||
         attack == PrivacyAttack::Proportion;
}

}  // namespace trekora::privacy
