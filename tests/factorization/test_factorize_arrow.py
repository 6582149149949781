"""factorize_arrow over every accepted column type, against the pure-Python
reference model of the contract (reference.py), and the worked cases whose
answers are derived by hand."""

import math
import struct

import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core
from tests.factorization.reference import factorize as reference
from tests.factorization.reference import python_values

NAN = float("nan")
INF = float("inf")


def run(values, sort=False):
    codes, representatives = core.factorize_arrow(values, sort)
    codes, representatives = pa.array(codes), pa.array(representatives)
    assert codes.type == pa.uint32() and representatives.type == pa.uint64()
    assert codes.buffers()[0] is None and representatives.buffers()[0] is None
    return codes.to_pylist(), representatives.to_pylist()


def nan_with_payload(bits: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


# -------------------------------------------------------------- samples --

def view_as(values, storage, target):
    return pa.array(values, storage).view(target)


INT_SAMPLES = {
    pa.int8(): [5, None, -3, 5, 127, -128, -3, 0],
    pa.int16(): [-32768, 7, None, 32767, 7, -1],
    pa.int32(): [0, 15, None, 3, 15, -2**31, 2**31 - 1],
    pa.int64(): [7, -2, 7, None, -2, -2**63, 2**63 - 1, 0],
    pa.uint8(): [5, None, 200, 5, 255, 0, 200],
    pa.uint16(): [65535, 1, None, 1, 0],
    pa.uint32(): [2**32 - 1, 3, None, 2**31, 3],
    pa.uint64(): [2**64 - 1, 1, 2**63, None, 1, 2**64 - 3],
}
FLOATS = [1.5, None, -0.0, 0.0, NAN, -INF, INF, 1.5, -2.25, nan_with_payload(0xFFF8000000000001),
          nan_with_payload(0x7FF0000000000001), 5e-324, -5e-324]
STRINGS = ["b", None, "", "ab", "abc", "b", "é", "\x00", "a\x00", "a", "a longer value than twelve",
           "a longer value than twelve", "twelve bytes", "twelve bytesX"]
BINARIES = [b"a", b"a\x00", None, b"", b"\xff", b"a", b"ab", b"\x7f", b"\x80"]
TEMPORAL = [86400, None, -86400, 0, 86400, -1]


def column(kind: str, values: list) -> pa.Array:
    """An Arrow column of `kind` over a list of Python values."""
    if kind in ("date32",):
        return view_as(values, pa.int32(), pa.date32())
    if kind == "date64":
        return view_as(values, pa.int64(), pa.date64())
    if kind.startswith("timestamp"):
        _, unit, tz = kind.split(":")
        return view_as(values, pa.int64(), pa.timestamp(unit, tz=tz or None))
    if kind.startswith("dictionary"):
        _, key_type, value_type = kind.split(":")
        entries = pa.array(["b", None, "a", "b", "unused", "", "é"], pa.type_for_alias(value_type))
        return pa.DictionaryArray.from_arrays(pa.array(values, pa.type_for_alias(key_type)), entries)
    if kind in ("float32", "float64"):
        data = np.array([0.0 if v is None else v for v in values], dtype=kind)
        return pa.array(data, mask=np.array([v is None for v in values], dtype=bool), type=pa.type_for_alias(kind))
    return pa.array(values, pa.type_for_alias(kind))


KINDS = {
    "bool": [True, None, False, True, False, None, True],
    **{str(t): v for t, v in INT_SAMPLES.items()},
    "float32": [v for v in FLOATS if v is None or math.isnan(v) or np.float32(v) == v],
    "float64": FLOATS,
    "date32": TEMPORAL,
    "date64": [v if v is None else v * 1000 for v in TEMPORAL],
    **{f"timestamp:{u}:{tz}": TEMPORAL for u in ("s", "ms", "us", "ns") for tz in ("", "UTC")},
    "string": STRINGS,
    "large_string": STRINGS,
    "string_view": STRINGS,
    "binary": BINARIES,
    "large_binary": BINARIES,
    "binary_view": BINARIES,
    **{f"dictionary:{k}:{v}": [2, None, 0, 1, 3, 2, 5, 6, 1]
       for k in ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")
       for v in ("string", "large_string")},
}


def shapes(values):
    """(name, values before the slice, slice start, length) of the inputs
    built from one sample."""
    filler = [v for v in values if v is not None][:1] * 3
    return [
        ("full", values, 0, len(values)),
        ("empty", [], 0, 0),
        ("all null", [None] * 5, 0, 5),
        ("null first", [None] + values, 0, len(values) + 1),
        ("one null in the middle", values[:2] + [None] + [v for v in values if v is not None], 0, None),
        ("sliced at an odd offset", filler + values + filler[:2], 3, len(values)),
        ("sliced, null first", filler + [None] + values, 3, len(values) + 1),
    ]


CASES = [(kind, name, values, start, length)
         for kind, sample in KINDS.items()
         for name, values, start, length in shapes(sample)]


@pytest.mark.parametrize("sort", [False, True], ids=["first occurrence", "value order"])
@pytest.mark.parametrize("kind,name,values,start,length", CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_every_accepted_type_matches_the_reference(kind, name, values, start, length, sort):
    array = column(kind, values)
    if start or length is not None:
        array = array.slice(start, length)
    assert run(array, sort) == reference(python_values(array), sort)


# Longer columns: more than 4096 rows (the estimate samples), integer columns
# both inside and outside the dense table's reach.
rng = np.random.default_rng(2024)
LONG = {
    "int32 dense": pa.array(rng.integers(-300, 300, 6000), pa.int32(), mask=rng.random(6000) < 0.1),
    "int64 wide (hashed)": pa.array(rng.integers(-2**62, 2**62, 6000) // 1000 * 997, pa.int64()),
    "int64 wide with repeats": pa.array(rng.choice(rng.integers(-2**62, 2**62, 700), 6000), pa.int64(),
                                        mask=rng.random(6000) < 0.05),
    "uint64 top of range": pa.array(rng.choice(np.array([2**64 - 1, 2**63, 5, 2**64 - 9], dtype=np.uint64), 6000)),
    "uint64 wide (hashed)": pa.array(np.concatenate([rng.integers(0, 2**64, 5990, dtype=np.uint64),
                                                     np.array([2**64 - 1, 0, 2**63, 2**63 - 1] * 2 + [1, 1],
                                                              dtype=np.uint64)])),
    "int32 wide (hashed)": pa.array(rng.integers(-2**31, 2**31, 6000), pa.int32(), mask=rng.random(6000) < 0.02),
    "uint32 wide (hashed)": pa.array(rng.integers(0, 2**32, 6000), pa.uint32()),
    "timestamp[us] wide (hashed)": pa.array(rng.integers(-2**60, 2**60, 6000), pa.int64()).view(pa.timestamp("us")),
    # Narrow for whole blocks, then one value far out: the range scan must see it.
    "int64 wide only at its last row": pa.array(np.append(rng.integers(0, 50, 5999), 2**62)),
    "int32 wide only after 5000 rows, with nulls": pa.array(
        np.append(rng.integers(0, 50, 5000), rng.integers(-2**31, 2**31, 1000)).astype(np.int32),
        mask=rng.random(6000) < 0.1),
    "uint16": pa.array(rng.integers(0, 65536, 6000), pa.uint16()),
    "float64": pa.array(rng.choice(np.array([0.5, -0.0, 0.0, np.nan, -np.inf, 3.0]), 6000),
                        mask=rng.random(6000) < 0.05),
    "float32 many": pa.array(rng.normal(size=6000).astype(np.float32)),
    "string": pa.array([None if i % 17 == 0 else f"v{i % 997}" for i in rng.integers(0, 10**6, 6000)]),
    "dictionary<uint16, large_string>": pa.DictionaryArray.from_arrays(
        pa.array(rng.integers(0, 5000, 6000), pa.uint16(), mask=rng.random(6000) < 0.05),
        pa.array([None if i == 7 else f"s{i % 3000}" for i in range(5000)], pa.large_string())),
}


@pytest.mark.parametrize("sort", [False, True])
@pytest.mark.parametrize("name", list(LONG))
def test_long_columns_match_the_reference(name, sort):
    array = LONG[name].slice(1)
    assert run(array, sort) == reference(python_values(array), sort)


# ---------------------------------------------------------- worked cases --

WORKED = [
    # (array, codes and representatives with sort False, with sort True)
    (pa.array([True, False, None, True]), ([0, 1, 2, 0], [0, 1, 2]), ([1, 0, 2, 1], [1, 0, 2])),
    (pa.array([None, True, True, False]), ([0, 1, 1, 2], [0, 1, 3]), ([2, 1, 1, 0], [3, 1, 0])),
    (pa.array([True] * 5), ([0] * 5, [0]), ([0] * 5, [0])),
    (pa.array([7, -2, 7, None, -2]), ([0, 1, 0, 2, 1], [0, 1, 3]), ([1, 0, 1, 2, 0], [1, 0, 3])),
    (pa.array([0.0, -0.0, NAN, -NAN, 1.0]), ([0, 0, 1, 1, 2], [0, 2, 4]), ([0, 0, 2, 2, 1], [0, 4, 2])),
    (pa.array([None, 2.0, 1.0]), ([0, 1, 2], [0, 1, 2]), ([2, 1, 0], [2, 1, 0])),
    (pa.array([5, -3, 5, None], pa.int8()), ([0, 1, 0, 2], [0, 1, 3]), ([1, 0, 1, 2], [1, 0, 3])),
    (pa.array([5, None, 5, -1], pa.int8()), ([0, 1, 0, 2], [0, 1, 3]), ([1, 2, 1, 0], [3, 0, 1])),
    (pa.array([7, None, 7, 5], pa.int32()), ([0, 1, 0, 2], [0, 1, 3]), ([1, 2, 1, 0], [3, 0, 1])),
    (pa.array([None, None, 3], pa.int64()), ([0, 0, 1], [0, 2]), ([1, 1, 0], [2, 0])),
    (pa.array([0, 15, 3, 15], pa.int32()), ([0, 1, 2, 1], [0, 1, 2]), ([0, 2, 1, 2], [0, 2, 1])),
    (pa.array([0, 16, 3, 16], pa.int32()), ([0, 1, 2, 1], [0, 1, 2]), ([0, 2, 1, 2], [0, 2, 1])),
    (pa.array([-32768, 32767], pa.int16()), ([0, 1], [0, 1]), ([0, 1], [0, 1])),
    (pa.array([-2**63, 2**63 - 1], pa.int64()), ([0, 1], [0, 1]), ([0, 1], [0, 1])),
    (pa.array([0, 2**64 - 1], pa.uint64()), ([0, 1], [0, 1]), ([0, 1], [0, 1])),
    (pa.array([2**64 - 1, 2**64 - 3], pa.uint64()), ([0, 1], [0, 1]), ([1, 0], [1, 0])),
    (pa.array([1, 2**63], pa.uint64()), ([0, 1], [0, 1]), ([0, 1], [0, 1])),
    (view_as([-1, 0, -1], pa.int32(), pa.date32()), ([0, 1, 0], [0, 1]), ([0, 1, 0], [0, 1])),
    (pa.array([None] * 3, pa.int32()), ([0, 0, 0], [0]), ([0, 0, 0], [0])),
    (view_as([100, None, 102, 100], pa.int64(), pa.timestamp("s")),
     ([0, 1, 2, 0], [0, 1, 2]), ([0, 2, 1, 0], [0, 2, 1])),
    (pa.array(["b", None, "a", "b", None, ""]),
     ([0, 1, 2, 0, 1, 3], [0, 1, 2, 5]), ([2, 3, 1, 2, 3, 0], [5, 2, 0, 1])),
    (pa.array(["b", "ab", "", "abc", None]),
     ([0, 1, 2, 3, 4], [0, 1, 2, 3, 4]), ([3, 1, 0, 2, 4], [2, 1, 3, 0, 4])),
    (pa.array([b"a\x00", b"a"], pa.binary()), ([0, 1], [0, 1]), ([1, 0], [1, 0])),
    (pa.array(["twelve bytesX", "twelve bytes"], pa.string_view()), ([0, 1], [0, 1]), ([1, 0], [1, 0])),
    (pa.DictionaryArray.from_arrays(pa.array([2, None, 0, 1, 3, 2], pa.int32()), pa.array(["b", None, "a", "b"])),
     ([0, 1, 2, 1, 2, 0], [0, 1, 2]), ([0, 2, 1, 2, 1, 0], [0, 2, 1])),
    (pa.DictionaryArray.from_arrays(pa.array([0, 2, 1, 3, None], pa.int8()), pa.array(["b", "a", None, "a"])),
     ([0, 1, 2, 2, 1], [0, 1, 2]), ([1, 2, 0, 0, 2], [2, 0, 1])),
    (pa.DictionaryArray.from_arrays(pa.array([2, 2], pa.uint8()), pa.array(["x", "y", "z"])),
     ([0, 0], [0]), ([0, 0], [0])),
    (pa.DictionaryArray.from_arrays(pa.array([None, None], pa.int32()), pa.array([], pa.string())),
     ([0, 0], [0]), ([0, 0], [0])),
    # A null entry that no row reaches gives no null code.
    (pa.DictionaryArray.from_arrays(pa.array([0, 2], pa.int16()), pa.array(["z", None, "a"])),
     ([0, 1], [0, 1]), ([1, 0], [1, 0])),
]


@pytest.mark.parametrize("array,unsorted,by_value", WORKED, ids=[str(w[0].type) for w in WORKED])
def test_worked_cases(array, unsorted, by_value):
    assert run(array) == unsorted
    assert run(array, False) == unsorted
    assert run(array, True) == by_value
    assert run(array, np.True_) == by_value


def test_equal_long_views_in_different_data_buffers_share_a_code():
    first = pa.array(["x" * 20, "y" * 13], pa.string_view())
    second = pa.array(["y" * 13, "x" * 20], pa.string_view())
    joined = pa.concat_arrays([first, second])
    assert len(joined.buffers()) > 3  # two data buffers
    assert run(joined) == ([0, 1, 1, 0], [0, 1])


@pytest.mark.parametrize("sort", [False, True])
def test_same_values_give_the_same_codes_across_types(sort):
    instants = [3, None, 1, 3, -7]
    seconds = view_as(instants, pa.int64(), pa.timestamp("s"))
    nanos = view_as([None if v is None else v * 10**9 for v in instants], pa.int64(), pa.timestamp("ns", tz="Asia/Tokyo"))
    assert run(seconds, sort) == run(nanos, sort) == run(pa.array(instants, pa.int8()), sort)

    numbers = [0.1, None, -0.0, 0.1, float("nan"), 3.0, -INF]
    as_float32 = pa.array(numbers, pa.float32())
    assert run(as_float32, sort) == run(as_float32.cast(pa.float64()), sort)
    # Float32 values that differ stay different.
    assert run(pa.array([1.0, np.nextafter(np.float32(1), np.float32(2))], pa.float32()), sort)[0] == [0, 1]


@pytest.mark.parametrize("array", [
    pa.array([3, 1, 3, 2], pa.int32()),
    pa.array([True, False, True]),
    pa.array([2.5, 1.0, 2.5]),
    pa.array(["q", "p", "q"]),
], ids=lambda a: str(a.type))
def test_a_bitmap_without_nulls_changes_nothing(array):
    bitmap = pa.py_buffer(b"\xff")
    with_bitmap = pa.Array.from_buffers(array.type, len(array), [bitmap] + array.buffers()[1:], null_count=-1)
    assert with_bitmap.buffers()[0] is not None
    for sort in (False, True):
        assert run(with_bitmap, sort) == run(array, sort)


def test_a_value_stored_under_a_null_row_is_ignored():
    # The slot of the null row holds a value far outside the valid range; the
    # dense table is sized from the valid rows only.
    data = np.array([5, -2**63, 6, 5], dtype=np.int64)
    array = pa.Array.from_buffers(pa.int64(), 4, [pa.py_buffer(bytes([0b1101])), pa.py_buffer(data)])
    assert run(array) == ([0, 1, 2, 0], [0, 1, 2])
    assert run(array, True) == ([0, 2, 1, 0], [0, 2, 1])
