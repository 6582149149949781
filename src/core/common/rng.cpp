#include "core/common/rng.hpp"

#include <random>

namespace trekora::common {

std::uint64_t seed_from_os() {
  std::random_device source;
  const auto high = static_cast<std::uint64_t>(source());
  const auto low = static_cast<std::uint64_t>(source());
  return (high << 32) ^ low;
}

}  // namespace trekora::common
