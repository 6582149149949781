// The pairs are found by sorting the valid rows by (user, cell, day): each
// pair is then one run, its distinct days the day changes inside the run,
// and its first row the smallest row number of the run. A sort gives the
// same answer as any fold over row ranges, whatever the split.
#include "core/collective/visitation_cells.hpp"

#include "core/collective/radix_sort.hpp"
#include "core/common/parallel.hpp"

#include <algorithm>
#include <cmath>

namespace trekora::collective {

std::int64_t utc_day_of_ms(std::int64_t t) noexcept {
  constexpr std::int64_t ms_per_day = 86400000;
  const std::int64_t quotient = t / ms_per_day;
  return (t % ms_per_day < 0) ? quotient - 1 : quotient;
}

namespace {

struct CellVisit {
  std::uint64_t cell;
  std::int64_t day;
  std::uint64_t row;
  std::uint32_t user;
};

// Signed days as unsigned words in the same order.
constexpr std::uint64_t ordered_bits(std::int64_t day) {
  return static_cast<std::uint64_t>(day) ^ (std::uint64_t{1} << 63);
}

}  // namespace

common::Result<VisitationCells> aggregate_visitation_cells(const StaypointColumns& rows) {
  const std::size_t n = rows.timestamps_ms.size();
  std::vector<std::int64_t> days(n);
  common::parallel_for(n, 1 << 14, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) days[i] = utc_day_of_ms(rows.timestamps_ms[i]);
  });
  if (rows.user_codes.size() != n || rows.h3_cells.size() != n || rows.latitudes.size() != n ||
      rows.longitudes.size() != n) {
    return common::refuse("all visitation-cell columns must have the same length");
  }

  std::vector<CellVisit> visits = common::parallel_collect<CellVisit>(
      n, 1 << 16, [&](std::size_t begin, std::size_t end, std::vector<CellVisit>& out) {
        for (std::size_t i = begin; i < end; ++i) {
          if (!std::isfinite(rows.latitudes[i]) || !std::isfinite(rows.longitudes[i])) continue;
          out.push_back({rows.h3_cells[i], days[i], i, rows.user_codes[i]});
        }
      });
  std::vector<std::int64_t>().swap(days);
  parallel_radix_sort_by_key<3>(visits, [](const CellVisit& v, std::size_t word) {
    return word == 0 ? std::uint64_t{v.user} : word == 1 ? v.cell : ordered_bits(v.day);
  });

  VisitationCells cells;
  std::vector<std::uint64_t> first_rows;
  for (std::size_t i = 0; i < visits.size();) {
    std::size_t j = i;
    std::uint64_t first_row = visits[i].row;
    std::uint64_t distinct_days = 0;
    for (; j < visits.size() && visits[j].user == visits[i].user && visits[j].cell == visits[i].cell; ++j) {
      if (j == i || visits[j].day != visits[j - 1].day) ++distinct_days;
      first_row = std::min(first_row, visits[j].row);
    }
    cells.user_codes.push_back(visits[i].user);
    cells.h3_cells.push_back(visits[i].cell);
    cells.n_staypoints.push_back(j - i);
    cells.f.push_back(static_cast<double>(distinct_days));
    first_rows.push_back(first_row);
    i = j;
  }
  std::vector<CellVisit>().swap(visits);

  // The representative coordinates are scattered over the columns: gathered
  // in parallel, each lane prefetching a little ahead.
  cells.loc_lat.resize(first_rows.size());
  cells.loc_lng.resize(first_rows.size());
  common::parallel_for(first_rows.size(), 1 << 14, [&](std::size_t begin, std::size_t end) {
    constexpr std::size_t ahead = 16;
    for (std::size_t k = begin; k < end; ++k) {
      if (k + ahead < end) {
        __builtin_prefetch(&rows.latitudes[first_rows[k + ahead]]);
        __builtin_prefetch(&rows.longitudes[first_rows[k + ahead]]);
      }
      cells.loc_lat[k] = rows.latitudes[first_rows[k]];
      cells.loc_lng[k] = rows.longitudes[first_rows[k]];
    }
  });
  return cells;
}

}  // namespace trekora::collective
