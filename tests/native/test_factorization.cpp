// Factorization pieces that no module function shows directly: the
// distinct-count estimate's worked values, the native entries on arrays
// assembled in memory (keys never validated by an import), the dictionary-key
// refusal of the core itself, and the parallel-mode rule.
#include "arrow/c_data.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/columns.hpp"
#include "core/factorization/distinct_estimate.hpp"
#include "core/factorization/factorization.hpp"
#include "native/check.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace trekora::testing;
namespace fz = trekora::factorization;
namespace arrow = trekora::arrow;

namespace {

// Drives the factorization core on Arrow arrays assembled in memory. primitive and dictionary
// store pointers into the caller's vectors, so those vectors must outlive each array. factorize
// turns a result into an Outcome that holds either codes and representatives or the refusal text.
// The estimate test feeds estimate_distinct_count row predicates and key functions directly and
// then real columns. The other tests cover which bad key or unsupported type a refusal names, null
// counts of -1, slices, factorize_codes_only, the parallel-mode threshold and the code-limit
// message.
template <class T>
arrow::ArrayData primitive(arrow::TypeId id, const std::vector<T>& values, const std::uint8_t* validity = nullptr,
                           std::int64_t null_count = 0) {
  arrow::ArrayData array;
  array.type = arrow::DataType(id);
  array.length = static_cast<std::int64_t>(values.size());
  array.null_count = null_count;
  array.buffers = {validity, values.data()};
  return array;
}

// No row is null. The key is a plain function pointer, so only captureless lambdas can be passed.
std::uint64_t estimate_of_keys(std::uint64_t n, std::uint64_t (*key)(std::uint64_t)) {
  return fz::estimate_distinct_count(
      n, [](std::uint64_t) { return false; }, key);
}

void test_estimate_examples() {
  check(estimate_of_keys(0, [](std::uint64_t r) { return r; }) == 0, "no rows: 0");
  check(estimate_of_keys(4096, [](std::uint64_t) { return std::uint64_t{7}; }) == 4096,
        "4096 rows answer their count, even all equal");
  // Going from 4096 equal rows (answer 4096) to 4097 equal rows (answer 1) marks where the
  // estimate stops returning the row count.
  check(estimate_of_keys(4097, [](std::uint64_t) { return std::uint64_t{7}; }) == 1, "4097 equal rows: 1");
  // The estimate is approximate: 4097 distinct rows give 4119, slightly above the truth, while
  // 10000 give 9955, slightly below.
  check(estimate_of_keys(4097, [](std::uint64_t r) { return r; }) == 4119, "4097 distinct values: 4119");
  check(estimate_of_keys(10000, [](std::uint64_t r) { return r; }) == 9955, "10000 distinct values: 9955");
  check(estimate_of_keys(5000, [](std::uint64_t r) { return r; }) == 5037, "5000 distinct values: 5037");
  check(estimate_of_keys(10000000, [](std::uint64_t r) { return r; }) == 4194304,
        "10^7 distinct values: the cap 4194304");
  // Rows beyond 2^31 are never drawn.
  const std::uint64_t big = std::uint64_t{1} << 40;
  // The key throws on any row at or past 2^31, so the check fails if the estimate ever reads one.
  // The bound of at least 4000 is loose.
  check(fz::estimate_distinct_count(
            big, [](std::uint64_t) { return false; },
            [](std::uint64_t r) {
              if (r >= (std::uint64_t{1} << 31)) throw std::logic_error("drawn row beyond 2^31");
              return r;
            }) >= 4000,
        "long columns draw below 2^31");

  // All null rows are one value; a null differs from every value.
  check(fz::estimate_distinct_count(
            5000, [](std::uint64_t) { return true; }, [](std::uint64_t) { return 0; }) == 1,
        "5000 null rows: 1");

  // Through a real column: the same rows equal give the same estimate,
  // whatever the type; NaN payloads and both zeros are one value each.
  std::vector<std::int64_t> ints(4097);
  // The ints run from -2000 to 2096 and the floats from 0 to 2048 in steps of 0.5. Both have 4097
  // distinct values, so both must give 4119, as the key-function case does.
  std::vector<double> floats(4097);
  for (std::size_t i = 0; i < ints.size(); ++i) {
    ints[i] = static_cast<std::int64_t>(i) - 2000;
    floats[i] = static_cast<double>(i) * 0.5;
  }
  const auto int_array = primitive(arrow::TypeId::Int64, ints);
  const auto float_array = primitive(arrow::TypeId::Float64, floats);
  check(fz::estimate_distinct_count(fz::FixedWidthColumn<std::int64_t>(int_array)) == 4119, "int64 column: 4119");
  check(fz::estimate_distinct_count(fz::FixedWidthColumn<double>(float_array)) == 4119, "float64 column: 4119");
  std::vector<double> nans(5000);
  for (std::size_t i = 0; i < nans.size(); ++i) {
    // Row i takes one of two base patterns by parity, plus 5 unless i is a multiple of 3, which
    // gives four bit patterns.
    const std::uint64_t bits = (i % 2 == 0 ? 0x7FF8000000000000ull : 0xFFF0000000000001ull) + (i % 3 == 0 ? 0 : 5);
    std::memcpy(&nans[i], &bits, 8);
    // Every fifth row becomes a zero: +0.0 on multiples of 10 and -0.0 otherwise.
    if (i % 5 == 0) nans[i] = (i % 10 == 0) ? 0.0 : -0.0;
  }
  const auto nan_array = primitive(arrow::TypeId::Float64, nans);
  check(fz::estimate_distinct_count(fz::FixedWidthColumn<double>(nan_array)) == 2, "NaNs and zeros: 2 values");
}

// Codes and representatives of a factorization, or its refusal text.
struct Outcome {
  std::vector<std::uint32_t> codes;
  std::vector<std::uint64_t> representatives;
  std::string refusal;
};
// Copies the result into plain vectors so that the tests can compare it with std::vector literals.
// refusal stays empty on success.
Outcome factorize(const arrow::ArrayData& array, bool sort) {
  auto result = fz::factorize_array(array, sort);
  if (!result.ok()) return {{}, {}, result.refusal().message};
  const auto& codes = result.value().codes;
  const auto& representatives = result.value().representatives;
  return {{codes.begin(), codes.end()}, {representatives.begin(), representatives.end()}, {}};
}

// Entry i spans offsets[i] to offsets[i + 1] of data, so offsets {0, 1, 2, 3} over "abc" give
// three one-letter entries.
arrow::ArrayData utf8_entries(const std::vector<std::int32_t>& offsets, const char* data) {
  arrow::ArrayData values;
  values.type = arrow::DataType(arrow::TypeId::Utf8);
  values.length = static_cast<std::int64_t>(offsets.size()) - 1;
  values.buffers = {nullptr, offsets.data(), data};
  arrow::validate(values);  // the string readers check rows against what it finds
  return values;
}

template <class Key>
arrow::ArrayData dictionary(arrow::TypeId key_type, const std::vector<Key>& keys, const arrow::ArrayData& values,
                            const std::uint8_t* validity = nullptr, std::int64_t null_count = 0) {
  arrow::ArrayData array;
  array.type = arrow::DataType::dictionary(arrow::DataType(key_type), values.type);
  array.length = static_cast<std::int64_t>(keys.size());
  array.null_count = null_count;
  array.buffers = {validity, keys.data()};
  // The dictionary holds its own copy of the values ArrayData, but that copy still points at the
  // caller's offsets and bytes.
  array.dictionary = std::make_shared<arrow::ArrayData>(values);
  return array;
}

void test_dictionary_refusals() {
  // static, so the offsets outlive every array that points at them.
  static const std::vector<std::int32_t> offsets{0, 1, 2, 3};
  const arrow::ArrayData entries = utf8_entries(offsets, "abc");

  const std::vector<std::int8_t> negative{0, 2, -1, 1};
  // With three entries, the valid keys are 0 to 2; -1 sits at row 2.
  check(factorize(dictionary(arrow::TypeId::Int8, negative, entries), false).refusal ==
            "dictionary key out of range at row 2: -1 is not in [0, 3)",
        "a negative key is refused naming its row");
  const std::vector<std::uint64_t> too_large{0, 3};
  check(factorize(dictionary(arrow::TypeId::UInt64, too_large, entries), true).refusal ==
            "dictionary key out of range at row 1: 3 is not in [0, 3)",
        "a key of m is refused naming its row");
  // A bad key after every entry has been met: the row pass may stop early,
  // the code writing still names the first bad row, sequential or parallel.
  const std::vector<std::int16_t> late{2, 1, 0, 1, 7, 0, 9};
  // Rows 0 to 3 meet entries 2, 1 and 0. Row 4 holds 7 and row 6 holds 9, and only the earlier
  // one, row 4, may be named.
  check(factorize(dictionary(arrow::TypeId::Int16, late, entries), false).refusal ==
            "dictionary key out of range at row 4: 7 is not in [0, 3)",
        "a bad key after all entries were met is refused naming its row");
  std::vector<std::int32_t> long_keys(250000);
  for (std::size_t i = 0; i < long_keys.size(); ++i) long_keys[i] = static_cast<std::int32_t>(i % 3);
  long_keys[200001] = 3;
  // There are two bad keys, and the lower row 150007 must be named, not 200001, whatever order the
  // threads find them in.
  long_keys[150007] = -4;
  const auto long_column = dictionary(arrow::TypeId::Int32, long_keys, entries);
  for (const bool sort : {false, true}) {
    // A dedicated pool of 4 threads. Its 250000 rows are above the 100000-entry threshold checked
    // in test_parallel_mode_rule.
    const Outcome outcome = trekora::common::run_in_dedicated_pool(4, [&] { return factorize(long_column, sort); });
    check(outcome.refusal == "dictionary key out of range at row 150007: -4 is not in [0, 3)",
          "the earliest bad row of a parallel code writing is named");
  }
  // Under a null row the key is never read.
  const std::uint8_t second_null = 0b1101;
  const std::vector<std::int32_t> hidden{2, 99, 0, 2};
  // Bitmap bits count rows from the lowest bit, so 0b1101 makes row 1 null and hides its key 99.
  // Row 0 (key 2) gets code 0, null row 1 gets code 1, row 2 (key 0) gets code 2, and row 3
  // repeats code 0. The representatives are the first rows 0, 1 and 2.
  const Outcome ok = factorize(dictionary(arrow::TypeId::Int32, hidden, entries, &second_null, 1), false);
  check(ok.refusal.empty() && ok.codes == std::vector<std::uint32_t>{0, 1, 2, 0} &&
            ok.representatives == std::vector<std::uint64_t>{0, 1, 2},
        "a bad key under a null row is ignored");

  // The key type is checked after the value type.
  arrow::ArrayData float_keys = dictionary(arrow::TypeId::Int32, hidden, entries);
  // Utf8 values with Float32 keys, so only the key type is wrong.
  float_keys.type = arrow::DataType::dictionary(arrow::DataType(arrow::TypeId::Float32), entries.type);
  check(factorize(float_keys, false).refusal == "unsupported dictionary key dtype for factorization: Float32",
        "non-integer keys");
  float_keys.type =
      arrow::DataType::dictionary(arrow::DataType(arrow::TypeId::Float32), arrow::DataType(arrow::TypeId::Binary));
  check(
      factorize(float_keys, false).refusal == "unsupported Arrow dtype for factorization: Dictionary(Float32, Binary)",
      "the value type is checked first");
}

void test_entries_and_null_rule() {
  // A null count of -1 means "count the bitmap"; every pass then agrees.
  const std::vector<std::int64_t> values{4, 0, 4, 6};
  const std::uint8_t second_null = 0b1101;
  // The bitmap makes row 1 null, so the value 4 takes code 0, the null takes code 1 and 6 takes
  // code 2.
  const Outcome unknown = factorize(primitive(arrow::TypeId::Int64, values, &second_null, -1), false);
  check(unknown.codes == std::vector<std::uint32_t>{0, 1, 0, 2}, "null count -1 counts the bitmap");
  const std::uint8_t all_valid = 0b1111;
  // Sorting 4, 0, 4, 6 gives the distinct values 0, 4, 6, so the codes are 1, 0, 1, 2 and the
  // representatives are the first rows 1, 0, 3 of each value.
  const Outcome none = factorize(primitive(arrow::TypeId::Int64, values, &all_valid, -1), true);
  check(none.codes == std::vector<std::uint32_t>{1, 0, 1, 2} &&
            none.representatives == std::vector<std::uint64_t>{1, 0, 3},
        "null count -1 over a full bitmap: no null");

  // A slice: row 0 is the element at the offset.
  arrow::ArrayData sliced = primitive(arrow::TypeId::Int64, values);
  // Offset 1 and length 3 read the values 0, 4, 6. The representatives are slice rows 0, 1, 2, not
  // buffer rows 1, 2, 3.
  sliced.offset = 1;
  sliced.length = 3;
  const Outcome slice = factorize(sliced, false);
  check(slice.codes == std::vector<std::uint32_t>{0, 1, 2} &&
            slice.representatives == std::vector<std::uint64_t>{0, 1, 2},
        "sliced rows count from the slice");

  // factorize_codes_only: the codes alone, refusals unchanged.
  auto handle = std::make_shared<arrow::ArrayData>(primitive(arrow::TypeId::Int64, values));
  // Values 4, 0, 4, 6 with no bitmap give the first-occurrence codes 0, 1, 0, 2.
  auto codes = fz::factorize_codes_only(handle);
  check(codes.ok() && codes.value() == fz::CodeVector{0, 1, 0, 2}, "codes only");
  const std::vector<std::int64_t> durations{1, 2};
  auto refused =
      fz::factorize_codes_only(std::make_shared<arrow::ArrayData>(primitive(arrow::TypeId::Duration, durations)));
  check(!refused.ok() && refused.refusal().message == "unsupported Arrow dtype for factorization: Duration(s)",
        "codes only passes the refusal on");
}

void test_parallel_mode_rule() {
  check(!fz::parallel_mode(99999), "99999 entries stay on the calling thread");
  // The threshold lies between 99999 and 100000 entries, and the parallel mode also needs at least
  // two threads.
  check(fz::parallel_mode(100000) == (trekora::common::thread_count() >= 2), "100000 entries with 2+ threads");
}

void test_code_limit() {
  fz::RowVector representatives;
  check(fz::push_representative(representatives, 9) == 0 && representatives == fz::RowVector{9},
        "push_representative returns the position taken");
  bool limit = false;
  try {
    // The exception is caught as std::exception, and its what() gives the text compared below.
    throw fz::CodeLimitExceeded();
  } catch (const std::exception& e) {
    limit = std::string(e.what()) == "factorization codes must fit in u32 (column cardinality exceeded u32::MAX - 1)";
  }
  check(limit, "code-limit text");
}

}  // namespace

int main() {
  test_estimate_examples();
  test_dictionary_refusals();
  test_entries_and_null_rule();
  test_parallel_mode_rule();
  test_code_limit();
  return finish();
}
