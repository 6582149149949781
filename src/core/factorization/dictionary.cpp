#include "core/factorization/dictionary.hpp"

#include "core/common/parallel.hpp"
#include "core/factorization/columns.hpp"
#include "core/factorization/dense_range.hpp"
#include "core/factorization/hashed.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace trekora::factorization {

namespace {

constexpr std::uint64_t kNoRow = std::numeric_limits<std::uint64_t>::max();

// A key as an index: signed keys widened with their sign, so that a negative
// key is as far out of range as a key of m or more.
template <class Key>
std::uint64_t key_index(Key key) {
  if constexpr (std::is_signed_v<Key>) return static_cast<std::uint64_t>(static_cast<std::int64_t>(key));
  else return static_cast<std::uint64_t>(key);
}

template <class Key>
std::string key_text(Key key) {
  if constexpr (std::is_signed_v<Key>) return std::to_string(static_cast<std::int64_t>(key));
  else return std::to_string(static_cast<std::uint64_t>(key));
}

// One driver per (key type, offset width).
template <class Key, class Offset>
common::Result<Factorization> factorize_dictionary_of(const arrow::ArrayData& column, bool sort) {
  const arrow::ArrayData& values = *column.dictionary;
  const OffsetStringColumn<Offset> entries(values);
  const std::uint64_t m = entries.size();

  // Value codes of the entries.
  Factorization entry_factorization = factorize_hashed(entries, sort);
  const CodeVector entry_codes = std::move(entry_factorization.codes);
  const std::uint64_t e = entry_factorization.representatives.size();
  entry_factorization.representatives = {};

  // The value code of null rows, and how many value codes rows can meet.
  std::uint64_t null_value = e;
  std::uint64_t value_count = e + 1;
  for (std::uint64_t i = 0; i < m && entries.nullable(); ++i) {
    if (entries.is_null(i)) {
      null_value = entry_codes[i];
      value_count = e;
      break;
    }
  }

  // Row pass, in row order. Once every value code has met its first row the
  // rest of the rows can make no new code: the pass stops there and the code
  // writing below checks their keys (a column with few values stops after a
  // small part of its rows).
  const Key* keys = column.buffer<Key>(1) + column.offset;
  const NullMask key_nulls = null_mask_of(column);
  const auto n = static_cast<std::uint64_t>(column.length);
  std::vector<std::uint32_t> final_code(value_count, kNoCode);
  std::vector<std::uint64_t> first_row;
  if (sort) first_row.assign(value_count, kNoRow);
  Factorization result;
  auto& representatives = result.representatives;
  // The key named is the one the failed check read: the keys are borrowed,
  // and a second read may find another one.
  auto out_of_range = [&](std::uint64_t r, Key key) {
    return common::refuse("dictionary key out of range at row " + std::to_string(r) + ": " + key_text(key) +
                          " is not in [0, " + std::to_string(m) + ")");
  };
  // Value codes rows can still meet for the first time; without null keys
  // the null code of an all-valid dictionary is not among them.
  std::uint64_t unseen = value_count - (null_value == e && !key_nulls.any() ? 1 : 0);
  std::uint64_t scanned = 0;
  for (; scanned < n && unseen > 0; ++scanned) {
    const std::uint64_t r = scanned;
    std::uint64_t value = null_value;
    if (!key_nulls.is_null(r)) {
      // One read: the index checked, the index used and the key a refusal
      // names are all this value.
      const Key key = keys[r];
      const std::uint64_t index = key_index(key);
      if (index >= m) return out_of_range(r, key);
      value = entry_codes[index];
    }
    if (!sort) {
      if (final_code[value] == kNoCode) {
        final_code[value] = push_representative(representatives, r);
        --unseen;
      }
    } else if (first_row[value] == kNoRow) {
      first_row[value] = r;
      --unseen;
    }
  }
  if (sort) {
    for (std::uint64_t value = 0; value < e; ++value) {
      if (value != null_value && first_row[value] != kNoRow) {
        final_code[value] = push_representative(representatives, first_row[value]);
      }
    }
    if (first_row[null_value] != kNoRow) {
      final_code[null_value] = push_representative(representatives, first_row[null_value]);
    }
  }

  // Row codes through the per-entry table. A key out of range among the rows
  // the pass did not reach is refused like one it did reach: the first such
  // row is named. Every value a row can meet has its code by now, unless the
  // column changed since the pass: a row meeting a value without one (its
  // key, or its validity, rewritten) is refused as a changed column.
  std::vector<std::uint32_t> final_of_entry(m);
  for (std::uint64_t i = 0; i < m; ++i) final_of_entry[i] = final_code[entry_codes[i]];
  const std::uint32_t null_final = final_code[null_value];
  result.codes.resize(n);
  std::uint32_t* codes = result.codes.data();
  struct BadRow {
    std::uint64_t row = kNoRow;
    Key key{};            // the key read, when it was out of range
    bool changed = false;  // a value the pass never met
  };
  auto write_chunk = [&](std::uint64_t begin, std::uint64_t end) -> BadRow {
    for (std::uint64_t r = begin; r < end; ++r) {
      std::uint32_t code = null_final;
      if (!key_nulls.is_null(r)) {
        const Key key = keys[r];
        const std::uint64_t index = key_index(key);
        if (index >= m) return {r, key, false};
        code = final_of_entry[index];
      }
      if (code == kNoCode) [[unlikely]] return {r, Key{}, true};
      codes[r] = code;
    }
    return {};
  };
  BadRow first_bad;
  if (parallel_mode(n)) {
    const std::uint64_t chunk = dense_detail::chunk_rows(n);
    std::vector<BadRow> bad_of_chunk(n / chunk + 1);
    common::parallel_for_chunks(n, chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
      bad_of_chunk.at(c) = write_chunk(begin, end);
    });
    first_bad = *std::min_element(bad_of_chunk.begin(), bad_of_chunk.end(),
                                  [](const BadRow& a, const BadRow& b) { return a.row < b.row; });
  } else {
    first_bad = write_chunk(0, n);
  }
  if (first_bad.row != kNoRow) {
    if (first_bad.changed) {
      return common::refuse(arrow::array_changed_text(first_bad.row, "no longer holds the value read before"));
    }
    return out_of_range(first_bad.row, first_bad.key);
  }
  return result;
}

template <class Offset>
common::Result<Factorization> factorize_dictionary_values_as(const arrow::ArrayData& column, bool sort) {
  switch (column.type.key->id) {
    case arrow::TypeId::Int8: return factorize_dictionary_of<std::int8_t, Offset>(column, sort);
    case arrow::TypeId::Int16: return factorize_dictionary_of<std::int16_t, Offset>(column, sort);
    case arrow::TypeId::Int32: return factorize_dictionary_of<std::int32_t, Offset>(column, sort);
    case arrow::TypeId::Int64: return factorize_dictionary_of<std::int64_t, Offset>(column, sort);
    case arrow::TypeId::UInt8: return factorize_dictionary_of<std::uint8_t, Offset>(column, sort);
    case arrow::TypeId::UInt16: return factorize_dictionary_of<std::uint16_t, Offset>(column, sort);
    case arrow::TypeId::UInt32: return factorize_dictionary_of<std::uint32_t, Offset>(column, sort);
    case arrow::TypeId::UInt64: return factorize_dictionary_of<std::uint64_t, Offset>(column, sort);
    default: throw std::logic_error("dictionary key type checked before dispatch");
  }
}

}  // namespace

common::Result<Factorization> factorize_dictionary(const arrow::ArrayData& column, bool sort) {
  if (column.dictionary == nullptr || column.dictionary->type.id != column.type.value->id) {
    throw std::logic_error("dictionary dispatch and values must agree");
  }
  if (column.type.value->id == arrow::TypeId::LargeUtf8) {
    return factorize_dictionary_values_as<std::int64_t>(column, sort);
  }
  return factorize_dictionary_values_as<std::int32_t>(column, sort);
}

}  // namespace trekora::factorization
