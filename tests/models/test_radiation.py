"""Radiation flows: probabilities against a brute-force rendering of the
intervening opportunities, the rounded and sampled flows against pure-Python
renderings of their rules (the draws bit for bit), the refusals of inputs
that would give infinite or NaN results, and Ctrl-C during the draws."""

import bisect
import math

import numpy as np
import pyarrow as pa
import pytest

from tests.conftest import run_with_address_space_limit
from tests.frame.test_interrupt import interrupt_script, run_and_interrupt
from tests.rng_reference import Xoshiro256pp
from trekora import _core as core


def haversine_km(lat1, lng1, lat2, lng2):
    # The order of operations of the model's own distance, so that ties and
    # draws come out bit for bit alike.
    r = 0.017453292519943295
    s1, s2 = math.sin((lat2 - lat1) * r * 0.5), math.sin((lng2 - lng1) * r * 0.5)
    a = min(max(s1 * s1 + (math.cos(lat1 * r) * math.cos(lat2 * r)) * (s2 * s2), 0.0), 1.0)
    angle = math.asin(math.sqrt(a))
    return (angle + angle) * 6371008.8 / 1000


def brute_force_probabilities(lat, lng, rel, tot):
    """Every entry as (origin, destination, p), each s_ij summed afresh over
    the locations strictly nearer than j, or as near with a smaller index."""
    n, total = len(lat), math.fsum(rel)
    out = []
    for i in range(n):
        if not tot[i] > 0:
            continue
        d = {j: haversine_km(lat[i], lng[i], lat[j], lng[j]) for j in range(n) if j != i}
        f = 1 / (1 - rel[i] / total)
        for j in sorted(d, key=lambda j: (d[j], j)):
            s = math.fsum(rel[k] for k in d if (d[k], k) < (d[j], j))
            a = rel[i] + s
            out.append((i, j, f * rel[i] * rel[j] / (a * (a + rel[j]))))
    return out


def sequential_rows(lat, lng, rel, tot):
    """The rows in the model's own order of operations (running sums)."""
    n, total = len(lat), -0.0
    for m in rel:
        total += m
    for i in range(n):
        if not tot[i] > 0:
            continue
        d = sorted((haversine_km(lat[i], lng[i], lat[j], lng[j]), j) for j in range(n) if j != i)
        f, s, row = 1 / (1 - rel[i] / total), 0.0, []
        for _, j in d:
            a = rel[i] + s
            numerator = rel[i] * rel[j]
            s = s + rel[j]
            row.append((j, (f * numerator) / (a * (a + rel[j]))))
        yield i, row


def sampled_flows(lat, lng, rel, tot, seed):
    g = Xoshiro256pp(seed)
    out = []
    for i, row in sequential_rows(lat, lng, rel, tot):
        p = [v for _, v in row]
        total = -0.0
        for v in p:
            total += v
        if not (total > 0 and math.isfinite(total)):
            continue
        w = [v / total for v in p]
        c, acc = [], 0.0
        for k, v in enumerate(w):
            acc = v if k == 0 else acc + v
            c.append(acc)
        scale = c[-1]  # normal totals only here
        counts = [0] * len(row)
        for _ in range(int(max(tot[i], 0.0))):
            x = ((g.next_u64() >> 12) * 2.0**-52) * scale
            counts[sum(1 for v in c[:-1] if v <= x)] += 1
        out += [(i, j, float(k)) for (j, _), k in zip(row, counts) if k]
    return out


def triplets(result, kind=float):
    origins, destinations, values = result
    if isinstance(origins, list):
        return list(zip(origins, destinations, values))
    assert [pa.array(c).type for c in result] == [pa.uint32(), pa.uint32(), pa.float64()]
    return list(zip(pa.array(origins).to_pylist(), pa.array(destinations).to_pylist(), pa.array(values).to_pylist()))


def locations(n, seed=0, ties=True):
    rng = np.random.default_rng(seed)
    lat, lng = rng.uniform(45.0, 45.5, n), rng.uniform(9.0, 9.5, n)
    if ties:
        # Shared places: equal distances from every other origin.
        lat[3], lng[3] = lat[1], lng[1]
        lat[7], lng[7] = lat[1], lng[1]
        lat[5], lng[5] = lat[2], lng[2]
    rel = rng.uniform(1.0, 100.0, n)
    tot = rng.uniform(0.0, 60.0, n)
    tot[[0, 4]] = [0.0, -3.0]  # no rows for these origins
    return lat, lng, rel, tot


def arrow(*columns):
    return [pa.array(c) for c in columns]


# Rows of fewer and of more than 64 destinations take different sorts.
@pytest.mark.parametrize("n", [25, 90])
def test_probabilities_match_the_brute_force_sums(n):
    lat, lng, rel, tot = locations(n)
    got = triplets(core.model_radiation_probabilities(lat, lng, rel, tot))
    want = brute_force_probabilities(lat, lng, rel, tot)
    assert [(o, d) for o, d, _ in got] == [(o, d) for o, d, _ in want]
    np.testing.assert_allclose([p for *_, p in got], [p for *_, p in want], rtol=1e-12)
    assert all(type(o) is int and type(d) is int and type(p) is float for o, d, p in got)
    assert {o for o, *_ in got} == set(range(n)) - {0, 4}


def test_equal_distances_keep_index_order():
    # From origin 0, locations 1 and 2 share a place at one distance and 3 lies
    # twice as far: 1 counts nothing before it, 2 counts location 1.
    lat = np.array([0.0, 0.0, 0.0, 0.0])
    lng = np.array([0.0, 1.0, 1.0, 2.0])
    rel = np.array([1.0, 2.0, 3.0, 4.0])
    tot = np.array([1.0, 0.0, 0.0, 0.0])
    origins, destinations, p = core.model_radiation_probabilities(lat, lng, rel, tot)
    assert origins == [0, 0, 0] and destinations == [1, 2, 3]
    f = 1 / (1 - 1 / 10)
    np.testing.assert_allclose(p, [f * 2 / (1 * 3), f * 3 / (3 * 6), f * 4 / (6 * 10)], rtol=1e-15)


@pytest.mark.parametrize("out_format", ["flows", "probabilities", "Flows"])
def test_arrow_flows_round_or_keep_the_positive_values(out_format):
    lat, lng, rel, tot = locations(30, seed=1)
    got = triplets(core.model_radiation_flows_arrow(*arrow(lat, lng, rel, tot), out_format))
    want = []
    for i, j, p in brute_force_probabilities(lat, lng, rel, tot):
        value = math.floor(tot[i] * p + 0.5) if out_format == "flows" else p  # half away from zero (v >= 0)
        if value > 0:
            want.append((i, j, value))
    assert [(o, d) for o, d, _ in got] == [(o, d) for o, d, _ in want]
    np.testing.assert_allclose([v for *_, v in got], [v for *_, v in want], rtol=1e-12)
    if out_format == "flows":
        assert all(v == int(v) for *_, v in got)


def test_flows_round_half_away_from_zero():
    # Two destinations: p = (f * m0 * m_j) / (a * (a + m_j)) gives 0.25 and
    # 0.125 with these relevances, so T = 10 asks for 2.5 and 1.25.
    lat, lng = np.array([0.0, 0.0, 0.0]), np.array([0.0, 1.0, 2.0])
    rel, tot = np.array([1.0, 1.0, 2.0]), np.array([10.0, 0.0, 0.0])
    _, _, p = core.model_radiation_probabilities(lat, lng, rel, tot)
    f = 1 / (1 - 1 / 4)
    assert p == [f * 1 / (1 * 2), f * 2 / (2 * 4)] == [2 / 3, 1 / 3]
    tot = np.array([7.5, 0.0, 0.0])  # 5.0 and 2.5
    assert triplets(core.model_radiation_flows_arrow(*arrow(lat, lng, rel, tot), "flows")) == [(0, 1, 5.0), (0, 2, 3.0)]
    tot = np.array([0.7, 0.0, 0.0])  # 0.47 and 0.23: both round to 0 and vanish
    assert triplets(core.model_radiation_flows_arrow(*arrow(lat, lng, rel, tot), "flows")) == []


@pytest.mark.parametrize("seed", [0, 7, 2**64 - 1])
def test_sampled_flows_follow_the_draws_bit_for_bit(seed):
    lat, lng, rel, tot = locations(20, seed=2)
    got = triplets(core.model_radiation_sample_flows_arrow(*arrow(lat, lng, rel, tot), seed))
    assert got == sampled_flows(lat, lng, rel, tot, seed)
    # Each origin draws its truncated outflow.
    per_origin = {}
    for o, _, k in got:
        per_origin[o] = per_origin.get(o, 0) + k
    assert per_origin == {i: float(int(t)) for i, t in enumerate(tot) if t >= 1}


def draws_from_rows(origins, destinations, probabilities, tot, seed):
    """The draws over given rows (runs of one origin), in row order."""
    g = Xoshiro256pp(seed)
    out, k = [], 0
    while k < len(origins):
        end = k
        while end < len(origins) and origins[end] == origins[k]:
            end += 1
        p = probabilities[k:end]
        total = -0.0
        for v in p:
            total += v
        if total > 0 and math.isfinite(total):
            c, acc = [], 0.0
            for i, v in enumerate(p):
                acc = v / total if i == 0 else acc + v / total
                c.append(acc)
            counts = [0] * len(p)
            for _ in range(int(max(tot[origins[k]], 0.0))):
                counts[bisect.bisect_right(c[:-1], ((g.next_u64() >> 12) * 2.0**-52) * c[-1])] += 1
            out += [(origins[k], destinations[k + r], float(x)) for r, x in enumerate(counts) if x]
        k = end
    return out


def test_sampled_flows_over_many_rows_keep_the_order_of_the_draws():
    # Enough rows that they are built in several batches while the draws go on.
    rng = np.random.default_rng(4)
    n = 1300
    lat, lng, rel = rng.uniform(45, 46, n), rng.uniform(9, 10, n), rng.uniform(1, 50, n)
    tot = np.floor(rng.uniform(0, 6, n))
    rows = core.model_radiation_probabilities(lat, lng, rel, tot)
    got = triplets(core.model_radiation_sample_flows_arrow(*arrow(lat, lng, rel, tot), 99))
    assert got == draws_from_rows(*rows, tot, 99)


def test_sampling_edge_cases():
    lat, lng, rel = np.array([0.0, 0.0, 0.0]), np.array([0.0, 1.0, 2.0]), np.array([1.0, 1.0, 2.0])
    # An outflow below 1 has a row but no draw.
    assert triplets(core.model_radiation_sample_flows_arrow(*arrow(lat, lng, rel, [0.9, 0.0, 0.0]), 1)) == []
    # A negative relevance gives a negative probability in a row whose sum
    # stays positive: refused in the system's own words.
    with pytest.raises(ValueError, match="^A weight is invalid in distribution$"):
        core.model_radiation_sample_flows_arrow(*arrow(lat, lng, [1.0, -0.5, 3.0], [5.0, 0.0, 0.0]), 1)
    # A row whose sum is not a positive number is skipped without drawing:
    # an origin without relevance whose nearest destination has none either
    # gets 0 / 0 there.
    assert triplets(core.model_radiation_sample_flows_arrow(*arrow(lat, lng, [0.0, 0.0, 2.0], [5.0, 0.0, 0.0]), 1)) == []


def test_sampling_is_the_same_on_one_thread_and_on_eight(with_threads):
    code = (
        "import numpy as np, pyarrow as pa, trekora._core as core\n"
        "rng = np.random.default_rng(3); n = 400\n"
        "cols = [pa.array(rng.uniform(45, 46, n)), pa.array(rng.uniform(9, 10, n)),"
        " pa.array(rng.uniform(1, 9, n)), pa.array(rng.uniform(0, 500, n))]\n"
        "o, d, k = core.model_radiation_sample_flows_arrow(*cols, 11)\n"
        "p = core.model_radiation_flows_arrow(*cols, 'probabilities')\n"
        "print(pa.array(o).to_pylist(), pa.array(d).to_pylist(), pa.array(k).to_pylist(), pa.array(p[2]).to_pylist())\n"
    )
    assert with_threads(code, 1) == with_threads(code, 8)


def test_one_location_and_none():
    for n in (0, 1):
        cols = [np.full(n, 5.0)] * 4
        assert core.model_radiation_probabilities(*cols) == ([], [], [])
        assert triplets(core.model_radiation_flows_arrow(*arrow(*cols), "flows")) == []
        assert triplets(core.model_radiation_sample_flows_arrow(*arrow(*cols), 3)) == []


BAD_INPUTS = {
    # The origin's f = 1 / (1 - m_i / M) would be infinite.
    "an origin holding all the relevance": (
        dict(rel=[0.0, 5.0, 0.0]), "^origin 1 holds all the relevance: its radiation probabilities are not finite$"),
    "no relevance at all": (
        dict(rel=[0.0, 0.0, 0.0]), "^origin 0 holds all the relevance: its radiation probabilities are not finite$"),
    "NaN latitude": (dict(lat=[0.0, math.nan, 0.0]), "^latitudes must be finite$"),
    "infinite longitude": (dict(lng=[0.0, 1.0, math.inf]), "^longitudes must be finite$"),
    "NaN relevance": (dict(rel=[1.0, math.nan, 1.0]), "^relevances must be finite$"),
    "NaN outflow": (dict(tot=[1.0, 1.0, math.nan]), "^tot_outflows must be finite$"),
    "infinite outflow": (dict(tot=[math.inf, 1.0, 1.0]), "^tot_outflows must be finite$"),
}


@pytest.mark.parametrize("changes, message", BAD_INPUTS.values(), ids=BAD_INPUTS.keys())
def test_inputs_that_would_give_non_finite_results_are_refused(changes, message):
    cols = dict(lat=[0.0, 0.0, 0.0], lng=[0.0, 1.0, 2.0], rel=[1.0, 1.0, 2.0], tot=[5.0, 5.0, 5.0])
    cols = {k: np.array(v) for k, v in {**cols, **changes}.items()}
    args = (cols["lat"], cols["lng"], cols["rel"], cols["tot"])
    with pytest.raises(ValueError, match=message):
        core.model_radiation_probabilities(*args)
    with pytest.raises(ValueError, match=message):
        core.model_radiation_flows_arrow(*arrow(*args), "flows")
    with pytest.raises(ValueError, match=message):
        core.model_radiation_sample_flows_arrow(*arrow(*args), 1)


def test_an_origin_without_outflow_may_hold_all_the_relevance():
    # It has no row, so nothing is undefined; one location alone holds all
    # the relevance too, and has no destination.
    lat, lng, rel, tot = [0.0, 0.0, 0.0], [0.0, 1.0, 2.0], [1.0, 5.0, 0.0], [5.0, 0.0, 5.0]
    origins, destinations, p = core.model_radiation_probabilities(*map(np.array, (lat, lng, rel, tot)))
    assert origins == [0, 0, 2, 2] and destinations == [1, 2, 1, 0]
    assert core.model_radiation_probabilities(*[np.array([3.0])] * 4) == ([], [], [])


@pytest.mark.parametrize(
    "lengths, named",
    [((3, 3, 3, 2), "tot_outflows"), ((2, 3, 3, 3), "latitudes"), ((3, 3, 2, 3), "relevances")],
)
def test_length_and_column_errors(lengths, named):
    cols = [np.ones(k) for k in lengths]
    message = f"^{named} must have the same length as the coordinate arrays$"
    with pytest.raises(ValueError, match=message):
        core.model_radiation_probabilities(*cols)
    with pytest.raises(ValueError, match=message):
        core.model_radiation_flows_arrow(*arrow(*cols), "flows")
    with pytest.raises(ValueError, match=message):
        core.model_radiation_sample_flows_arrow(*arrow(*cols), 1)


def test_argument_errors():
    good = arrow(*[[1.0, 2.0]] * 4)
    wrong = list(good)
    wrong[3] = pa.array([1.0, None])
    with pytest.raises(ValueError, match="^Arrow array for tot_outflows must not contain nulls$"):
        core.model_radiation_flows_arrow(*wrong, "flows")
    wrong[1] = pa.array([1, 2], type=pa.int32())
    with pytest.raises(ValueError, match="^expected float64 Arrow array for longitudes$"):
        core.model_radiation_sample_flows_arrow(*wrong, 1)
    with pytest.raises(OverflowError):
        core.model_radiation_sample_flows_arrow(*good, -1)
    with pytest.raises(TypeError, match="seed"):
        core.model_radiation_sample_flows_arrow(*good, None)
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        core.model_radiation_probabilities(np.ones(2), np.ones(2), np.ones(4)[::2], np.ones(2))


def test_ctrl_c_stops_the_draws():
    # 10^18 draws from one row: only a loop that looks at Ctrl-C ends in time.
    call = ("core.model_radiation_sample_flows_arrow(pa.array([0.0, 0.0, 0.0]), pa.array([0.0, 1.0, 2.0]),"
            " pa.array([1.0, 1.0, 2.0]), pa.array([1e18, 0.0, 0.0]), 1)")
    assert run_and_interrupt(interrupt_script(call)) == ["ready", "interrupted", "waiting", "interrupted again"]


def test_flows_that_outgrow_the_memory_left_are_a_memory_error():
    # 4500 origins of 4499 probabilities each, 240 MB of kept rows, under a
    # limit of 100 MB more than the interpreter holds: refused as an
    # allocation, not by the process being killed.
    got = run_with_address_space_limit(
        # One pool thread: a worker started after the limit could not get
        # its thread-local memory.
        "import os; os.environ['TREKORA_NUM_THREADS'] = '1'\n"
        "rng = np.random.default_rng(0); n = 4500\n"
        "cols = [pa.array(rng.uniform(45, 46, n)), pa.array(rng.uniform(9, 10, n)), pa.array(rng.uniform(1, 9, n)),"
        " pa.array(np.ones(n))]\n"
        f"limit_address_space({100 * 2**20})\n"
        "print(outcome(lambda: core.model_radiation_flows_arrow(*cols, 'probabilities')))"
    )
    assert got.startswith("MemoryError: "), got
