/*
 * Decodes the bit fields of a 64-bit H3 index to check it against the cell-index rules, and
 * converts between degree coordinates and cells through the H3 C library. latlng_to_h3_cell and
 * h3_cell_center convert single points. The column functions run them over rows in chunks of
 * kRowGrain on common::parallel_for, and each row is written only by the chunk that owns it.
 * Masked, non-finite or invalid rows become INVALID_H3_CELL or NaN rather than errors, so no error
 * path crosses the parallel loop.
 */
#include "core/geo/h3_cells.hpp"

#include "core/common/parallel.hpp"

#include <h3api.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace trekora::geo {

namespace {

// A point costs about a microsecond.
constexpr std::size_t kRowGrain = 1024;

// The mode a cell index must carry in bits 59 to 62.
constexpr int kCellMode = 1;
// Highest base-cell number accepted, so base cells run from 0 to 121.
constexpr unsigned kMaxBaseCell = 121;
// Fills every digit finer than the resolution and must appear in no digit up to it.
constexpr unsigned kUnusedDigit = 7;
constexpr unsigned kDeletedSubsequenceDigit = 1;  // the K axis, missing around a pentagon
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Field extractors following the header's bit layout: mode in bits 59 to 62, resolution in 52 to
// 55, base cell in 45 to 51.
constexpr unsigned mode_of(std::uint64_t h) { return static_cast<unsigned>((h >> 59) & 0xF); }
constexpr unsigned resolution_of(std::uint64_t h) { return static_cast<unsigned>((h >> 52) & 0xF); }
constexpr unsigned base_cell_of(std::uint64_t h) { return static_cast<unsigned>((h >> 45) & 0x7F); }
// Digit k of 1..15; digit 1 sits in bits 42 to 44, digit 15 in bits 0 to 2.
constexpr unsigned digit_of(std::uint64_t h, unsigned k) { return static_cast<unsigned>((h >> ((15 - k) * 3)) & 7); }

// True only for the base-cell numbers listed; both the validity check and is_h3_pentagon depend on
// this list.
constexpr bool is_pentagon_base_cell(unsigned base_cell) {
  switch (base_cell) {
    case 4:
    case 14:
    case 24:
    case 38:
    case 49:
    case 58:
    case 63:
    case 72:
    case 83:
    case 97:
    case 107:
    case 117: return true;
    default: return false;
  }
}

// The first non-zero digit among 1..r, or 0 when they are all 0.
constexpr unsigned leading_nonzero_digit(std::uint64_t h, unsigned r) {
  // Scans from the coarsest digit. Example: r = 3 with digits 0, 0, 5 gives 5, and digits that are
  // all 0 give 0.
  for (unsigned k = 1; k <= r; ++k) {
    if (unsigned digit = digit_of(h, k); digit != 0) return digit;
  }
  return 0;
}

// An empty mask skips nothing; otherwise a zero byte skips row i.
bool masked_out(RowMask valid, std::size_t i) { return !valid.empty() && valid[i] == 0; }

}  // namespace

common::Status validate_h3_resolution(std::uint8_t resolution) {
  // The parameter is unsigned, so only the upper bound needs a check; an empty Status means
  // success.
  if (resolution <= kMaxH3Resolution) return {};
  return common::refuse("H3 resolution must be between 0 and 15, got " + std::to_string(resolution));
}

std::optional<std::string_view> h3_cell_invalidity_reason(std::uint64_t index) noexcept {
  // Bit 63 and bits 56 to 58 are the reserved fields.
  if ((index >> 63) != 0 || ((index >> 56) & 7) != 0) return "tainted reserved bits";
  if (mode_of(index) != kCellMode) return "invalid index mode";
  const unsigned base_cell = base_cell_of(index);
  if (base_cell > kMaxBaseCell) return "invalid base cell";
  const unsigned r = resolution_of(index);
  // Digits r+1..15 are the low 3·(15 - r) bits.
  const unsigned unused_bits = 3 * (15 - r);
  // Example: r = 9 leaves 18 bits and the mask 0x3FFFF, so the six finest digits must all be 7. At
  // r = 15 the mask is 0 and the test always passes.
  const std::uint64_t unused_mask = unused_bits == 0 ? 0 : (std::uint64_t{1} << unused_bits) - 1;
  if ((index & unused_mask) != unused_mask) return "invalid unused direction pattern";
  // Only digits up to the resolution are scanned, since the finer ones were just required to be 7.
  for (unsigned k = 1; k <= r; ++k) {
    if (digit_of(index, k) == kUnusedDigit) return "unexpected unused direction";
  }
  // A leading non-zero digit of 1 is refused. All-zero digits give 0 and pass, which is the
  // pentagon cell itself.
  if (r > 0 && is_pentagon_base_cell(base_cell) && leading_nonzero_digit(index, r) == kDeletedSubsequenceDigit) {
    return "pentagonal cell index with a deleted subsequence";
  }
  return std::nullopt;
}

bool is_h3_pentagon(std::uint64_t cell) noexcept {
  // Presumes a valid cell. At resolution 0, a pentagon base cell is itself a pentagon, because it
  // has no digits to be non-zero.
  return is_pentagon_base_cell(base_cell_of(cell)) && leading_nonzero_digit(cell, resolution_of(cell)) == 0;
}

std::uint64_t latlng_to_h3_cell(double latitude, double longitude, std::uint8_t resolution) noexcept {
  const LatLng point{latitude * kDegreesToRadians, longitude * kDegreesToRadians};
  // Checked after conversion because NaN and infinity survive the multiplication; any finite
  // value, even one out of range, goes on to H3.
  if (!std::isfinite(point.lat) || !std::isfinite(point.lng)) return INVALID_H3_CELL;
  H3Index cell = 0;
  // Finite radians and a resolution within 0..15 cannot fail.
  if (latLngToCell(&point, resolution, &cell) != E_SUCCESS) return INVALID_H3_CELL;
  return cell;
}

LatLngDegrees h3_cell_center(std::uint64_t cell) noexcept {
  LatLng centre{};
  // An index that H3 refuses yields (NaN, NaN) rather than an error.
  if (cellToLatLng(cell, &centre) != E_SUCCESS) return {kNaN, kNaN};
  return {centre.lat * kRadiansToDegrees, centre.lng * kRadiansToDegrees};
}

std::vector<std::uint64_t> h3_grid_disk(std::uint64_t cell, int k) {
  std::int64_t size = 0;
  // The slot count is an upper bound. A failed sizing or disk call is treated as a broken library
  // contract and throws.
  if (maxGridDiskSize(k, &size) != E_SUCCESS) throw std::logic_error("H3 sizes the grid disk of every radius used");
  std::vector<std::uint64_t> disk(static_cast<std::size_t>(size));
  if (gridDisk(cell, k, reinterpret_cast<H3Index*>(disk.data())) != E_SUCCESS) {
    throw std::logic_error("H3 gives the grid disk of every valid cell");
  }
  // Slots the library leaves unused (around pentagons) hold 0.
  std::erase(disk, std::uint64_t{0});
  // So the result can be shorter than the sized vector.
  return disk;
}

std::vector<std::uint64_t> latlng_to_h3_cells(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::uint8_t resolution, RowMask valid) {
  // Rows beyond the shorter column are ignored; a non-empty mask is indexed up to n.
  const std::size_t n = std::min(latitudes.size(), longitudes.size());
  std::vector<std::uint64_t> cells(n);
  // The output is sized before the loop, so each chunk writes only its own indices and needs no
  // lock.
  common::parallel_for(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      cells[i] = masked_out(valid, i) ? INVALID_H3_CELL : latlng_to_h3_cell(latitudes[i], longitudes[i], resolution);
    }
  });
  return cells;
}

CellCentres h3_cells_to_latlng(std::span<const std::uint64_t> cells, RowMask valid) {
  const std::size_t n = cells.size();
  CellCentres out{std::vector<double>(n), std::vector<double>(n)};
  common::parallel_for(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      LatLngDegrees centre{kNaN, kNaN};
      // The index is checked first, so an arbitrary value in the input yields NaN without being
      // passed to H3.
      if (!masked_out(valid, i) && is_valid_h3_cell(cells[i])) centre = h3_cell_center(cells[i]);
      out.lat[i] = centre.lat;
      out.lng[i] = centre.lng;
    }
  });
  return out;
}

CentredCells latlng_to_h3_centered(std::span<const double> latitudes, std::span<const double> longitudes,
                                   std::uint8_t resolution, RowMask valid) {
  const std::size_t n = std::min(latitudes.size(), longitudes.size());
  CentredCells out{std::vector<std::uint64_t>(n), std::vector<double>(n), std::vector<double>(n)};
  common::parallel_for(n, kRowGrain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t cell =
          masked_out(valid, i) ? INVALID_H3_CELL : latlng_to_h3_cell(latitudes[i], longitudes[i], resolution);
      // A cell made from a point is valid by construction.
      const LatLngDegrees centre = cell == INVALID_H3_CELL ? LatLngDegrees{kNaN, kNaN} : h3_cell_center(cell);
      out.cell[i] = cell;
      out.center_lat[i] = centre.lat;
      out.center_lng[i] = centre.lng;
    }
  });
  return out;
}

}  // namespace trekora::geo
