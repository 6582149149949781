// Between H3 cells and polygons: the cells whose centres lie in a set of
// polygons, and the outline of a cell as a closed ring.
//
// Shapes follow GeoJSON: a coordinate pair is (longitude, latitude) in
// degrees, a polygon is its exterior ring followed by its holes, and output
// rings repeat their first vertex at the end. A ring given open is closed
// before use, so a ring and its closed form cover the same cells.
#pragma once

#include "core/common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trekora::geo {

struct LngLat {
  double lng;
  double lat;
  friend bool operator==(const LngLat&, const LngLat&) = default;
};
using Ring = std::vector<LngLat>;
using Polygon = std::vector<Ring>;  // exterior ring first, then the holes

// The distinct cells at `resolution` (at most 15) whose centres lie inside
// one of the polygons and outside its holes, ascending. Each polygon is
// checked, in order, before any cell is computed; the first failure is the
// result, as its message:
//   "polygon must have an exterior ring"
//   "polygon exterior ring must have at least four coordinates"  (counted before closing)
//   "polygon interior ring must have at least four coordinates"
//   "every coordinate of the exterior must be valid"  (a coordinate of the
//       exterior that is not finite, a latitude beyond ±180° or a longitude
//       beyond ±360°)
//   "every coordinate of the interior rings must be valid"  (the same in a hole)
// A polygon crossing the antimeridian (two consecutive exterior vertices more
// than 180° of longitude apart) is covered across it. Each cover is H3's
// newer walk (compact cells expanded to the resolution), with its older
// tracing cover only for an outline the walk reports an error for; the
// polygons, and the subtrees of each polygon's walk, are walked in parallel
// and their cells merged, sorted and made distinct, so the result does not
// depend on the pool size. A request
// for more cells than the machine can hold (by H3's own bound) is refused as
// MemoryError instead of being attempted; Ctrl-C stops the walk
// (common::Cancelled).
common::Result<std::vector<std::uint64_t>> h3_polygons_to_cells(std::span<const Polygon> polygons,
                                                                std::uint8_t resolution);

// The boundary of one cell as a closed ring of 6 to 11 (lng, lat) pairs, or
// the refusal "invalid cell index (got Some({index})): {reason}" (reason:
// see h3_cell_invalidity_reason).
common::Result<Ring> h3_cell_boundary_degrees(std::uint64_t cell);

// The boundaries of cells in input order; the first invalid index stops the
// work and is the refusal.
common::Result<std::vector<Ring>> h3_cells_to_boundaries(std::span<const std::uint64_t> cells);

}  // namespace trekora::geo
