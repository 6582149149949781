// The columns a factorization reads, as the drivers see them: a row count, a
// null test and the key of a valid row. Every driver is written once against
// this shape and instantiated per column kind.
//
// The key is what decides equality (and, with sort, order):
//   integers, dates, timestamps   the stored value, in its own type
//   floats                        the u64 float key below
//   byte strings                  a view of the row's bytes (no copy); the
//                                 comparison of std::string_view is unsigned
//                                 bytewise with a prefix first. The bytes may
//                                 change under the call; the view's bounds,
//                                 checked when it was read, cannot.
//
// Null-ness has one rule everywhere: a row is null when the array has a
// validity bitmap, its null count is not 0 (-1 meaning "count the bitmap")
// and the row's bit is clear. Every pass asks `NullMask`, so no two passes can
// disagree on which rows are null.
#pragma once

#include "arrow/c_data.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace trekora::factorization {

struct NullMask {
  const std::uint8_t* bits = nullptr;  // null when no row is null
  std::uint64_t offset = 0;

  bool any() const { return bits != nullptr; }
  bool is_null(std::uint64_t row) const { return bits != nullptr && !arrow::bit_is_set(bits, offset + row); }
};

NullMask null_mask_of(const arrow::ArrayData& array);

// The float key: both zeros give 0x8000000000000000, every NaN
// 0xFFF8000000000000, any other value its bits with the sign bit set when
// non-negative, complemented when negative. Unsigned order of the keys is
// -inf < negatives < 0 < positives < +inf < NaN.
inline std::uint64_t float_key(double value) {
  if (value == 0.0) return 0x8000000000000000ull;
  if (value != value) return 0xFFF8000000000000ull;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | 0x8000000000000000ull;
}

// A fixed-width column. T is the storage type (Date32 is read as int32,
// Date64 and timestamps as int64).
template <class T>
struct FixedWidthColumn {
  using Key = std::conditional_t<std::is_floating_point_v<T>, std::uint64_t, T>;

  const T* values = nullptr;  // positioned at the array's offset
  std::uint64_t length = 0;
  NullMask nulls;

  explicit FixedWidthColumn(const arrow::ArrayData& array)
      : values(array.buffer<T>(1) + array.offset),
        length(static_cast<std::uint64_t>(array.length)),
        nulls(null_mask_of(array)) {}

  std::uint64_t size() const { return length; }
  bool nullable() const { return nulls.any(); }
  bool is_null(std::uint64_t row) const { return nulls.is_null(row); }
  Key key(std::uint64_t row) const {
    if constexpr (std::is_floating_point_v<T>) return float_key(static_cast<double>(values[row]));
    else return values[row];
  }
};

// Utf8, Binary (32-bit offsets) and LargeUtf8, LargeBinary (64-bit offsets).
// The key is read by the column layer's checked reader: an offset rewritten
// during the call raises arrow::ArrayChanged rather than steering the hash
// outside the data.
template <class Offset>
struct OffsetStringColumn {
  using Key = std::string_view;

  arrow::OffsetStrings<Offset> strings;
  std::uint64_t length = 0;
  NullMask nulls;

  explicit OffsetStringColumn(const arrow::ArrayData& array)
      : strings(array), length(static_cast<std::uint64_t>(array.length)), nulls(null_mask_of(array)) {}

  std::uint64_t size() const { return length; }
  bool nullable() const { return nulls.any(); }
  bool is_null(std::uint64_t row) const { return nulls.is_null(row); }
  std::string_view key(std::uint64_t row) const { return strings[row]; }
};

// Utf8View, BinaryView, through the checked view reader likewise.
struct ViewStringColumn {
  using Key = std::string_view;

  arrow::ViewStrings strings;
  std::uint64_t length = 0;
  NullMask nulls;

  explicit ViewStringColumn(const arrow::ArrayData& array)
      : strings(array), length(static_cast<std::uint64_t>(array.length)), nulls(null_mask_of(array)) {}

  std::uint64_t size() const { return length; }
  bool nullable() const { return nulls.any(); }
  bool is_null(std::uint64_t row) const { return nulls.is_null(row); }
  std::string_view key(std::uint64_t row) const { return strings[row]; }
};

}  // namespace trekora::factorization
