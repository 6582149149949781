"""Polygon cover and cell boundaries, against the reference `h3` package."""
import math
import operator

import h3
import h3.api.basic_int as h3i
import pytest

from trekora import _core


def reference_cover(polygons, resolution):
    """Cells whose centres lie in any polygon, by the reference package ((lat, lng) order)."""
    cells = set()
    for rings in polygons:
        swapped = [[(lat, lng) for lng, lat in ring] for ring in rings]
        cells |= set(h3i.h3shape_to_cells(h3.LatLngPoly(*swapped), resolution))
    return sorted(cells)


def closed(ring):
    return ring + [ring[0]]


SQUARE = [(2.20, 48.80), (2.45, 48.80), (2.45, 48.92), (2.20, 48.92)]
HOLE = [(2.30, 48.84), (2.36, 48.84), (2.36, 48.88), (2.30, 48.88)]
CONCAVE = [(-74.05, 40.60), (-73.85, 40.60), (-73.85, 40.85), (-73.95, 40.70), (-74.05, 40.85)]
ACROSS_ANTIMERIDIAN = [(178.5, -17.5), (-178.5, -17.5), (-178.5, -15.5), (178.5, -15.5)]
NEAR_POLE = [(0.0, 80.0), (90.0, 80.0), (90.0, 88.0), (0.0, 88.0)]

COVERS = {
    "square": ([[SQUARE]], 8),
    "square closed": ([[closed(SQUARE)]], 8),
    "square with hole": ([[SQUARE, HOLE]], 9),
    "square with closed hole": ([[closed(SQUARE), closed(HOLE)]], 9),
    "concave": ([[CONCAVE]], 8),
    "antimeridian": ([[ACROSS_ANTIMERIDIAN]], 6),
    "near pole": ([[NEAR_POLE]], 3),
    "overlapping": ([[SQUARE], [[(x + 0.05, y + 0.03) for x, y in SQUARE]]], 8),
    "identical twice": ([[SQUARE], [SQUARE]], 7),
    "res 0": ([[[(-20.0, -20.0), (40.0, -20.0), (40.0, 40.0), (-20.0, 40.0)]]], 0),
}


@pytest.mark.parametrize("polygons, resolution", COVERS.values(), ids=COVERS.keys())
def test_cover_matches_reference(polygons, resolution):
    got = _core.h3_polygons_to_cells(polygons, resolution)
    assert got == reference_cover(polygons, resolution)
    assert got, "every case covers some cells"
    assert all(a < b for a, b in zip(got, got[1:]))


# A self-intersecting outline spanning most of the globe: the reference's
# tracing cover gives up on it (its size estimate is too small); the cells
# are still those whose centres the outline contains, as its iterative cover
# finds them.
TANGLED = [(-33.0, 6.0), (178.0, 66.0), (2.4, -11.8), (24.8, -47.8), (-98.4, -85.6), (-10.2, 74.6), (126.5, -31.9)]


@pytest.mark.parametrize("resolution", [0, 1, 2])
def test_outline_beyond_the_tracing_estimate_is_still_covered(resolution):
    shape = h3.LatLngPoly([(lat, lng) for lng, lat in TANGLED])
    with pytest.raises(h3.H3FailedError):
        h3i.h3shape_to_cells(shape, resolution)
    expected = sorted(h3i.h3shape_to_cells_experimental(shape, resolution, contain="center"))
    assert expected and _core.h3_polygons_to_cells([[TANGLED]], resolution) == expected


def test_closed_and_open_rings_cover_the_same_cells():
    assert _core.h3_polygons_to_cells([[SQUARE, HOLE]], 9) == _core.h3_polygons_to_cells([[closed(SQUARE), closed(HOLE)]], 9)


def test_hole_excludes_cells_centred_in_it():
    with_hole = set(_core.h3_polygons_to_cells([[SQUARE, HOLE]], 9))
    hole_cells = set(_core.h3_polygons_to_cells([[HOLE]], 9))
    assert hole_cells and not (with_hole & hole_cells)
    assert with_hole | hole_cells == set(_core.h3_polygons_to_cells([[SQUARE]], 9))


def test_antimeridian_cover_has_cells_on_both_sides():
    lngs = [h3i.cell_to_latlng(c)[1] for c in _core.h3_polygons_to_cells([[ACROSS_ANTIMERIDIAN]], 6)]
    assert min(lngs) < -178 and max(lngs) > 178
    assert all(abs(lng) > 178 for lng in lngs)


def test_small_and_empty_inputs():
    assert _core.h3_polygons_to_cells([], 5) == []
    tiny = [(2.3522, 48.8566), (2.3523, 48.8566), (2.3523, 48.8567), (2.3522, 48.8567)]
    assert _core.h3_polygons_to_cells([[tiny]], 4) == []
    flat = [(2.0, 48.0), (3.0, 48.0), (4.0, 48.0), (2.0, 48.0)]  # encloses no area
    assert _core.h3_polygons_to_cells([[flat]], 6) == []


def test_sequences_other_than_lists_are_accepted():
    as_tuples = ((tuple(SQUARE),),)
    assert _core.h3_polygons_to_cells(as_tuples, 7) == _core.h3_polygons_to_cells([[SQUARE]], 7)


@pytest.mark.parametrize(
    "polygons, message",
    [
        ([[]], "polygon must have an exterior ring"),
        ([[SQUARE[:3]]], "polygon exterior ring must have at least four coordinates"),
        ([[SQUARE, HOLE[:3]]], "polygon interior ring must have at least four coordinates"),
        ([[SQUARE[:3] + [(2.2, 200.0)]]], "every coordinate of the exterior must be valid"),
        ([[[(400.0, 0.0)] + SQUARE]], "every coordinate of the exterior must be valid"),
        # A bad coordinate in a hole is reported as the hole's.
        ([[SQUARE, HOLE[:3] + [(float("nan"), 48.85)]]], "every coordinate of the interior rings must be valid"),
        ([[SQUARE, HOLE[:3] + [(float("inf"), 48.85)]]], "every coordinate of the interior rings must be valid"),
        ([[SQUARE, HOLE, HOLE[:3] + [(2.3, -91.0 * 2)]]], "every coordinate of the interior rings must be valid"),
        ([[SQUARE[:3] + [(2.2, float("nan"))], HOLE[:3] + [(float("nan"), 48.85)]]],
         "every coordinate of the exterior must be valid"),
        # The first failing polygon decides, whatever follows it.
        ([[SQUARE], [], [SQUARE[:3]]], "polygon must have an exterior ring"),
    ],
)
def test_polygon_checks(polygons, message):
    with pytest.raises(ValueError) as raised:
        _core.h3_polygons_to_cells(polygons, 5)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "polygons",
    ["abc", ["abc"], [["abc"]], [[[[2.0, 48.0]] * 4]], [[[(2.0, "x")] * 4]], {1, 2}, [[iter(SQUARE)]], None],
    ids=["str", "str polygon", "str ring", "list pair", "str number", "set", "iterator", "none"],
)
def test_conversion_type_errors_name_polygons(polygons):
    with pytest.raises(TypeError, match="^argument 'polygons': "):
        _core.h3_polygons_to_cells(polygons, 5)


def test_str_is_not_a_sequence_of_polygons():
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        _core.h3_polygons_to_cells([["ring"]], 5)


def test_pairs_must_have_two_elements():
    with pytest.raises(ValueError, match="^expected tuple of length 2, but got tuple of length 3$"):
        _core.h3_polygons_to_cells([[[(2.0, 48.0, 0.0)] * 4]], 5)


def test_resolution_is_checked_after_polygons_are_converted():
    with pytest.raises(ValueError, match="^H3 resolution must be between 0 and 15, got 16$"):
        _core.h3_polygons_to_cells([[[]]], 16)
    with pytest.raises(TypeError, match="argument 'polygons'"):
        _core.h3_polygons_to_cells("x", 16)
    with pytest.raises(OverflowError):
        _core.h3_polygons_to_cells([], 256)


def test_a_cover_too_large_to_allocate_is_refused():
    # Most of the globe at the finest resolution: H3 bounds it by ~1e15 cells.
    world = [(-179.0, -85.0), (0.0, -85.0), (179.0, -85.0), (179.0, 85.0), (0.0, 85.0), (-179.0, 85.0)]
    with pytest.raises(MemoryError, match="^polygon cover at resolution 15 needs up to [0-9]+ cells, more than can be allocated$"):
        _core.h3_polygons_to_cells([[world]], 15)


def square_km(lng, lat, side_km):
    """A square outline of about `side_km` on each side, centred on (lng, lat)."""
    half_lat = side_km / 2 / 111.2
    half_lng = half_lat / math.cos(math.radians(lat))
    return [(lng - half_lng, lat - half_lat), (lng + half_lng, lat - half_lat),
            (lng + half_lng, lat + half_lat), (lng - half_lng, lat + half_lat)]


CITY = [(13.09, 52.34), (13.30, 52.37), (13.52, 52.36), (13.76, 52.45), (13.65, 52.60), (13.48, 52.68),
        (13.28, 52.66), (13.12, 52.59), (13.20, 52.50)]
BEYOND_180 = [(185.0, 10.0), (189.0, 10.0), (189.0, 13.0), (185.0, 13.0)]
OUTLINES = {
    "square": [SQUARE],
    "square with hole": [SQUARE, HOLE],
    "concave": [CONCAVE],
    "city": [CITY],
    "antimeridian": [ACROSS_ANTIMERIDIAN],
    "near pole": [NEAR_POLE],
    "longitudes beyond 180": [BEYOND_180],
    "1.1 km square": [square_km(2.35, 48.85, 1.1)],
    "150 m square": [square_km(-73.98, 40.75, 0.15)],
}
RESOLUTIONS = {
    "square": [0, 5, 9, 10, 11],
    "square with hole": [7, 10, 11],
    "concave": [4, 8, 10],
    "city": [3, 7, 9, 10],
    "antimeridian": [2, 5, 8],
    "near pole": [1, 3, 5],
    "longitudes beyond 180": [3, 6],
    "1.1 km square": [8, 12, 14],
    "150 m square": [15],
}


@pytest.mark.parametrize(
    "name, resolution", [(name, r) for name, rs in RESOLUTIONS.items() for r in rs], ids=lambda v: str(v)
)
def test_walk_cover_equals_the_reference_tracing_cover(name, resolution):
    # The reference's tracing cover is the older algorithm; ours walks compact
    # cells. Same centre containment, so the same cells at every resolution.
    polygons = [OUTLINES[name]]
    assert _core.h3_polygons_to_cells(polygons, resolution) == reference_cover(polygons, resolution)


def test_fine_cover_of_a_kilometre_square():
    # About 1.5 million cells at resolution 15: the tracing cover needs most
    # of a minute for them, the walk a fraction of a second. The reference
    # here is the package's own walk, itself equal to its tracing cover above.
    outline = square_km(2.35, 48.85, 1.1)
    shape = h3.LatLngPoly([(lat, lng) for lng, lat in outline])
    expected = sorted(h3i.h3shape_to_cells_experimental(shape, 15, contain="center"))
    assert len(expected) > 10**6
    assert _core.h3_polygons_to_cells([[outline]], 15) == expected


# ---------------------------------------------------------------- boundaries

def reference_ring(cell):
    ring = [(lng, lat) for lat, lng in h3i.cell_to_boundary(cell)]
    return ring + [ring[0]]


def test_boundaries_match_reference():
    cells = [h3i.latlng_to_cell(lat, lng, res) for lat, lng, res in [
        (48.8566, 2.3522, 9), (-33.9, 151.2, 1), (0.0, 180.0, 5), (89.9, 10.0, 3), (10.0, -179.99, 11), (64.7, 10.5, 15),
    ]]
    # Odd-resolution cells on icosahedron edges carry extra vertices (up to 10).
    cells += [c for c in h3i.get_res0_cells()]
    cells += [c for base in h3i.get_pentagons(1) for c in h3i.grid_disk(base, 1)]
    got = _core.h3_cells_to_boundaries(cells)
    assert got == [reference_ring(c) for c in cells]
    assert max(len(ring) for ring in got) > 7


@pytest.mark.parametrize(
    "cell, vertices",
    [
        (h3i.get_pentagons(0)[0], 6),  # a resolution-0 pentagon: 5 vertices and the closing copy
        (h3i.latlng_to_cell(45.0, 45.0, 2), 7),
        (h3i.latlng_to_cell(45.0, 45.0, 8), 7),
    ],
)
def test_ring_sizes(cell, vertices):
    (ring,) = _core.h3_cells_to_boundaries([cell])
    assert len(ring) == vertices and ring[0] == ring[-1]


def test_boundaries_of_nothing():
    assert _core.h3_cells_to_boundaries([]) == []
    assert _core.h3_cells_to_boundaries(()) == []


def test_boundary_argument_conversion():
    with pytest.raises(TypeError, match="^argument 'cells': .*Can't extract `str` to `Vec`"):
        _core.h3_cells_to_boundaries("8928308280fffff")
    with pytest.raises(TypeError, match="^argument 'cells': "):
        _core.h3_cells_to_boundaries([1.5])
    with pytest.raises(OverflowError):
        _core.h3_cells_to_boundaries([-1])
    with pytest.raises(OverflowError):
        _core.h3_cells_to_boundaries([2**64])


class _ResizesTheList:
    """A cell whose `__index__` replaces the contents of the list being converted."""

    def __init__(self, cell, cells, replacement):
        self.cell, self.cells, self.replacement = cell, cells, replacement

    def __index__(self):
        self.cells[:] = self.replacement
        return self.cell


@pytest.mark.parametrize(
    "length, new_length",
    [(100_000, 0), (100_000, 3), (3, 40)],
    ids=["emptied", "shrunk", "grown"],
)
def test_list_resized_while_its_items_convert(length, new_length):
    # The list's storage moves (and a large one is unmapped) under the
    # conversion: the cells are those a Python loop over the list sees.
    first, other = (h3i.latlng_to_cell(1.0, lng, 4) for lng in (2.0, 3.0))

    def cells():
        items = [first] * length
        items[0] = _ResizesTheList(first, items, [other] * new_length)
        return items

    seen = [operator.index(item) for item in cells()]
    assert len(seen) == max(new_length, 1)
    assert _core.h3_cells_to_boundaries(cells()) == [reference_ring(c) for c in seen]


def test_invalid_cell_stops_the_call():
    valid = h3i.latlng_to_cell(1.0, 2.0, 4)
    with pytest.raises(ValueError, match=r"^invalid cell index \(got Some\(0\)\): invalid index mode$"):
        _core.h3_cells_to_boundaries([valid, 0, valid])
