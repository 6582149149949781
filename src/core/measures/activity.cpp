/*
 * Counts coded activity rows three ways: per code, per consecutive pair of positions within each
 * user of an indexed grouping, and per day bin turned into percentage shares. Every table is sized
 * from the caller's n_activities through table_size, which throws AllocationFailure when the
 * element count would wrap and checks that the bytes can be allocated before the vector is built.
 * Codes are checked against n_activities only as each row is read, so a refusal can come after a
 * table was allocated and partly filled; that table is then dropped with the refusal.
 */
#include "core/measures/activity.hpp"
#include "core/common/cancellation.hpp"

#include "core/common/allocation.hpp"
#include "core/grouping/user_ranges.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace trekora::measures {

namespace {

constexpr const char* kCodeOutOfRange = "activity code is out of range";
constexpr std::int64_t kMinutesPerDay = 1440;

// rows × columns elements of `element_bytes`, checked before the product
// can wrap.
std::uint64_t table_size(std::uint64_t rows, std::uint64_t columns, std::uint64_t element_bytes, const char* what) {
  // Dividing instead of multiplying finds the wrap: with 3 columns, any row count above max / 3
  // would overflow rows * 3. Zero columns give a zero product for any row count, so they skip the
  // check.
  if (columns != 0 && rows > std::numeric_limits<std::uint64_t>::max() / columns) {
    throw common::AllocationFailure("cannot allocate " + std::to_string(rows) + " x " + std::to_string(columns) +
                                    " elements for " + what + " (more than 2^64 elements)");
  }
  common::ensure_allocatable(rows * columns, element_bytes, what);
  return rows * columns;
}

}  // namespace

common::Result<std::vector<std::uint64_t>> activity_code_counts(std::span<const std::uint32_t> codes,
                                                                std::uint64_t n_activities) {
  // With one column the size is just n_activities; n_activities 0 gives an empty table, and then
  // any code at all is refused.
  std::vector<std::uint64_t> counts(table_size(n_activities, 1, sizeof(std::uint64_t), "the activity counts"), 0);
  for (const std::uint32_t code : codes) {
    if (code >= n_activities) return common::refuse(kCodeOutOfRange);
    counts[code] += 1;
  }
  return counts;
}

common::Result<std::vector<std::uint64_t>> activity_transition_matrix(std::span<const std::uint32_t> codes,
                                                                      std::span<const std::uint64_t> indices,
                                                                      std::span<const std::uint64_t> ends,
                                                                      std::uint64_t n_activities) {
  // Validation comes first, so every indices[p] read below is a row of codes and every end lies
  // within indices; only the code values are left to check.
  TREKORA_TRY(grouping::validate_indexed_ranges(codes.size(), indices, ends));
  std::vector<std::uint64_t> matrix(
      table_size(n_activities, n_activities, sizeof(std::uint64_t), "the activity transition matrix"), 0);
  std::uint64_t start = 0;
  for (const std::uint64_t end : ends) {
    // Writing p + 1 < end instead of p < end - 1 avoids wrapping on an empty user whose end is 0;
    // a user with one position gives no pair, and pairs never cross users because start moves to
    // each previous end.
    for (std::uint64_t p = start; p + 1 < end; ++p) {
      const std::uint32_t from = codes[indices[p]];
      const std::uint32_t to = codes[indices[p + 1]];
      if (from >= n_activities || to >= n_activities) return common::refuse(kCodeOutOfRange);
      // Row-major cell: from 2, to 1 with 5 activities is cell 11; table_size already bounded
      // n_activities squared, so this index cannot wrap.
      matrix[from * n_activities + to] += 1;
    }
    start = end;
  }
  return matrix;
}

common::Result<std::vector<double>> daily_activity_percentage_matrix(std::span<const std::uint32_t> codes,
                                                                     std::span<const std::int64_t> start_minutes,
                                                                     std::span<const std::int64_t> end_minutes,
                                                                     std::span<const std::uint8_t> valid,
                                                                     std::uint64_t n_activities,
                                                                     std::uint64_t bin_size_minutes) {
  const std::size_t rows = codes.size();
  if (start_minutes.size() != rows || end_minutes.size() != rows || valid.size() != rows) {
    return common::refuse("activity, time, and validity arrays must have equal length");
  }
  // Requiring a divisor makes the bins cover the day exactly: 30 minutes gives 48 bins, while 7
  // minutes is refused.
  if (bin_size_minutes == 0 || kMinutesPerDay % bin_size_minutes != 0) {
    return common::refuse("bin_size_minutes must be a positive divisor of 1440");
  }
  const std::uint64_t bins = kMinutesPerDay / bin_size_minutes;
  const std::uint64_t cells = table_size(n_activities, bins, sizeof(std::uint64_t), "the activity bin counts");
  // The counts and the shares live together, so this second check covers both element sizes for
  // each cell.
  common::ensure_allocatable(cells, sizeof(std::uint64_t) + sizeof(double), "the activity percentages");
  std::vector<std::uint64_t> counts(cells, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    if (valid[row] == 0) continue;
    const std::uint32_t code = codes[row];
    if (code >= n_activities) return common::refuse(kCodeOutOfRange);
    std::uint64_t* line = counts.data() + code * bins;
    // Clamping keeps every minute inside the day, so both bin indices stay below bins: a start of
    // -5 becomes 0 and an end of 2000 becomes 1439.
    const std::int64_t start = std::clamp<std::int64_t>(start_minutes[row], 0, kMinutesPerDay - 1);
    const std::int64_t end = std::clamp<std::int64_t>(end_minutes[row], 0, kMinutesPerDay - 1);
    const std::uint64_t first = static_cast<std::uint64_t>(start) / bin_size_minutes;
    const std::uint64_t last = static_cast<std::uint64_t>(end) / bin_size_minutes;
    if (end >= start) {
      for (std::uint64_t j = first; j <= last; ++j) line[j] += 1;
    } else {
      // Past midnight with 60-minute bins: start 1380 and end 60 count bins 23, then 0 and 1.
      for (std::uint64_t j = first; j < bins; ++j) line[j] += 1;
      for (std::uint64_t j = 0; j <= last; ++j) line[j] += 1;
    }
  }
  // Cells start as NaN so bins where nothing was counted stay NaN; with no activities the table is
  // empty and is returned at once.
  std::vector<double> shares(cells, std::numeric_limits<double>::quiet_NaN());
  if (n_activities == 0) return shares;
  for (std::uint64_t j = 0; j < bins; ++j) {
    // Cancellation is checked once per bin column here; the counting loop above does not check it.
    common::throw_if_cancelled();
    std::uint64_t total = 0;
    // One bin's entries sit bins apart in the row-major table, so the total strides across
    // activities.
    for (std::uint64_t a = 0; a < n_activities; ++a) total += counts[a * bins + j];
    if (total == 0) continue;
    for (std::uint64_t a = 0; a < n_activities; ++a) {
      // Counts of 3 and 1 in one bin give shares of 75 and 25.
      shares[a * bins + j] = (static_cast<double>(counts[a * bins + j]) / static_cast<double>(total)) * 100.0;
    }
  }
  return shares;
}

}  // namespace trekora::measures
