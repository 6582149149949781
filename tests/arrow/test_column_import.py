"""Column inputs: import through the Arrow PyCapsule interface or the buffer
protocol, the typed extractors' refusals, slices, and the release of what was
imported. `h3_to_latlng_arrow` (a UInt64 column through the ordinary column
import), `cluster_standardized_kmeans_arrow` (two float64 columns without
nulls) and `value_run_boundaries` (any Arrow array) serve as vehicles."""

import array
import gc

import h3
import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.arrow.c_producer import Producer, bitmap, offsets, view, views

POINTS = [(48.85, 2.35), (40.7, -74.0), (-33.9, 151.2), (35.7, 139.7)]
CELLS = np.array([h3.str_to_int(h3.latlng_to_cell(lat, lng, 9)) for lat, lng in POINTS], dtype=np.uint64)


def centre_latitudes(cells) -> list:
    """Oracle: the cell-centre latitude of each cell, None for a null row."""
    return [None if c is None else h3.cell_to_latlng(h3.int_to_str(int(c)))[0] for c in cells]


def latitudes_of(cells_column) -> list:
    lat, _ = core.h3_to_latlng_arrow(cells_column)
    return pa.array(lat).to_pylist()


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: pa.array(CELLS), id="pyarrow"),
        pytest.param(lambda: CELLS.copy(), id="numpy-buffer"),
        pytest.param(lambda: array.array("Q", CELLS.tolist()), id="array-module-buffer"),
        pytest.param(lambda: memoryview(CELLS.copy()), id="memoryview"),
        pytest.param(lambda: CELLS.astype(CELLS.dtype.newbyteorder("<")), id="explicit-little-endian"),
    ],
)
def test_capsule_and_buffer_inputs_read_the_same_values(make):
    assert latitudes_of(make()) == pytest.approx(centre_latitudes(CELLS))


def test_sliced_input_is_read_from_its_offset_values_and_validity():
    rows = [CELLS[i % 4] if i % 3 else None for i in range(20)]
    column = pa.array(rows, pa.uint64())
    for offset, length in [(1, 3), (9, 8), (13, 7), (20, 0)]:
        sliced = column.slice(offset, length)
        assert latitudes_of(sliced) == pytest.approx(centre_latitudes(rows[offset:offset + length]))


def test_sliced_numpy_buffer_is_read_from_its_start():
    assert latitudes_of(CELLS[1:3]) == pytest.approx(centre_latitudes(CELLS[1:3]))


def kmeans(first, second):
    return pa.array(core.cluster_standardized_kmeans_arrow(first, second, 2)).to_pylist()


FEATURE = [1.0, 1.1, 9.0, 9.2]


@pytest.mark.parametrize("null_count", [0, -1])
def test_bitmap_without_nulls_passes_a_non_null_extractor(null_count):
    producer = Producer("g", 4, [bitmap([1, 1, 1, 1]), np.array(FEATURE)], null_count=null_count)
    assert kmeans(producer, pa.array(FEATURE)) == kmeans(pa.array(FEATURE), pa.array(FEATURE))
    assert producer.releases == 1


def test_misaligned_buffer_reads_the_same_values():
    raw = bytearray(1 + 8 * len(FEATURE))
    raw[1:] = np.array(FEATURE).tobytes()
    misaligned = np.frombuffer(raw, dtype=np.float64, offset=1)
    assert misaligned.ctypes.data % 8 != 0
    assert kmeans(misaligned, pa.array(FEATURE)) == kmeans(pa.array(FEATURE), pa.array(FEATURE))


@pytest.mark.parametrize(
    "column, message",
    [
        (pa.array(FEATURE, pa.float32()), "expected float64 Arrow array for first"),
        (pa.array([1, 2, 9, 9], pa.int64()), "expected float64 Arrow array for first"),
        (pa.array([1, 2, 9, 9], pa.timestamp("s")), "expected float64 Arrow array for first"),
        (pa.array(["a", "b", "c", "d"]), "expected float64 Arrow array for first"),
        (pa.array(FEATURE).dictionary_encode(), "expected float64 Arrow array for first"),
        (np.array([1, 2, 9, 9], dtype=np.int64), "expected float64 Arrow array for first"),
        (pa.array([1.0, None, 9.0, 9.2]), "Arrow array for first must not contain nulls"),
    ],
)
def test_typed_extractor_refusals(column, message):
    with pytest.raises(ValueError) as raised:
        core.cluster_standardized_kmeans_arrow(column, pa.array(FEATURE), 2)
    assert str(raised.value) == message


def test_unknown_null_count_is_computed_from_the_bitmap():
    # null_count -1 with one null row: the non-null extractor must see it.
    values = np.array(FEATURE)
    producer = Producer("g", 4, [bitmap([1, 0, 1, 1]), values], null_count=-1)
    with pytest.raises(ValueError, match="^Arrow array for first must not contain nulls$"):
        core.cluster_standardized_kmeans_arrow(producer, pa.array(FEATURE), 2)
    assert producer.releases == 1


class ReturnsList:
    def __arrow_c_array__(self, requested_schema=None):
        return list(pa.array(CELLS).__arrow_c_array__())


class Raises:
    def __arrow_c_array__(self, requested_schema=None):
        raise RuntimeError("producer failed")


@pytest.mark.parametrize(
    "column, error, message",
    [
        ([1, 2, 3], ValueError, "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        ({"a": 1}, ValueError, "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (None, ValueError, "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (ReturnsList(), TypeError, "argument 'cells': Expected __arrow_c_array__ to return a tuple."),
        (Raises(), RuntimeError, "producer failed"),
        (np.zeros((2, 2), dtype=np.uint64), ValueError, None),
        (CELLS[::2], ValueError, None),
        (np.array(["a"], dtype=object), ValueError, None),
        (CELLS.astype(">u8"), ValueError, None),
        (np.array([1.0]), ValueError, "expected uint64 Arrow array for cells"),
        (b"\x01\x02", ValueError, "expected uint64 Arrow array for cells"),
    ],
    ids=["list", "dict", "none", "returns-list", "raises", "2d", "strided", "object", "big-endian", "float64",
         "bytes"],
)
def test_objects_that_cannot_be_imported(column, error, message):
    with pytest.raises(error) as raised:
        core.h3_to_latlng_arrow(column)
    if message is not None:
        assert str(raised.value) == message


def test_buffer_exporter_is_released_after_the_call():
    # array.array refuses to resize while a buffer export is outstanding.
    cells = array.array("Q", CELLS.tolist())
    latitudes_of(cells)
    cells.append(int(CELLS[0]))
    wrong_type = array.array("d", [1.0, 2.0])
    with pytest.raises(ValueError):
        core.h3_to_latlng_arrow(wrong_type)
    wrong_type.append(3.0)


def test_import_arrow_array_refuses_buffers_by_parameter_name():
    with pytest.raises(ValueError, match="^expected Arrow array for values$"):
        core.value_run_boundaries(np.arange(3, dtype=np.int64))


# ----------------------------------------------------------------- ctypes --

def test_hand_built_array_is_read_from_its_offset_and_released_once():
    producer = Producer("L", 2, [None, CELLS.copy()], offset=1)
    assert latitudes_of(producer) == pytest.approx(centre_latitudes(CELLS[1:3]))
    gc.collect()
    assert producer.releases == 1


U64 = np.arange(4, dtype=np.uint64)
MALFORMED_U64 = {
    "one-buffer": dict(length=2, buffers=[U64]),
    "three-buffers": dict(length=2, buffers=[None, U64, U64]),
    "null-values": dict(length=2, buffers=[None, None]),
    "negative-length": dict(length=-1, buffers=[None, U64]),
    "negative-offset": dict(length=1, buffers=[None, U64], offset=-1),
    "offset-overflows": dict(length=2, buffers=[None, U64], offset=2**63 - 1),
    "nulls-without-bitmap": dict(length=2, buffers=[None, U64], null_count=1),
    "null-count-above-length": dict(length=2, buffers=[bitmap([1, 1]), U64], null_count=3),
}


@pytest.mark.parametrize("case", MALFORMED_U64.values(), ids=MALFORMED_U64.keys())
def test_malformed_arrays_are_value_errors_and_released(case):
    producer = Producer("L", case["length"], case["buffers"], offset=case.get("offset", 0),
                        null_count=case.get("null_count", 0))
    with pytest.raises(ValueError):
        core.h3_to_latlng_arrow(producer)
    assert producer.releases == 1
    # The process is fine: the next call works.
    assert latitudes_of(pa.array(CELLS)) == pytest.approx(centre_latitudes(CELLS))


@pytest.mark.parametrize("names", [(b"something_else", b"arrow_array"), (b"arrow_schema", b"something_else"),
                                   (b"arrow_array", b"arrow_schema")])
def test_capsules_of_the_wrong_name_are_refused(names):
    producer = Producer("L", 2, [None, U64], schema_name=names[0], array_name=names[1])
    with pytest.raises(ValueError, match="PyCapsule"):
        core.h3_to_latlng_arrow(producer)


def test_unsupported_format_string_is_refused():
    with pytest.raises(ValueError):
        core.h3_to_latlng_arrow(Producer("Q?", 2, [None, U64]))


@pytest.mark.parametrize("format", [b"Q\xff", b"tsx:\xff\xfeUTC", b"\xc3"])
def test_format_strings_that_are_not_utf8_give_the_import_error(format):
    # The quoted bytes are decoded with replacement: the error stays the
    # import's ValueError instead of becoming a UnicodeDecodeError.
    producer = Producer("Q", 2, [None, U64])
    producer.schema.format = format
    with pytest.raises(ValueError) as raised:
        core.h3_to_latlng_arrow(producer)
    assert type(raised.value) is ValueError
    assert str(raised.value).startswith("unsupported Arrow format string '")
    assert "\ufffd" in str(raised.value)


# ------------------------------------------- strings, views, dictionaries --

LONG = "a string longer than twelve bytes"


@pytest.mark.parametrize(
    "column",
    [
        pa.array(["a", None, LONG, ""], pa.string()),
        pa.array(["a", None, LONG, ""], pa.large_string()),
        pa.array(["a", None, LONG, ""], pa.string_view()),
        pa.array([b"a", None, LONG.encode()], pa.binary_view()),
        pa.array(["a", None, LONG, ""], pa.string_view()).slice(1, 2),
        pa.array(["x", "y", "x", None]).dictionary_encode(),
        pa.array([None, None], pa.string()).dictionary_encode(),
        pa.array([[1, 2], None, [3]], pa.list_(pa.int64())),
        pa.array([{"a": 1, "b": "x"}, None], pa.struct([("a", pa.int64()), ("b", pa.string())])),
        pa.array([None, None]),
    ],
    ids=["utf8", "large-utf8", "utf8-view", "binary-view", "sliced-view", "dictionary", "all-null-dictionary",
         "list", "struct", "null"],
)
def test_well_formed_arrays_of_other_types_are_imported(column):
    # Not an integer column: the vehicle answers None, after a clean import.
    assert core.value_run_boundaries(column) is None


DATA = np.frombuffer(b"abcdefghijklmnopqrstuvwxyz0123456789", dtype=np.uint8).copy()
SIZES = np.array([len(DATA)], dtype=np.int64)


def dictionary_of(keys, dictionary_length=2, valid=None):
    values = Producer("l", dictionary_length, [None, np.arange(max(dictionary_length, 1), dtype=np.int64)])
    validity = None if valid is None else bitmap(valid)
    null_count = 0 if valid is None else len(valid) - sum(valid)
    return Producer("c", len(keys), [validity, np.array(keys, dtype=np.int8)], dictionary=values,
                    null_count=null_count)


WELL_FORMED = {
    "utf8": lambda: Producer("u", 2, [None, offsets(0, 3, 5), DATA]),
    "utf8-sliced-past-decreasing-prefix": lambda: Producer("u", 2, [None, offsets(9, 0, 3, 5), DATA], offset=1),
    "utf8-empty-rows-null-data": lambda: Producer("u", 2, [None, offsets(0, 0, 0), None]),
    "view": lambda: Producer("vu", 2, [None, views(view(2, b"hi"), view(20, b"abcd", 0, 16)), DATA, SIZES]),
    "dictionary": lambda: dictionary_of([1, 0, 1]),
    "null-key-out-of-range": lambda: dictionary_of([1, 7], valid=[1, 0]),
}
MALFORMED = {
    "utf8-decreasing-offsets": lambda: Producer("u", 2, [None, offsets(0, 3, 2), DATA]),
    "utf8-negative-offset": lambda: Producer("u", 2, [None, offsets(-2, 3, 5), DATA]),
    "utf8-short-buffer-count": lambda: Producer("u", 2, [None, offsets(0, 3, 5)]),
    "utf8-null-offsets": lambda: Producer("u", 2, [None, None, DATA]),
    "utf8-null-data-under-bytes": lambda: Producer("u", 2, [None, offsets(0, 3, 5), None]),
    "view-index-past-variadic-count": lambda: Producer("vu", 1, [None, views(view(20, b"abcd", 1, 0)), DATA, SIZES]),
    "view-past-end-of-buffer": lambda: Producer("vu", 1, [None, views(view(20, b"abcd", 0, 17)), DATA, SIZES]),
    "view-negative-offset": lambda: Producer("vu", 1, [None, views(view(20, b"abcd", 0, -1)), DATA, SIZES]),
    "view-negative-length": lambda: Producer("vu", 1, [None, views(view(-5)), DATA, SIZES]),
    "view-without-sizes": lambda: Producer("vu", 1, [None, views(view(2, b"hi"))]),
    "view-bad-under-null-row": lambda: Producer("vu", 1, [bitmap([0]), views(view(20, b"abcd", 3, 0)), DATA, SIZES],
                                                null_count=1),
    "dictionary-key-equal-to-length": lambda: dictionary_of([0, 2]),
    "dictionary-negative-key": lambda: dictionary_of([-1]),
}


@pytest.mark.parametrize("make", WELL_FORMED.values(), ids=WELL_FORMED.keys())
def test_hand_built_well_formed_layouts_are_accepted(make):
    producer = make()
    assert core.value_run_boundaries(producer) is None
    assert producer.releases == 1


@pytest.mark.parametrize("make", MALFORMED.values(), ids=MALFORMED.keys())
def test_hand_built_malformed_layouts_are_value_errors(make):
    producer = make()
    with pytest.raises(ValueError):
        core.value_run_boundaries(producer)
    assert producer.releases == 1
