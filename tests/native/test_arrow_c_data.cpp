// The Arrow C Data Interface layer without Python: schema parsing and type
// display, validation of hand-built (often malformed) arrays, ownership of
// the producer's release, export round trips, streams, and the builders.
//
// The layer is a library of its own without Python; the test links it alone.
#include "arrow/builders.hpp"
#include "arrow/c_data.hpp"
#include "native/check.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace trekora::arrow;
using namespace trekora::testing;

namespace {

// Runs `action`, which must throw ArrowError; returns its text ("" if none).
std::string error_of(const std::function<void()>& action) {
  // Only ArrowError is caught; any other exception leaves the test.
  try {
    action();
  } catch (const ArrowError& error) {
    return error.what();
  }
  return "";
}

// ------------------------------------------------------------- producers --

int releases = 0;  // calls of the hand-built producers' release

// Nulling release marks the struct as released, as the C Data Interface requires. The counter lets
// tests check that each producer is released exactly once.
void count_release(ArrowArray* array) {
  ++releases;
  array->release = nullptr;
}

// A hand-built array whose buffers live in the test; `buffers` is kept in
// the struct's private data so the pointer array outlives the builder.
struct Producer {
  // array.buffers points into this vector's storage, so the vector must not be resized after
  // construction.
  std::vector<const void*> buffers;
  std::vector<ArrowArray*> children;
  ArrowArray array{};

  Producer(std::int64_t length, std::int64_t offset, std::int64_t null_count, std::vector<const void*> b)
      : buffers(std::move(b)) {
    array.length = length;
    array.offset = offset;
    array.null_count = null_count;
    array.n_buffers = static_cast<std::int64_t>(buffers.size());
    // An empty list gives a null buffers pointer rather than a pointer to no storage.
    array.buffers = buffers.empty() ? nullptr : buffers.data();
    // Every import that takes this struct over calls count_release when it lets go of it.
    array.release = count_release;
  }
  // Returns the producer itself so construction and children can be chained. The child arrays must
  // outlive the import.
  Producer& with_children(std::vector<ArrowArray*> c) {
    children = std::move(c);
    array.n_children = static_cast<std::int64_t>(children.size());
    array.children = children.data();
    return *this;
  }
};

// Schemas here point at string literals or strings kept by the caller, so release only marks them
// released.
void noop_schema_release(ArrowSchema* schema) { schema->release = nullptr; }

// Nullable with an empty name unless asked otherwise. format and name are borrowed, so they must
// outlive the schema.
ArrowSchema schema_of(const char* format, const char* name = "", std::int64_t flags = ARROW_FLAG_NULLABLE) {
  ArrowSchema schema{};
  schema.format = format;
  schema.name = name;
  schema.flags = flags;
  schema.release = noop_schema_release;
  return schema;
}

// Imports `producer` as `type`; reports the error text, "" on success.
std::string import_error(Producer& producer, const DataType& type) {
  // The imported handle is dropped at once, so a successful import also releases the producer
  // here.
  return error_of([&] { import_array(&producer.array, type); });
}

// ----------------------------------------------------------------- tests --

void test_formats_and_display() {
  struct Case {
    const char* format;
    const char* display;
  };
  // Format strings paired with their expected display text; the same table drives the round trip
  // below.
  const Case cases[] = {
      {"n", "Null"},
      {"b", "Boolean"},
      {"c", "Int8"},
      {"S", "UInt16"},
      {"l", "Int64"},
      {"L", "UInt64"},
      {"e", "Float16"},
      {"g", "Float64"},
      {"u", "Utf8"},
      {"U", "LargeUtf8"},
      {"vu", "Utf8View"},
      {"vz", "BinaryView"},
      {"Z", "LargeBinary"},
      {"tdD", "Date32"},
      {"tdm", "Date64"},
      {"tsm:", "Timestamp(ms)"},
      {"tsu:Europe/Paris", "Timestamp(\xC2\xB5s, \"Europe/Paris\")"},
      {"tts", "Time32(s)"},
      {"ttm", "Time32(ms)"},
      {"ttn", "Time64(ns)"},
      {"tDu", "Duration(\xC2\xB5s)"},
      {"tiM", "Interval(YearMonth)"},
      {"tiD", "Interval(DayTime)"},
      {"tin", "Interval(MonthDayNano)"},
      {"w:16", "FixedSizeBinary(16)"},
      {"d:10,2", "Decimal128(10, 2)"},
      {"d:5,1,32", "Decimal32(5, 1)"},
      {"d:38,-3,256", "Decimal256(38, -3)"},
  };
  for (const Case& c : cases) {
    ArrowSchema schema = schema_of(c.format);
    std::string display;
    // import_field can throw, so the display is taken inside error_of.
    std::string error = error_of([&] { display = to_string(import_field(schema).type); });
    // The error text is appended after the display, so a failure shows whichever one appeared.
    check(error.empty() && display == c.display,
          std::string("format ") + c.format + " displays as " + c.display + " (got " + display + error + ")");
  }
  // Canonical formats survive export: parse(format_of(t)) == t.
  for (const Case& c : cases) {
    ArrowSchema schema = schema_of(c.format);
    DataType type = import_field(schema).type;
    std::string again = format_of(type);
    ArrowSchema reparsed = schema_of(again.c_str());
    check(import_field(reparsed).type == type, std::string("format round trip of ") + c.format);
  }

  // Nested and dictionary types.
  ArrowSchema item = schema_of("l", "item");
  ArrowSchema* items[] = {&item};
  // A list schema reaches its single child through an array of child pointers, and the child's
  // name appears in the display.
  ArrowSchema list = schema_of("+l", "xs");
  list.n_children = 1;
  list.children = items;
  Field list_field = import_field(list);
  check(to_string(list_field.type) == "List(item: Int64)", "list display: " + to_string(list_field.type));
  check(list_field.name == "xs" && list_field.nullable, "field name and nullability");

  ArrowSchema values = schema_of("l");
  ArrowSchema keys = schema_of("i");
  // The index type comes from the schema itself and the value type from its dictionary schema, as
  // the display order Int32, Int64 shows.
  keys.dictionary = &values;
  check(to_string(import_field(keys).type) == "Dictionary(Int32, Int64)", "dictionary display");

  // Flags of 0 clear ARROW_FLAG_NULLABLE.
  ArrowSchema not_null = schema_of("g", "x", 0);
  check(!import_field(not_null).nullable, "nullable flag clear");

  // Refused schemas.
  const char* refused[] = {"x", "w:0", "w:abc", "d:abc", "d:10,2,100", "tsx:", "+w:0", "+ud:1,2"};
  for (const char* format : refused) {
    ArrowSchema schema = schema_of(format);
    check(!error_of([&] { import_field(schema); }).empty(), std::string("format refused: ") + format);
  }
  ArrowSchema childless = schema_of("+l");
  check(!error_of([&] { import_field(childless); }).empty(), "list without child refused");
  // Floating-point indices are refused even with a valid dictionary schema.
  ArrowSchema float_keys = schema_of("g");
  float_keys.dictionary = &values;
  check(!error_of([&] { import_field(float_keys); }).empty(), "float dictionary keys refused");
}

void test_valid_import_is_zero_copy_and_owned() {
  const std::int64_t values[] = {10, 20, 30, 40, 50};
  // With offset 1 and length 3 the slice covers bits 1 to 3. Only bit 2 is clear, so the slice has
  // one null.
  const std::uint8_t validity[] = {0b11011};  // row 2 is null
  releases = 0;
  {
    // A null count of -1 means unknown, which the import must count itself.
    Producer p(3, 1, -1, {validity, values});
    ArrayHandle array = import_array(&p.array, DataType(TypeId::Int64));
    check(p.array.release == nullptr, "source struct is moved out (release set to null)");
    check(array->buffers[1] == values, "values buffer imported without copy");
    check(array->null_count == 1, "unknown null count computed from the bitmap over the slice");
    check(array->offset == 1 && array->length == 3, "offset and length kept");
    check(releases == 0, "producer not released while the array lives");
    // Handles share ownership: the copy keeps the import alive after the original is reset.
    ArrayHandle copy = array;
    array.reset();
    check(releases == 0, "producer not released while a reference remains");
  }
  // The count reaches one only when the last handle goes, not once per handle.
  check(releases == 1, "producer released exactly once with the last reference");

  // A child keeps the whole producer alive.
  const std::int32_t offsets[] = {0, 1, 3};
  const std::int64_t items[] = {7, 8, 9};
  releases = 0;
  {
    Producer child(3, 0, 0, {nullptr, items});
    // Only the list's release is counted, and count_release does not release children, so one
    // count covers list and child together.
    Producer list(2, 0, 0, {nullptr, offsets});
    list.with_children({&child.array});
    DataType type(TypeId::List);
    type.children.push_back(Field{"item", DataType(TypeId::Int64), true, {}});
    ArrayHandle child_handle;
    {
      // The parent handle goes at the end of this block while the child handle survives it.
      ArrayHandle array = import_array(&list.array, type);
      child_handle = array->children[0];
    }
    check(releases == 0, "a child keeps its producer alive");
  }
  check(releases == 1, "producer released once the child goes");

  // An empty slice far into a large buffer space is fine: nothing is read.
  Producer far(0, std::int64_t{1} << 40, 0, {nullptr, values});
  check(import_error(far, DataType(TypeId::Int64)).empty(), "offset beyond 2^32 with length 0");
}

void test_malformed_arrays() {
  const std::int64_t values[] = {1, 2, 3, 4};
  const std::uint8_t all_valid[] = {0xFF};
  struct Case {
    std::string what;
    std::function<std::string()> run;
  };
  const DataType int64(TypeId::Int64);
  // Each case builds its producers inside the lambda, so they are destroyed after import_error has
  // finished with them.
  std::vector<Case> cases = {
      {"one buffer for int64",
       [&] {
         // Int64 takes exactly two buffers, validity and values; one or three are refused.
         Producer p(2, 0, 0, {values});
         return import_error(p, int64);
       }},
      {"three buffers for int64",
       [&] {
         Producer p(2, 0, 0, {nullptr, values, values});
         return import_error(p, int64);
       }},
      {"null values with rows",
       [&] {
         Producer p(2, 0, 0, {nullptr, nullptr});
         return import_error(p, int64);
       }},
      {"negative length",
       [&] {
         Producer p(-1, 0, 0, {nullptr, values});
         return import_error(p, int64);
       }},
      {"negative offset",
       [&] {
         Producer p(1, -1, 0, {nullptr, values});
         return import_error(p, int64);
       }},
      {"offset plus length overflows",
       [&] {
         // The maximum offset plus 2 rows overflows int64.
         Producer p(2, std::numeric_limits<std::int64_t>::max(), 0, {nullptr, values});
         return import_error(p, int64);
       }},
      {"null count above length",
       [&] {
         // Three nulls cannot fit in two rows, even with a bitmap present.
         Producer p(2, 0, 3, {all_valid, values});
         return import_error(p, int64);
       }},
      {"nulls without bitmap",
       [&] {
         // A null count of 1 with no bitmap leaves no way to tell which row is null.
         Producer p(2, 0, 1, {nullptr, values});
         return import_error(p, int64);
       }},
      {"null count below -1",
       [&] {
         // -1 is the only negative value allowed, meaning not yet counted.
         Producer p(2, 0, -2, {nullptr, values});
         return import_error(p, int64);
       }},
      {"children where none belong",
       [&] {
         Producer child(1, 0, 0, {nullptr, values});
         Producer p(2, 0, 0, {nullptr, values});
         p.with_children({&child.array});
         return import_error(p, int64);
       }},
      {"dictionary where none belongs",
       [&] {
         Producer dictionary(1, 0, 0, {nullptr, values});
         Producer p(2, 0, 0, {nullptr, values});
         p.array.dictionary = &dictionary.array;
         return import_error(p, int64);
       }},
      {"null buffers pointer",
       [&] {
         Producer p(2, 0, 0, {nullptr, values});
         // n_buffers still says 2 while the buffers pointer is null.
         p.array.buffers = nullptr;
         return import_error(p, int64);
       }},
  };
  // releases is reset per case so each refusal is seen to release its producer exactly once.
  for (Case& c : cases) {
    releases = 0;
    std::string error = c.run();
    check(!error.empty(), "refused: " + c.what);
    check(releases == 1, "released once after refusal: " + c.what);
  }

  Producer released(2, 0, 0, {nullptr, values});
  // A null release is how the interface marks a struct as already released, so there is nothing to
  // import.
  released.array.release = nullptr;
  check(!import_error(released, int64).empty(), "an already released struct is refused");
}

// Offsets are checked in bytes as well as in elements: an offset whose bytes
// cannot exist moves the buffer pointers out of any buffer, even when no row
// is read (a zero-length slice), and a slice whose bytes overflow 64 bits
// cannot be addressed at all. (A long length with buffers too short for it
// stays the producer's promise: the C ABI declares no buffer sizes.)
void test_offsets_in_bytes() {
  const std::int64_t values[] = {1, 2};
  const std::uint8_t bytes[] = {1, 2};
  const std::int32_t string_offsets[] = {0, 0};
  const std::string expected = "Arrow array offset plus length overflows in bytes";
  struct Case {
    const char* what;
    std::int64_t length;
    std::int64_t offset;
    DataType type;
    std::vector<const void*> buffers;
    bool refused;
  };
  // big = 2^60 elements. Every refused case expects the byte message, including the one-byte UInt8
  // and Boolean cases.
  const std::int64_t big = std::int64_t{1} << 60;
  DataType fixed_binary(TypeId::FixedSizeBinary);
  // A width of 2^30 bytes times 2^40 rows is 2^70 bytes.
  fixed_binary.width = 1 << 30;
  const std::vector<Case> cases = {
      {"int64, empty, offset 2^60", 0, big, DataType(TypeId::Int64), {nullptr, values}, true},
      {"uint8, empty, offset 2^60", 0, big, DataType(TypeId::UInt8), {nullptr, bytes}, true},
      {"int64, offset*8 wraps 2^64", 1, (std::int64_t{1} << 61) + 1, DataType(TypeId::Int64), {nullptr, values}, true},
      {"int64, length*8 wraps 2^64", std::int64_t{1} << 62, 0, DataType(TypeId::Int64), {nullptr, values}, true},
      {"fixed-size binary, length*width wraps 2^64", std::int64_t{1} << 40, 0, fixed_binary, {nullptr, bytes}, true},
      {"utf8, empty, offset 2^60", 0, big, DataType(TypeId::Utf8), {nullptr, string_offsets, bytes}, true},
      {"boolean, empty, offset 2^60", 0, big, DataType(TypeId::Boolean), {nullptr, bytes}, true},
      {"int64, a slice inside its buffer", 1, 1, DataType(TypeId::Int64), {nullptr, values}, false},
  };
  for (const Case& c : cases) {
    // Null count 0, so no bitmap is consulted.
    Producer p(c.length, c.offset, 0, c.buffers);
    const std::string error = import_error(p, c.type);
    if (c.refused) {
      // A refused case must give exactly the byte message, not some other refusal found first.
      check(error == expected, std::string("refused with the byte message: ") + c.what + " (got \"" + error + "\")");
    } else {
      check(error.empty(), std::string("accepted: ") + c.what + " (got \"" + error + "\")");
    }
  }
}

void test_var_width() {
  const char data[] = "abcdefgh";
  const DataType utf8(TypeId::Utf8);
  {
    // Offsets 0, 3, 3, 8 over "abcdefgh" give "abc", an empty row and "defgh".
    const std::int32_t offsets[] = {0, 3, 3, 8};
    Producer p(3, 0, 0, {nullptr, offsets, data});
    ArrayHandle array = import_array(&p.array, utf8);
    ByteStrings strings(*array);
    check(strings[0] == "abc" && strings[1].empty() && strings[2] == "defgh", "utf8 rows read by offsets");
  }
  {
    // Only offsets [offset, offset + length] are read: the decreasing
    // offset before the slice does not matter.
    const std::int32_t offsets[] = {5, 0, 2, 4};
    // Offset 1 and length 2 read offsets 0, 2 and 4, which give "ab" and "cd".
    Producer p(2, 1, 0, {nullptr, offsets, data});
    ArrayHandle array = import_array(&p.array, utf8);
    ByteStrings strings(*array);
    check(strings[0] == "ab" && strings[1] == "cd", "sliced utf8 read from its offset");
  }
  {
    // With 64-bit offsets, row 1 spans bytes 2 to 8, which is "cdefgh".
    const std::int64_t offsets[] = {0, 2, 8};
    Producer p(2, 0, 0, {nullptr, offsets, data});
    ArrayHandle array = import_array(&p.array, DataType(TypeId::LargeUtf8));
    check(ByteStrings(*array)[1] == "cdefgh", "large utf8 rows");
  }
  // Offsets 3 then 2 would give row 1 a negative length.
  const std::int32_t decreasing[] = {0, 3, 2};
  const std::int32_t negative[] = {-1, 2, 3};
  const std::int32_t empty_rows[] = {0, 0, 0};
  // Row 1 references bytes 0 to 2 while the data buffer is null.
  const std::int32_t some_bytes[] = {0, 0, 2};
  // Five producers a to e each go through one import. d succeeds and import_error drops its
  // handle, so all five count.
  releases = 0;
  Producer a(2, 0, 0, {nullptr, decreasing, data});
  check(!import_error(a, utf8).empty(), "decreasing offsets refused");
  Producer b(2, 0, 0, {nullptr, negative, data});
  check(!import_error(b, utf8).empty(), "negative offset refused");
  Producer c(2, 0, 0, {nullptr, some_bytes, nullptr});
  check(!import_error(c, utf8).empty(), "null data buffer under referenced bytes refused");
  Producer d(2, 0, 0, {nullptr, empty_rows, nullptr});
  check(import_error(d, utf8).empty(), "null data buffer with only empty strings accepted");
  Producer e(2, 0, 0, {nullptr, empty_rows});
  check(!import_error(e, utf8).empty(), "two buffers for utf8 refused");
  check(releases == 5, "every utf8 producer released once");

  // Empty arrays may come with null buffers: reading offsets[0] stays safe.
  Producer empty(0, 3, 0, {nullptr, nullptr, nullptr});
  ArrayHandle array = import_array(&empty.array, utf8);
  check(array->buffers[1] != nullptr && array->buffer<std::int32_t>(1)[array->offset] == 0,
        "null buffers of an empty array read as zeros");
}

// A 16-byte view: inline when length <= 12.
std::array<std::uint8_t, 16> view_of(std::int32_t length, const char* inline_bytes, std::int32_t index = 0,
                                     std::int32_t offset = 0) {
  std::array<std::uint8_t, 16> view{};
  std::memcpy(view.data(), &length, 4);
  // A negative length leaves the rest of the view zero.
  if (length < 0) return view;
  if (length <= 12) {
    std::memcpy(view.data() + 4, inline_bytes, static_cast<std::size_t>(length));
  } else {
    std::memcpy(view.data() + 4, inline_bytes, 4);
    std::memcpy(view.data() + 8, &index, 4);
    std::memcpy(view.data() + 12, &offset, 4);
  }
  return view;
}

void test_views() {
  const char long_data[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
  const std::int64_t sizes[] = {36};
  // The views are "hi" inline, 20 bytes from offset 0, and 16 bytes from offset 20, which ends
  // exactly at byte 36.
  alignas(16) std::array<std::uint8_t, 16> views[3] = {view_of(2, "hi"), view_of(20, "0123", 0, 0),
                                                       view_of(16, "klmn", 0, 20)};
  const DataType utf8_view(TypeId::Utf8View);
  {
    // Buffers: validity, the views, one data buffer, then the buffer of variadic data sizes.
    Producer p(3, 0, 0, {nullptr, views, long_data, sizes});
    ArrayHandle array = import_array(&p.array, utf8_view);
    ByteStrings strings(*array);
    check(strings[0] == "hi" && strings[1] == "0123456789abcdefghij" && strings[2] == "klmnopqrstuvwxyz",
          "views read inline and from their data buffer");
    check(array->variadic_sizes.size() == 1 && array->variadic_sizes[0] == 36, "variadic sizes read");
  }
  struct Case {
    const char* what;
    std::array<std::uint8_t, 16> view;
  };
  // Each bad view points outside the single 36-byte buffer or has a negative field; offset 17 plus
  // 20 bytes reaches 37.
  const Case bad[] = {
      {"view buffer index past the variadic count", view_of(20, "0123", 1, 0)},
      {"negative view buffer index", view_of(20, "0123", -1, 0)},
      {"view past the end of its buffer", view_of(20, "0123", 0, 17)},
      {"negative view offset", view_of(20, "0123", 0, -4)},
      {"negative view length", view_of(-3, "")},
  };
  for (const Case& c : bad) {
    // Each bad view is the only row, held in its own aligned array.
    alignas(16) std::array<std::uint8_t, 16> one[1] = {c.view};
    Producer p(1, 0, 0, {nullptr, one, long_data, sizes});
    check(!import_error(p, utf8_view).empty(), std::string("refused: ") + c.what);
  }
  // Views of null rows are checked too: a reader that skips the validity
  // test must still stay inside the buffers.
  const std::uint8_t row_null[] = {0b0};
  // Buffer index 5 does not exist, even though the only row is null.
  alignas(16) std::array<std::uint8_t, 16> null_view[1] = {view_of(20, "0123", 5, 0)};
  // A null count of 1 with a zero bitmap byte marks the only row null.
  Producer n(1, 0, 1, {row_null, null_view, long_data, sizes});
  check(!import_error(n, utf8_view).empty(), "bad view under a null row refused");

  // Only validity and views are given, with no data or sizes buffer.
  Producer too_few(1, 0, 0, {nullptr, views});
  check(!import_error(too_few, utf8_view).empty(), "view array without sizes buffer refused");
  const std::int64_t negative_size[] = {-1};
  Producer neg(1, 0, 0, {nullptr, views, long_data, negative_size});
  check(!import_error(neg, utf8_view).empty(), "negative variadic size refused");
}

// Offsets and views rewritten after the import, as another thread may do to
// a borrowed column: a row whose offsets or view left what validation found
// is refused with ArrayChanged; one that stays inside reads the new bytes.
void test_rewritten_after_import() {
  const char data[] = "abcdefgh";
  struct OffsetCase {
    const char* what;
    std::size_t entry;  // offsets[entry] is rewritten
    std::int64_t value;
    std::uint64_t row;      // the row read
    const char* expected;   // its bytes, or null: refused
  };
  // Imported rows: "bc", "", "defgh" (offsets 1, 3, 3, 8; data checked: [1, 8]).
  const OffsetCase offset_cases[] = {
      {"last offset past the data", 3, 9, 2, nullptr},
      {"first offset below the data", 0, 0, 0, nullptr},
      {"an offset below the one before", 1, 0, 0, nullptr},
      {"the row after that one", 1, 0, 1, nullptr},
      {"a negative offset", 3, std::numeric_limits<std::int32_t>::min(), 2, nullptr},
      {"moved, still inside", 2, 8, 1, "defgh"},
      {"emptied at the end", 2, 8, 2, ""},
      {"rows before untouched", 3, 9, 0, "bc"},
  };
  // Every case runs for both Utf8 with 32-bit offsets and LargeUtf8 with 64-bit offsets.
  for (const bool large : {false, true}) {
    for (const OffsetCase& c : offset_cases) {
      // Setting entry 1 to 0 breaks row 0 (offsets 1 then 0) and row 1 (offset 0 is below the
      // checked start 1). Setting entry 2 to 8 moves row 1 to "defgh" and empties row 2.
      std::int32_t narrow[] = {1, 3, 3, 8};
      std::int64_t wide[] = {1, 3, 3, 8};
      const void* offsets = large ? static_cast<const void*>(wide) : static_cast<const void*>(narrow);
      Producer p(3, 0, 0, {nullptr, offsets, data});
      ArrayHandle array = import_array(&p.array, DataType(large ? TypeId::LargeUtf8 : TypeId::Utf8));
      const ByteStrings strings(*array);
      // The rewrite comes after ByteStrings is built, so only the read can see it.
      if (large) wide[c.entry] = c.value;
      else narrow[c.entry] = static_cast<std::int32_t>(c.value);
      std::string got;
      const std::string error = error_of([&] { got = std::string(strings[c.row]); });
      const std::string label = std::string(large ? "large utf8: " : "utf8: ") + c.what;
      if (c.expected == nullptr) {
        // The message names the row read and the string data checked at import.
        check(error == "Arrow array changed during the call: row " + std::to_string(c.row) +
                           " points outside the string data checked at import",
              label + " (got \"" + error + "\")");
      } else {
        check(error.empty() && got == c.expected, label);
      }
    }
  }
  std::int64_t wide[] = {1, 3, 3, 8};
  Producer p(3, 0, 0, {nullptr, wide, data});
  ArrayHandle array = import_array(&p.array, DataType(TypeId::LargeUtf8));
  // Row 1 now spans offsets 3 to 2^62.
  wide[2] = std::int64_t{1} << 62;
  check(!error_of([&] { static_cast<void>(ByteStrings(*array)[1]); }).empty(), "large utf8: an offset of 2^62 refused");

  const char long_data[] = "0123456789abcdefghijklmnopqrstuvwxyz";  // 36 bytes
  const std::int64_t sizes[] = {36};
  struct ViewCase {
    const char* what;
    std::uint64_t row;
    std::array<std::uint8_t, 16> view;  // written over the row's view after the import
    const char* expected;
  };
  const ViewCase view_cases[] = {
      {"length past the buffer", 1, view_of(37, "0123", 0, 0), nullptr},
      {"offset past the buffer", 2, view_of(16, "klmn", 0, 21), nullptr},
      {"a missing buffer", 1, view_of(20, "0123", 1, 0), nullptr},
      {"a negative buffer index", 1, view_of(20, "0123", -1, 0), nullptr},
      {"a negative offset", 2, view_of(16, "klmn", 0, -1), nullptr},
      {"a negative length", 0, view_of(-1, ""), nullptr},
      {"moved, still inside", 2, view_of(16, "klmn", 0, 20), "klmnopqrstuvwxyz"},
      {"now inline", 1, view_of(3, "xyz"), "xyz"},
      {"inline grown to the whole view", 0, view_of(12, "hi, a twelve"), "hi, a twelve"},
  };
  // Length 37, or offset 21 with 16 bytes, reaches past the 36-byte buffer. "now inline" turns row
  // 1 into a 3-byte inline view that needs no data buffer.
  for (const ViewCase& c : view_cases) {
    // The views are rebuilt for each case because each case overwrites one of them.
    alignas(16) std::array<std::uint8_t, 16> views[3] = {view_of(2, "hi"), view_of(20, "0123", 0, 0),
                                                         view_of(16, "klmn", 0, 20)};
    Producer v(3, 0, 0, {nullptr, views, long_data, sizes});
    ArrayHandle view_array = import_array(&v.array, DataType(TypeId::Utf8View));
    const ByteStrings strings(*view_array);
    // The overwrite comes after ByteStrings is built over the import.
    views[c.row] = c.view;
    std::string got;
    const std::string error = error_of([&] { got = std::string(strings[c.row]); });
    if (c.expected == nullptr) {
      check(error == "Arrow array changed during the call: row " + std::to_string(c.row) +
                         " has a view outside the data buffers checked at import",
            std::string("views: ") + c.what + " (got \"" + error + "\")");
    } else {
      check(error.empty() && got == c.expected, std::string("views: ") + c.what);
    }
  }
}

void test_dictionary() {
  const std::int64_t dictionary_values[] = {100, 200};
  // Int8 keys into an Int64 dictionary of two values.
  const DataType type = DataType::dictionary(DataType(TypeId::Int8), DataType(TypeId::Int64));
  {
    const std::int8_t keys[] = {1, 0, 1};
    Producer dictionary(2, 0, 0, {nullptr, dictionary_values});
    Producer p(3, 0, 0, {nullptr, keys});
    p.array.dictionary = &dictionary.array;
    ArrayHandle array = import_array(&p.array, type);
    check(array->dictionary && array->dictionary->length == 2, "dictionary imported");
  }
  {
    // Key 2 equals the dictionary length 2, one past the last valid key.
    const std::int8_t keys[] = {1, 2};
    Producer dictionary(2, 0, 0, {nullptr, dictionary_values});
    Producer p(2, 0, 0, {nullptr, keys});
    p.array.dictionary = &dictionary.array;
    check(!import_error(p, type).empty(), "key equal to the dictionary length refused");
  }
  {
    const std::int8_t keys[] = {-1};
    Producer dictionary(2, 0, 0, {nullptr, dictionary_values});
    Producer p(1, 0, 0, {nullptr, keys});
    p.array.dictionary = &dictionary.array;
    check(!import_error(p, type).empty(), "negative key refused");
  }
  {
    // An all-null column with an empty dictionary: null keys are not followed.
    const std::int8_t keys[] = {0, 0};
    const std::uint8_t no_rows_valid[] = {0};
    Producer dictionary(0, 0, 0, {nullptr, nullptr});
    // Both rows are null (null count 2), so key 0 is never followed into the empty dictionary.
    Producer p(2, 0, 2, {no_rows_valid, keys});
    p.array.dictionary = &dictionary.array;
    check(import_error(p, type).empty(), "keys under null rows are not checked");
  }
  {
    const std::int8_t keys[] = {0};
    // The type names a dictionary, but the struct's dictionary pointer stays null.
    Producer p(1, 0, 0, {nullptr, keys});
    check(!import_error(p, type).empty(), "dictionary type without dictionary refused");
  }
}

void test_nested() {
  const std::int64_t items[] = {1, 2, 3};
  DataType list(TypeId::List);
  list.children.push_back(Field{"item", DataType(TypeId::Int64), true, {}});
  {
    // The last offset, 4, exceeds the child's 3 items.
    const std::int32_t offsets[] = {0, 2, 4};
    Producer child(3, 0, 0, {nullptr, items});
    Producer p(2, 0, 0, {nullptr, offsets});
    p.with_children({&child.array});
    check(!import_error(p, list).empty(), "list offsets past the child refused");
  }
  {
    const std::int32_t offsets[] = {0, 2, 3};
    Producer p(2, 0, 0, {nullptr, offsets});
    check(!import_error(p, list).empty(), "list without its child array refused");
  }
  DataType structure(TypeId::Struct);
  structure.children.push_back(Field{"a", DataType(TypeId::Int64), true, {}});
  {
    Producer child(2, 0, 0, {nullptr, items});
    // A struct with only a validity buffer. Offset 1 plus length 2 needs 3 child rows, but the
    // child has 2.
    Producer p(2, 1, 0, {nullptr});
    p.with_children({&child.array});
    check(!import_error(p, structure).empty(), "struct child shorter than offset + length refused");
  }
}

void test_misaligned_buffer_is_copied() {
  // Room for four doubles starting one byte past an 8-aligned address.
  alignas(8) std::uint8_t storage[8 * 4 + 1];
  const double values[] = {1.5, -2.0, 3.25, 4.0};
  std::memcpy(storage + 1, values, sizeof values);
  Producer p(3, 1, 0, {nullptr, storage + 1});
  ArrayHandle array = import_array(&p.array, DataType(TypeId::Float64));
  // The copy keeps the offset, so reading from buffer + offset gives the producer's rows 1 to 3.
  const double* read = array->buffer<double>(1) + array->offset;
  check(reinterpret_cast<std::uintptr_t>(array->buffer<double>(1)) % alignof(double) == 0,
        "misaligned values buffer replaced by an aligned copy");
  check(read[0] == -2.0 && read[1] == 3.25 && read[2] == 4.0, "copied values equal the producer's");
}

void test_builders() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  {
    // NaN, +inf and -inf become nulls. The valid rows are 1 and 3, hence the bits 01010.
    ArrayHandle array = float64_vec_to_arrow_array_finite_or_null({nan, 1.0, inf, -2.5, -inf});
    const double* values = array->buffer<double>(1);
    check(array->length == 5 && array->null_count == 3, "finite_or_null: three nulls");
    // Null slots hold 0, not the original NaN or infinity.
    check(values[0] == 0.0 && values[1] == 1.0 && values[2] == 0.0 && values[3] == -2.5 && values[4] == 0.0,
          "finite_or_null: null slots hold 0");
    check(array->validity() != nullptr && array->validity()[0] == 0b01010, "finite_or_null: validity bits");
  }
  {
    std::vector<double> finite = {1.0, std::numeric_limits<double>::max(), -0.0};
    // The storage pointer is taken before the move, so the check can tell whether the buffer was
    // copied.
    const double* storage = finite.data();
    ArrayHandle array = float64_vec_to_arrow_array_finite_or_null(std::move(finite));
    check(array->validity() == nullptr && array->null_count == 0, "all finite: no bitmap");
    check(array->buffers[1] == storage, "the vector's storage becomes the values buffer");
  }
  {
    // The bitmap starts at the first null with every earlier row valid,
    // across more than one byte.
    std::vector<std::uint64_t> values(20, 5);
    values[17] = std::numeric_limits<std::uint64_t>::max();
    ArrayHandle array = uint64_vec_to_arrow_array_max_as_null(std::move(values));
    // The null's value slot is zeroed as well.
    check(array->null_count == 1 && array->buffer<std::uint64_t>(1)[17] == 0, "max_as_null: slot zeroed");
    // count_nulls over rows 0 to 16 finds none, so the bitmap is set before the null and after it.
    check(count_nulls(array->validity(), 0, 17) == 0 && !bit_is_set(array->validity(), 17) &&
              bit_is_set(array->validity(), 18) && bit_is_set(array->validity(), 19),
          "max_as_null: bitmap valid around the null");
  }
  {
    ArrayHandle array = vec_to_arrow_array(std::vector<std::int32_t>{});
    check(array->length == 0 && array->validity() == nullptr && array->buffers[1] != nullptr &&
              array->type.id == TypeId::Int32,
          "empty vector: empty array, non-null values buffer");
  }
  {
    // True at rows 0, 2, 3 and 8: 0b00001101 in the first byte and bit 0 of the second.
    std::vector<bool> values = {true, false, true, true, false, false, false, false, true};
    ArrayHandle array = bool_vec_to_arrow_array(values);
    const auto* bits = array->buffer<std::uint8_t>(1);
    check(array->length == 9 && bits[0] == 0b00001101 && bits[1] == 0b1, "booleans packed LSB first");
    // Non-zero bytes at rows 1 and 3 give 0b1010.
    const std::uint8_t bytes[] = {0, 2, 0, 1};
    ArrayHandle from_bytes = bool_vec_to_arrow_array(std::span<const std::uint8_t>(bytes));
    check(from_bytes->buffer<std::uint8_t>(1)[0] == 0b1010, "bytes: any non-zero is true");
  }
}

void test_export_round_trip() {
  // The weak pointer tells whether the export keeps the array alive after its handle is gone.
  std::weak_ptr<const ArrayData> watch;
  ArrowArray exported{};
  ArrowSchema schema{};
  {
    ArrayHandle array = float64_vec_to_arrow_array_finite_or_null({1.0, NAN, 3.0});
    watch = array;
    // The handle goes at the end of this block, so afterwards only the exported struct can hold
    // the array.
    export_array(array, &exported);
    export_field(default_field(array->type), &schema);
  }
  check(!watch.expired(), "the export keeps the array alive");
  Field field = import_field(schema);
  check(field.name.empty() && field.nullable && field.type.id == TypeId::Float64 && field.metadata.empty(),
        "exported default field: empty name, nullable, no metadata");
  // The consumer releases the schema through its own callback once it has imported it.
  schema.release(&schema);
  {
    // Importing the exported struct takes it over, and dropping back runs the export's release.
    ArrayHandle back = import_array(&exported, field.type);
    check(back->null_count == 1 && back->buffer<double>(1)[2] == 3.0, "round trip keeps values and nulls");
  }
  check(watch.expired(), "consumer release frees the array");

  // A dictionary type exports its value type as the dictionary schema.
  ArrowSchema dictionary_schema{};
  // UInt16 keys over Utf8 values, not nullable.
  export_field(Field{"d", DataType::dictionary(DataType(TypeId::UInt16), DataType(TypeId::Utf8)), false, {}},
               &dictionary_schema);
  Field dictionary_field = import_field(dictionary_schema);
  check(dictionary_field.type.id == TypeId::Dictionary && dictionary_field.type.key->id == TypeId::UInt16 &&
            dictionary_field.type.value->id == TypeId::Utf8 && !dictionary_field.nullable,
        "dictionary schema round trip");
  dictionary_schema.release(&dictionary_schema);
}

// A stream over a fixed list of int32 arrays, or failing at `fail_at`.
struct FakeStream {
  std::vector<std::vector<std::int32_t>> chunks;
  std::size_t next = 0;
  // The maximum index means the stream never fails.
  std::size_t fail_at = std::numeric_limits<std::size_t>::max();
  // One buffer-pointer list per chunk handed out, kept so each chunk's buffers pointer stays valid
  // while it is imported.
  std::vector<std::vector<const void*>> buffers;
  bool released = false;
};

// The schema ignores the stream: every call gives int32 values named "codes".
int fake_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  (void)stream;
  *out = schema_of("i", "codes");
  return 0;
}

int fake_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* fake = static_cast<FakeStream*>(stream->private_data);
  // A non-zero return reports an error; the consumer then takes the text from the last-error
  // callback.
  if (fake->next == fake->fail_at) return 5;
  *out = ArrowArray{};
  // The end of the stream is a zeroed struct whose release is null.
  if (fake->next == fake->chunks.size()) return 0;  // end: released struct
  const auto& chunk = fake->chunks[fake->next++];
  // Each chunk gets a list with no validity buffer and a pointer to its vector's values.
  fake->buffers.push_back({nullptr, chunk.data()});
  out->length = static_cast<std::int64_t>(chunk.size());
  out->n_buffers = 2;
  out->buffers = fake->buffers.back().data();
  // Chunks use count_release, so the tests can count their releases.
  out->release = count_release;
  return 0;
}

const char* fake_last_error(ArrowArrayStream*) { return "the producer gave up"; }

// Sets the flag the tests check and marks the stream as released.
void fake_release(ArrowArrayStream* stream) {
  static_cast<FakeStream*>(stream->private_data)->released = true;
  stream->release = nullptr;
}

ArrowArrayStream stream_over(FakeStream& fake) {
  fake.buffers.reserve(16);
  // The initializer follows the struct's field order: get_schema, get_next, get_last_error,
  // release, private_data.
  return ArrowArrayStream{fake_get_schema, fake_get_next, fake_last_error, fake_release, &fake};
}

void test_streams() {
  FakeStream fake;
  // The empty middle chunk still counts, giving three chunks.
  fake.chunks = {{1, 2}, {}, {3}};
  ArrowArrayStream stream = stream_over(fake);
  // import_stream takes the stream over, reads chunks until the end marker, and releases the
  // stream.
  StreamContents contents = import_stream(&stream);
  check(stream.release == nullptr && fake.released, "stream taken over and released");
  check(contents.field.name == "codes" && contents.chunks.size() == 3, "all chunks read in order");
  check(contents.chunks[2]->length == 1 && contents.chunks[2]->buffer<std::int32_t>(1)[0] == 3, "chunk values");

  FakeStream failing;
  failing.chunks = {{1}, {2}};
  // The second get_next call fails, after the first chunk was handed out.
  failing.fail_at = 1;
  ArrowArrayStream bad = stream_over(failing);
  releases = 0;
  // The error text comes from the last-error callback, not from the return code.
  std::string error = error_of([&] { import_stream(&bad); });
  check(error == "the producer gave up", "stream error carries the stream's message: " + error);
  // Both the stream and the one chunk already read are released on the error.
  check(failing.released && releases == 1, "failed stream and its read chunk released");
}

void test_count_nulls() {
  // 40 bytes give 320 bits, all set except two.
  std::uint8_t bitmap[40];
  std::memset(bitmap, 0xFF, sizeof bitmap);
  // Byte 3 bit 4 is bit 28; byte 20 bit 7 is bit 167.
  bitmap[3] = 0b11101111;   // bit 28
  bitmap[20] = 0b01111111;  // bit 167
  for (std::int64_t offset : {0, 3, 27, 29}) {
    // Every range ends at bit 300, so bit 167 always counts and bit 28 counts only from offsets up
    // to 28. Offset 27 therefore finds two nulls and offset 29 finds one.
    const std::int64_t length = 300 - offset;
    const std::int64_t expected = (offset <= 28 ? 1 : 0) + 1;
    check(count_nulls(bitmap, offset, length) == expected, "count_nulls from offset " + std::to_string(offset));
  }
}

}  // namespace

// A failed check does not stop the run; finish() reports the totals and turns any failure into
// exit code 1.
int main() {
  test_formats_and_display();
  test_valid_import_is_zero_copy_and_owned();
  test_malformed_arrays();
  test_offsets_in_bytes();
  test_var_width();
  test_views();
  test_rewritten_after_import();
  test_dictionary();
  test_nested();
  test_misaligned_buffer_is_copied();
  test_builders();
  test_export_round_trip();
  test_streams();
  test_count_nulls();
  return finish();
}
