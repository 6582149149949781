"""Arrow results: the "Array" class, its default field, the null-marking
builders, and zero-copy export, read back by two independent Arrow
libraries (pyarrow and nanoarrow)."""

import gc

import h3
import nanoarrow as na
import numpy as np
import pyarrow as pa
import pytest

import trekora._core as core

CELL = h3.str_to_int(h3.latlng_to_cell(48.85, 2.35, 9))
CELL_LAT = h3.cell_to_latlng(h3.int_to_str(CELL))[0]


def results():
    """One result of each element type reachable today, with its expected values."""
    starts, _ = core.presorted_user_starts_ends(pa.array([4, 4, 7, 7, 7], pa.uint32()))
    lat, _ = core.h3_to_latlng_arrow(pa.array([CELL, 0], pa.uint64()))
    cells = core.latlng_to_h3_arrow(pa.array([48.85, np.nan]), pa.array([2.35, 0.0]), 9)
    labels = core.cluster_standardized_kmeans_arrow(pa.array([1.0, 1.1, 9.0]), pa.array([1.0, 1.2, 9.0]), 2)
    first = pa.array(labels).to_pylist()[0]
    return [
        (starts, pa.uint64(), [0, 2]),
        (lat, pa.float64(), [pytest.approx(CELL_LAT), None]),
        (cells, pa.uint64(), [CELL, None]),
        (labels, pa.int32(), [first, first, 1 - first]),
    ]


RESULTS = results()
IDS = ["uint64", "float64-finite-or-null", "uint64-max-as-null", "int32"]


@pytest.mark.parametrize("result, arrow_type, expected", RESULTS, ids=IDS)
def test_pyarrow_and_nanoarrow_read_the_same_values(result, arrow_type, expected):
    from_pyarrow = pa.array(result)
    assert from_pyarrow.type == arrow_type
    assert from_pyarrow.to_pylist() == expected
    assert na.Array(result).to_pylist() == expected
    assert len(result) == len(expected)


@pytest.mark.parametrize("result", [r[0] for r in RESULTS], ids=IDS)
def test_field_is_the_default_field(result):
    field = pa.Field._import_from_c_capsule(result.__arrow_c_schema__())
    assert (field.name, field.nullable, field.metadata) == ("", True, None)
    schema_capsule, _ = result.__arrow_c_array__()
    assert pa.Field._import_from_c_capsule(schema_capsule).name == ""
    nano = na.c_schema(result)
    assert nano.name == "" and nano.flags & 2 and nano.metadata is None


def test_null_slots_hold_zero_and_results_without_nulls_have_no_bitmap():
    lat, lng = core.h3_to_latlng_arrow(pa.array([0, CELL, 0], pa.uint64()))
    array = pa.array(lat)
    assert array.null_count == 2
    assert np.frombuffer(array.buffers()[1], dtype=np.float64).tolist() == [0.0, pytest.approx(CELL_LAT), 0.0]

    cells = pa.array(core.latlng_to_h3_arrow(pa.array([np.inf, 48.85]), pa.array([0.0, 2.35]), 9))
    assert np.frombuffer(cells.buffers()[1], dtype=np.uint64).tolist() == [0, CELL]

    valid_lat, _ = core.h3_to_latlng_arrow(pa.array([CELL, CELL], pa.uint64()))
    assert pa.array(valid_lat).buffers()[0] is None
    assert na.c_array(valid_lat).buffers[0] == 0


def test_export_does_not_copy_and_outlives_the_object():
    starts, ends = core.presorted_user_starts_ends(pa.array(np.repeat(np.arange(50, dtype=np.uint32), 3)))
    first, second = pa.array(starts), pa.array(starts)
    address = first.buffers()[1].address
    assert second.buffers()[1].address == address
    assert na.c_array(starts).buffers[1] == address
    del starts, ends, second
    gc.collect()
    # The consumer's reference keeps the buffer alive after the object is gone.
    assert first.to_pylist() == list(range(0, 150, 3))
    assert first.buffers()[1].address == address


def test_capsules_released_unconsumed_are_freed_by_their_destructor():
    starts, _ = core.presorted_user_starts_ends(pa.array([1, 2], pa.uint32()))
    for _ in range(1000):
        schema, array = starts.__arrow_c_array__()
        del schema, array
    assert pa.array(starts).to_pylist() == [0, 1]


def test_requested_schema_is_accepted():
    starts, _ = core.presorted_user_starts_ends(pa.array([1, 2], pa.uint32()))
    requested = pa.uint64().__arrow_c_schema__()
    schema, array = starts.__arrow_c_array__(requested)
    assert pa.Array._import_from_c_capsule(schema, array).to_pylist() == [0, 1]
    starts.__arrow_c_array__(requested_schema=None)
    with pytest.raises(TypeError):
        starts.__arrow_c_array__(None, None)


def test_empty_result_is_an_empty_array_of_its_type():
    starts, ends = core.presorted_user_starts_ends(pa.array([], pa.uint32()))
    assert pa.array(starts).type == pa.uint64() and len(pa.array(starts)) == 0
    assert len(starts) == 0 and na.Array(ends).to_pylist() == []


def test_array_class():
    starts, _ = core.presorted_user_starts_ends(pa.array([3, 3, 5], pa.uint32()))
    cls = type(starts)
    assert (cls.__module__, cls.__name__) == ("trekora._core", "Array")
    assert "Array" not in core.__all__
    with pytest.raises(TypeError):
        cls()
    text = repr(starts)
    assert "UInt64" in text and "length=2" in text and "[0, 2]" in text
    lat, _ = core.h3_to_latlng_arrow(pa.array([0] * 30, pa.uint64()))
    assert "null_count=30" in repr(lat) and "..." in repr(lat)
