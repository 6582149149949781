// The dispatcher: the Arrow type of a column picks its path.
//
//   Boolean                                  boolean path (below)
//   Int8..UInt64, Date32, Date64             dense range, else hashed
//   Timestamp (any unit, any zone)           dense range, else hashed
//   Float32, Float64                         hashed (float key)
//   Utf8, LargeUtf8, Utf8View, Binary,
//   LargeBinary, BinaryView                  hashed (bytes)
//   Dictionary<integer, Utf8 | LargeUtf8>    dictionary path
//   anything else                            refused
#include "core/factorization/factorization.hpp"

#include "core/common/allocation.hpp"
#include "core/common/parallel.hpp"
#include "core/factorization/columns.hpp"
#include "core/factorization/dense_range.hpp"
#include "core/factorization/dictionary.hpp"
#include "core/factorization/hashed.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace trekora::factorization {

bool parallel_mode(std::uint64_t entries) { return entries >= 100000 && common::thread_count() >= 2; }

namespace {

// At most three classes (false, true, null), so a column is coded by a scan
// that stops once all three were met, then one pass writing each row's code.
Factorization factorize_boolean(const arrow::ArrayData& column, bool sort) {
  const auto n = static_cast<std::uint64_t>(column.length);
  // Buffer 1 holds the value bits and is not positioned at the array's offset, so class_of adds
  // bit_offset to each row itself.
  const std::uint8_t* bits = column.buffer<std::uint8_t>(1);
  const auto bit_offset = static_cast<std::uint64_t>(column.offset);
  const NullMask nulls = null_mask_of(column);
  enum Class { False, True, Null };
  // The null test comes first, so a null row's value bit is never read and its content plays no
  // part.
  auto class_of = [&](std::uint64_t row) {
    if (nulls.is_null(row)) return Null;
    return arrow::bit_is_set(bits, bit_offset + row) ? True : False;
  };

  Factorization result;
  std::array<std::uint32_t, 3> code{kNoCode, kNoCode, kNoCode};
  // With sort false a class takes its code at its first row, in the order classes are met. For
  // example, rows true, null, false give true 0, null 1, false 2.
  if (!sort) {
    std::uint32_t found = 0;
    // The scan stops as soon as all three classes have codes, so a column opening with false,
    // true, null reads only three rows here.
    for (std::uint64_t row = 0; row < n && found < 3; ++row) {
      const Class c = class_of(row);
      if (code[c] == kNoCode) {
        code[c] = push_representative(result.representatives, row);
        ++found;
      }
    }
  } else {
    // n serves as "not seen", since no row index reaches n.
    std::array<std::uint64_t, 3> first{n, n, n};
    std::uint32_t found = 0;
    for (std::uint64_t row = 0; row < n && found < 3; ++row) {
      const Class c = class_of(row);
      if (first[c] == n) {
        first[c] = row;
        ++found;
      }
    }
    // Numbering in the order False, True, Null gives false < true with null last. For example,
    // rows true, null, false give first = {2, 0, 1}, then codes false 0, true 1, null 2 and
    // representatives [2, 0, 1].
    for (int c : {False, True, Null}) {
      if (first[c] != n) code[c] = push_representative(result.representatives, first[c]);
    }
  }
  // A second full pass reads each row's class again and writes the code its class was given. Rows
  // the scan never reached reuse codes already issued.
  result.codes.resize(n);
  for (std::uint64_t row = 0; row < n; ++row) result.codes[row] = code[class_of(row)];
  return result;
}

// Integer and date columns: the dense table when it takes them, else hashing.
template <class T>
Factorization factorize_integers(const arrow::ArrayData& array, bool sort) {
  const FixedWidthColumn<T> column(array);
  // An empty column answers empty codes and representatives before the dense path sizes anything.
  if (column.size() == 0) return {};
  // The dense path requires n < kNoCode. Longer columns skip it and go straight to hashing.
  if (column.size() < kNoCode) {
    // An empty optional means the range was too wide for the table, so control falls through to
    // the hashed driver.
    if (auto dense = factorize_dense_range(column, sort)) return std::move(*dense);
  }
  return factorize_hashed(column, sort);
}

template <class T>
Factorization factorize_floats(const arrow::ArrayData& array, bool sort) {
  // Floats are always hashed. Their key is float_key, which merges both zeros and every NaN, and a
  // float value is widened to double before keying.
  return factorize_hashed(FixedWidthColumn<T>(array), sort);
}

template <class Column>
Factorization factorize_bytes(const arrow::ArrayData& array, bool sort) {
  // Column is one of the string column kinds, so each row's bytes come through its checked reader.
  return factorize_hashed(Column(array), sort);
}

// The text names the whole type, for example a dictionary's value and key types together.
std::string unsupported(const arrow::DataType& type) {
  return "unsupported Arrow dtype for factorization: " + arrow::to_string(type);
}

// The refusal for a type no path takes, before any work.
common::Status check_type(const arrow::DataType& type) {
  using arrow::TypeId;
  // These cases are the same set the dispatch switch in factorize_array handles, so that switch's
  // default is reached only if the two lists disagree.
  switch (type.id) {
    case TypeId::Boolean:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Timestamp:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView: return {};
    case TypeId::Dictionary:
      // The value type is checked first, so a dictionary with unsupported values is refused with
      // the whole type's text whatever its key type is.
      if (type.value->id != TypeId::Utf8 && type.value->id != TypeId::LargeUtf8)
        return common::refuse(unsupported(type));
      if (!arrow::is_integer(type.key->id)) {
        return common::refuse("unsupported dictionary key dtype for factorization: " + arrow::to_string(*type.key));
      }
      return {};
    default: return common::refuse(unsupported(type));
  }
}

}  // namespace

common::Result<Factorization> factorize_array(const arrow::ArrayData& column, bool sort) {
  using arrow::TypeId;
  // A refusal returns here, before the codes are sized or any column data is read.
  TREKORA_TRY(check_type(column.type));
  // The size check for n codes of 4 bytes runs before every path, the boolean one included.
  common::ensure_allocatable(static_cast<std::uint64_t>(column.length), sizeof(std::uint32_t),
                             "the factorization codes");
  switch (column.type.id) {
    case TypeId::Boolean: return factorize_boolean(column, sort);
    case TypeId::Int8: return factorize_integers<std::int8_t>(column, sort);
    case TypeId::Int16: return factorize_integers<std::int16_t>(column, sort);
    case TypeId::Int32:
    // Date32 shares the int32 path, so two dates are equal exactly when their stored day counts
    // are.
    case TypeId::Date32: return factorize_integers<std::int32_t>(column, sort);
    case TypeId::Int64:
    case TypeId::Date64:
    // Date64 and timestamps are coded by the stored int64 alone, so their unit and time zone play
    // no part.
    case TypeId::Timestamp: return factorize_integers<std::int64_t>(column, sort);
    case TypeId::UInt8: return factorize_integers<std::uint8_t>(column, sort);
    case TypeId::UInt16: return factorize_integers<std::uint16_t>(column, sort);
    case TypeId::UInt32: return factorize_integers<std::uint32_t>(column, sort);
    case TypeId::UInt64: return factorize_integers<std::uint64_t>(column, sort);
    case TypeId::Float32: return factorize_floats<float>(column, sort);
    case TypeId::Float64: return factorize_floats<double>(column, sort);
    case TypeId::Utf8:
    case TypeId::Binary: return factorize_bytes<OffsetStringColumn<std::int32_t>>(column, sort);
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary: return factorize_bytes<OffsetStringColumn<std::int64_t>>(column, sort);
    case TypeId::Utf8View:
    case TypeId::BinaryView: return factorize_bytes<ViewStringColumn>(column, sort);
    case TypeId::Dictionary: return factorize_dictionary(column, sort);
    default: throw std::logic_error("factorization type checked before dispatch");
  }
}

common::Result<CodeVector> factorize_codes_only(arrow::ArrayHandle column) {
  // Sort false gives first-occurrence codes, and the representatives computed alongside are
  // dropped below.
  common::Result<Factorization> factorization = factorize_array(*column, false);
  // The column is released before the result is inspected, so a refusal and a success both leave
  // it dropped.
  column.reset();
  if (!factorization.ok()) return std::move(factorization).refusal();
  // Only the codes leave, and the representatives vector is destroyed with the factorization.
  return std::move(std::move(factorization).value().codes);
}

}  // namespace trekora::factorization
