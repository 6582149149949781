#include "bindings/binding.hpp"
#include "bindings/privacy/privacy_risk_result.hpp"
#include "core/geo/h3_cells.hpp"
#include "core/privacy/reidentification.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trekora::py::bodies {

namespace {

// Positions of the parameters in the signature.
enum Param : std::size_t {
  kLatitudes = 0,
  kLongitudes,
  kEnds,
  kTargets,
  kAttack,
  kKnowledgeLength,
  kTimeKeys,
  kIndices,
  kTolerance,
  kForceInstances,
  kH3Resolution,
  kLocationIds,
};

std::optional<ImportedArray> imported_unless_none(Args& a, std::size_t i) {
  if (a.is_none(i)) return std::nullopt;
  return a.imported(i);
}

// The location of every row and whether the row may count as a visit.
struct RowLocations {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint8_t> valid;
};

// Ids given by the caller: a private copy, valid where the coordinates are.
RowLocations external_location_validity(const ArrowColumn<std::uint64_t>& location_ids, std::uint64_t rows,
                                        const RowValidityMask& mask) {
  return {location_ids.copy(), mask ? *mask : std::vector<std::uint8_t>(rows, 1)};
}

// The H3 cell of every row, on the pool without the interpreter lock.
RowLocations privacy_location_cells(const ArrowColumn<double>& latitudes, const ArrowColumn<double>& longitudes,
                                    std::uint8_t resolution, const RowValidityMask& mask) {
  if (resolution > geo::kMaxH3Resolution) {
    refuse_value("h3_resolution must be between 0 and 15, got " + std::to_string(resolution));
  }
  RowLocations rows;
  rows.ids = without_gil([&] {
    return geo::latlng_to_h3_cells(latitudes.span(), longitudes.span(), resolution,
                                   mask ? geo::RowMask(*mask) : geo::RowMask());
  });
  rows.valid.resize(rows.ids.size());
  for (std::size_t r = 0; r < rows.ids.size(); ++r) rows.valid[r] = rows.ids[r] != geo::INVALID_H3_CELL;
  return rows;
}

}  // namespace

PyObject* privacy_assess_risk(Args& a) {
  // Every argument is converted before anything is checked.
  ImportedArray latitudes_in = a.imported(kLatitudes);
  ImportedArray longitudes_in = a.imported(kLongitudes);
  ImportedArray ends_in = a.imported(kEnds);
  ImportedArray targets_in = a.imported(kTargets);
  const auto attack_text = a.scalar<std::string>(kAttack);
  const auto knowledge_length = a.scalar<std::uint64_t>(kKnowledgeLength);
  std::optional<ImportedArray> time_keys_in = imported_unless_none(a, kTimeKeys);
  std::optional<ImportedArray> indices_in = imported_unless_none(a, kIndices);
  const auto tolerance = a.scalar<double>(kTolerance);
  const auto force_instances = a.scalar<bool>(kForceInstances);
  const auto h3_resolution = a.scalar<std::uint8_t>(kH3Resolution);
  std::optional<ImportedArray> location_ids_in = imported_unless_none(a, kLocationIds);

  std::optional<ArrowColumn<std::uint32_t>> time_keys;
  if (time_keys_in) {
    time_keys = extract_column<std::uint32_t>(std::move(*time_keys_in), a.name(kTimeKeys), Nulls::Refused);
  }
  std::optional<IndexArray> indices;
  if (indices_in) indices = extract_index_array(*indices_in);
  const IndexArray ends = extract_index_array(ends_in);
  const IndexArray targets = extract_index_array(targets_in);
  const auto latitudes = extract_column<double>(std::move(latitudes_in), a.name(kLatitudes), Nulls::Kept);
  const auto longitudes = extract_column<double>(std::move(longitudes_in), a.name(kLongitudes), Nulls::Kept);
  std::optional<ArrowColumn<std::uint64_t>> location_ids;
  if (location_ids_in) {
    location_ids = extract_column<std::uint64_t>(std::move(*location_ids_in), a.name(kLocationIds), Nulls::Refused);
  }

  // Reported elements are placed at the centres of their cells, which ids
  // from outside need not be.
  if (location_ids && force_instances) {
    refuse_value("force_instances is not supported with externally assigned location_ids");
  }
  const RowValidityMask mask = coordinate_validity_mask(latitudes, longitudes);
  const RowLocations rows = location_ids ? external_location_validity(*location_ids, latitudes.length, mask)
                                         : privacy_location_cells(latitudes, longitudes, h3_resolution, mask);

  const std::optional<privacy::PrivacyAttack> attack = privacy::parse_privacy_attack(attack_text);
  if (!attack) refuse_value("unknown privacy attack kind");

  privacy::RiskAssessmentInput input{
      .latitudes = latitudes.span(),
      .longitudes = longitudes.span(),
      .location_ids = rows.ids,
      .row_valid = rows.valid,
      .time_keys = time_keys ? std::optional(time_keys->span()) : std::nullopt,
      .indices = indices ? std::optional(std::span<const std::uint64_t>(*indices)) : std::nullopt,
      .ends = ends,
      .target_users = targets,
      .attack = *attack,
      .knowledge_length = knowledge_length,
      .tolerance = tolerance,
      .force_instances = force_instances,
  };
  // Only the cell step lets other Python threads run; the assessment keeps
  // the lock, and Ctrl-C still stops it.
  privacy::PrivacyRiskResult result =
      unwrap(interruptible([&] { return privacy::assess_reidentification_risk(input); }));
  return new_privacy_risk_result_object(std::move(result));
}

}  // namespace trekora::py::bodies
