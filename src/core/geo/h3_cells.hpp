// H3 cells of points and the centres of cells.
//
// A point (degrees) goes to radians with the factor pi/180 and through its
// unit vector (cos φ cos λ, cos φ sin λ, sin φ) to the H3 cell containing it,
// so any finite latitude or longitude designates a point: latitude 100,
// longitude 0 is the point at latitude 80, longitude 180. A cell centre comes
// back as (asin z, atan2(y, x)) in degrees, longitudes within [-180, 180].
//
// Rows without a cell carry INVALID_H3_CELL, rows without a centre (NaN, NaN),
// so the parallel passes need no separate validity vector.
#pragma once

#include "core/common/refusal.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trekora::geo {

// Written in place of a cell for a row that has none.
inline constexpr std::uint64_t INVALID_H3_CELL = 0xFFFF'FFFF'FFFF'FFFFULL;

inline constexpr std::uint8_t kMaxH3Resolution = 15;
inline constexpr double kDegreesToRadians = 0.017453292519943295;
inline constexpr double kRadiansToDegrees = 57.29577951308232;

// "H3 resolution must be between 0 and 15, got {}" for a resolution above 15.
common::Status validate_h3_resolution(std::uint8_t resolution);

// The first of the six cell-index conditions that `index` fails, as its
// reason text, or nothing for a valid cell. From the most significant bit an
// index holds: bit 63 reserved, 4 bits mode, 3 bits reserved, 4 bits
// resolution r, 7 bits base cell, then fifteen 3-bit digits.
//   1 reserved bits all 0               "tainted reserved bits"
//   2 mode 1 (cell)                     "invalid index mode"
//   3 base cell at most 121             "invalid base cell"
//   4 digits r+1..15 all 7              "invalid unused direction pattern"
//   5 no digit among 1..r is 7          "unexpected unused direction"
//   6 on a pentagon base cell, the first non-zero digit of 1..r is not 1
//                                       "pentagonal cell index with a deleted subsequence"
std::optional<std::string_view> h3_cell_invalidity_reason(std::uint64_t index) noexcept;

inline bool is_valid_h3_cell(std::uint64_t index) noexcept { return !h3_cell_invalidity_reason(index); }

// Whether a valid cell is one of the twelve pentagons of its resolution.
bool is_h3_pentagon(std::uint64_t cell) noexcept;

// The cell of one point at a resolution of at most 15, or INVALID_H3_CELL
// when a coordinate is NaN or infinite once in radians.
std::uint64_t latlng_to_h3_cell(double latitude, double longitude, std::uint8_t resolution) noexcept;

// The centre of a valid cell in degrees (not checked: the caller tests it).
struct LatLngDegrees {
  double lat;
  double lng;
};
LatLngDegrees h3_cell_center(std::uint64_t cell) noexcept;

// The cells within k grid steps of a valid cell, the cell included, in the
// library's order (also across pentagon distortion).
std::vector<std::uint64_t> h3_grid_disk(std::uint64_t cell, int k);

// One byte per row, 0 for a row to skip; an empty span means every row counts.
using RowMask = std::span<const std::uint8_t>;

// The cell of every row of the shorter column (INVALID_H3_CELL for a masked
// or non-finite row), in parallel over rows, in row order. `resolution` has
// passed validate_h3_resolution; a mask, when given, covers those rows.
std::vector<std::uint64_t> latlng_to_h3_cells(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::uint8_t resolution, RowMask valid = {});

// Centres of cells in degrees, as two columns; NaN in both for a masked row
// or an index that is not a valid cell.
struct CellCentres {
  std::vector<double> lat;
  std::vector<double> lng;
};
CellCentres h3_cells_to_latlng(std::span<const std::uint64_t> cells, RowMask valid = {});

// Cells and their centres in one pass, as three columns: (INVALID_H3_CELL,
// NaN, NaN) for a row without a cell.
struct CentredCells {
  std::vector<std::uint64_t> cell;
  std::vector<double> center_lat;
  std::vector<double> center_lng;
};
CentredCells latlng_to_h3_centered(std::span<const double> latitudes, std::span<const double> longitudes,
                                   std::uint8_t resolution, RowMask valid = {});

}  // namespace trekora::geo
