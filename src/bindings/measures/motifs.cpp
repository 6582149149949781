// Daily motifs and the canonical adjacency code.
#include "core/measures/motifs.hpp"
#include "bindings/binding.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace trekora::py {

namespace {

// -------------------------------------------------------------- columns --

// Location and purpose codes: exactly UInt32 or UInt16, no nulls.
template <class T>
ArrowColumn<T> motif_code_column(ImportedArray&& imported, std::string_view name) {
  return extract_column<T>(std::move(imported), name, Nulls::Refused);
}

// Stay times: a Timestamp in microseconds (any time zone), no nulls.
ArrowColumn<std::int64_t> motif_timestamp_column(ImportedArray&& imported, std::string_view name) {
  const arrow::DataType& type = imported.type();
  if (type.id != arrow::TypeId::Timestamp || type.unit != arrow::TimeUnit::Microsecond) {
    refuse_value("expected timestamp[us] Arrow array for " + std::string(name));
  }
  ArrowColumn<std::int64_t> column = column_view<std::int64_t>(std::move(imported));
  if (column.has_nulls()) refuse_value("Arrow array for " + std::string(name) + " must not contain nulls");
  return column;
}

// A private copy of a uint64 grouping column: the ranges are checked once
// and must not move while the users run.
std::vector<std::uint64_t> grouping_column(ImportedArray&& imported, std::string_view name) {
  return extract_column<std::uint64_t>(std::move(imported), name, Nulls::Refused).copy();
}

// Where each argument of one of the four motif functions sits.
struct MotifParameters {
  int location_codes = 0;
  int purpose_codes = -1;  // non-joined forms
  int start_timestamps = 0;
  int end_timestamps = 0;
  int durations = 0;
  int lookup_user_idx = -1;  // joined forms: then location code, purpose code
  int indices = -1;          // indexed forms
  int ends = 0;
  int home_purpose_code = 0;
  int unmatched_purpose_code = -1;  // joined forms
};

constexpr MotifParameters kIndexed{0, 1, 2, 3, 4, -1, 5, 6, 7, -1};
constexpr MotifParameters kPresorted{0, 1, 2, 3, 4, -1, -1, 5, 6, -1};
constexpr MotifParameters kIndexedJoined{0, -1, 1, 2, 3, 4, 7, 8, 9, 10};
constexpr MotifParameters kPresortedJoined{0, -1, 1, 2, 3, 4, -1, 7, 8, 9};

PyObject* motif_records_to_arrays(measures::MotifRecords&& records) {
  return tuple_of(owned(vec_to_arrow_object(std::move(records.users))),
                  owned(vec_to_arrow_object(std::move(records.days))),
                  owned(vec_to_arrow_object(std::move(records.codes))));
}

// Imports every column in parameter order, converts the purpose codes, takes
// the typed columns (stays, grouping, then the lookup), builds the lookup
// with the lock held and runs the motifs without it.
PyObject* daily_motifs(Args& a, const MotifParameters& p) {
  std::array<std::optional<ImportedArray>, kMaxParameters> imported;
  for (int i = 0; i < p.home_purpose_code; ++i) {
    if (i == p.durations && a.is_none(static_cast<std::size_t>(i))) continue;
    imported[static_cast<std::size_t>(i)] = a.imported(static_cast<std::size_t>(i));
  }
  const auto take = [&](int i) { return std::move(*imported[static_cast<std::size_t>(i)]); };
  const auto name = [&](int i) { return a.name(static_cast<std::size_t>(i)); };

  measures::MotifColumns columns;
  columns.home_purpose = a.scalar<std::uint16_t>(static_cast<std::size_t>(p.home_purpose_code));
  if (p.unmatched_purpose_code >= 0) {
    columns.unmatched_purpose = a.scalar<std::uint16_t>(static_cast<std::size_t>(p.unmatched_purpose_code));
  }

  const auto locations = motif_code_column<std::uint32_t>(take(p.location_codes), name(p.location_codes));
  columns.location_codes = locations.span();
  std::optional<ArrowColumn<std::uint16_t>> purposes;
  if (p.purpose_codes >= 0) {
    purposes = motif_code_column<std::uint16_t>(take(p.purpose_codes), name(p.purpose_codes));
    columns.purpose_codes = purposes->span();
  }
  const auto starts = motif_timestamp_column(take(p.start_timestamps), name(p.start_timestamps));
  const auto stay_ends = motif_timestamp_column(take(p.end_timestamps), name(p.end_timestamps));
  columns.start_us = starts.span();
  columns.end_us = stay_ends.span();
  std::optional<ArrowColumn<double>> durations;
  if (imported[static_cast<std::size_t>(p.durations)]) {
    durations = extract_column<double>(take(p.durations), name(p.durations), Nulls::Refused);
    columns.durations = durations->span();
  }
  std::optional<std::vector<std::uint64_t>> indices;
  if (p.indices >= 0) indices = grouping_column(take(p.indices), name(p.indices));
  const std::vector<std::uint64_t> ends = grouping_column(take(p.ends), name(p.ends));

  std::optional<measures::MotifPurposeLookup> lookup;
  if (p.lookup_user_idx >= 0) {
    const auto users = motif_code_column<std::uint32_t>(take(p.lookup_user_idx), "user_idx");
    const auto lookup_locations = motif_code_column<std::uint32_t>(take(p.lookup_user_idx + 1), "location_code");
    const auto lookup_purposes = motif_code_column<std::uint16_t>(take(p.lookup_user_idx + 2), "purpose_code");
    // Rows past `lookup_user_idx` are ignored; shorter columns would leave
    // its last rows without a location or a purpose.
    if (lookup_locations.length < users.length || lookup_purposes.length < users.length) {
      refuse_value("lookup_location_code and lookup_purpose_code must be at least as long as lookup_user_idx");
    }
    lookup.emplace(users.span(), lookup_locations.span(), lookup_purposes.span());
    columns.lookup = &*lookup;
  }

  std::optional<std::span<const std::uint64_t>> index_span;
  if (indices) index_span = std::span<const std::uint64_t>(*indices);
  return motif_records_to_arrays(
      unwrap(without_gil([&] { return measures::daily_motifs_core(columns, index_span, ends); })));
}

}  // namespace

namespace bodies {

PyObject* canonical_adjacency_form(Args& a) {
  const auto nodes = a.scalar<std::uint32_t>(0);
  const std::vector<measures::NodePair> edges = a.convert(1, [](PyObject* object) {
    return sequence_to_vector<measures::NodePair>(object, [](PyObject* item) {
      if (!PyTuple_Check(item)) throw DeferredError::type_error(cast_message(item, "PyTuple"));
      expect_tuple_size(item, 2);
      return measures::NodePair{checked_integer<std::uint32_t>(to_u64(PyTuple_GET_ITEM(item, 0))),
                                checked_integer<std::uint32_t>(to_u64(PyTuple_GET_ITEM(item, 1)))};
    });
  });
  return to_python(unwrap(measures::canonical_adjacency_form(nodes, edges)));
}

PyObject* daily_motifs_indexed(Args& a) { return daily_motifs(a, kIndexed); }
PyObject* daily_motifs_presorted(Args& a) { return daily_motifs(a, kPresorted); }
PyObject* daily_motifs_indexed_joined(Args& a) { return daily_motifs(a, kIndexedJoined); }
PyObject* daily_motifs_presorted_joined(Args& a) { return daily_motifs(a, kPresortedJoined); }

}  // namespace bodies

}  // namespace trekora::py
