/*
 * Finds where each run of equal adjacent user codes begins and ends, using the 32-bit instance of
 * the shared run scan.
 */
#include "core/grouping/run_boundaries.hpp"

namespace trekora::grouping {

RunBoundaries uid_run_boundaries(std::span<const std::uint32_t> codes) { return run_boundaries(codes); }

}  // namespace trekora::grouping
