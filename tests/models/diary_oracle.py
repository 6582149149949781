"""Slow, independent renderings of the Markov diary rules and of the social
graph builders, written from the models' definitions rather than from the
native code: the counting of a slot series element by element, the walk with
its list of visited states, its expansion and compression, the batch seeds,
the fitting's slot series built with pandas, and the random geometric graph
by a loop over all pairs of the same points."""

import math

import numpy as np
import pandas as pd

from tests.models.oracle import Xoshiro, weighted_choice
from tests.rng_reference import GOLDEN, MASK
from tests.rng_reference import splitmix64_mix as mix


def count_series(values, shift, counts, S):
    """Adds the transitions of the slot series `values` to `counts` (a list of
    (2S)^2 floats), one element at a time."""
    n = len(values)
    width = 2 * S

    def f(e):
        return (e + shift) % S

    def h(e):
        return 1 if values[e] == 1 else 0

    e = 0
    while e + 1 < n:
        if values[e + 1] == 1:
            counts[(2 * f(e) + h(e)) * width + 2 * ((f(e) + 1) % S) + 1] += 1.0
            e += 1
            continue
        if e + 2 >= n:
            break
        r = 1
        while e + 1 + r < n and values[e + 1 + r] == values[e + 1]:
            r += 1
        counts[(2 * f(e) + h(e)) * width + 2 * ((f(e) + r) % S)] += 1.0
        e += r
    return counts


def rows_of(values, width):
    return [values[i:i + width] for i in range(0, len(values), width)]


def normalize_rows(values, width):
    out = []
    for row in rows_of(list(values), width):
        total = sum(row)
        out.extend([v / total for v in row] if total > 0 else row)
    return out


def cumulative_rows(values, width):
    return [float(v) for row in rows_of(list(values), width) for v in np.cumsum(row)] if len(values) else []


def walk(cdf, L, start_ts, seed, S):
    """One diary: the visited states, their expansion into slots, the
    compression to changes of location."""
    g = Xoshiro(seed)
    width = 2 * S
    delta = 86400 // S
    states = [(0, 1)]
    if L > 0:
        s, hflag, p = 0, 1, 0
        while True:
            row = list(cdf[(2 * s + hflag) * width:(2 * s + hflag + 1) * width])
            if math.isfinite(row[-1]) and row[-1] > 0:
                k = weighted_choice(g, row)
                nxt = (k // 2, k % 2)
            else:
                nxt = ((s + 1) % S, hflag)
            states.append(nxt)
            p += nxt[0] - s if nxt[0] > s else nxt[0] + S - s
            if p >= L:
                break
            s, hflag = nxt
    entries = [(start_ts, 0)]
    t, a = start_ts, 1
    for cur, nxt in zip(states, states[1:]):
        if nxt[1] == 1:
            t += delta
            entries.append((t, 0))
            a = 1
        else:
            m = nxt[0] - cur[0] if nxt[0] > cur[0] else nxt[0] + S - cur[0]
            for _ in range(m):
                t += delta
                entries.append((t, a))
            a += 1
    times, locs = [], []
    for i, (t, loc) in enumerate(entries[:L]):
        if i == 0 or loc != entries[i - 1][1]:
            times.append(t)
            locs.append(loc)
    return times, locs


def agent_seed(master_seed, i):
    return mix((((i + 1) * GOLDEN) & MASK) ^ 0x7EB08EDA39C9CB72 ^ master_seed)


def fit(uids, timestamps_ns, loc_codes, n_individuals, S):
    """The fitted chain: each individual's slot series built with pandas, then
    counted, summed, normalised and turned into running sums."""
    width = 2 * S
    counts = [0.0] * (width * width)
    slot_ns = (86400 // S) * 10**9
    frame = pd.DataFrame({"uid": uids, "t": timestamps_ns, "loc": loc_codes})
    frame = frame[frame["uid"] < n_individuals]
    for _, rows in frame.groupby("uid", sort=True):
        rows = rows.reset_index(drop=True)
        rows["pos"] = np.arange(len(rows))
        stats = rows.groupby("loc").agg(visits=("pos", "size"), first=("pos", "min")).reset_index()
        stats = stats.sort_values(["visits", "first", "loc"], ascending=[False, True, True])
        stats["label"] = np.arange(1, len(stats) + 1)
        rows["slot"] = rows["t"] // slot_ns  # floor division, also before 1970
        per_slot = rows.groupby(["slot", "loc"]).size().rename("n").reset_index()
        per_slot = per_slot.merge(stats, on="loc")
        per_slot = per_slot.sort_values(["slot", "n", "visits", "first", "loc"],
                                        ascending=[True, False, False, True, True])
        slot_label = per_slot.drop_duplicates("slot").set_index("slot")["label"]
        q_min, q_max = int(slot_label.index.min()), int(slot_label.index.max())
        series = slot_label.reindex(range(q_min, q_max + 1)).ffill().astype(np.uint64).tolist()
        count_series(series, q_min % S, counts, S)
    return cumulative_rows(normalize_rows(counts, width), width)


def unit_square_points(n, seed):
    g = Xoshiro(seed)
    x = [g.uniform() for _ in range(n)]
    y = [g.uniform() for _ in range(n)]
    return np.array(x), np.array(y)


def random_geometric(n, radius, seed):
    """Compressed rows of the graph joining every pair within the radius,
    every pair tested."""
    x, y = unit_square_points(n, seed)
    rr = radius * radius
    lists = [[] for _ in range(n)]
    for k in range(n):
        dx = x[k] - x[k + 1:]
        dy = y[k] - y[k + 1:]
        d2 = dx * dx + dy * dy
        for l in (np.nonzero(d2 <= rr)[0] + k + 1).tolist():
            lists[k].append(l)
            lists[l].append(k)
    starts = [0]
    for neighbours in lists:
        starts.append(starts[-1] + len(neighbours))
    return starts, [l for neighbours in lists for l in sorted(neighbours)]
