// Real entropy and predictability of per-user location sequences.
#include "core/measures/real_entropy.hpp"
#include "bindings/binding.hpp"

#include <vector>

namespace trekora::py {

namespace {

// The codes of `location_ids` (a private copy) and the ranges of `ends`,
// which must cover them exactly.
struct TokenSequences {
  // A copy is kept because the imported column behind `codes` is local to take_token_sequences and
  // goes away when it returns.
  std::vector<std::uint32_t> tokens;
  std::vector<grouping::RowRange> ranges;
};

// Location ids come from position 0 and must have no nulls. The ends become ranges that are
// checked against the number of tokens.
TokenSequences take_token_sequences(const Args& a, ImportedArray&& location_ids, ImportedArray&& ends) {
  const auto codes = extract_column<std::uint32_t>(std::move(location_ids), a.name(0), Nulls::Refused);
  TokenSequences sequences;
  sequences.tokens.assign(codes.values, codes.values + codes.length);
  // The ends are validated against tokens.size(), so no range can reach past the copied tokens.
  sequences.ranges = unwrap(grouping::group_ends_to_ranges(extract_index_array(ends), sequences.tokens.size()));
  return sequences;
}

PyObject* float_list(const std::vector<double>& values) {
  return list_from(values, [](double value) { return PyFloat_FromDouble(value); });
}

}  // namespace

namespace bodies {

PyObject* real_entropy_users(Args& a) {
  ImportedArray location_ids = a.imported(0);
  ImportedArray ends = a.imported(1);
  // `normalized` is read before the arrays are extracted, so a bad flag is reported before any
  // column error.
  const bool normalized = a.scalar<bool>(2);
  const TokenSequences sequences = take_token_sequences(a, std::move(location_ids), std::move(ends));
  // The measure runs with the lock released. It only reads `sequences`, which stays alive until
  // the result is converted.
  const std::vector<double> values = unwrap(
      without_gil([&] { return measures::real_entropy_per_range(sequences.tokens, sequences.ranges, normalized); }));
  return float_list(values);
}

PyObject* trajectory_predictability_batch(Args& a) {
  ImportedArray location_ids = a.imported(0);
  ImportedArray ends = a.imported(1);
  const TokenSequences sequences = take_token_sequences(a, std::move(location_ids), std::move(ends));
  const std::vector<measures::PredictabilityRecord> records =
      unwrap(without_gil([&] { return measures::predictability_per_range(sequences.tokens, sequences.ranges); }));
  using Record = measures::PredictabilityRecord;
  // Returns four parallel Python lists, one entry per range: entropy, predictability, distinct
  // count and length, in that order.
  return tuple_of(owned(list_from(records, [](const Record& r) { return PyFloat_FromDouble(r.entropy); })),
                  owned(list_from(records, [](const Record& r) { return PyFloat_FromDouble(r.predictability); })),
                  owned(list_from(records, [](const Record& r) { return PyLong_FromUnsignedLongLong(r.distinct); })),
                  owned(list_from(records, [](const Record& r) { return PyLong_FromUnsignedLongLong(r.length); })));
}

}  // namespace bodies

}  // namespace trekora::py
