// The chunk and shard phases of the parallel factorization, driven with
// layouts no pool size gives (chunks of 1 to 7 rows, 1 to 17 shards, tables
// sized for one key), so that shard boundaries, keys met in many chunks and
// crowded shards are all exercised. Every layout must give what a brute-force
// first-occurrence numbering gives; the phases' own worked cases and their
// invariant failures are checked one by one. The routed branch is driven the
// same way: rounds of 1 row to the whole column, 1 to 17 shards.
#include "arrow/c_data.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/chunked.hpp"
#include "core/factorization/columns.hpp"
#include "core/factorization/routed.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace trekora::testing;
namespace fz = trekora::factorization;
namespace arrow = trekora::arrow;
namespace common = trekora::common;

namespace {

template <class T>
arrow::ArrayData primitive(arrow::TypeId id, const std::vector<T>& values, const std::vector<std::uint8_t>* validity,
                           std::int64_t null_count) {
  arrow::ArrayData array;
  array.type = arrow::DataType(id);
  array.length = static_cast<std::int64_t>(values.size());
  array.null_count = null_count;
  array.buffers = {validity ? validity->data() : nullptr, values.data()};
  return array;
}

std::vector<std::uint8_t> bitmap_of(const std::vector<bool>& valid) {
  std::vector<std::uint8_t> bits((valid.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < valid.size(); ++i)
    if (valid[i]) bits[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  return bits;
}

// Brute force: codes by first occurrence, null one more value.
template <class Column>
fz::Factorization brute_force(const Column& column) {
  std::map<typename Column::Key, std::uint32_t> seen;
  std::optional<std::uint32_t> null_code;
  fz::Factorization out;
  for (std::uint64_t r = 0; r < column.size(); ++r) {
    std::uint32_t code;
    if (column.is_null(r)) {
      if (!null_code) {
        null_code = static_cast<std::uint32_t>(out.representatives.size());
        out.representatives.push_back(r);
      }
      code = *null_code;
    } else {
      auto [it, inserted] = seen.try_emplace(column.key(r), static_cast<std::uint32_t>(out.representatives.size()));
      if (inserted) out.representatives.push_back(r);
      code = it->second;
    }
    out.codes.push_back(code);
  }
  return out;
}

template <class Column>
void check_layouts(const Column& column, const std::string& what) {
  const fz::Factorization want = brute_force(column);
  const std::uint64_t n = column.size();
  for (std::uint64_t g : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{7}, n / 3 + 1, n}) {
    for (std::uint64_t shards : {1, 2, 3, 5, 17}) {
      for (std::size_t threads : {1, 3}) {
        const auto geometry = fz::ChunkGeometry::of(n, g, shards, 1);
        const fz::Factorization got =
            common::run_in_dedicated_pool(threads, [&] { return fz::factorize_chunked(column, geometry); });
        check(
            got.codes == want.codes && got.representatives == want.representatives,
            what + ", g=" + std::to_string(g) + " S=" + std::to_string(shards) + " threads=" + std::to_string(threads));
      }
    }
  }
}

void test_fixed_width_layouts() {
  // Few distinct values, met in many chunks; first occurrences late too.
  std::vector<std::int64_t> ints;
  for (int i = 0; i < 60; ++i) ints.push_back((i * 7) % 11 - 5);
  ints.push_back(1000);  // only in the last chunk
  const auto int_array = primitive(arrow::TypeId::Int64, ints, nullptr, 0);
  check_layouts(fz::FixedWidthColumn<std::int64_t>(int_array), "int64 without nulls");

  // Int8 with nulls only in a middle stretch, the same -1 as 255 bits.
  std::vector<std::int8_t> bytes;
  std::vector<bool> valid;
  for (int i = 0; i < 41; ++i) {
    bytes.push_back(static_cast<std::int8_t>((i % 5) - 2));
    valid.push_back(i < 17 || i > 21);
  }
  const auto bits = bitmap_of(valid);
  const auto byte_array = primitive(arrow::TypeId::Int8, bytes, &bits, 5);
  check_layouts(fz::FixedWidthColumn<std::int8_t>(byte_array), "int8 with nulls in the middle");

  // Floats: both zeros one value, NaN payloads one value, null distinct.
  const double nan_a = std::numeric_limits<double>::quiet_NaN();
  double nan_b;
  const std::uint64_t payload = 0xFFF0000000000123ull;  // a negative NaN with a payload
  std::memcpy(&nan_b, &payload, 8);
  std::vector<double> floats = {1.5,
                                -0.0,
                                nan_a,
                                0.0,
                                std::numeric_limits<double>::infinity(),
                                nan_b,
                                1.5,
                                -std::numeric_limits<double>::infinity(),
                                0.0,
                                2.5,
                                nan_b,
                                -0.0,
                                7.0};
  std::vector<bool> float_valid(floats.size(), true);
  float_valid[3] = false;
  float_valid[9] = false;
  const auto float_bits = bitmap_of(float_valid);
  const auto float_array = primitive(arrow::TypeId::Float64, floats, &float_bits, 2);
  const fz::FixedWidthColumn<double> float_column(float_array);
  check_layouts(float_column, "float64 with zeros, NaNs and nulls");
  const fz::Factorization got = fz::factorize_chunked(float_column, fz::ChunkGeometry::of(floats.size(), 2, 3, 1));
  check(got.codes == fz::CodeVector{0, 1, 2, 3, 4, 2, 0, 5, 1, 3, 2, 1, 6},
        "float64 worked codes: zeros and NaNs one value each, null at row 3 code 3");

  // All rows null.
  std::vector<std::int32_t> zeros(9, 0);
  const std::vector<std::uint8_t> none(2, 0);
  const auto null_array = primitive(arrow::TypeId::Int32, zeros, &none, 9);
  const fz::Factorization all_null =
      fz::factorize_chunked(fz::FixedWidthColumn<std::int32_t>(null_array), fz::ChunkGeometry::of(9, 2, 4, 1));
  check(all_null.codes == fz::CodeVector(9, 0) && all_null.representatives == fz::RowVector{0},
        "all null: code 0 everywhere, representative row 0");
}

void test_byte_string_layouts() {
  // Utf8: the empty value, a prefix and its extension, zero bytes inside.
  const std::vector<std::string> values = {"ab", "",    "abc", "ab", std::string("a\0b", 3), std::string("a\0c", 3),
                                           "",   "abc", "x",   "ab", std::string("a\0b", 3), "late"};
  std::vector<std::int32_t> offsets{0};
  std::string data;
  for (const auto& v : values) {
    data += v;
    offsets.push_back(static_cast<std::int32_t>(data.size()));
  }
  std::vector<bool> valid(values.size(), true);
  valid[5] = false;
  const auto bits = bitmap_of(valid);
  arrow::ArrayData array;
  array.type = arrow::DataType(arrow::TypeId::Utf8);
  array.length = static_cast<std::int64_t>(values.size());
  array.null_count = 1;
  array.buffers = {bits.data(), offsets.data(), data.data()};
  arrow::validate(array);
  check_layouts(fz::OffsetStringColumn<std::int32_t>(array), "utf8 with empty, prefixes, zero bytes and a null");

  // Views: 12 bytes inline, 13 bytes in two different data buffers.
  const std::string inline12 = "twelve bytes";
  const std::string long13 = "thirteen byte";
  const std::string buffer_a = "xx" + long13;
  const std::string buffer_b = long13 + "yy";
  auto view_inline = [](const std::string& s) {
    std::vector<std::uint8_t> view(16, 0);
    const auto size = static_cast<std::uint32_t>(s.size());
    std::memcpy(view.data(), &size, 4);
    std::memcpy(view.data() + 4, s.data(), s.size());
    return view;
  };
  auto view_out = [](const std::string& s, std::uint32_t buffer, std::uint32_t offset) {
    std::vector<std::uint8_t> view(16, 0);
    const auto size = static_cast<std::uint32_t>(s.size());
    std::memcpy(view.data(), &size, 4);
    std::memcpy(view.data() + 4, s.data(), 4);
    std::memcpy(view.data() + 8, &buffer, 4);
    std::memcpy(view.data() + 12, &offset, 4);
    return view;
  };
  std::vector<std::vector<std::uint8_t>> rows = {view_out(long13, 0, 2), view_inline(inline12), view_inline(""),
                                                 view_out(long13, 1, 0), view_inline(inline12), view_out(long13, 0, 2),
                                                 view_inline("")};
  std::vector<std::uint8_t> views;
  for (const auto& v : rows) views.insert(views.end(), v.begin(), v.end());
  arrow::ArrayData view_array;
  view_array.type = arrow::DataType(arrow::TypeId::Utf8View);
  view_array.length = static_cast<std::int64_t>(rows.size());
  view_array.null_count = 0;
  const std::vector<std::int64_t> sizes = {static_cast<std::int64_t>(buffer_a.size()),
                                           static_cast<std::int64_t>(buffer_b.size())};
  view_array.buffers = {nullptr, views.data(), buffer_a.data(), buffer_b.data(), sizes.data()};
  arrow::validate(view_array);
  const fz::ViewStringColumn view_column(view_array);
  check_layouts(view_column, "views inline and in two data buffers");
  const fz::Factorization got = fz::factorize_chunked(view_column, fz::ChunkGeometry::of(rows.size(), 2, 2, 1));
  check(got.codes == fz::CodeVector{0, 1, 2, 0, 1, 0, 2}, "equal long views in two buffers: one code");
}

void test_chunk_local_worked_case() {
  // Chunk c = 1 of g = 5: rows 5..9 hold 7, null, 7, 3, null.
  std::vector<std::int32_t> values = {0, 0, 0, 0, 0, 7, 0, 7, 3, 0};
  std::vector<bool> valid = {true, true, true, true, true, true, false, true, true, false};
  const auto bits = bitmap_of(valid);
  const auto array = primitive(arrow::TypeId::Int32, values, &bits, 2);
  const fz::FixedWidthColumn<std::int32_t> column(array);
  std::vector<std::uint32_t> codes(10, 99);
  const fz::ChunkUniques uniques = fz::factorize_chunk_local<true>(column, 5, 10, codes.data(), 64);
  check(std::vector<std::uint32_t>(codes.begin() + 5, codes.end()) == std::vector<std::uint32_t>{0, 1, 0, 2, 1} &&
            codes[4] == 99,
        "chunk 7, null, 7, 3, null: local codes 0 1 0 2 1, nothing outside the slice");
  check(uniques.first_rows == std::vector<std::uint64_t>{5, 6, 8} && uniques.null_local_code == 1u,
        "first rows [5, 6, 8], null local code 1");

  // Scatter with one shard: (7, 5) then (3, 8), the null entry skipped.
  const fz::ShardRouting<std::int32_t> one{1, {}};
  const auto buckets = fz::scatter_uniques_to_shards<true>(column, uniques, one);
  check(buckets.size() == 1 && buckets[0].size() == 2 && buckets[0][0].key == 7 && buckets[0][0].first_row == 5 &&
            buckets[0][1].key == 3 && buckets[0][1].first_row == 8,
        "scatter: 7 then 3 into the one shard, null skipped");

  // Merge keeps the smaller first row of a key met in chunks 0 and 2.
  std::vector<fz::ShardBuckets<std::int32_t>> chunks(3, fz::ShardBuckets<std::int32_t>(1));
  chunks[0][0] = {{4, 2}, {9, 3}};
  chunks[2][0] = {{9, 30}, {4, 1}, {5, 31}};
  const auto table = fz::merge_shard_uniques(chunks, 0);
  check(table.first_rows == std::vector<std::uint64_t>{1, 3, 31} && *table.slots.find(4) == 0 &&
            *table.slots.find(9) == 1 && *table.slots.find(5) == 2,
        "merge: slots in insertion order, smallest first row kept");

  // Geometry from the pool size.
  const auto a = fz::ChunkGeometry::for_pool(100001, 2, 10);
  check(a.rows_per_chunk == 50001 && a.chunks == 2 && a.shards == 2 && a.chunk_capacity == 64,
        "n 100001, T 2: g 50001, 2 chunks, 2 shards, capacity 64");
  const auto b = fz::ChunkGeometry::for_pool(100000, 401, 1000000);
  check(b.rows_per_chunk == 250 && b.chunks == 400 && b.shards == 401 && b.chunk_capacity == 250,
        "n 100000, T 401: g 250, 400 chunks, 401 shards, capacity at most g");
  const auto c = fz::ChunkGeometry::for_pool(100001, 8, 0);
  check(c.rows_per_chunk == 12501 && c.chunks == 8 && c.chunk_end(7) - c.chunk_begin(7) == 12494,
        "n 100001, T 8: 8 chunks, the last of 12494 rows");
}

template <class Action>
std::string failure_of(Action&& action) {
  try {
    action();
  } catch (const fz::ChunkedFactorizationBroken& e) {
    return e.what();
  } catch (const arrow::ArrayChanged& e) {
    return e.what();
  }
  return "no failure";
}

void test_invariant_failures() {
  std::vector<std::int64_t> values = {5, 6, 0, 5};
  std::vector<bool> valid = {true, true, false, true};
  const auto bits = bitmap_of(valid);
  const auto array = primitive(arrow::TypeId::Int64, values, &bits, 1);
  const fz::FixedWidthColumn<std::int64_t> column(array);
  const fz::ShardRouting<std::int64_t> routing{2, {}};
  std::vector<fz::ShardTable<std::int64_t>> tables(2);
  const std::vector<std::uint32_t> offsets = fz::shard_offsets_of(tables);
  const std::vector<std::uint32_t> code_of_slot;
  std::vector<std::uint32_t> codes = {0, 0, 0, 0};

  fz::ChunkUniques with_null{0u, {2}};
  check(failure_of([&] {
          fz::remap_chunk_codes<true>(column, with_null, 2, 3, codes.data(), routing, tables, offsets, code_of_slot,
                                      std::nullopt);
        }) == "a null local code must have a global null code",
        "null local code without a global null code");
  fz::ChunkUniques null_as_value{std::nullopt, {2}};
  check(failure_of([&] {
          fz::remap_chunk_codes<true>(column, null_as_value, 2, 3, codes.data(), routing, tables, offsets, code_of_slot,
                                      0u);
        }) == "Arrow array changed during the call: row 2 no longer holds the value read before",
        "a value code whose first row reads as null: the column changed");

  // A key missing from its (empty) shard, as when the column changed since
  // the key was first read; raised on a worker of a 3-thread pool, it
  // reaches the caller after the join.
  const std::string missing = common::run_in_dedicated_pool(3, [&] {
    return failure_of([&] {
      std::vector<fz::ChunkUniques> chunks(4, fz::ChunkUniques{std::nullopt, {0}});
      for (std::uint64_t c = 0; c < 4; ++c) chunks[c].first_rows = {c == 2 ? std::uint64_t{1} : std::uint64_t{0}};
      common::parallel_for_chunks(4, 1, [&](std::size_t c, std::size_t begin, std::size_t end) {
        fz::remap_chunk_codes<false>(column, chunks[c], begin, end, codes.data(), routing, tables, offsets,
                                     code_of_slot, std::nullopt);
      });
    });
  });
  check(missing == "Arrow array changed during the call: row 0 no longer holds the value read before" ||
            missing == "Arrow array changed during the call: row 1 no longer holds the value read before",
        "a key absent from its shard, raised on a worker");
}

// The numbering by first row against a plain sort of the records: rows at
// word edges and in several blocks of the mark counts, records in scrambled
// order, one null record among them.
void test_codes_by_first_row() {
  constexpr std::uint64_t kRows = 1'000'003;  // more than three blocks of 4096 words
  std::vector<std::uint64_t> rows = {0, 1, 63, 64, 65, 127, 128, 262143, 262144, 262145, 524289, kRows - 1};
  for (std::uint64_t r = 7; r < kRows; r += 9973) rows.push_back(r);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const std::uint64_t null_row = 262144;
  std::vector<fz::FirstRowRecord> records;
  std::uint32_t slot = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t i = (k * 7919) % rows.size();  // a scrambled order (the count is not a multiple of 7919)
    records.push_back({rows[i], rows[i] == null_row ? fz::kNoCode : slot++});
  }
  std::vector<fz::FirstRowRecord> sorted = records;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first_row < b.first_row; });

  std::vector<std::uint32_t> code_of_slot(slot, fz::kNoCode);
  fz::RowVector representatives;
  const auto null_code = common::run_in_dedicated_pool(
      3, [&] { return fz::assign_codes_by_first_row(records, kRows, code_of_slot, representatives); });
  bool codes_right = true;
  std::optional<std::uint32_t> want_null;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i].slot == fz::kNoCode) want_null = static_cast<std::uint32_t>(i);
    else codes_right = codes_right && code_of_slot[sorted[i].slot] == i;
  }
  check(codes_right && std::equal(representatives.begin(), representatives.end(), rows.begin(), rows.end()),
        "codes and representatives in first-row order");
  check(null_code == want_null && want_null.has_value(), "the null record's code is its position");

  records.push_back(records.front());
  check(failure_of([&] { fz::assign_codes_by_first_row(records, kRows, code_of_slot, representatives); }) ==
            "factorization records must begin at distinct rows",
        "two records at one row are an internal failure");
}

// Keys crafted against the bare mixer: each one's unkeyed hash has the same
// top 32 bits, the bits a fixed-width table starts its probe from. With the
// process key folded in they spread like any keys, and a column of them is
// coded as any other.
void test_crafted_keys_do_not_crowd_one_probe_sequence() {
  constexpr std::uint64_t kMultiplier = 0xd6e8feb86659fd93ull;
  std::uint64_t inverse = kMultiplier;  // Newton: x <- x (2 - a x), mod 2^64
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  auto unmix = [&](std::uint64_t h) {  // the inverse of mix64
    h ^= h >> 32;
    h *= inverse;
    h ^= h >> 32;
    h *= inverse;
    h ^= h >> 32;
    return h;
  };
  std::vector<std::int64_t> keys;
  for (std::uint64_t i = 0; i < 4096; ++i) {
    const std::uint64_t wanted = (std::uint64_t{0x2A5A5A5A} << 32) | i;
    keys.push_back(static_cast<std::int64_t>(unmix(wanted)));
  }
  check(fz::mix64(static_cast<std::uint64_t>(keys[5])) == (std::uint64_t{0x2A5A5A5A} << 32 | 5),
        "the crafted keys' bare hashes share their top 32 bits");
  std::map<std::uint64_t, int> starts;
  for (const std::int64_t key : keys) ++starts[fz::FixedKeyHash{}(key) >> 48];
  check(starts.size() > 3000, "with the process key they spread over the probe starts");

  std::vector<std::int64_t> column_values;
  for (int round = 0; round < 3; ++round) column_values.insert(column_values.end(), keys.begin(), keys.end());
  const auto array = primitive(arrow::TypeId::Int64, column_values, nullptr, 0);
  const fz::FixedWidthColumn<std::int64_t> column(array);
  const fz::Factorization want = brute_force(column);
  const fz::Factorization got = common::run_in_dedicated_pool(
      3, [&] { return fz::factorize_chunked(column, fz::ChunkGeometry::of(column.size(), 1000, 3, 64)); });
  check(got.codes == want.codes && got.representatives == want.representatives, "a crafted column is coded right");
}

template <class Column>
void check_routed_layouts(const Column& column, const std::string& what) {
  const fz::Factorization want = brute_force(column);
  const std::uint64_t n = column.size();
  for (std::uint64_t round : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{7}, n / 3 + 1, n}) {
    for (std::uint64_t shards : {1, 2, 3, 5, 17}) {
      for (std::size_t threads : {1, 3}) {
        // A table made for one key: every shard's table grows on the way.
        const fz::Factorization got =
            common::run_in_dedicated_pool(threads, [&] { return fz::factorize_routed(column, shards, 1, round); });
        check(got.codes == want.codes && got.representatives == want.representatives,
              what + ", round=" + std::to_string(round) + " S=" + std::to_string(shards) +
                  " threads=" + std::to_string(threads));
      }
    }
  }
}

void test_routed_layouts() {
  // Mostly distinct values, some met again in later rounds, one only last.
  std::vector<std::int64_t> ints;
  for (int i = 0; i < 90; ++i) ints.push_back(i % 4 == 0 ? (i * 7) % 13 : std::int64_t{1} << 40 | i);
  ints.push_back(-1);
  const auto int_array = primitive(arrow::TypeId::Int64, ints, nullptr, 0);
  check_routed_layouts(fz::FixedWidthColumn<std::int64_t>(int_array), "routed int64");

  // Int32 with nulls in a middle stretch and on the last row, sliced.
  std::vector<std::int32_t> small;
  std::vector<bool> valid;
  for (int i = 0; i < 67; ++i) {
    small.push_back(i % 3 == 0 ? -5 : i * 1000003);
    valid.push_back((i < 30 || i > 36) && i != 66);
  }
  const auto bits = bitmap_of(valid);
  auto sliced = primitive(arrow::TypeId::Int32, small, &bits, -1);
  sliced.offset = 3;
  sliced.length -= 3;
  check_routed_layouts(fz::FixedWidthColumn<std::int32_t>(sliced), "routed int32 with nulls, sliced");

  // Floats: both zeros one value, every NaN one value.
  std::vector<double> floats;
  for (int i = 0; i < 40; ++i) floats.push_back(i % 5 == 0 ? -0.0 : i % 7 == 0 ? std::nan("") : i * 0.5);
  floats.push_back(0.0);
  const auto float_array = primitive(arrow::TypeId::Float64, floats, nullptr, 0);
  check_routed_layouts(fz::FixedWidthColumn<double>(float_array), "routed float64 with zeros and NaNs");

  // All rows null.
  std::vector<std::int64_t> zeros(9, 0);
  const std::vector<std::uint8_t> none(2, 0);
  const auto null_array = primitive(arrow::TypeId::Int64, zeros, &none, 9);
  check_routed_layouts(fz::FixedWidthColumn<std::int64_t>(null_array), "routed, all null");
}

void test_routing_choice() {
  // 10^7 rows of 10^6 values on 8 threads: each chunk meets 71 % of them.
  check(fz::chunks_meet_most_values(10'000'000, 8, 1'000'000), "a chunk meeting most values routes");
  // Two chunks of 5 * 10^6 rows meet nearly all of 10^6 values each.
  check(fz::chunks_meet_most_values(10'000'000, 2, 1'000'000), "two chunks meeting all values");
  check(!fz::chunks_meet_most_values(10'000'000, 2, 300'000), "two chunks meeting 3 * 10^5 values: chunks");
  // 10^5 values: every chunk meets them all, but they are few beside the rows.
  check(!fz::chunks_meet_most_values(10'000'000, 8, 100'000), "few values beside the rows: chunks");
  check(!fz::chunks_meet_most_values(200'000, 8, 200'000), "fewer than 2^18 values: chunks");
  check(!fz::chunks_meet_most_values(10'000'000, 1, 10'000'000), "one thread: no chunks at all");
  check(fz::routed_slots_fit(536'870'911, 8) && !fz::routed_slots_fit(536'870'912, 8),
        "slots k * S + s stay below the no-code mark");
}

}  // namespace

int main() {
  test_fixed_width_layouts();
  test_byte_string_layouts();
  test_chunk_local_worked_case();
  test_invariant_failures();
  test_crafted_keys_do_not_crowd_one_probe_sequence();
  test_codes_by_first_row();
  test_routed_layouts();
  test_routing_choice();
  return finish();
}
