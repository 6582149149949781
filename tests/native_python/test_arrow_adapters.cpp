// The column adapters under an embedded interpreter: typed extractors and
// their messages, index arrays, group ends, validity masks, millisecond
// conversion, stream import, and the release of imported buffers from a
// thread that does not hold the interpreter lock. Arrays travel through the
// module's own "Array" objects, so no Arrow library is needed; NumPy checks
// run when NumPy is importable (e.g. with PYTHONPATH set to a venv).
#include "bindings/arrow/adapters.hpp"
#include "bindings/frame/entry.hpp"
#include "bindings/frame/gil.hpp"
#include "bindings/numpy/numpy_adapter.hpp"
#include "native/check.hpp"
#include "native_python/embedded.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace trekora;
using namespace trekora::py;
using namespace trekora::testing;

namespace {

// The text of the ValueError that `action` throws as a DeferredError, or a
// description of what happened instead.
std::string value_error_of(const std::function<void()>& action) {
  // Only a DeferredError is caught here. Any other exception goes up to the caller of
  // `value_error_of`.
  try {
    action();
  } catch (DeferredError& error) {
    // An error of another type is restored and then cleared, so no exception is left pending when
    // the marker text is returned.
    if (error.type() != PyExc_ValueError) {
      std::move(error).restore();
      PyErr_Clear();
      return "<not a ValueError>";
    }
    // The error must be restored as the pending Python exception before `take_error_text` can read
    // it.
    std::move(error).restore();
    return take_error_text();
  }
  return "<no error>";
}

// A column as a Python user would hand it over: an "Array" object, imported
// back through its capsules.
ImportedArray round_trip(arrow::ArrayHandle array) {
  // `wrap_array` returns a new reference, which the Ref steals so the object is dropped after
  // import.
  Ref object = Ref::steal(wrap_array(std::move(array)));
  return import_arrow_argument(object.get());
}

// Builds an LSB-first validity bitmap, with bit i in byte i/8 at position i%8. For example,
// {1,0,1,1,0} needs (5+7)/8 = 1 byte, with bits 0, 2 and 3 set, which gives 13.
std::vector<std::uint8_t> bits_of(std::initializer_list<int> valid) {
  std::vector<std::uint8_t> bits((valid.size() + 7) / 8, 0);
  std::size_t i = 0;
  for (int v : valid) {
    if (v) bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    ++i;
  }
  return bits;
}

void test_typed_extractors() {
  // Builds a fresh imported array each time, so every extraction below gets its own input.
  auto doubles = [] { return round_trip(arrow::vec_to_arrow_array(std::vector<double>{1.0, 2.0, 3.0})); };
  ArrowColumn<double> column = extract_column<double>(doubles(), "latitudes", Nulls::Refused);
  check(column.length == 3 && column.span()[2] == 3.0 && !column.has_nulls(), "float64 column read");

  check(value_error_of([] {
          extract_column<double>(round_trip(arrow::vec_to_arrow_array(std::vector<float>{1})), "latitudes",
                                 Nulls::Refused);
        }) == "expected float64 Arrow array for latitudes",
        "float32 refused for float64");
  // A millisecond timestamp column is stored as int64, yet it is refused for float64.
  check(value_error_of([] {
          extract_column<double>(
              round_trip(arrow::vec_to_arrow_array(std::vector<std::int64_t>{1},
                                                   arrow::DataType::timestamp(arrow::TimeUnit::Millisecond))),
              "latitudes", Nulls::Refused);
        }) == "expected float64 Arrow array for latitudes",
        "timestamp refused for float64");
  // The logical timestamp type is refused even for int64, whose storage it shares.
  check(value_error_of([] {
          extract_column<std::int64_t>(
              round_trip(arrow::vec_to_arrow_array(std::vector<std::int64_t>{1},
                                                   arrow::DataType::timestamp(arrow::TimeUnit::Millisecond))),
              "timestamps_ms", Nulls::Refused);
        }) == "expected int64 Arrow array for timestamps_ms",
        "timestamp refused for int64");
  check(value_error_of([&] { extract_column<bool>(doubles(), "flags", Nulls::Refused); }) ==
            "expected bool Arrow array for flags",
        "bool message");
  check(value_error_of([&] { extract_column<std::int32_t>(doubles(), "days", Nulls::Refused); }) ==
            "expected int32 Arrow array for days",
        "int32 message");
  // Keeping nulls does not relax the type check.
  check(value_error_of([&] { extract_column<std::uint32_t>(doubles(), "codes", Nulls::Kept); }) ==
            "expected uint32 Arrow array for codes",
        "uint32 nullable message");

  // The NaN at index 1 becomes the null, which the check after `Nulls::Kept` confirms.
  auto with_nulls = [] { return round_trip(arrow::float64_vec_to_arrow_array_finite_or_null({1.0, NAN, 3.0})); };
  check(value_error_of([&] { extract_column<double>(with_nulls(), "longitudes", Nulls::Refused); }) ==
            "Arrow array for longitudes must not contain nulls",
        "nulls refused");
  ArrowColumn<double> nullable = extract_column<double>(with_nulls(), "longitudes", Nulls::Kept);
  check(nullable.null_count() == 1 && !nullable.is_valid(1) && nullable.is_valid(2), "nullable keeps validity");

  // A bitmap whose null count is 0 passes, and stays attached.
  std::vector<std::uint8_t> all_valid = bits_of({1, 1});
  // A bitmap is present but its null count is 0, so `Nulls::Refused` still accepts the column.
  ImportedArray bitmap_no_nulls =
      round_trip(arrow::vec_to_arrow_array(std::vector<std::int64_t>{4, 5}, std::move(all_valid), 0));
  ArrowColumn<std::int64_t> int64 = extract_column<std::int64_t>(std::move(bitmap_no_nulls), "values", Nulls::Refused);
  check(int64.span()[1] == 5, "int64 column read");

  // Booleans stay packed.
  ArrowColumn<bool> flags = extract_column<bool>(round_trip(arrow::bool_vec_to_arrow_array(std::vector<bool>{
                                                     true, false, false, true, true, false, true, false, false, true})),
                                                 "flags", Nulls::Refused);
  // `unpack` gives one byte per value, while `flags[9]` reads the packed bit directly.
  std::vector<std::uint8_t> bytes = flags.unpack();
  check(bytes == std::vector<std::uint8_t>{1, 0, 0, 1, 1, 0, 1, 0, 0, 1} && flags[9], "bool column unpacked");
}

void test_index_arrays_and_ranges() {
  auto u64 = [](std::vector<std::uint64_t> v) { return round_trip(arrow::vec_to_arrow_array(std::move(v))); };
  ImportedArray ends = u64({2, 2, 5});
  IndexView borrowed = borrow_index_array(ends);
  // The borrowed view points at the imported data buffer (buffer 1) itself.
  check(borrowed.data() == ends.array->buffer<std::uint64_t>(1), "borrowed index array is not copied");
  IndexArray owned = extract_index_array(ends);
  check(owned == IndexArray{2, 2, 5} && owned.data() != borrowed.data(), "extracted index array is a copy");

  check(value_error_of([] {
          extract_index_array(round_trip(arrow::vec_to_arrow_array(std::vector<std::uint32_t>{1})));
        }) == "expected uint64 Arrow index array",
        "uint32 ends refused");
  check(value_error_of([] {
          // This constructor turns UINT64_MAX into a null, so the second entry is null.
          borrow_index_array(round_trip(arrow::uint64_vec_to_arrow_array_max_as_null({1, UINT64_MAX})));
        }) == "Arrow index arrays must not contain nulls",
        "index nulls refused");
}

void test_masks_and_seconds() {
  std::vector<std::uint8_t> third_bits = bits_of({1, 0, 1, 1, 0});
  // No bitmap and five rows; such a column never contributes nulls.
  ValidityBits none{};
  none.length = 5;
  std::vector<std::uint8_t> all_valid_bits = bits_of({1, 1, 1, 1, 1});
  // The fields are in the order bitmap, bit offset, length, null count. This bitmap is all ones
  // with a null count of 0.
  ValidityBits all_valid{all_valid_bits.data(), 0, 5, 0};
  ValidityBits third{third_bits.data(), 0, 5, 2};
  // No mask is produced when no column reports a null, even if one carries a bitmap.
  check(!coordinate_validity_mask({none, all_valid}), "no nulls, no mask (all-valid bitmap included)");
  // Row validity is the AND over the columns. Only `third` has nulls, so the mask is its bits.
  RowValidityMask mask = coordinate_validity_mask({none, all_valid, third});
  check(mask && *mask == std::vector<std::uint8_t>{1, 0, 1, 1, 0}, "mask equals the only nullable column");

  // A bitmap read from a bit offset (a sliced column).
  std::vector<std::uint8_t> wide = bits_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0});
  // Reading from bit 8 gives bits 8 to 11 of `wide`, which are 1,0,1,0, with two nulls.
  ValidityBits sliced{wide.data(), 8, 4, 2};
  RowValidityMask from_slice = coordinate_validity_mask({sliced, none});
  check(from_slice && *from_slice == std::vector<std::uint8_t>{1, 0, 1, 0}, "mask honours the bit offset");

  // This column has only 3 rows and no bitmap. Rows 3 and 4 are marked invalid even where `third`
  // is valid (bit 3 of `third` is 1), and they are not read from the shorter column.
  ValidityBits shorter{nullptr, 0, 3, 0};
  RowValidityMask guarded_mask = coordinate_validity_mask({third, shorter});
  check(guarded_mask && guarded_mask->size() == 5 && (*guarded_mask)[3] == 0,
        "rows past a shorter column are invalid, never read");

  // An empty list of coordinate columns leaves the time column to decide alone.
  RowValidityMask time_only = coordinate_time_validity_mask({}, third);
  check(time_only && *time_only == std::vector<std::uint8_t>{1, 0, 1, 1, 0}, "time validity alone");
  std::vector<std::uint8_t> lat_bits = bits_of({0, 1, 1, 1, 1});
  ValidityBits lat{lat_bits.data(), 0, 5, 1};
  // {0,1,1,1,1} AND {1,0,1,1,0} gives {0,0,1,1,0}.
  RowValidityMask both = coordinate_time_validity_mask({lat, none}, third);
  check(both && *both == std::vector<std::uint8_t>{0, 0, 1, 1, 0}, "coordinates and time combined");
  check(!coordinate_time_validity_mask({none}, all_valid), "time mask absent without nulls");

  // 1500 ms becomes 1.5 s and -1 ms becomes -0.001 s, while the int64 minimum comes out as NaN.
  const std::int64_t ms[] = {1500, std::numeric_limits<std::int64_t>::min(), -1};
  std::vector<double> seconds = milliseconds_to_seconds(ms);
  check(seconds[0] == 1.5 && std::isnan(seconds[1]) && seconds[2] == -1 / 1000.0, "milliseconds to seconds");
}

// The masks taken straight from extracted columns, sliced so that every
// bitmap is read from a bit offset.
void test_masks_from_columns() {
  // Builds a seven-row float64 column with the given validity, then slices it at row 3. The null
  // count is set to -1, which is Arrow's "unknown" value, so the count has to be recomputed from
  // the sliced bitmap. The slice is validated before it is exported.
  auto nullable = [](std::vector<int> valid, std::int64_t nulls) {
    std::vector<std::uint8_t> bits((valid.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < valid.size(); ++i) {
      if (valid[i]) bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7));
    }
    std::vector<double> values(valid.size(), 1.0);
    arrow::ArrayHandle whole = arrow::vec_to_arrow_array(std::move(values), std::move(bits), nulls);
    auto sliced = std::make_shared<arrow::ArrayData>(*whole);
    sliced->offset = 3;
    sliced->length = static_cast<std::int64_t>(valid.size()) - 3;
    sliced->null_count = -1;
    arrow::validate(*sliced);
    return extract_column<double>(round_trip(sliced), "column", Nulls::Kept);
  };
  // Rows after the slice point: lat 1 0 1 1, lng 1 1 0 1, time 0 1 1 1.
  const auto lat = nullable({0, 0, 0, 1, 0, 1, 1}, 4);
  const auto lng = nullable({1, 1, 1, 1, 1, 0, 1}, 1);
  const auto time = nullable({0, 1, 1, 0, 1, 1, 1}, 2);
  // Its only null is at row 0, before the slice, so the recomputed count is 0.
  const auto clean = nullable({0, 1, 1, 1, 1, 1, 1}, 1);  // its only null is sliced away
  check(clean.null_count() == 0, "slice leaves no null");

  RowValidityMask mask = coordinate_validity_mask(lat, lng);
  // lat 1,0,1,1 AND lng 1,1,0,1 gives 1,0,0,1.
  check(mask && *mask == std::vector<std::uint8_t>{1, 0, 0, 1}, "mask of two columns");
  check(!coordinate_validity_mask(clean, clean, clean), "no mask from three null-free columns");
  RowValidityMask with_time = coordinate_time_validity_mask(lat, lng, time);
  // Adding time 0,1,1,1 clears row 0 as well, which leaves only row 3 valid.
  check(with_time && *with_time == std::vector<std::uint8_t>{0, 0, 0, 1}, "coordinates and time columns");
  RowValidityMask one = coordinate_time_validity_mask(lng, clean);
  // `clean` has no nulls, so the mask equals lng's bits.
  check(one && *one == std::vector<std::uint8_t>{1, 1, 0, 1}, "one coordinate column and time");
  RowValidityMask alone = coordinate_time_validity_mask(time);
  check(alone && *alone == std::vector<std::uint8_t>{0, 1, 1, 1}, "time column alone");
}

// ------------------------------------------------------------- streams --

struct Chunks {
  // The chunks the stream exports, in order.
  std::vector<arrow::ArrayHandle> arrays;
  // Index of the next chunk `chunk_next` exports.
  std::size_t next = 0;
  // When set, `chunk_next` returns a nonzero error code instead of a chunk.
  bool fail = false;
};

int chunk_schema(ArrowArrayStream*, ArrowSchema* out) {
  // Every stream reports one nullable int32 field named "purposes".
  arrow::export_field(arrow::Field{"purposes", arrow::DataType(arrow::TypeId::Int32), true, {}}, out);
  return 0;
}

int chunk_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* chunks = static_cast<Chunks*>(stream->private_data);
  // A nonzero return signals failure; the consumer then asks `chunk_error` for the message.
  if (chunks->fail) return 22;
  if (chunks->next == chunks->arrays.size()) {
    // Under the Arrow C stream interface, an array with a null `release` marks the end of the
    // stream.
    out->release = nullptr;
    return 0;
  }
  arrow::export_array(chunks->arrays[chunks->next++], out);
  return 0;
}

// The check for the failing stream expects this text as the ValueError message.
const char* chunk_error(ArrowArrayStream*) { return "stream broke"; }

// Frees the Chunks handed over in `stream_capsule` and marks the stream as released.
void chunk_release(ArrowArrayStream* stream) {
  delete static_cast<Chunks*>(stream->private_data);
  stream->release = nullptr;
}

void free_stream_capsule(PyObject* capsule) {
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  // The stream is released only if this has not happened yet, then the struct allocated in
  // `stream_capsule` is freed.
  if (stream->release != nullptr) stream->release(stream);
  delete stream;
}

PyObject* stream_capsule(Chunks* chunks) {
  // Fields in ArrowArrayStream order: get_schema, get_next, get_last_error, release, private_data.
  // The stream takes over `chunks`.
  auto* stream = new ArrowArrayStream{chunk_schema, chunk_next, chunk_error, chunk_release, chunks};
  return PyCapsule_New(stream, "arrow_array_stream", free_stream_capsule);
}

void test_streams() {
  // `Streamed` hands back the same capsule and ignores any requested schema.
  run("class Streamed:\n"
      "    def __init__(self, capsule):\n"
      "        self.capsule = capsule\n"
      "    def __arrow_c_stream__(self, requested_schema=None):\n"
      "        return self.capsule\n");
  auto streamed = [](Chunks* chunks) {
    Ref capsule = Ref::steal(stream_capsule(chunks));
    // A borrowed reference to the class defined in the shared globals.
    PyObject* type = PyDict_GetItemString(globals(), "Streamed");
    return Ref::steal(PyObject_CallOneArg(type, capsule.get()));
  };
  auto* chunks = new Chunks;
  // The empty middle chunk is still counted as a chunk, which the next check confirms.
  chunks->arrays = {arrow::vec_to_arrow_array(std::vector<std::int32_t>{1, 2}),
                    arrow::vec_to_arrow_array(std::vector<std::int32_t>{}),
                    arrow::vec_to_arrow_array(std::vector<std::int32_t>{3})};
  Ref good = streamed(chunks);
  ImportedStream stream = import_arrow_stream(good.get());
  check(stream.field.name == "purposes" && stream.chunks.size() == 3 && stream.chunks[2]->length == 1,
        "stream chunks imported in order");

  auto* broken = new Chunks;
  broken->fail = true;
  Ref bad = streamed(broken);
  check(value_error_of([&] { import_arrow_stream(bad.get()); }) == "stream broke", "stream error raised");

  // An Array object has no `__arrow_c_stream__`, so the stream import refuses it.
  Ref array = Ref::steal(wrap_array(arrow::vec_to_arrow_array(std::vector<std::int32_t>{1})));
  check(
      value_error_of([&] { import_arrow_stream(array.get()); }) == "Expected an object with dunder __arrow_c_stream__",
      "array without stream method refused");
  check(value_error_of([&] { import_arrow_array(Py_None, "values"); }) == "expected Arrow array for values",
        "object without __arrow_c_array__ refused by parameter name");
}

// A buffer-protocol import dropped without the interpreter lock is released
// once the lock is back: the exporter can be resized again.
void test_release_without_the_lock() {
  // An array.array refuses to resize while a buffer export of it is held, so a successful append
  // later shows the export was released.
  run("import array\nexporter = array.array('d', [1.0, 2.0, 3.0])\n");
  PyObject* exporter = PyDict_GetItemString(globals(), "exporter");
  {
    ArrowColumn<double> column = extract_column<double>(import_arrow_argument(exporter), "values", Nulls::Refused);
    check(column.span()[1] == 2.0, "buffer column read in place");
    // A second buffer request only compares addresses with the column, and it is released right
    // away.
    Py_buffer probe;
    check(
        PyObject_GetBuffer(exporter, &probe, PyBUF_SIMPLE) == 0 && static_cast<const void*>(column.values) == probe.buf,
        "buffer imported without copy");
    PyBuffer_Release(&probe);
    // The column is dropped while the lock is not held, so releasing its buffer has to wait until
    // the lock is back.
    without_gil([&] { column = ArrowColumn<double>{}; });
  }
  // `append` returns None, so `or` yields the new length. A failed append would print its error
  // and leave `resized` empty.
  Ref resized = Ref::steal(evaluate("exporter.append(4.0) or len(exporter)"));
  check(resized && PyLong_AsLong(resized.get()) == 4, "exporter released after the lock was taken back");
  PyErr_Clear();
}

void test_numpy_outputs() {
  if (!import_numpy()) {
    std::printf("NumPy not importable: NumPy output checks skipped\n");
    return;
  }
  // The 7 should read as True. The data address is recorded before the move, to check later that
  // the vector's storage was taken over rather than copied.
  std::vector<std::uint8_t> bytes = {1, 0, 7};
  const std::uint8_t* storage = bytes.data();
  bind("flags", bool_vec_to_numpy_array(std::move(bytes)));
  check(python_true("flags.dtype == numpy.bool_ and flags.tolist() == [True, False, True]"), "bool NumPy output");
  Ref address = Ref::steal(evaluate("flags.ctypes.data"));
  check(address && PyLong_AsVoidPtr(address.get()) == storage, "bool NumPy output takes over the vector");

  // A `std::vector<bool>` is packed, so its values must be unpacked into the NumPy array.
  bind("packed", bool_vec_to_numpy_array(std::vector<bool>{false, true}));
  check(python_true("packed.tolist() == [False, True]"), "packed bools unpacked");

  bind("codes", vec_to_numpy_array(std::vector<std::int32_t>{-1, 5}));
  bind("empty", vec_to_numpy_array(std::vector<std::uint64_t>{}));
  check(python_true("codes.dtype == numpy.int32 and codes.tolist() == [-1, 5] and "
                    "empty.dtype == numpy.uint64 and empty.shape == (0,)"),
        "int32 and empty uint64 NumPy outputs");
}

void test_python_list() {
  // UINT64_MAX is above what a signed 64-bit integer holds, so the list must keep it as an
  // unsigned value.
  const std::uint64_t values[] = {0, UINT64_MAX};
  bind("as_list", uint64_vec_to_python_list(values));
  check(python_true("as_list == [0, 18446744073709551615]"), "uint64 values as a Python list");
}

}  // namespace

int main() {
  Py_Initialize();
  guarded<int>(1, [] {
    test_typed_extractors();
    test_index_arrays_and_ranges();
    test_masks_and_seconds();
    test_masks_from_columns();
    test_streams();
    test_release_without_the_lock();
    test_numpy_outputs();
    test_python_list();
    return 0;
  });
  // A Python error still pending after the tests is printed and counted as a failure.
  if (PyErr_Occurred()) {
    PyErr_Print();
    ++failed;
  }
  return finish();
}
