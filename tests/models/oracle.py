"""A small, slow, independent rendering of the agent simulators' rules in pure
Python: the generators (SplitMix64, Xoshiro256++, the 52-bit uniform and the
bias-free index), weighted choice, gravity rows, the truncated power law, and
the per-agent loops of EPR and DITRAS. Written from the models' definitions,
not from the native code, for a few agents and locations."""

import math

from tests.rng_reference import GOLDEN, MASK, Xoshiro256pp
from tests.rng_reference import splitmix64_mix as mix


class Xoshiro(Xoshiro256pp):
    """The simulators draw their uniforms with 52 random bits."""

    uniform = Xoshiro256pp.uniform52


def weighted_choice(g, c):
    m = len(c)
    if m == 0:
        return 0
    total = c[-1]
    if not (math.isfinite(total) and total > 0):
        return g.index(m)
    target = total * g.uniform()
    # Linear form of "the first index whose finite cumulative weight is not
    # below the target" (for the rows used here, which are non-decreasing).
    for j, v in enumerate(c):
        if not (math.isfinite(v) and v < target):
            return j
    return m - 1


def haversine_km(lat1, lng1, lat2, lng2):
    r = math.pi / 180
    dphi = (lat2 - lat1) * r
    dlmb = (lng2 - lng1) * r
    s1, s2 = math.sin(dphi / 2), math.sin(dlmb / 2)
    a = s1 * s1 + math.cos(lat1 * r) * math.cos(lat2 * r) * (s2 * s2)
    return 6371008.8 * 2 * math.asin(math.sqrt(a)) / 1000


def gravity_row(lat, lng, rel, origin, deterrence_type, arg, origin_exp, destination_exp):
    n = len(lat)
    w = []
    for j in range(n):
        if j == origin:
            w.append(0.0)
            continue
        d = haversine_km(lat[origin], lng[origin], lat[j], lng[j])
        f = math.exp(-(d * arg)) if deterrence_type == "exponential" else _pow(d, arg)
        v = (f * _pow(rel[j], destination_exp)) * _pow(rel[origin], origin_exp)
        w.append(v if math.isfinite(v) else 0.0)
    total = 0.0
    for v in w:
        total += v
    p = [1.0 / n] * n if total == 0 else [v / total for v in w]
    c, acc = [], 0.0
    for v in p:
        acc += v
        c.append(acc)
    return c


def _pow(x, y):
    try:
        return math.pow(x, y)
    except (OverflowError, ValueError):
        # C's pow: overflow to inf, 0 to a negative power is inf, a negative
        # base to a fractional power is NaN.
        if x == 0 and y < 0:
            return math.inf
        if x < 0 and y != int(y):
            return math.nan
        return math.inf


def truncated_power_law(g, xmin, alpha, lam):
    while True:
        u1 = g.uniform()
        u2 = g.uniform()
        x = xmin - (1 / lam) * math.log(1 - u1)
        if u2 < _pow(x / xmin, -alpha):
            return x


def agent_generators(seed, i):
    d = seed ^ (((i + 1) * GOLDEN) & MASK)
    return Xoshiro(mix(d)), Xoshiro(mix(d ^ 0xBF58476D1CE4E5B9))


def start(seed, i, n, starting_locs):
    main, start_gen = agent_generators(seed, i)
    if starting_locs is not None:
        return main, min(max(int(starting_locs[i]), 0), n - 1)
    return main, start_gen.index(n)


class History:
    def __init__(self):
        self.counts = {}
        self.order = []
        self.total = 0.0

    def visit(self, loc):
        if loc not in self.counts:
            self.counts[loc] = 0
            self.order.append(loc)
        self.counts[loc] += 1
        self.total += 1

    def back(self, g, excluded):
        other = self.total - self.counts.get(excluded, 0)
        if other <= 0:
            return None
        target = other * g.uniform()
        acc, last = 0.0, None
        for loc in self.order:
            if loc == excluded:
                continue
            acc += self.counts[loc]
            last = loc
            if acc > target:
                return loc
        return last


def epr(lat, lng, rel, rho, gamma, beta, tau, xmin, start_ts, end_ts, dtype, darg, oexp, dexp, n_agents, seed,
        starting_locs=None):
    n = len(lat)
    rows = {}
    ids, lats, lngs, times = [], [], [], []
    for i in range(n_agents if n else 0):
        g, cur = start(seed, i, n, starting_locs)
        h = History()
        ids.append(i + 1), lats.append(lat[cur]), lngs.append(lng[cur]), times.append(start_ts)
        h.visit(cur)
        t = start_ts
        while True:
            x = truncated_power_law(g, xmin, beta + 1, 1 / tau)
            seconds = x * 3600
            t += 0 if not seconds > 0 else int(seconds)
            if t >= end_ts:
                break
            u = g.uniform()
            s = len(h.order)
            explore = s == 1 or (s < n and u <= rho * _pow(float(s), -gamma))
            if explore:
                if cur not in rows:
                    rows[cur] = gravity_row(lat, lng, rel, cur, dtype, darg, oexp, dexp)
                nxt = weighted_choice(g, rows[cur])
            else:
                nxt = h.back(g, cur)
                nxt = cur if nxt is None else nxt
            ids.append(i + 1), lats.append(lat[nxt]), lngs.append(lng[nxt]), times.append(t)
            h.visit(nxt)
            cur = nxt
    return ids, lats, lngs, times


def ditras(lat, lng, rel, d_ts, d_locs, d_starts, d_ends, dtype, darg, oexp, dexp, rho, gamma, start_ts, end_ts,
           n_agents, seed, starting_locs=None):
    n = len(lat)
    ids, lats, lngs, times = [], [], [], []

    def explore(g, row, h, home):
        if math.isfinite(row[-1]) and row[-1] > 0:
            for _ in range(16):
                idx = weighted_choice(g, row)
                if idx != home and idx not in h.counts:
                    return idx
        cands, sums, prev, acc = [], [], 0.0, 0.0
        for j, v in enumerate(row):
            p = v - prev
            prev = v
            if j != home and j not in h.counts and math.isfinite(p) and p > 0:
                acc += p
                cands.append(j)
                sums.append(acc)
        if not cands:
            return None
        return cands[weighted_choice(g, sums)]

    for k in range(n_agents if n else 0):
        g, home = start(seed, k, n, starting_locs)
        h = History()
        ids.append(k + 1), lats.append(lat[home]), lngs.append(lng[home]), times.append(start_ts)
        h.visit(home)
        cur = home
        for j in range(d_starts[k] + 1, d_ends[k]):
            t = d_ts[j]
            if t >= end_ts:
                break
            if d_locs[j] == 0:
                nxt = home
            else:
                s = len(h.order)
                explore_first = s == 1
                if s != 1 and s < n:
                    explore_first = g.uniform() <= rho * _pow(float(s), -gamma)
                row = lambda: gravity_row(lat, lng, rel, cur, dtype, darg, oexp, dexp)
                if explore_first:
                    nxt = explore(g, row(), h, home)
                    if nxt is None:
                        nxt = h.back(g, home)
                else:
                    nxt = h.back(g, home)
                    if nxt is None:
                        nxt = explore(g, row(), h, home)
                if nxt is None:
                    unvisited = [loc for loc in range(n) if loc not in h.counts]
                    if unvisited:
                        nxt = unvisited[g.index(len(unvisited))]
                if nxt is None:
                    nxt = cur
            ids.append(k + 1), lats.append(lat[nxt]), lngs.append(lng[nxt]), times.append(t)
            h.visit(nxt)
            cur = nxt
    return ids, lats, lngs, times
