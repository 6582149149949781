"""Plain Python renderings of the co-presence constructions, written from
their definitions, used as independent oracles by the tests."""
import math

import pyarrow as pa

from tests import rng_reference

DAY = 86_400_000
MASK = rng_reference.MASK


def event_graphs_oracle(users, locations, starts, ends, min_contact):
    """Every stay cut at UTC midnights; every pair of two users' pieces at one
    location and day compared. Returns (window_starts, [sorted edge list per window])."""
    rows = list(zip(users, locations, starts, ends))
    if not rows:
        return [], []
    first_day = min(s for _, _, s, _ in rows) // DAY
    lasts = [(e - 1) // DAY for _, _, _, e in rows if e != -(2**63)]
    last_day = max(lasts) if lasts else first_day
    count = max(last_day - first_day + 1, 0)
    pieces = []  # (day, location, start, end, user)
    for u, l, s, e in rows:
        if e <= s:
            continue
        for day in range(s // DAY, (e - 1) // DAY + 1):
            ps, pe = max(s, day * DAY), min(e, (day + 1) * DAY)
            if pe - ps >= min_contact:
                pieces.append((day, l, ps, pe, u))
    windows = [set() for _ in range(count)]
    for i, a in enumerate(pieces):
        for b in pieces[i + 1 :]:
            if a[0] == b[0] and a[1] == b[1] and a[4] != b[4]:
                if min(a[3], b[3]) - max(a[2], b[2]) >= min_contact:
                    windows[a[0] - first_day].add((min(a[4], b[4]), max(a[4], b[4])))
    return [(first_day + k) * DAY for k in range(count)], [sorted(w) for w in windows]


def as_lists(arrays):
    return [pa.array(a).to_pylist() for a in arrays]


def windows_of(offsets, edge_from, edge_to):
    return [list(zip(edge_from[offsets[k] : offsets[k + 1]], edge_to[offsets[k] : offsets[k + 1]])) for k in range(len(offsets) - 1)]


class Xoshiro256pp(rng_reference.Xoshiro256pp):
    """The reference graphs draw their uniforms with 53 random bits."""

    uniform = rng_reference.Xoshiro256pp.uniform53


def expected_degree_oracle(weights, rng):
    """The geometric-skipping draw over all n nodes, in counting-sort order."""
    n = len(weights)
    total = sum(weights)
    if n <= 1 or total == 0:
        return set()
    order = sorted(range(n), key=lambda v: (-weights[v], v))
    seq = [float(weights[v]) for v in order]
    rho = 1.0 / float(total)
    drawn = set()
    for i in range(n - 1):
        factor = rho * seq[i]
        m = i + 1
        p = min(factor * seq[m], 1.0)
        while p > 0:
            if p != 1.0:
                r = rng.uniform()
                try:
                    skip = math.log(r) / math.log(1.0 - p)
                except (ValueError, ZeroDivisionError):
                    break  # ln(0), or ln(1 - p) = 0
                if math.isinf(skip) or math.isnan(skip):
                    break
                m += math.floor(skip)
            if m >= n:
                break
            q = min(factor * seq[m], 1.0)
            if rng.uniform() < q / p:
                a, b = order[i], order[m]
                drawn.add((min(a, b), max(a, b)))
            m += 1
            if m >= n:
                break
            p = q
    return drawn


def degrees_of_pairs(pairs, n):
    weights = [0] * n
    for a, b in pairs:
        weights[a] += 1
        weights[b] += 1
    return weights


def window_seed(w, seed, replica):
    return ((w * 0xD1B54A32D192ED03) & MASK) ^ seed ^ ((replica * 0x9E3779B97F4A7C15) & MASK)
