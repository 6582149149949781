/*
 * Forwards the codes unchanged to run_boundaries and returns its result.
 */
#include "core/measures/individual/time_ordering/run_boundaries.hpp"

namespace trekora {

RunBoundaries uid_run_boundaries(std::span<const std::uint32_t> codes) { return run_boundaries(codes); }

}  // namespace trekora
