/*
 * Maps an attack name to its PrivacyAttack by a linear scan over a fixed table of eight names,
 * returning the first exact match and nothing otherwise.
 */
#include "core/privacy/attack.hpp"

#include <array>
#include <utility>

namespace trekora::privacy {

std::optional<PrivacyAttack> parse_privacy_attack(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, PrivacyAttack>, 8> kNames{{
      {"location", PrivacyAttack::Location},
      {"sequence", PrivacyAttack::Sequence},
      {"time", PrivacyAttack::Time},
      {"unique_location", PrivacyAttack::UniqueLocation},
      {"frequency", PrivacyAttack::Frequency},
      {"probability", PrivacyAttack::Probability},
      {"proportion", PrivacyAttack::Proportion},
      {"home_work", PrivacyAttack::HomeWork},
  }};
  for (const auto& [name, attack] : kNames) {
    // Plain string equality, so "Location" or "location " yields nullopt.
    if (name == text) return attack;
  }
  return std::nullopt;
}

}  // namespace trekora::privacy
