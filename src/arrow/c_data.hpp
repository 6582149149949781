// The Arrow columnar format as this module sees it: data types, fields and
// arrays imported through (and exported to) the Arrow C Data Interface.
//
// Nothing here touches Python. An imported array is validated once, at the
// boundary: buffer counts match the type, a buffer pointer is null only where
// the length allows it, offsets are monotone, views and dictionary keys point
// inside what they reference, and the null count is known. What the C ABI
// does not declare (the byte size of a fixed-width or var-width data buffer)
// cannot be checked; it is the producer's promise.
//
// The buffers stay borrowed, though, and kernels read them with the
// interpreter lock released, so another thread may rewrite an offset, a view
// or a key after validation. What validation learnt about the buffers' extent
// is therefore kept with the array (the first and last string offsets, the
// variadic sizes), and the string readers below check every offset and view
// they use against it: a rewritten one raises ArrayChanged instead of
// steering a read outside the buffers.
//
// Lengths, offsets and counts are 64-bit throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The C Data Interface and C Stream Interface structs, verbatim from the
// Arrow format (the guards let them coexist with other copies of the ABI).
extern "C" {
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE
struct ArrowArrayStream {
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  const char* (*get_last_error)(struct ArrowArrayStream*);
  void (*release)(struct ArrowArrayStream*);
  void* private_data;
};
#endif  // ARROW_C_STREAM_INTERFACE
}

namespace trekora::arrow {

// A malformed or unsupported schema, array or stream. The binding layer
// raises it as ValueError with this text.
class ArrowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A borrowed array that another thread rewrote during a call, met where a
// value read from it (an offset, a view, a key) no longer lies inside what
// validation checked, or no longer holds what an earlier read found. Raised
// as ValueError like any ArrowError.
class ArrayChanged : public ArrowError {
 public:
  using ArrowError::ArrowError;
};

// "Arrow array changed during the call: row {row} {what}", the text of
// ArrayChanged (also for readers that answer with a refusal instead).
std::string array_changed_text(std::uint64_t row, std::string_view what);
// Throws ArrayChanged with that text. Out of line, so that a reader's check
// costs a compare and a branch that is never taken.
[[noreturn]] void throw_array_changed(std::uint64_t row, std::string_view what);

// One read of a borrowed value that decides where memory is read: a relaxed
// atomic load (a plain load on the processors we build for), so the compiler
// may neither split it nor load the value again after it was checked.
template <class T>
T read_once(const T* address) {
  return __atomic_load_n(address, __ATOMIC_RELAXED);
}

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Date32,
  Date64,
  Timestamp,
  Time32,
  Time64,
  Duration,
  Interval,
  Decimal32,
  Decimal64,
  Decimal128,
  Decimal256,
  FixedSizeBinary,
  Binary,
  LargeBinary,
  BinaryView,
  Utf8,
  LargeUtf8,
  Utf8View,
  List,
  LargeList,
  ListView,
  LargeListView,
  FixedSizeList,
  Struct,
  Map,
  Union,
  Dictionary,
  RunEndEncoded,
};

enum class TimeUnit : std::uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : std::uint8_t { YearMonth, DayTime, MonthDayNano };
enum class UnionMode : std::uint8_t { Sparse, Dense };

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Second;  // Timestamp, Time32, Time64, Duration
  bool has_timezone = false;         // Timestamp
  std::string timezone;              // Timestamp, when has_timezone
  IntervalUnit interval = IntervalUnit::YearMonth;
  std::int32_t width = 0;      // FixedSizeBinary bytes, FixedSizeList items
  std::int32_t precision = 0;  // Decimal*
  std::int32_t scale = 0;      // Decimal*
  UnionMode union_mode = UnionMode::Sparse;
  std::vector<std::int8_t> union_type_ids;
  std::vector<Field> children;  // nested types, in order
  // Dictionary: the key (index) type and the value type.
  std::shared_ptr<const DataType> key;
  std::shared_ptr<const DataType> value;
  bool ordered = false;  // Dictionary

  DataType() = default;
  explicit DataType(TypeId type_id) : id(type_id) {}
  static DataType timestamp(TimeUnit unit, std::string timezone = {}, bool has_timezone = false);
  static DataType dictionary(DataType key, DataType value, bool ordered = false);

  friend bool operator==(const DataType& a, const DataType& b);
};

struct Field {
  std::string name;
  DataType type;
  bool nullable = true;
  // The metadata exactly as the C Data Interface encodes it (int32 count,
  // then length-prefixed key and value bytes); empty when there is none.
  std::string metadata;

  friend bool operator==(const Field& a, const Field& b) = default;
};

// The default field of a result: empty name, nullable, no metadata.
inline Field default_field(DataType type) { return Field{"", std::move(type), true, {}}; }

// Display text of a type: "Int64", "Timestamp(ms, \"UTC\")", "Time32(ms)",
// "Decimal128(10, 2)", "Dictionary(Int32, Utf8)", "List(item: Int64)".
std::string to_string(const DataType& type);
// "s", "ms", "µs", "ns".
std::string_view unit_suffix(TimeUnit unit);

// Bits per element of the main values buffer of a fixed-width type
// (1 for Boolean), 0 for any other type.
int bit_width(TypeId id);
inline bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }

// One array: its type, its slice of the buffers, and what keeps them alive.
// Element i of the array is element `offset + i` of its buffers (for view,
// offset and key buffers alike); `buffers[0]` is the validity bitmap or null.
struct ArrayData {
  DataType type;
  std::int64_t length = 0;
  std::int64_t offset = 0;
  std::int64_t null_count = 0;  // never -1 once imported
  std::vector<const void*> buffers;
  // View types: byte size of each variadic data buffer (buffers[2 ..]).
  std::vector<std::int64_t> variadic_sizes;
  // Binary, Utf8 and their Large forms: the first and the last offset of the
  // slice as validation read them; every row's bytes lay between the two.
  std::int64_t data_begin = 0;
  std::int64_t data_end = 0;
  std::vector<std::shared_ptr<const ArrayData>> children;
  std::shared_ptr<const ArrayData> dictionary;
  // Owners of the memory (the producer's release, a vector, a copy).
  std::vector<std::shared_ptr<const void>> keep_alive;

  const std::uint8_t* validity() const {
    return buffers.empty() ? nullptr : static_cast<const std::uint8_t*>(buffers[0]);
  }
  // Typed base pointer of buffer i (not yet positioned at `offset`).
  template <class T>
  const T* buffer(std::size_t i) const {
    return static_cast<const T*>(buffers[i]);
  }
  bool has_nulls() const { return null_count > 0 && validity() != nullptr; }
};

using ArrayHandle = std::shared_ptr<const ArrayData>;

// Parses a schema (left with its owner). Throws ArrowError.
Field import_field(const ArrowSchema& schema);

// Takes over `source` (its release is set to null; the producer's release
// runs when the last reference to the result, or to any child of it, is
// dropped), checks it against `type` and returns it. Throws ArrowError; the
// source is released then too.
ArrayHandle import_array(ArrowArray* source, const DataType& type);

// Checks an array assembled in memory (buffers, children, dictionary) and
// completes it: computes an unknown null count, points null buffers of empty
// arrays at zeroed memory, copies misaligned buffers, reads variadic sizes.
// Throws ArrowError. `import_array` runs it on every imported array.
void validate(ArrayData& array);

// The array described by `source` read as a whole stream: the field of the
// stream's schema and every array it yields, in order. Takes over `source`
// and releases it before returning. A failure reported by the stream throws
// ArrowError with the stream's own message.
struct StreamContents {
  Field field;
  std::vector<ArrayHandle> chunks;
};
StreamContents import_stream(ArrowArrayStream* source);

// Exports into caller-owned structs; each export holds its own reference to
// the array, so consumers may release in any order. `out` must not hold a
// live struct.
void export_field(const Field& field, ArrowSchema* out);
void export_array(const ArrayHandle& array, ArrowArray* out);
// The format string of a type ("g", "tsm:UTC", "+l", ...).
std::string format_of(const DataType& type);

// Number of 0 bits among bits [offset, offset + length) of `bitmap`.
std::int64_t count_nulls(const std::uint8_t* bitmap, std::int64_t offset, std::int64_t length);

inline bool bit_is_set(const std::uint8_t* bits, std::uint64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// The string readers. Each gives the bytes of one row (0 = the array's first
// element) as a view into the array's buffers, after checking the offsets or
// the view it read against what validation found (ArrayChanged otherwise).
// Reading a null row gives whatever bytes its slot holds (empty from
// well-behaved producers); callers test validity first. The array must have
// been validated (`validate`, which `import_array` runs).

// Binary, Utf8 (Offset = int32) and LargeBinary, LargeUtf8 (int64).
template <class Offset>
class OffsetStrings {
 public:
  OffsetStrings() = default;
  explicit OffsetStrings(const ArrayData& array)
      : offsets_(array.buffer<Offset>(1) + array.offset),
        data_(array.buffer<char>(2) + array.data_begin),
        first_(static_cast<std::uint64_t>(array.data_begin)),
        extent_(static_cast<std::uint64_t>(array.data_end - array.data_begin)) {}

  std::string_view operator[](std::uint64_t row) const {
    // Both offsets relative to the first one validated: unsigned, so one
    // below it wraps far above the extent.
    const auto begin = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_once(offsets_ + row))) - first_;
    const auto end = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_once(offsets_ + row + 1))) - first_;
    if (end > extent_ || begin > end) [[unlikely]] {
      throw_array_changed(row, "points outside the string data checked at import");
    }
    return {data_ + begin, static_cast<std::size_t>(end - begin)};
  }

 private:
  const Offset* offsets_ = nullptr;  // positioned at the array's offset
  const char* data_ = nullptr;       // positioned at the first offset
  std::uint64_t first_ = 0;
  std::uint64_t extent_ = 0;  // last offset - first offset
};

// BinaryView, Utf8View: 16-byte views; a value of at most 12 bytes lies in
// the view from byte 4, a longer one in data buffer (bytes 8-11) at offset
// (bytes 12-15).
class ViewStrings {
 public:
  ViewStrings() = default;
  explicit ViewStrings(const ArrayData& array)
      : views_(array.buffer<std::uint8_t>(1) + 16 * static_cast<std::uint64_t>(array.offset)),
        buffers_(array.buffers.data() + 2),
        sizes_(array.variadic_sizes.data()),
        buffer_count_(array.variadic_sizes.size()) {}

  std::string_view operator[](std::uint64_t row) const {
    const std::uint8_t* view = views_ + 16 * row;
    const std::uint32_t size = field(view, 0);
    if (size <= 12) return {reinterpret_cast<const char*>(view + 4), size};
    const std::uint32_t index = field(view, 8);
    const std::uint32_t offset = field(view, 12);
    if (index >= buffer_count_ || std::uint64_t{offset} + size > static_cast<std::uint64_t>(sizes_[index]))
        [[unlikely]] {
      throw_array_changed(row, "has a view outside the data buffers checked at import");
    }
    return {static_cast<const char*>(buffers_[index]) + offset, size};
  }

 private:
  // The 4-byte field at `at` (views are 4-byte aligned once validated).
  static std::uint32_t field(const std::uint8_t* view, int at) {
    return static_cast<std::uint32_t>(read_once(reinterpret_cast<const std::int32_t*>(view + at)));
  }

  const std::uint8_t* views_ = nullptr;  // positioned at the array's offset
  const void* const* buffers_ = nullptr;
  const std::int64_t* sizes_ = nullptr;
  std::uint64_t buffer_count_ = 0;
};

// Any of the six string and binary types, picked at run time.
class ByteStrings {
 public:
  explicit ByteStrings(const ArrayData& array);  // throws ArrowError for any other type
  std::uint64_t size() const { return length_; }
  std::string_view operator[](std::uint64_t row) const {
    switch (layout_) {
      case Layout::Offsets32: return narrow_[row];
      case Layout::Offsets64: return wide_[row];
      case Layout::Views: return views_[row];
    }
    return {};
  }

 private:
  enum class Layout : std::uint8_t { Offsets32, Offsets64, Views };
  Layout layout_;
  std::uint64_t length_;
  OffsetStrings<std::int32_t> narrow_;
  OffsetStrings<std::int64_t> wide_;
  ViewStrings views_;
};

inline bool is_byte_string(TypeId id) {
  return id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::BinaryView || id == TypeId::Utf8 ||
         id == TypeId::LargeUtf8 || id == TypeId::Utf8View;
}

}  // namespace trekora::arrow
