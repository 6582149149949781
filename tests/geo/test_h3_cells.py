"""H3 cells of points and cell centres, against the reference `h3` package."""
import h3
import h3.api.basic_int as h3i
import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

MAX = 2**64 - 1


def random_points(seed, n):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(-90, 90, n)
    lng = rng.uniform(-180, 180, n)
    # Poles, the antimeridian from both sides, the equator, the prime meridian.
    special_lat = [90.0, -90.0, 89.999999, -89.999999, 0.0, 0.0, 12.5, -45.0, 60.0, -0.0]
    special_lng = [0.0, 0.0, 179.9999999, -179.9999999, 180.0, -180.0, 180.0, -180.0, 0.0, -0.0]
    return np.concatenate([lat, special_lat]), np.concatenate([lng, special_lng])


@pytest.mark.parametrize("resolution", range(16))
def test_cells_match_reference_at_every_resolution(resolution):
    lat, lng = random_points(resolution, 600)
    want = np.array([h3i.latlng_to_cell(a, b, resolution) for a, b in zip(lat, lng)], dtype=np.uint64)
    np.testing.assert_array_equal(_core.latlng_to_h3_numpy(lat, lng, resolution), want)
    arrow = _core.latlng_to_h3_arrow(pa.array(lat), pa.array(lng), resolution)
    assert pa.array(arrow).type == pa.uint64()
    np.testing.assert_array_equal(pa.array(arrow).to_numpy(), want)


@pytest.mark.parametrize("resolution", [0, 5, 9, 15])
def test_centred_form_matches_cells_and_centres(resolution):
    lat, lng = random_points(100 + resolution, 500)
    cell, center_lat, center_lng = (pa.array(x) for x in _core.latlng_to_h3_centered_arrow(pa.array(lat), pa.array(lng), resolution))
    want = [h3i.latlng_to_cell(a, b, resolution) for a, b in zip(lat, lng)]
    assert cell.to_pylist() == want
    centres = [h3i.cell_to_latlng(c) for c in want]
    np.testing.assert_array_equal(center_lat.to_numpy(), [c[0] for c in centres])
    np.testing.assert_array_equal(center_lng.to_numpy(), [c[1] for c in centres])
    back_lat, back_lng = (pa.array(x) for x in _core.h3_to_latlng_arrow(cell))
    assert back_lat.equals(center_lat) and back_lng.equals(center_lng)
    assert np.all(np.abs(back_lng.to_numpy()) <= 180)


def test_rows_without_a_cell():
    nan, inf = float("nan"), float("inf")
    lat = pa.array([10.0, None, nan, 10.0, inf, 10.0, 20.0])
    lng = pa.array([20.0, 20.0, 20.0, -inf, 20.0, None, 30.0])
    expected_valid = [True, False, False, False, False, False, True]
    cells = pa.array(_core.latlng_to_h3_arrow(lat, lng, 8))
    assert cells.is_valid().to_pylist() == expected_valid
    for column in _core.latlng_to_h3_centered_arrow(lat, lng, 8):
        assert pa.array(column).is_valid().to_pylist() == expected_valid
    numpy_cells = _core.latlng_to_h3_numpy(
        np.array([10.0, nan, 10.0, inf, 20.0]), np.array([20.0, 20.0, -inf, 20.0, 30.0]), 8
    )
    assert list(numpy_cells == MAX) == [False, True, True, True, False]


def test_any_finite_coordinate_designates_a_point():
    got = _core.latlng_to_h3_numpy(np.array([100.0, 91.0, 10.0]), np.array([0.0, 0.0, 540.0]), 7)
    assert got[0] == h3i.latlng_to_cell(80.0, 180.0, 7)
    assert got[2] == h3i.latlng_to_cell(10.0, 180.0, 7)
    assert all(h3i.is_valid_cell(int(c)) for c in got)


@pytest.mark.parametrize(
    "call",
    [
        lambda lat, lng: _core.latlng_to_h3_arrow(pa.array(lat), pa.array(lng), 5),
        lambda lat, lng: _core.latlng_to_h3_centered_arrow(pa.array(lat), pa.array(lng), 5),
        lambda lat, lng: _core.latlng_to_h3_numpy(np.array(lat), np.array(lng), 5),
    ],
    ids=["arrow", "centered", "numpy"],
)
def test_columns_of_different_lengths_are_refused(call):
    with pytest.raises(ValueError, match="^latitudes and longitudes must have the same length$"):
        call([1.0, 2.0, 3.0, 4.0, 5.0], [1.0, 2.0, 3.0])


def test_empty_columns_give_empty_results():
    empty = pa.array([], pa.float64())
    assert pa.array(_core.latlng_to_h3_arrow(empty, empty, 3)).type == pa.uint64()
    assert len(_core.latlng_to_h3_arrow(empty, empty, 3)) == 0
    out = _core.latlng_to_h3_numpy(np.empty(0), np.empty(0), 3)
    assert out.dtype == np.uint64 and out.shape == (0,)
    types = [pa.array(x).type for x in _core.latlng_to_h3_centered_arrow(empty, empty, 3)]
    assert types == [pa.uint64(), pa.float64(), pa.float64()]
    lat, lng = _core.h3_to_latlng_arrow(pa.array([], pa.uint64()))
    assert len(lat) == len(lng) == 0


ARROW_FORMS = [_core.latlng_to_h3_arrow, _core.latlng_to_h3_centered_arrow]


@pytest.mark.parametrize("function", ARROW_FORMS)
def test_resolution_checks_come_before_column_types(function):
    wrong_type = pa.array([1, 2], pa.int64())
    with pytest.raises(ValueError, match="^H3 resolution must be between 0 and 15, got 16$"):
        function(wrong_type, wrong_type, 16)
    for too_big in (256, -1):
        with pytest.raises(OverflowError):
            function(wrong_type, wrong_type, too_big)
    with pytest.raises(TypeError, match="argument 'resolution'"):
        function(wrong_type, wrong_type, 5.0)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for latitudes$"):
        function(wrong_type, pa.array([1.0, 2.0]), 5)
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        function(pa.array([1.0, 2.0]), wrong_type, 5)
    with pytest.raises(ValueError, match=r"^Expected object with __arrow_c_array__ method or implementing buffer protocol\.$"):
        function([1.0, 2.0], pa.array([1.0, 2.0]), 5)


def test_numpy_form_checks():
    ok = np.zeros(4)
    with pytest.raises(ValueError, match="^H3 resolution must be between 0 and 15, got 16$"):
        _core.latlng_to_h3_numpy(ok, ok, 16)
    with pytest.raises(TypeError, match="argument 'longitudes'"):
        _core.latlng_to_h3_numpy(ok, [0.0] * 4, 3)
    with pytest.raises(TypeError, match="argument 'latitudes'"):
        _core.latlng_to_h3_numpy(ok.astype(np.float32), ok, 3)
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        _core.latlng_to_h3_numpy(np.zeros(8)[::2], ok, 3)


def test_numpy_buffers_are_taken_through_the_buffer_protocol():
    lat, lng = random_points(3, 50)
    got = pa.array(_core.latlng_to_h3_arrow(lat, lng, 6)).to_numpy()
    np.testing.assert_array_equal(got, _core.latlng_to_h3_numpy(lat, lng, 6))


# ------------------------------------------------------------------ validity

PENTAGON_BASE_CELLS = [4, 14, 24, 38, 49, 58, 63, 72, 83, 97, 107, 117]


def make_index(resolution, base_cell, digits=(), mode=1, high=0, reserved=0):
    """An index from its fields; digits beyond those given are 7."""
    h = (high << 63) | (mode << 59) | (reserved << 56) | (resolution << 52) | (base_cell << 45)
    padded = list(digits) + [7] * (15 - len(digits))
    for k, digit in enumerate(padded, start=1):
        h |= digit << ((15 - k) * 3)
    return h


VALID = h3i.latlng_to_cell(48.8566, 2.3522, 9)
CRAFTED = [
    (VALID, None),
    (VALID | (1 << 63), "tainted reserved bits"),
    (VALID | (1 << 57), "tainted reserved bits"),
    (0, "invalid index mode"),
    ((VALID & ~(0xF << 59)) | (2 << 59), "invalid index mode"),
    (make_index(0, 122), "invalid base cell"),
    (make_index(0, 127), "invalid base cell"),
    (make_index(2, 10, [1, 2, 3]), "invalid unused direction pattern"),
    (make_index(2, 10, [1, 7]), "unexpected unused direction"),
    (make_index(3, 4, [0, 1, 2]), "pentagonal cell index with a deleted subsequence"),
    (make_index(3, 4, [0, 0, 0]), None),  # the pentagon itself
    (make_index(3, 4, [0, 2, 1]), None),
    (make_index(2, 10, [1, 0]), None),
] + [(make_index(0, base), None) for base in PENTAGON_BASE_CELLS]


def crafted_and_random():
    rng = np.random.default_rng(5)
    random_bits = rng.integers(0, 2**63, 3000, dtype=np.uint64) * np.uint64(2) + rng.integers(0, 2, 3000, dtype=np.uint64)
    # Random cells with one digit flipped stay close to validity.
    cells = [h3i.latlng_to_cell(a, b, int(r)) for a, b, r in zip(rng.uniform(-90, 90, 2000), rng.uniform(-180, 180, 2000), rng.integers(0, 16, 2000))]
    flips = [c ^ (int(rng.integers(0, 8)) << (3 * int(rng.integers(0, 15)))) for c in cells]
    return [c for c, _ in CRAFTED] + [int(v) for v in random_bits] + cells + flips


def test_centres_exist_exactly_for_valid_cells():
    indices = crafted_and_random()
    lat, lng = (pa.array(x) for x in _core.h3_to_latlng_arrow(pa.array(indices, pa.uint64())))
    valid = [bool(h3i.is_valid_cell(i)) for i in indices]
    assert lat.is_valid().to_pylist() == valid
    assert lng.is_valid().to_pylist() == valid
    for i, index in enumerate(indices):
        if valid[i]:
            assert (lat[i].as_py(), lng[i].as_py()) == h3i.cell_to_latlng(index)


@pytest.mark.parametrize("index, reason", [c for c in CRAFTED if c[1] is not None])
def test_invalid_index_reasons(index, reason):
    assert not h3i.is_valid_cell(index)
    with pytest.raises(ValueError) as raised:
        _core.h3_cells_to_boundaries([VALID, index, 0])
    assert str(raised.value) == f"invalid cell index (got Some({index})): {reason}"


def test_null_cells_have_no_centre():
    lat, lng = _core.h3_to_latlng_arrow(pa.array([VALID, None, VALID], pa.uint64()))
    assert pa.array(lat).is_valid().to_pylist() == [True, False, True]
    assert pa.array(lng).is_valid().to_pylist() == [True, False, True]


def test_cells_column_must_be_uint64():
    with pytest.raises(ValueError, match="^expected uint64 Arrow array for cells$"):
        _core.h3_to_latlng_arrow(pa.array([1, 2], pa.int64()))
