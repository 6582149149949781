// Frequency rank and location frequency of each user's locations. The four
// functions keep the interpreter lock while the users are counted on the
// pool; all take nulls in the coordinates and skip those rows. `ends` is
// taken before `indices`.
#include "bindings/binding.hpp"
#include "bindings/measures/location_results.hpp"
#include "bindings/measures/placeholder_frame.hpp"
#include "core/measures/frequency_rank.hpp"

#include <optional>
#include <utility>

namespace trekora::py {

namespace {

struct FrequencyInputs {
  TakenCoordinates coordinates;
  IndexArray ends;
  std::optional<IndexArray> indices;

  grouping::UserRanges ranges() const {
    return indices ? grouping::UserRanges::indexed_by(*indices, ends) : grouping::UserRanges::presorted(ends);
  }
};

// The columns are already imported; `indices` is absent for the presorted forms.
FrequencyInputs take_frequency_inputs(const Args& a, ImportedArray&& latitudes, ImportedArray&& longitudes,
                                      const std::optional<ImportedArray>& indices, const ImportedArray& ends) {
  FrequencyInputs taken;
  taken.coordinates.latitudes = extract_float64_column_nullable(std::move(latitudes), a.name(0));
  taken.coordinates.longitudes = extract_float64_column_nullable(std::move(longitudes), a.name(1));
  taken.ends = extract_index_array(ends);
  if (indices) taken.indices = extract_index_array(*indices);
  const std::uint64_t n = taken.coordinates.latitudes.length;
  check_same_length(n, taken.coordinates.longitudes.length);
  if (taken.indices) {
    check_indexed_ranges(n, *taken.indices, taken.ends);
  } else {
    check_presorted_ends(n, taken.ends);
  }
  taken.coordinates.valid = coordinate_validity_mask(taken.coordinates.latitudes, taken.coordinates.longitudes);
  return taken;
}

FrequencyInputs take_indexed(const Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  std::optional<ImportedArray> indices = a.imported(2);
  ImportedArray ends = a.imported(3);
  return take_frequency_inputs(a, std::move(latitudes), std::move(longitudes), indices, ends);
}

}  // namespace

namespace bodies {

PyObject* frequency_rank_indexed(Args& a) {
  const FrequencyInputs taken = take_indexed(a);
  return ranked_locations_result(unwrap(measures::frequency_ranks(taken.coordinates.view(), taken.ranges())));
}

PyObject* frequency_rank_presorted(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray ends = a.imported(2);
  const FrequencyInputs taken = take_frequency_inputs(a, std::move(latitudes), std::move(longitudes), std::nullopt, ends);
  return ranked_locations_result(unwrap(measures::frequency_ranks(taken.coordinates.view(), taken.ranges())));
}

PyObject* location_frequency_values_indexed(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  std::optional<ImportedArray> indices = a.imported(2);
  ImportedArray ends = a.imported(3);
  const bool normalize = a.scalar<bool>(4);
  const FrequencyInputs taken = take_frequency_inputs(a, std::move(latitudes), std::move(longitudes), indices, ends);
  return location_frequency_result(
      unwrap(measures::location_frequencies(taken.coordinates.view(), taken.ranges(), normalize)));
}

PyObject* location_frequency_presorted(Args& a) {
  ImportedArray latitudes = a.imported(0);
  ImportedArray longitudes = a.imported(1);
  ImportedArray ends = a.imported(2);
  const bool normalize = a.scalar<bool>(3);
  const FrequencyInputs taken = take_frequency_inputs(a, std::move(latitudes), std::move(longitudes), std::nullopt, ends);
  return location_frequency_result(
      unwrap(measures::location_frequencies(taken.coordinates.view(), taken.ranges(), normalize)));
}

}  // namespace bodies

}  // namespace trekora::py
