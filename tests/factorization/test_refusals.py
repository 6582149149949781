"""What factorize_arrow refuses, and how: unsupported types with their display
text, argument errors in their order, dictionary keys outside the
dictionary, and absurd lengths."""

import decimal

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.arrow.c_producer import Producer, bitmap, offsets

PREFIX = "unsupported Arrow dtype for factorization: "

REFUSED = [
    (pa.array([None, None]), "Null"),
    (pa.array(np.array([1, 2], dtype=np.float16)), "Float16"),
    (pa.array([1, 2], pa.time32("s")), "Time32(s)"),
    (pa.array([1, 2], pa.time32("ms")), "Time32(ms)"),
    (pa.array([1, 2], pa.time64("us")), "Time64(µs)"),
    (pa.array([1, 2], pa.time64("ns")), "Time64(ns)"),
    (pa.array([1, 2], pa.duration("s")), "Duration(s)"),
    (pa.array([1, 2], pa.duration("us")), "Duration(µs)"),
    (pa.array([pa.scalar((1, 2, 3), pa.month_day_nano_interval()).as_py()], pa.month_day_nano_interval()),
     "Interval(MonthDayNano)"),
    (pa.array([b"x" * 16], pa.binary(16)), "FixedSizeBinary(16)"),
    (pa.array([decimal.Decimal("1.5")], pa.decimal32(5, 1)), "Decimal32(5, 1)"),
    (pa.array([decimal.Decimal("1.5")], pa.decimal64(12, 4)), "Decimal64(12, 4)"),
    (pa.array([decimal.Decimal("1.25")], pa.decimal128(10, 2)), "Decimal128(10, 2)"),
    (pa.array([decimal.Decimal("1.25")], pa.decimal256(40, 3)), "Decimal256(40, 3)"),
    (pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int32()), pa.array([10, 20], pa.int64())),
     "Dictionary(Int32, Int64)"),
    (pa.DictionaryArray.from_arrays(pa.array([0], pa.int8()), pa.array(["a"], pa.string_view())),
     "Dictionary(Int8, Utf8View)"),
    (pa.DictionaryArray.from_arrays(pa.array([0], pa.uint16()), pa.array([b"a"], pa.binary())),
     "Dictionary(UInt16, Binary)"),
]
NESTED = [
    (pa.array([[1], [2, 3]], pa.list_(pa.int64())), "List("),
    (pa.array([[1], [2, 3]], pa.large_list(pa.int64())), "LargeList("),
    (pa.array([[1], [2, 3]], pa.list_view(pa.int64())), "ListView("),
    (pa.array([[1], [2, 3]], pa.large_list_view(pa.int64())), "LargeListView("),
    (pa.array([[1, 2]], pa.list_(pa.int64(), 2)), "FixedSizeList("),
    (pa.array([{"a": 1}]), "Struct("),
    (pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int64())), "Map("),
    (pa.UnionArray.from_sparse(pa.array([0, 1], pa.int8()), [pa.array([1, 2]), pa.array(["a", "b"])]), "Union("),
    (pa.RunEndEncodedArray.from_arrays(pa.array([2], pa.int32()), pa.array([7])), "RunEndEncoded("),
]


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("array,text", REFUSED, ids=[t for _, t in REFUSED])
def test_unsupported_types_are_named_by_their_display_text(array, text, sort):
    with pytest.raises(ValueError) as raised:
        core.factorize_arrow(array, sort)
    assert str(raised.value) == PREFIX + text


@pytest.mark.parametrize("array,head", NESTED, ids=[h[:-1] for _, h in NESTED])
def test_nested_types_are_refused_with_their_children(array, head):
    with pytest.raises(ValueError) as raised:
        core.factorize_arrow(array)
    message = str(raised.value)
    assert message.startswith(PREFIX + head) and message.endswith(")")


def test_empty_columns_of_refused_types_are_refused_too():
    with pytest.raises(ValueError, match="^unsupported Arrow dtype for factorization: Duration\\(ms\\)$"):
        core.factorize_arrow(pa.array([], pa.duration("ms")))


# ------------------------------------------------------------ arguments --

@pytest.mark.parametrize("call,error,text", [
    (lambda: core.factorize_arrow([1, 2]), ValueError, "expected Arrow array for values"),
    (lambda: core.factorize_arrow(np.arange(3)), ValueError, "expected Arrow array for values"),
    (lambda: core.factorize_arrow(None), ValueError, "expected Arrow array for values"),
    (lambda: core.factorize_arrow(pa.array([1]), None), TypeError, "argument 'sort'"),
    (lambda: core.factorize_arrow(pa.array([1]), 1), TypeError, "argument 'sort'"),
    (lambda: core.factorize_arrow(pa.array([1]), sort=0), TypeError, "argument 'sort'"),
    (lambda: core.factorize_arrow(pa.array([1]), sort="yes"), TypeError, "argument 'sort'"),
    # `sort` is converted before `values` is imported.
    (lambda: core.factorize_arrow([1], None), TypeError, "argument 'sort'"),
    (lambda: core.factorize_arrow(pa.array([1], pa.duration("s")), None), TypeError, "argument 'sort'"),
    (lambda: core.factorize_arrow(), TypeError, "missing 1 required positional argument: 'values'"),
    (lambda: core.factorize_arrow(pa.array([1]), False, 3), TypeError, "takes from 1 to 2 positional arguments"),
    (lambda: core.factorize_arrow(pa.array([1]), order=True), TypeError, "unexpected keyword argument 'order'"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_keywords_and_numpy_booleans_are_accepted():
    values = pa.array([3, 1, 3])
    default = core.factorize_arrow(values)
    assert pa.array(default[0]).to_pylist() == [0, 1, 0]
    for flag in (False, np.False_):
        assert pa.array(core.factorize_arrow(values=values, sort=flag)[0]).to_pylist() == [0, 1, 0]
    for flag in (True, np.True_):
        assert pa.array(core.factorize_arrow(values, sort=flag)[0]).to_pylist() == [1, 0, 1]


# --------------------------------------------------------- bad columns --

def dictionary_with_keys(keys, valid, entries=2):
    values = Producer("u", entries, [None, offsets(*range(entries + 1)), np.frombuffer(b"abcdef", np.uint8)])
    return Producer("c", len(keys), [bitmap(valid), np.array(keys, dtype=np.int8)], dictionary=values,
                    null_count=-1)


@pytest.mark.parametrize("keys,valid,row", [
    ([0, -1, 1], [1, 1, 1], 1),
    ([0, 1, 2], [1, 1, 1], 2),
    ([1, 5, 0, 9], [1, 0, 1, 1], 3),
])
def test_dictionary_keys_outside_the_dictionary_are_refused_naming_the_row(keys, valid, row):
    with pytest.raises(ValueError, match=f"out of range at row {row}"):
        core.factorize_arrow(dictionary_with_keys(keys, valid))


@pytest.mark.parametrize("key_type", ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"])
@pytest.mark.parametrize("rows,bad_row,bad_key", [
    (5, 3, 2),            # a key of m
    (40000, 30001, 2),    # past the first blocks of keys
    (40000, 16384, -1),   # the first row of a block; negative where the type allows
])
def test_bad_keys_of_columns_without_nulls_are_refused_naming_the_first(key_type, rows, bad_row, bad_key):
    if bad_key < 0 and key_type.startswith("uint"):
        bad_key = np.iinfo(key_type).max
    keys = (np.arange(rows) % 2).astype(key_type)
    keys[bad_row] = bad_key
    keys[-1] = bad_key  # a later bad row is not the one named
    column = pa.DictionaryArray.from_arrays(pa.array(keys), pa.array(["a", "b"]), safe=False)
    with pytest.raises(ValueError, match=f"out of range at row {bad_row}$"):
        core.factorize_arrow(column)


def test_a_bad_key_under_a_null_row_is_never_read():
    column = dictionary_with_keys([1, -7, 0, 1], [1, 0, 1, 1])
    codes, representatives = core.factorize_arrow(column, True)
    assert pa.array(codes).to_pylist() == [1, 2, 0, 1]
    assert pa.array(representatives).to_pylist() == [2, 0, 1]


@pytest.mark.parametrize("format,buffers", [
    ("l", [None, np.zeros(2, np.int64)]),
    ("g", [None, np.zeros(2, np.float64)]),
    ("b", [None, np.zeros(2, np.uint8)]),
    ("C", [None, np.zeros(2, np.uint8)]),
])
def test_a_column_too_long_to_code_is_a_memory_error(format, buffers):
    # A declared length whose codes could never be held fails before any row
    # is read.
    with pytest.raises(MemoryError, match="factorization codes"):
        core.factorize_arrow(Producer(format, 2**60, buffers))
