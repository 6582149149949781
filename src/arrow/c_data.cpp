// Arrow C Data Interface: schema parsing, array import with validation,
// stream import, export, and the display text of types.
#include "arrow/c_data.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace trekora::arrow {

namespace {

// Deeper nesting than this is refused rather than walked (it would only
// come from a corrupted or cyclic struct).
constexpr int kMaxDepth = 64;

// Declared `[[noreturn]]`, so value-returning functions can end in `fail(...)` without a return
// statement, as in the default branch of `parse_unit` and the end of `parse_format`.
[[noreturn]] void fail(std::string message) { throw ArrowError(std::move(message)); }

// ----------------------------------------------------------------- types --

std::string_view type_name(TypeId id) {
  // Gives the bare display name used by `to_string`. A value outside the enumerators falls through
  // to "Unknown".
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::Date32: return "Date32";
    case TypeId::Date64: return "Date64";
    case TypeId::Timestamp: return "Timestamp";
    case TypeId::Time32: return "Time32";
    case TypeId::Time64: return "Time64";
    case TypeId::Duration: return "Duration";
    case TypeId::Interval: return "Interval";
    case TypeId::Decimal32: return "Decimal32";
    case TypeId::Decimal64: return "Decimal64";
    case TypeId::Decimal128: return "Decimal128";
    case TypeId::Decimal256: return "Decimal256";
    case TypeId::FixedSizeBinary: return "FixedSizeBinary";
    case TypeId::Binary: return "Binary";
    case TypeId::LargeBinary: return "LargeBinary";
    case TypeId::BinaryView: return "BinaryView";
    case TypeId::Utf8: return "Utf8";
    case TypeId::LargeUtf8: return "LargeUtf8";
    case TypeId::Utf8View: return "Utf8View";
    case TypeId::List: return "List";
    case TypeId::LargeList: return "LargeList";
    case TypeId::ListView: return "ListView";
    case TypeId::LargeListView: return "LargeListView";
    case TypeId::FixedSizeList: return "FixedSizeList";
    case TypeId::Struct: return "Struct";
    case TypeId::Map: return "Map";
    case TypeId::Union: return "Union";
    case TypeId::Dictionary: return "Dictionary";
    case TypeId::RunEndEncoded: return "RunEndEncoded";
  }
  return "Unknown";
}

std::string render_field(const Field& field) {
  // For example, a field `a` of Int32 that is not nullable renders as "a: Int32 not null".
  std::string text = field.name + ": " + to_string(field.type);
  if (!field.nullable) text += " not null";
  return text;
}

std::string render_children(const DataType& type) {
  // Joins the rendered children with ", "; a type with no children gives an empty string.
  std::string text;
  for (std::size_t i = 0; i < type.children.size(); ++i) {
    if (i > 0) text += ", ";
    text += render_field(type.children[i]);
  }
  return text;
}

// ---------------------------------------------------------------- format --

std::int64_t parse_int(std::string_view text, std::string_view what) {
  std::int64_t value = 0;
  // `from_chars` reads an optional leading '-' but no '+'. The text must be consumed entirely and
  // must not be empty, so "12x" and "" are both refused.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    fail("invalid " + std::string(what) + " in Arrow format string");
  }
  return value;
}

std::int32_t parse_positive_i32(std::string_view text, std::string_view what) {
  std::int64_t value = parse_int(text, what);
  // Accepts 1 through `INT32_MAX` only; zero is refused as well as negatives.
  if (value <= 0 || value > std::numeric_limits<std::int32_t>::max()) {
    fail("invalid " + std::string(what) + " in Arrow format string");
  }
  return static_cast<std::int32_t>(value);
}

TimeUnit parse_unit(char c, std::string_view format) {
  // Maps the unit letter shared by the time, duration and timestamp formats. Any other letter
  // refuses the whole format string.
  switch (c) {
    case 's': return TimeUnit::Second;
    case 'm': return TimeUnit::Millisecond;
    case 'u': return TimeUnit::Microsecond;
    case 'n': return TimeUnit::Nanosecond;
    default: fail("unsupported Arrow format string '" + std::string(format) + "'");
  }
}

Field import_field_at(const ArrowSchema& schema, int depth);

std::vector<Field> import_children(const ArrowSchema& schema, int depth) {
  // Checks the count and the pointers before reading any child. Each child is then parsed one
  // level deeper, so `kMaxDepth` bounds the recursion.
  if (schema.n_children < 0) fail("Arrow schema has a negative child count");
  if (schema.n_children > 0 && schema.children == nullptr) fail("Arrow schema has a null children pointer");
  std::vector<Field> children;
  children.reserve(static_cast<std::size_t>(schema.n_children));
  for (std::int64_t i = 0; i < schema.n_children; ++i) {
    if (schema.children[i] == nullptr) fail("Arrow schema has a null child");
    children.push_back(import_field_at(*schema.children[i], depth + 1));
  }
  return children;
}

void expect_children(const ArrowSchema& schema, std::int64_t count, std::string_view format) {
  // Compares the schema's declared child count with the fixed count the format needs. For example,
  // "+l" with two children is refused.
  if (schema.n_children != count) {
    fail("Arrow format '" + std::string(format) + "' expects " + std::to_string(count) + " child field(s), got " +
         std::to_string(schema.n_children));
  }
}

DataType parse_format(const ArrowSchema& schema, int depth) {
  // Turns a C Data Interface format string into a `DataType`, checking the child count each format
  // needs. Nested formats import their children at the end, so the format is known before
  // recursing.
  if (schema.format == nullptr) fail("Arrow schema has a null format string");
  const std::string_view f(schema.format);
  auto simple = [&](TypeId id) {
    expect_children(schema, 0, f);
    return DataType(id);
  };
  // Each single-character format is a primitive with no parameters, and it must have no children.
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return simple(TypeId::Null);
      case 'b': return simple(TypeId::Boolean);
      case 'c': return simple(TypeId::Int8);
      case 'C': return simple(TypeId::UInt8);
      case 's': return simple(TypeId::Int16);
      case 'S': return simple(TypeId::UInt16);
      case 'i': return simple(TypeId::Int32);
      case 'I': return simple(TypeId::UInt32);
      case 'l': return simple(TypeId::Int64);
      case 'L': return simple(TypeId::UInt64);
      case 'e': return simple(TypeId::Float16);
      case 'f': return simple(TypeId::Float32);
      case 'g': return simple(TypeId::Float64);
      case 'z': return simple(TypeId::Binary);
      case 'Z': return simple(TypeId::LargeBinary);
      case 'u': return simple(TypeId::Utf8);
      case 'U': return simple(TypeId::LargeUtf8);
      default: break;
    }
  }
  if (f == "vz") return simple(TypeId::BinaryView);
  if (f == "vu") return simple(TypeId::Utf8View);
  // A fixed-size binary format, for example "w:16", gives a byte width of 16.
  if (f.starts_with("w:")) {
    DataType type = simple(TypeId::FixedSizeBinary);
    type.width = parse_positive_i32(f.substr(2), "byte width");
    return type;
  }
  // For example, "d:10,2" gives Decimal128 with precision 10 and scale 2, and "d:10,2,256" gives
  // Decimal256. The scale may be zero or negative, but the precision must be positive.
  if (f.starts_with("d:")) {
    std::string_view rest = f.substr(2);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) fail("invalid decimal in Arrow format string");
    DataType type = simple(TypeId::Decimal128);
    type.precision = parse_positive_i32(rest.substr(0, comma), "decimal precision");
    rest = rest.substr(comma + 1);
    auto second = rest.find(',');
    // When there is no second comma, `substr(0, npos)` takes the whole remainder as the scale.
    std::int64_t scale = parse_int(rest.substr(0, second), "decimal scale");
    if (scale < std::numeric_limits<std::int32_t>::min() || scale > std::numeric_limits<std::int32_t>::max()) {
      fail("invalid decimal scale in Arrow format string");
    }
    type.scale = static_cast<std::int32_t>(scale);
    if (second != std::string_view::npos) {
      std::int64_t bits = parse_int(rest.substr(second + 1), "decimal bit width");
      if (bits == 32) type.id = TypeId::Decimal32;
      else if (bits == 64) type.id = TypeId::Decimal64;
      else if (bits == 128) type.id = TypeId::Decimal128;
      else if (bits == 256) type.id = TypeId::Decimal256;
      else fail("unsupported decimal bit width in Arrow format string");
    }
    return type;
  }
  // Temporal formats all begin with 't' and carry at least two more characters.
  if (f.size() >= 3 && f[0] == 't') {
    if (f == "tdD") return simple(TypeId::Date32);
    if (f == "tdm") return simple(TypeId::Date64);
    if (f == "tts" || f == "ttm") {
      DataType type = simple(TypeId::Time32);
      type.unit = parse_unit(f[2], f);
      return type;
    }
    if (f == "ttu" || f == "ttn") {
      DataType type = simple(TypeId::Time64);
      type.unit = parse_unit(f[2], f);
      return type;
    }
    // Any "tD?" string is a duration; `parse_unit` refuses a letter other than s, m, u or n.
    if (f.size() == 3 && f[1] == 'D') {
      DataType type = simple(TypeId::Duration);
      type.unit = parse_unit(f[2], f);
      return type;
    }
    // "M", "D" and "n" select the year-month, day-time and month-day-nano interval layouts.
    if (f == "tiM" || f == "tiD" || f == "tin") {
      DataType type = simple(TypeId::Interval);
      type.interval = f[2] == 'M'   ? IntervalUnit::YearMonth
                      : f[2] == 'D' ? IntervalUnit::DayTime
                                    : IntervalUnit::MonthDayNano;
      return type;
    }
    // For example, "tsu:UTC" gives a microsecond timestamp in "UTC", and "tsn:" gives a nanosecond
    // timestamp with no zone.
    if (f[1] == 's' && f.size() >= 4 && f[3] == ':') {
      expect_children(schema, 0, f);
      std::string zone(f.substr(4));
      bool has_zone = !zone.empty();
      return DataType::timestamp(parse_unit(f[2], f), std::move(zone), has_zone);
    }
  }
  // Nested formats start with '+'. Each branch below fixes the type and checks the child count;
  // the children are imported after the branches.
  if (f.starts_with("+")) {
    DataType type;
    if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL" || f == "+m") {
      expect_children(schema, 1, f);
      type.id = f == "+l"    ? TypeId::List
                : f == "+L"  ? TypeId::LargeList
                : f == "+vl" ? TypeId::ListView
                : f == "+vL" ? TypeId::LargeListView
                             : TypeId::Map;
    } else if (f.starts_with("+w:")) {
      expect_children(schema, 1, f);
      type.id = TypeId::FixedSizeList;
      type.width = parse_positive_i32(f.substr(3), "list size");
    } else if (f == "+s") {
      type.id = TypeId::Struct;
    } else if (f == "+r") {
      expect_children(schema, 2, f);
      type.id = TypeId::RunEndEncoded;
    } else if (f.starts_with("+ud:") || f.starts_with("+us:")) {
      type.id = TypeId::Union;
      type.union_mode = f[2] == 'd' ? UnionMode::Dense : UnionMode::Sparse;
      std::string_view ids = f.substr(4);
      while (!ids.empty()) {
        auto comma = ids.find(',');
        std::int64_t id = parse_int(ids.substr(0, comma), "union type id");
        if (id < 0 || id > 127) fail("invalid union type id in Arrow format string");
        type.union_type_ids.push_back(static_cast<std::int8_t>(id));
        ids = comma == std::string_view::npos ? std::string_view{} : ids.substr(comma + 1);
      }
      if (static_cast<std::int64_t>(type.union_type_ids.size()) != schema.n_children) {
        fail("Arrow union type ids do not match its child fields");
      }
    } else {
      fail("unsupported Arrow format string '" + std::string(f) + "'");
    }
    // A Map has already been checked to have exactly one child, so `children[0]` exists here.
    type.children = import_children(schema, depth);
    if (type.id == TypeId::Map && type.children[0].type.id != TypeId::Struct) {
      fail("Arrow map entries must be a struct");
    }
    return type;
  }
  fail("unsupported Arrow format string '" + std::string(f) + "'");
}

// Byte size of C Data Interface metadata, walking its length prefixes.
std::size_t metadata_size(const char* metadata) {
  // Measures the metadata block: an `int32` pair count, then each key and value as an `int32`
  // length followed by its bytes. For one pair "k" = "v", that is 4 + (4 + 1) + (4 + 1) = 14
  // bytes. Values are read in native byte order.
  if (metadata == nullptr) return 0;
  auto read_i32 = [&](std::size_t at) {
    std::int32_t value;
    std::memcpy(&value, metadata + at, sizeof value);
    return value;
  };
  std::int32_t pairs = read_i32(0);
  if (pairs < 0) fail("Arrow schema metadata has a negative entry count");
  std::size_t at = 4;
  for (std::int32_t i = 0; i < 2 * pairs; ++i) {
    std::int32_t length = read_i32(at);
    if (length < 0) fail("Arrow schema metadata has a negative length");
    at += 4 + static_cast<std::size_t>(length);
  }
  return at;
}

Field import_field_at(const ArrowSchema& schema, int depth) {
  // Recurses through children and dictionaries one level at a time, and refuses anything beyond
  // `kMaxDepth`.
  if (depth > kMaxDepth) fail("Arrow schema is nested too deeply");
  // Only the base struct must be live; children are the parent's business.
  if (depth == 0 && schema.release == nullptr) fail("Arrow schema was already released");
  Field field;
  field.name = schema.name != nullptr ? schema.name : "";
  field.nullable = (schema.flags & ARROW_FLAG_NULLABLE) != 0;
  // The metadata is copied as a byte count rather than a C string because its length prefixes
  // contain zero bytes.
  field.metadata.assign(schema.metadata != nullptr ? schema.metadata : "", metadata_size(schema.metadata));
  DataType type = parse_format(schema, depth);
  // With a dictionary, the format describes the keys and the dictionary schema gives the value
  // type. The two are combined into one Dictionary type.
  if (schema.dictionary != nullptr) {
    if (!is_integer(type.id)) fail("Arrow dictionary keys must be integers, got " + to_string(type));
    Field values = import_field_at(*schema.dictionary, depth + 1);
    type = DataType::dictionary(std::move(type), std::move(values.type),
                                (schema.flags & ARROW_FLAG_DICTIONARY_ORDERED) != 0);
  }
  field.type = std::move(type);
  return field;
}

// ---------------------------------------------------------------- layout --

// Buffers of one array of `type` in the C Data Interface (validity first);
// -1 for the view types, whose count is at least 3 (validity, views,
// variadic data buffers, variadic sizes).
std::int64_t expected_buffers(const DataType& type) {
  // A dictionary array is laid out like its key array, so it needs the key's buffer count.
  switch (type.id) {
    case TypeId::Null:
    case TypeId::RunEndEncoded: return 0;
    case TypeId::Struct:
    case TypeId::FixedSizeList: return 1;
    case TypeId::Union: return type.union_mode == UnionMode::Dense ? 2 : 1;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::ListView:
    case TypeId::LargeListView: return 3;
    case TypeId::BinaryView:
    case TypeId::Utf8View: return -1;
    case TypeId::Dictionary: return expected_buffers(*type.key);
    default: return 2;
  }
}

// Null, Union and RunEndEncoded have no validity slot; for every other type, buffer 0 is the
// bitmap.
bool has_validity_buffer(TypeId id) { return id != TypeId::Null && id != TypeId::Union && id != TypeId::RunEndEncoded; }

// Zeroed memory that stands in for the null buffers of empty arrays, so that
// a kernel may read offsets[0] of an empty string array.
alignas(64) const std::uint8_t kZeros[64] = {};

// No buffer is larger than the widest user address space of a 64-bit
// processor (57-bit virtual addresses, half of them for user space), so no
// offset into one moves further.
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t{1} << 56;

// This is exact for a non-negative `b`. `validate` only calls it after rejecting negative offsets
// and lengths.
bool add_overflows(std::int64_t a, std::int64_t b) { return a > std::numeric_limits<std::int64_t>::max() - b; }

std::string at_row(std::int64_t row) { return " at row " + std::to_string(row); }

// Replaces buffer i by an aligned copy of its first `count` elements of
// `width` bytes when it is not aligned for `alignment`.
void realign(ArrayData& array, std::size_t i, std::size_t alignment, std::uint64_t count, std::uint64_t width) {
  // The copy replaces the buffer pointer and is kept in `keep_alive`, so later reads see the
  // aligned copy. For three `int32` entries at an odd address, it copies 12 bytes into a block of
  // three 8-byte words.
  const void* pointer = array.buffers[i];
  if (pointer == nullptr || reinterpret_cast<std::uintptr_t>(pointer) % alignment == 0) return;
  // Bounding `count` by max / 8 / width keeps `count * width` and the rounding `+ 7` from
  // overflowing.
  if (count > std::numeric_limits<std::uint64_t>::max() / 8 / width) fail("Arrow array is too large to read");
  const std::uint64_t bytes = count * width;
  auto copy = std::shared_ptr<std::uint64_t[]>(new std::uint64_t[(bytes + 7) / 8 + 1]);
  std::memcpy(copy.get(), pointer, bytes);
  array.buffers[i] = copy.get();
  array.keep_alive.push_back(std::move(copy));
}

// The widest element, in bytes, of the array's own buffers (offsets, views,
// keys, values; a bitmap counts as 1), so that (offset + length + 1) times it
// bounds the bytes any buffer pointer of the array is moved by.
std::uint64_t widest_element_bytes(const DataType& type) {
  // Types with sub-byte or no own element width, such as Boolean or Struct, count as 1 byte. For
  // the rest, the default takes `bit_width / 8`.
  switch (type.id) {
    case TypeId::FixedSizeBinary: return static_cast<std::uint64_t>(std::max(type.width, 1));
    case TypeId::Interval: return 16;
    case TypeId::Binary:
    case TypeId::Utf8:
    case TypeId::List:
    case TypeId::Map:
    case TypeId::ListView:
    case TypeId::Union: return 4;
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8:
    case TypeId::LargeList:
    case TypeId::LargeListView: return 8;
    case TypeId::BinaryView:
    case TypeId::Utf8View: return 16;
    case TypeId::Dictionary: return widest_element_bytes(*type.key);
    default: return static_cast<std::uint64_t>(std::max(bit_width(type.id) / 8, 1));
  }
}

// Number of elements addressed by the array: offset + length.
std::uint64_t span_of(const ArrayData& array) {
  // Both values have been checked to be non-negative, and their sum to fit in `int64`, before this
  // is used.
  return static_cast<std::uint64_t>(array.offset) + static_cast<std::uint64_t>(array.length);
}

// Checks the offsets of the slice and returns its first and last offset.
// Each offset is read once: the values returned are the ones checked.
template <class Offset>
std::pair<std::int64_t, std::int64_t> validate_offsets(ArrayData& array, std::int64_t limit, std::string_view what) {
  // A slice of n rows reads n + 1 offsets, hence `span + 1` entries. A `limit` of −1 skips the end
  // check, which binary arrays use because their data size is unknown. For example, offsets {0, 3,
  // 3, 5} with length 3 return {0, 5}.
  realign(array, 1, sizeof(Offset), span_of(array) + 1, sizeof(Offset));
  const Offset* offsets = array.buffer<Offset>(1) + array.offset;
  const Offset first = offsets[0];
  if (first < 0) fail("Arrow " + std::string(what) + " offsets must not be negative");
  Offset previous = first;
  for (std::int64_t i = 0; i < array.length; ++i) {
    const Offset next = offsets[i + 1];
    if (next < previous) fail("Arrow " + std::string(what) + " offsets must not decrease" + at_row(i));
    previous = next;
  }
  if (limit >= 0 && static_cast<std::int64_t>(previous) > limit) {
    fail("Arrow " + std::string(what) + " offsets point past the end of the child array");
  }
  return {first, previous};
}

// The offsets are validated first, so `first` and `last` bound every row's bytes.
void validate_byte_strings(ArrayData& array, bool large) {
  const auto [first, last] = large ? validate_offsets<std::int64_t>(array, -1, "binary")
                                   : validate_offsets<std::int32_t>(array, -1, "binary");
  // A null data buffer is accepted only when every row of the slice is empty.
  if (array.buffers[2] == nullptr) {
    if (last > first) fail("Arrow binary array has a null data buffer");
    array.buffers[2] = kZeros;  // every row of the slice is empty
  }
  // The readers check every row against these, never against a fresh read.
  array.data_begin = first;
  array.data_end = last;
}

// The buffers are, in order: validity, views, the variadic data buffers, then their sizes. With 5
// buffers there are 2 data buffers, at 2 and 3, and the sizes are at 4.
void validate_views(ArrayData& array) {
  const std::size_t n_buffers = array.buffers.size();
  const std::size_t variadic = n_buffers - 3;
  const std::size_t sizes_index = n_buffers - 1;
  array.variadic_sizes.assign(variadic, 0);
  if (variadic > 0) {
    if (array.buffers[sizes_index] == nullptr) fail("Arrow view array has a null variadic sizes buffer");
    // The stand-in for a null buffer of an empty array reads as all zeros.
    const bool zero_sizes = array.buffers[sizes_index] == kZeros;
    if (!zero_sizes) realign(array, sizes_index, sizeof(std::int64_t), variadic, sizeof(std::int64_t));
    const auto* sizes = array.buffer<std::int64_t>(sizes_index);
    for (std::size_t k = 0; k < variadic; ++k) {
      const std::int64_t size = zero_sizes ? 0 : sizes[k];
      if (size < 0) fail("Arrow view array has a negative variadic buffer size");
      if (size > 0 && array.buffers[2 + k] == nullptr) fail("Arrow view array has a null data buffer");
      if (array.buffers[2 + k] == nullptr) array.buffers[2 + k] = kZeros;
      array.variadic_sizes[k] = size;
    }
  } else if (array.buffers[sizes_index] == nullptr) {
    array.buffers[sizes_index] = kZeros;
  }
  // Each view is 16 bytes but is read by `memcpy`, so 4-byte alignment is enough.
  realign(array, 1, alignof(std::int32_t), span_of(array), 16);
  // Every row is checked, null or not: a reader that skips the validity test
  // must still stay inside the buffers.
  const auto* views = array.buffer<std::uint8_t>(1) + 16 * static_cast<std::uint64_t>(array.offset);
  for (std::int64_t i = 0; i < array.length; ++i) {
    const std::uint8_t* view = views + 16 * static_cast<std::uint64_t>(i);
    std::int32_t length, index, offset;
    std::memcpy(&length, view, 4);
    if (length < 0) fail("Arrow view has a negative length" + at_row(i));
    // A length of at most 12 means the bytes are stored inline in the view. Longer strings store a
    // buffer index at byte 8 and an offset at byte 12.
    if (length <= 12) continue;
    std::memcpy(&index, view + 8, 4);
    std::memcpy(&offset, view + 12, 4);
    if (index < 0 || static_cast<std::size_t>(index) >= variadic) {
      fail("Arrow view refers to a missing data buffer" + at_row(i));
    }
    // The sum is done in `int64` so two large `int32` values cannot overflow. For example, with a
    // size of 100, offset 90 and length 20 give 110 and fail.
    if (offset < 0 ||
        static_cast<std::int64_t>(offset) + length > array.variadic_sizes[static_cast<std::size_t>(index)]) {
      fail("Arrow view points past the end of its data buffer" + at_row(i));
    }
  }
}

// Whether every key of rows [begin, end) lies below `limit` when read as
// unsigned: a negative key reads as at least 2^(w-1), which no limit of a
// signed key type reaches. Branch-free, so the compiler vectorises it.
template <class Key>
bool keys_below(const Key* keys, std::int64_t begin, std::int64_t end, std::make_unsigned_t<Key> limit) {
  using Unsigned = std::make_unsigned_t<Key>;
  // `outside` accumulates with `|=`, so every key is read whatever earlier keys held.
  bool outside = false;
  for (std::int64_t i = begin; i < end; ++i) outside |= static_cast<Unsigned>(keys[i]) >= limit;
  return !outside;
}

template <class Key>
void validate_keys(const ArrayData& array) {
  using Unsigned = std::make_unsigned_t<Key>;
  const Key* keys = array.buffer<Key>(1) + array.offset;
  const std::int64_t size = array.dictionary->length;
  const std::uint8_t* validity = array.validity();
  // The bound on keys read as unsigned; none when every key of the type
  // refers to an entry.
  std::optional<Unsigned> limit;
  // For signed keys, the bound is min(size, max + 1). With `int8` and 5 entries, a key of −1 reads
  // as 255 and fails against 5. With 300 entries the bound is 128, so only negative keys fail.
  if constexpr (std::is_signed_v<Key>) {
    limit = static_cast<Unsigned>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(std::numeric_limits<Key>::max()) + 1));
  } else if (static_cast<std::uint64_t>(size) <= std::numeric_limits<Unsigned>::max()) {
    limit = static_cast<Unsigned>(size);
  }
  if (!limit) return;
  // Without nulls, blocks whose keys all fall inside pass a vectorised scan;
  // the row-by-row loop below names the first bad row.
  std::int64_t checked = 0;
  if (validity == nullptr) {
    // Blocks have 16384 rows. A block with a bad key stops the scan, so the row loop starts at
    // that block. For example, a bad key at row 20000 leaves `checked` at 16384.
    constexpr std::int64_t kBlock = 1 << 14;
    while (checked < array.length) {
      const std::int64_t end = std::min(array.length, checked + kBlock);
      if (!keys_below(keys, checked, end, *limit)) break;
      checked = end;
    }
  }
  // Null rows may hold any key (an all-null column often has an empty
  // dictionary); only valid rows must refer to an entry.
  for (std::int64_t i = checked; i < array.length; ++i) {
    if (validity != nullptr && !bit_is_set(validity, static_cast<std::uint64_t>(array.offset + i))) continue;
    const auto key = keys[i];
    bool inside;
    if constexpr (std::is_signed_v<Key>) {
      inside = key >= 0 && static_cast<std::int64_t>(key) < size;
    } else {
      inside = static_cast<std::uint64_t>(key) < static_cast<std::uint64_t>(size);
    }
    if (!inside) fail("Arrow dictionary key out of range" + at_row(i));
  }
}

void validate_dictionary_keys(const ArrayData& array) {
  // Dispatches on the key's storage type; import has already required integer keys.
  switch (array.type.key->id) {
    case TypeId::Int8: return validate_keys<std::int8_t>(array);
    case TypeId::Int16: return validate_keys<std::int16_t>(array);
    case TypeId::Int32: return validate_keys<std::int32_t>(array);
    case TypeId::Int64: return validate_keys<std::int64_t>(array);
    case TypeId::UInt8: return validate_keys<std::uint8_t>(array);
    case TypeId::UInt16: return validate_keys<std::uint16_t>(array);
    case TypeId::UInt32: return validate_keys<std::uint32_t>(array);
    case TypeId::UInt64: return validate_keys<std::uint64_t>(array);
    default: fail("Arrow dictionary keys must be integers");
  }
}

template <class Offset>
void validate_list_views(ArrayData& array) {
  const std::int64_t child_length = array.children[0]->length;
  realign(array, 1, sizeof(Offset), span_of(array), sizeof(Offset));
  realign(array, 2, sizeof(Offset), span_of(array), sizeof(Offset));
  const Offset* offsets = array.buffer<Offset>(1) + array.offset;
  const Offset* sizes = array.buffer<Offset>(2) + array.offset;
  const std::uint8_t* validity = array.validity();
  for (std::int64_t i = 0; i < array.length; ++i) {
    if (validity != nullptr && !bit_is_set(validity, static_cast<std::uint64_t>(array.offset + i))) continue;
    if (offsets[i] < 0 || sizes[i] < 0 || static_cast<std::int64_t>(offsets[i]) > child_length - sizes[i]) {
      fail("Arrow list view points past the end of the child array" + at_row(i));
    }
  }
}

// ---------------------------------------------------------------- import --

// The producer's struct, released with the last array that refers to it.
struct ImportedStruct {
  // Holds a copy of the producer's struct. `import_array` clears the caller's `release`, so this
  // destructor is the only place the producer's release runs.
  ArrowArray array{};
  ~ImportedStruct() {
    if (array.release != nullptr) array.release(&array);
  }
};

std::shared_ptr<ArrayData> build(const ArrowArray& source, const DataType& type,
                                 const std::shared_ptr<const void>& owner, int depth) {
  // Every node, including children and dictionaries, stores `owner`, so the producer's memory
  // lives as long as any piece of the tree. Children are built and validated before their parent,
  // whose checks read their lengths.
  if (depth > kMaxDepth) fail("Arrow array is nested too deeply");
  auto array = std::make_shared<ArrayData>();
  array->type = type;
  array->length = source.length;
  array->offset = source.offset;
  array->null_count = source.null_count;
  array->keep_alive.push_back(owner);
  // The buffer count is bounded before the pointer array is copied.
  if (source.n_buffers < 0 || source.n_buffers > (std::int64_t{1} << 31))
    fail("Arrow array has an invalid buffer count");
  if (source.n_buffers > 0 && source.buffers == nullptr) fail("Arrow array has a null buffers pointer");
  // Only the pointer array is copied; the buffers still belong to the producer through `owner`.
  array->buffers.assign(source.buffers, source.buffers + source.n_buffers);
  if (source.n_children < 0) fail("Arrow array has a negative child count");
  if (static_cast<std::size_t>(source.n_children) != type.children.size()) {
    fail("Arrow array of type " + to_string(type) + " expects " + std::to_string(type.children.size()) +
         " child array(s), got " + std::to_string(source.n_children));
  }
  if (source.n_children > 0 && source.children == nullptr) fail("Arrow array has a null children pointer");
  for (std::int64_t i = 0; i < source.n_children; ++i) {
    if (source.children[i] == nullptr) fail("Arrow array has a null child");
    array->children.push_back(
        build(*source.children[i], type.children[static_cast<std::size_t>(i)].type, owner, depth + 1));
  }
  // A dictionary array must carry a dictionary of the value type, and any other array must not
  // carry one.
  if (type.id == TypeId::Dictionary) {
    if (source.dictionary == nullptr) fail("Arrow dictionary array has no dictionary");
    array->dictionary = build(*source.dictionary, *type.value, owner, depth + 1);
  } else if (source.dictionary != nullptr) {
    fail("Arrow array of type " + to_string(type) + " must not have a dictionary");
  }
  validate(*array);
  return array;
}

}  // namespace

// ------------------------------------------------------------------ API --

DataType DataType::timestamp(TimeUnit unit, std::string timezone, bool has_timezone) {
  DataType type(TypeId::Timestamp);
  // `has_timezone` is set when the flag is given or the zone is non-empty. An empty zone passed
  // with `true` stays a zoned type.
  type.unit = unit;
  type.has_timezone = has_timezone || !timezone.empty();
  type.timezone = std::move(timezone);
  return type;
}

DataType DataType::dictionary(DataType key, DataType value, bool ordered) {
  // Key and value are shared `const` types, so copies of a Dictionary type share them.
  DataType type(TypeId::Dictionary);
  type.key = std::make_shared<const DataType>(std::move(key));
  type.value = std::make_shared<const DataType>(std::move(value));
  type.ordered = ordered;
  return type;
}

bool operator==(const DataType& a, const DataType& b) {
  // Equality compares the id, then only the parameters that id uses. For example, Decimal compares
  // precision and scale, while Dictionary compares key, value and ordering but not `children`.
  if (a.id != b.id) return false;
  switch (a.id) {
    case TypeId::Timestamp: return a.unit == b.unit && a.has_timezone == b.has_timezone && a.timezone == b.timezone;
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: return a.unit == b.unit;
    case TypeId::Interval: return a.interval == b.interval;
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: return a.precision == b.precision && a.scale == b.scale;
    case TypeId::FixedSizeBinary: return a.width == b.width;
    case TypeId::Dictionary: return *a.key == *b.key && *a.value == *b.value && a.ordered == b.ordered;
    case TypeId::FixedSizeList: return a.width == b.width && a.children == b.children;
    case TypeId::Union:
      return a.union_mode == b.union_mode && a.union_type_ids == b.union_type_ids && a.children == b.children;
    default: return a.children == b.children;
  }
}

std::string_view unit_suffix(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Millisecond: return "ms";
    case TimeUnit::Microsecond: return "\xC2\xB5s";
    case TimeUnit::Nanosecond: return "ns";
  }
  return "?";
}

std::string to_string(const DataType& type) {
  // Renders a readable type, for example "Decimal128(10, 2)", "FixedSizeBinary(16)" or
  // "FixedSizeList(3 x item: Int32)". Error messages across this file use it.
  std::string name(type_name(type.id));
  switch (type.id) {
    case TypeId::Timestamp:
      if (type.has_timezone) return name + "(" + std::string(unit_suffix(type.unit)) + ", \"" + type.timezone + "\")";
      return name + "(" + std::string(unit_suffix(type.unit)) + ")";
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration: return name + "(" + std::string(unit_suffix(type.unit)) + ")";
    case TypeId::Interval:
      return name + (type.interval == IntervalUnit::YearMonth ? "(YearMonth)"
                     : type.interval == IntervalUnit::DayTime ? "(DayTime)"
                                                              : "(MonthDayNano)");
    case TypeId::FixedSizeBinary: return name + "(" + std::to_string(type.width) + ")";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return name + "(" + std::to_string(type.precision) + ", " + std::to_string(type.scale) + ")";
    case TypeId::Dictionary: return name + "(" + to_string(*type.key) + ", " + to_string(*type.value) + ")";
    case TypeId::FixedSizeList: return name + "(" + std::to_string(type.width) + " x " + render_children(type) + ")";
    case TypeId::Union:
      return name + "(" + (type.union_mode == UnionMode::Dense ? "Dense" : "Sparse") +
             (type.children.empty() ? "" : ", ") + render_children(type) + ")";
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Struct:
    case TypeId::Map:
    case TypeId::RunEndEncoded: return name + "(" + render_children(type) + ")";
    default: return name;
  }
}

int bit_width(TypeId id) {
  // Gives the bit width of fixed-width values and 0 for every other type. Builders use it to match
  // element sizes, and `validate` uses it to decide which buffers to realign.
  switch (id) {
    case TypeId::Boolean: return 1;
    case TypeId::Int8:
    case TypeId::UInt8: return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16: return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32: return 32;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Timestamp:
    case TypeId::Time64:
    case TypeId::Duration:
    case TypeId::Decimal64: return 64;
    case TypeId::Decimal128: return 128;
    case TypeId::Decimal256: return 256;
    default: return 0;
  }
}

// Starts at depth 0, the only level where the schema's `release` must be non-null.
Field import_field(const ArrowSchema& schema) { return import_field_at(schema, 0); }

std::int64_t count_nulls(const std::uint8_t* bitmap, std::int64_t offset, std::int64_t length) {
  // Handles bits one at a time up to a byte boundary, then 64 at a time by popcount, then one at a
  // time again. For offset 3 and length 70: 5 single bits, one 64-bit word, then 1 more bit. Byte
  // order does not matter for a whole-word count.
  if (bitmap == nullptr || length <= 0) return 0;
  std::uint64_t begin = static_cast<std::uint64_t>(offset);
  const std::uint64_t end = begin + static_cast<std::uint64_t>(length);
  std::uint64_t set = 0;
  while (begin < end && (begin & 7) != 0) set += bit_is_set(bitmap, begin++);
  while (begin + 64 <= end) {
    std::uint64_t word;
    std::memcpy(&word, bitmap + begin / 8, sizeof word);
    set += static_cast<std::uint64_t>(std::popcount(word));
    begin += 64;
  }
  while (begin < end) set += bit_is_set(bitmap, begin++);
  return length - static_cast<std::int64_t>(set);
}

// Checks and normalises a single node in a fixed order: lengths and byte ranges, null count,
// buffer count and presence, alignment, then layout checks for each type. Buffers may be replaced
// and `offset` or `null_count` rewritten.
void validate(ArrayData& array) {
  const DataType& type = array.type;
  if (array.length < 0) fail("Arrow array length must not be negative");
  if (array.offset < 0) fail("Arrow array offset must not be negative");
  if (add_overflows(array.offset, array.length)) fail("Arrow array offset plus length overflows");
  // Kernels position their buffer pointers at offset times the element
  // width, even when they read no row: that many bytes must be a distance
  // memory can have. And the bytes of the whole slice must be countable.
  {
    const std::uint64_t width = widest_element_bytes(type);
    const auto offset = static_cast<std::uint64_t>(array.offset);
    const std::uint64_t elements = offset + static_cast<std::uint64_t>(array.length) + 1;
    // For example, for Int64 an offset above 2^56 / 8 = 2^53 is refused before any pointer is
    // moved by it.
    if (offset > kMaxBufferBytes / width || elements > std::numeric_limits<std::uint64_t>::max() / width) {
      fail("Arrow array offset plus length overflows in bytes");
    }
  }
  // A null count of −1 means unknown; it is computed from the bitmap below.
  if (array.null_count < -1 || array.null_count > array.length) fail("Arrow array has an invalid null count");

  const std::int64_t expected = expected_buffers(type);
  const auto n_buffers = static_cast<std::int64_t>(array.buffers.size());
  // View types need validity, views and sizes at least, plus any number of data buffers.
  if (expected >= 0 ? n_buffers != expected : n_buffers < 3) {
    fail("Arrow array of type " + to_string(type) + " expects " +
         (expected >= 0 ? std::to_string(expected) : std::string("at least 3")) + " buffers, got " +
         std::to_string(n_buffers));
  }
  if (type.children.size() != array.children.size()) fail("Arrow array has the wrong number of children");
  if ((type.id == TypeId::Dictionary) != (array.dictionary != nullptr)) {
    fail("Arrow array dictionary does not match its type");
  }

  // A null buffer of an empty array is read as zeros, from offset 0.
  if (array.length == 0) {
    // Buffer 0 is left null, which later means no nulls. The offset is reset because the 64-byte
    // zero block cannot absorb an arbitrary offset times the element width.
    bool substituted = false;
    for (std::size_t i = 1; i < array.buffers.size(); ++i) {
      if (array.buffers[i] == nullptr) {
        array.buffers[i] = kZeros;
        substituted = true;
      }
    }
    if (substituted) array.offset = 0;
  }

  // Validity and null count.
  if (type.id == TypeId::Null) {
    // A Null array is all nulls, whatever count the producer gave.
    array.null_count = array.length;
  } else if (!has_validity_buffer(type.id)) {
    array.null_count = 0;
  } else if (array.buffers[0] == nullptr) {
    if (array.null_count > 0) fail("Arrow array has nulls but no validity bitmap");
    array.null_count = 0;
  } else if (array.null_count == -1) {
    // Computed once here, so later readers can trust `null_count`.
    array.null_count = count_nulls(array.validity(), array.offset, array.length);
  }

  // Data buffers: non-null wherever the length makes them readable.
  const std::size_t first_data = has_validity_buffer(type.id) ? 1 : 0;
  const std::size_t last_data = (type.id == TypeId::BinaryView || type.id == TypeId::Utf8View) ? 2
                                : (type.id == TypeId::Binary || type.id == TypeId::LargeBinary ||
                                   type.id == TypeId::Utf8 || type.id == TypeId::LargeUtf8)
                                    ? 2
                                    : array.buffers.size();
  for (std::size_t i = first_data; i < last_data; ++i) {
    if (array.buffers[i] == nullptr) {
      fail("Arrow array of type " + to_string(type) + " has a null buffer " + std::to_string(i));
    }
  }

  // A dictionary's buffer 1 holds keys, so the key width decides alignment. Only 16- to 64-bit
  // elements are realigned here; Boolean, 8-bit and wider decimal buffers are left as they are.
  const TypeId values_id = type.id == TypeId::Dictionary ? type.key->id : type.id;
  const int bits = bit_width(values_id);
  if (bits >= 16 && bits <= 64) {
    realign(array, 1, static_cast<std::size_t>(bits / 8), span_of(array), static_cast<std::uint64_t>(bits / 8));
  }

  switch (type.id) {
    case TypeId::Binary:
    case TypeId::Utf8: validate_byte_strings(array, false); break;
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8: validate_byte_strings(array, true); break;
    case TypeId::BinaryView:
    case TypeId::Utf8View: validate_views(array); break;
    case TypeId::Dictionary: validate_dictionary_keys(array); break;
    case TypeId::List:
    // For lists and maps, the last offset must not pass the child's length.
    case TypeId::Map: validate_offsets<std::int32_t>(array, array.children[0]->length, "list"); break;
    case TypeId::LargeList: validate_offsets<std::int64_t>(array, array.children[0]->length, "list"); break;
    case TypeId::ListView: validate_list_views<std::int32_t>(array); break;
    case TypeId::LargeListView: validate_list_views<std::int64_t>(array); break;
    case TypeId::FixedSizeList: {
      // The child must hold at least (offset + length) × width entries. For example, width 3,
      // offset 1 and length 4 need 15. The division test keeps the product from overflowing.
      const auto rows = span_of(array);
      const auto width = static_cast<std::uint64_t>(type.width);
      if (rows > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / width ||
          static_cast<std::uint64_t>(array.children[0]->length) < rows * width) {
        fail("Arrow fixed-size list child array is too short");
      }
      break;
    }
    case TypeId::Struct:
      // Struct children are indexed by the parent's row positions, so each one must cover offset +
      // length rows.
      for (const auto& child : array.children) {
        if (static_cast<std::uint64_t>(child->length) < span_of(array)) fail("Arrow struct child array is too short");
      }
      break;
    default: break;
  }
}

ArrayHandle import_array(ArrowArray* source, const DataType& type) {
  // The source is copied and its `release` cleared, so the caller sees it as moved. If `build`
  // throws, `taken` is destroyed and the producer's release runs.
  if (source == nullptr || source->release == nullptr) fail("Arrow array was already released");
  // Take the struct over first, so that every refusal below releases it.
  auto taken = std::make_shared<ImportedStruct>();
  taken->array = *source;
  source->release = nullptr;
  return build(taken->array, type, taken, 0);
}

StreamContents import_stream(ArrowArrayStream* source) {
  // Takes over the stream the same way `import_array` does. `taken` releases it when the function
  // exits, on success or on a throw.
  if (source == nullptr || source->release == nullptr) fail("Arrow stream was already released");
  struct TakenStream {
    ArrowArrayStream stream{};
    ~TakenStream() {
      if (stream.release != nullptr) stream.release(&stream);
    }
  } taken;
  taken.stream = *source;
  source->release = nullptr;
  ArrowArrayStream* stream = &taken.stream;
  auto stream_error = [&](int code) {
    // The producer's last error text is preferred; an empty or absent text falls back to the
    // numeric code.
    const char* text = stream->get_last_error != nullptr ? stream->get_last_error(stream) : nullptr;
    fail(text != nullptr && *text != '\0' ? std::string(text)
                                          : "Arrow stream failed with error code " + std::to_string(code));
  };
  if (stream->get_schema == nullptr || stream->get_next == nullptr) fail("Arrow stream has no callbacks");

  StreamContents contents;
  {
    ArrowSchema schema{};
    if (int code = stream->get_schema(stream, &schema); code != 0) stream_error(code);
    if (schema.release == nullptr) fail("Arrow stream returned a released schema");
    // The schema is released on both paths, since `import_field` copies everything it needs.
    try {
      contents.field = import_field(schema);
    } catch (...) {
      schema.release(&schema);
      throw;
    }
    schema.release(&schema);
  }
  for (;;) {
    ArrowArray next{};
    if (int code = stream->get_next(stream, &next); code != 0) stream_error(code);
    // The stream signals its end with a released array. Every chunk is imported against the one
    // schema read above.
    if (next.release == nullptr) break;  // end of stream
    contents.chunks.push_back(import_array(&next, contents.field.type));
  }
  return contents;
}

// ---------------------------------------------------------------- export --

std::string format_of(const DataType& type) {
  // Reverses `parse_format`. A Dictionary writes its key's format, since the value type goes to
  // the dictionary schema. A timestamp without a zone gives, for example, "tsu:". Decimals always
  // carry an explicit width, for example "d:10,2,128".
  auto unit_char = [](TimeUnit unit) {
    switch (unit) {
      case TimeUnit::Second: return 's';
      case TimeUnit::Millisecond: return 'm';
      case TimeUnit::Microsecond: return 'u';
      case TimeUnit::Nanosecond: return 'n';
    }
    return 's';
  };
  switch (type.id) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int8: return "c";
    case TypeId::UInt8: return "C";
    case TypeId::Int16: return "s";
    case TypeId::UInt16: return "S";
    case TypeId::Int32: return "i";
    case TypeId::UInt32: return "I";
    case TypeId::Int64: return "l";
    case TypeId::UInt64: return "L";
    case TypeId::Float16: return "e";
    case TypeId::Float32: return "f";
    case TypeId::Float64: return "g";
    case TypeId::Binary: return "z";
    case TypeId::LargeBinary: return "Z";
    case TypeId::BinaryView: return "vz";
    case TypeId::Utf8: return "u";
    case TypeId::LargeUtf8: return "U";
    case TypeId::Utf8View: return "vu";
    case TypeId::Date32: return "tdD";
    case TypeId::Date64: return "tdm";
    case TypeId::Time32:
    case TypeId::Time64: return std::string("tt") + unit_char(type.unit);
    case TypeId::Duration: return std::string("tD") + unit_char(type.unit);
    case TypeId::Timestamp: return std::string("ts") + unit_char(type.unit) + ":" + type.timezone;
    case TypeId::Interval:
      return type.interval == IntervalUnit::YearMonth ? "tiM" : type.interval == IntervalUnit::DayTime ? "tiD" : "tin";
    case TypeId::FixedSizeBinary: return "w:" + std::to_string(type.width);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return "d:" + std::to_string(type.precision) + "," + std::to_string(type.scale) + "," +
             std::to_string(bit_width(type.id));
    case TypeId::List: return "+l";
    case TypeId::LargeList: return "+L";
    case TypeId::ListView: return "+vl";
    case TypeId::LargeListView: return "+vL";
    case TypeId::FixedSizeList: return "+w:" + std::to_string(type.width);
    case TypeId::Struct: return "+s";
    case TypeId::Map: return "+m";
    case TypeId::RunEndEncoded: return "+r";
    case TypeId::Union: {
      std::string text = type.union_mode == UnionMode::Dense ? "+ud:" : "+us:";
      for (std::size_t i = 0; i < type.union_type_ids.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(type.union_type_ids[i]);
      }
      return text;
    }
    case TypeId::Dictionary: return format_of(*type.key);
  }
  // Reached only for a value outside the enumerators.
  return "n";
}

namespace {

struct ExportedSchema {
  // Owns the strings and child structs that the exported C pointers refer to. It lives until the
  // consumer calls release.
  std::string format, name, metadata;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_pointers;
  ArrowSchema dictionary{};
};

// The release of an exported schema or array: its children (a consumer may
// have moved one out, whose release is then null), its dictionary, then what
// the export kept alive.
template <class Exported, class CStruct>
void release_exported(CStruct* out) {
  // The parent releases only the children it still holds, then deletes its own state. Clearing
  // `release` marks the struct as released for the consumer.
  if (out == nullptr || out->release == nullptr) return;
  auto* exported = static_cast<Exported*>(out->private_data);
  for (CStruct& child : exported->children) {
    if (child.release != nullptr) child.release(&child);
  }
  if (exported->dictionary.release != nullptr) exported->dictionary.release(&exported->dictionary);
  delete exported;
  out->release = nullptr;
}

void export_type(const std::string& name, const DataType& type, bool nullable, const std::string& metadata,
                 ArrowSchema* out) {
  // `children` is resized before any child is exported, so the addresses placed in
  // `child_pointers` stay valid.
  auto exported = std::make_unique<ExportedSchema>();
  exported->format = format_of(type);
  exported->name = name;
  exported->metadata = metadata;
  // A dictionary's schema describes its key, so its children come from the key type.
  const DataType& layout = type.id == TypeId::Dictionary ? *type.key : type;
  exported->children.resize(layout.children.size());
  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    const Field& child = layout.children[i];
    export_type(child.name, child.type, child.nullable, child.metadata, &exported->children[i]);
    exported->child_pointers.push_back(&exported->children[i]);
  }
  std::int64_t flags = nullable ? ARROW_FLAG_NULLABLE : 0;
  if (type.id == TypeId::Dictionary) {
    // The dictionary schema is always nullable and has no name or metadata.
    export_type("", *type.value, true, {}, &exported->dictionary);
    if (type.ordered) flags |= ARROW_FLAG_DICTIONARY_ORDERED;
  }
  out->format = exported->format.c_str();
  out->name = exported->name.c_str();
  // Empty metadata is exported as null rather than as a zero-length block.
  out->metadata = exported->metadata.empty() ? nullptr : exported->metadata.data();
  out->flags = flags;
  out->n_children = static_cast<std::int64_t>(exported->children.size());
  out->children = exported->child_pointers.empty() ? nullptr : exported->child_pointers.data();
  out->dictionary = type.id == TypeId::Dictionary ? &exported->dictionary : nullptr;
  out->release = release_exported<ExportedSchema>;
  // Ownership passes to the consumer through `private_data`; `release_exported` frees it.
  out->private_data = exported.release();
}

struct ExportedArray {
  // Holds a reference to the array, so its buffers and everything it keeps alive outlast the
  // export until the consumer releases it.
  ArrayHandle array;
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_pointers;
  ArrowArray dictionary{};
};

}  // namespace

void export_field(const Field& field, ArrowSchema* out) {
  export_type(field.name, field.type, field.nullable, field.metadata, out);
}

void export_array(const ArrayHandle& array, ArrowArray* out) {
  // Children and the dictionary are exported recursively, and each gets its own release. The
  // buffer pointers are copied into `exported` so that `out->buffers` has storage of its own.
  auto exported = std::make_unique<ExportedArray>();
  exported->array = array;
  exported->buffers = array->buffers;
  exported->children.resize(array->children.size());
  for (std::size_t i = 0; i < array->children.size(); ++i) {
    export_array(array->children[i], &exported->children[i]);
    exported->child_pointers.push_back(&exported->children[i]);
  }
  if (array->dictionary) export_array(array->dictionary, &exported->dictionary);
  out->length = array->length;
  out->null_count = array->null_count;
  out->offset = array->offset;
  out->n_buffers = static_cast<std::int64_t>(exported->buffers.size());
  out->n_children = static_cast<std::int64_t>(exported->children.size());
  out->buffers = exported->buffers.empty() ? nullptr : exported->buffers.data();
  out->children = exported->child_pointers.empty() ? nullptr : exported->child_pointers.data();
  out->dictionary = array->dictionary ? &exported->dictionary : nullptr;
  out->release = release_exported<ExportedArray>;
  out->private_data = exported.release();
}

// ---------------------------------------------------------- byte strings --

ByteStrings::ByteStrings(const ArrayData& array) : length_(static_cast<std::uint64_t>(array.length)) {
  // Picks the reader for the array's string layout. Any type other than binary, UTF-8 or their
  // large and view forms is refused.
  switch (array.type.id) {
    case TypeId::Binary:
    case TypeId::Utf8:
      layout_ = Layout::Offsets32;
      narrow_ = OffsetStrings<std::int32_t>(array);
      break;
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8:
      layout_ = Layout::Offsets64;
      wide_ = OffsetStrings<std::int64_t>(array);
      break;
    case TypeId::BinaryView:
    case TypeId::Utf8View:
      layout_ = Layout::Views;
      views_ = ViewStrings(array);
      break;
    default: fail("expected a string or binary Arrow array, got " + to_string(array.type));
  }
}

std::string array_changed_text(std::uint64_t row, std::string_view what) {
  // Builds the message for an array whose contents no longer match what was checked, naming the
  // row.
  return "Arrow array changed during the call: row " + std::to_string(row) + " " + std::string(what);
}

void throw_array_changed(std::uint64_t row, std::string_view what) {
  throw ArrayChanged(array_changed_text(row, what));
}

}  // namespace trekora::arrow
