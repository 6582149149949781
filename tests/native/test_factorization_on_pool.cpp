// Columns long enough that every parallel branch of the factorization runs
// on the shared pool (TREKORA_NUM_THREADS, at least 2 for those branches):
// the hashed chunk and shard phases over integers, floats and byte strings,
// the dense-range table with its atomic marking and chunked collection, the
// dictionary's entry and row passes, and, with sort, the parallel sorts of
// the distinct values and the code rewrite. Each result must equal a plain
// ordered-map numbering of the same rows. These are also the runs the
// ThreadSanitizer build exercises at several pool sizes.
#include "arrow/c_data.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/factorization.hpp"
#include "native/check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace trekora::testing;
namespace fz = trekora::factorization;
namespace arrow = trekora::arrow;

namespace {

std::uint64_t scramble(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct Validity {
  std::vector<std::uint8_t> bits;
  std::int64_t null_count = 0;
};

// Every `every`-th row null, the first of them at `first`.
Validity nulls_every(std::size_t n, std::size_t first, std::size_t every) {
  Validity v;
  v.bits.assign((n + 7) / 8, 0xFF);
  for (std::size_t r = first; r < n; r += every) {
    v.bits[r / 8] &= static_cast<std::uint8_t>(~(1u << (r % 8)));
    ++v.null_count;
  }
  return v;
}

bool is_null(const Validity& v, std::size_t r) { return (v.bits[r / 8] >> (r % 8) & 1) == 0; }

// The expected factorizations of rows whose value is key(r), nulls as
// `validity` says: [0] first-occurrence codes, [1] the ascending key order
// with null last.
template <class Key, class KeyOf>
std::array<fz::Factorization, 2> expected(std::size_t n, const Validity& validity, KeyOf&& key) {
  std::unordered_map<Key, std::uint64_t> first_row;
  std::optional<std::uint64_t> null_row;
  for (std::size_t r = 0; r < n; ++r) {
    if (is_null(validity, r)) {
      if (!null_row) null_row = r;
    } else {
      first_row.try_emplace(key(r), r);
    }
  }
  std::vector<std::pair<Key, std::uint64_t>> by_key(first_row.begin(), first_row.end());
  std::sort(by_key.begin(), by_key.end());
  std::vector<std::uint64_t> by_row;
  for (const auto& entry : by_key) by_row.push_back(entry.second);
  if (null_row) by_row.push_back(*null_row);
  std::sort(by_row.begin(), by_row.end());

  std::array<fz::Factorization, 2> out;
  for (int sort = 0; sort < 2; ++sort) {
    auto& representatives = out[sort].representatives;
    if (sort == 0) {
      representatives.assign(by_row.begin(), by_row.end());
    } else {
      for (const auto& entry : by_key) representatives.push_back(entry.second);
      if (null_row) representatives.push_back(*null_row);
    }
    std::unordered_map<std::uint64_t, std::uint32_t> code_at;
    for (std::size_t c = 0; c < representatives.size(); ++c)
      code_at.emplace(representatives[c], static_cast<std::uint32_t>(c));
    auto& codes = out[sort].codes;
    codes.resize(n);
    for (std::size_t r = 0; r < n; ++r) codes[r] = code_at.at(is_null(validity, r) ? *null_row : first_row.at(key(r)));
  }
  return out;
}

void check_factorization(const arrow::ArrayData& array, const fz::Factorization& want, bool sort,
                         const std::string& what) {
  auto got = fz::factorize_array(array, sort);
  const std::string name = what + (sort ? ", sorted" : ", first occurrence");
  if (!got.ok()) {
    check(false, name + ": refused: " + got.refusal().message);
    return;
  }
  check(got.value().codes == want.codes && got.value().representatives == want.representatives, name);
}

template <class T>
arrow::ArrayData primitive(arrow::TypeId id, const std::vector<T>& values, const Validity& validity) {
  arrow::ArrayData array;
  array.type = arrow::DataType(id);
  array.length = static_cast<std::int64_t>(values.size());
  array.null_count = validity.null_count;
  array.buffers = {validity.bits.data(), values.data()};
  return array;
}

struct Strings {
  std::vector<std::int32_t> offsets{0};
  std::string data;
  void push(const std::string& s) {
    data += s;
    offsets.push_back(static_cast<std::int32_t>(data.size()));
  }
  std::string_view at(std::size_t i) const {
    return std::string_view(data).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
  arrow::ArrayData array(const Validity* validity) const {
    arrow::ArrayData a;
    a.type = arrow::DataType(arrow::TypeId::Utf8);
    a.length = static_cast<std::int64_t>(offsets.size()) - 1;
    a.null_count = validity ? validity->null_count : 0;
    a.buffers = {validity ? validity->bits.data() : nullptr, offsets.data(), data.data()};
    arrow::validate(a);
    return a;
  }
};

constexpr std::size_t kRows = 150000;

// About 40000 distinct values spread over the whole 64-bit range: the
// hashed path, and more distinct values than the sorts keep sequential. Twice
// the usual length, so that the first-row marks of the numbering span more
// than one block of words.
void test_wide_integers() {
  constexpr std::size_t n = 2 * kRows;
  std::vector<std::int64_t> values(n);
  for (std::size_t r = 0; r < n; ++r) values[r] = static_cast<std::int64_t>(scramble(scramble(r) % 40000));
  const Validity validity = nulls_every(n, 5000, 97);
  const auto array = primitive(arrow::TypeId::Int64, values, validity);
  const auto want = expected<std::int64_t>(n, validity, [&](std::size_t r) { return values[r]; });
  for (bool sort : {false, true}) check_factorization(array, want[sort], sort, "int64, wide range, with nulls");
}

// Values in [-60000, 60000): the dense table, wide enough to be collected
// in chunks, with about 85000 distinct values.
void test_dense_range() {
  std::vector<std::int32_t> values(kRows);
  for (std::size_t r = 0; r < kRows; ++r) values[r] = static_cast<std::int32_t>(scramble(r) % 120000) - 60000;
  const Validity validity = nulls_every(kRows, 77, 101);
  const Validity none = nulls_every(kRows, kRows, 1);
  const auto with_nulls = primitive(arrow::TypeId::Int32, values, validity);
  const auto without_nulls = primitive(arrow::TypeId::Int32, values, none);
  auto key = [&](std::size_t r) { return values[r]; };
  const auto want_with_nulls = expected<std::int32_t>(kRows, validity, key);
  const auto want_without_nulls = expected<std::int32_t>(kRows, none, key);
  for (bool sort : {false, true}) {
    check_factorization(with_nulls, want_with_nulls[sort], sort, "int32, dense range, with nulls");
    check_factorization(without_nulls, want_without_nulls[sort], sort, "int32, dense range, no nulls");
  }
}

void test_floats() {
  std::vector<double> values(kRows);
  for (std::size_t r = 0; r < kRows; ++r) values[r] = static_cast<double>(scramble(r) % 30000) * 0.25 - 1000.0;
  const Validity validity = nulls_every(kRows, 3, 211);
  const auto array = primitive(arrow::TypeId::Float64, values, validity);
  const auto want = expected<double>(kRows, validity, [&](std::size_t r) { return values[r]; });
  for (bool sort : {false, true}) check_factorization(array, want[sort], sort, "float64, with nulls");
}

void test_strings() {
  Strings strings;
  for (std::size_t r = 0; r < kRows; ++r) strings.push("v" + std::to_string(scramble(r) % 25000));
  const Validity validity = nulls_every(kRows, 40000, 89);
  const auto array = strings.array(&validity);
  const auto want = expected<std::string_view>(kRows, validity, [&](std::size_t r) { return strings.at(r); });
  for (bool sort : {false, true}) check_factorization(array, want[sort], sort, "utf8, with nulls");
}

// A dictionary of 120000 entries (90000 distinct strings), so that the
// entries are themselves coded on the pool, and 150000 keys.
void test_dictionary() {
  constexpr std::size_t kEntries = 120000;
  Strings entries;
  for (std::size_t i = 0; i < kEntries; ++i) entries.push("e" + std::to_string(scramble(i + 7) % 90000));
  std::vector<std::int32_t> keys(kRows);
  for (std::size_t r = 0; r < kRows; ++r) keys[r] = static_cast<std::int32_t>(scramble(r + kEntries) % kEntries);
  const Validity validity = nulls_every(kRows, 1000, 113);
  arrow::ArrayData array;
  array.type = arrow::DataType::dictionary(arrow::DataType(arrow::TypeId::Int32), arrow::DataType(arrow::TypeId::Utf8));
  array.length = static_cast<std::int64_t>(kRows);
  array.null_count = validity.null_count;
  array.buffers = {validity.bits.data(), keys.data()};
  array.dictionary = std::make_shared<arrow::ArrayData>(entries.array(nullptr));
  const auto want = expected<std::string_view>(kRows, validity, [&](std::size_t r) { return entries.at(keys[r]); });
  for (bool sort : {false, true}) {
    check_factorization(array, want[sort], sort, "dictionary<int32, utf8>, with null keys");
  }
}

}  // namespace

int main() {
  check(fz::parallel_mode(kRows) == (trekora::common::thread_count() >= 2), "the columns are long enough for the pool");
  test_wide_integers();
  test_dense_range();
  test_floats();
  test_strings();
  test_dictionary();
  return finish();
}
