"""A slow, plain-Python rendering of the socially coupled simulators, written
from their rules: the generators, the waiting times, the choices, GeoSim's
event queue and STS-EPR's windows. The tests compare the native simulators
with it bit for bit on small inputs."""

import heapq
import math
import struct

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
I64_MAX = (1 << 63) - 1
I64_MIN = -(1 << 63)


def mix(z):
    z &= M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M64


class Xoshiro:
    def __init__(self, seed):
        self.s = [mix(seed + k * GOLDEN) for k in range(1, 5)]

    def next(self):
        s = self.s
        result = (rotl((s[0] + s[3]) & M64, 23) + s[0]) & M64
        t = (s[1] << 17) & M64
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def uniform(self):
        bits = (self.next() >> 12) | 0x3FF0000000000000
        return struct.unpack("<d", struct.pack("<Q", bits))[0] - 1.0

    def index(self, k):
        zone = ((k << (64 - k.bit_length())) & M64) - 1
        while True:
            product = self.next() * k
            if product & M64 <= zone:
                return product >> 64


def agent_seed(seed, i):
    return seed ^ (((i + 1) * GOLDEN) & M64)


def main_generator(seed, i):
    return Xoshiro(mix(agent_seed(seed, i)))


def start_generator(seed, i):
    return Xoshiro(mix(agent_seed(seed, i) ^ 0xBF58476D1CE4E5B9))


def saturate(value):
    return max(I64_MIN, min(I64_MAX, value))


def waiting_seconds(g, xmin, beta, tau):
    alpha, lam = beta + 1.0, 1.0 / tau
    while True:
        u1, u2 = g.uniform(), g.uniform()
        x = xmin - (1.0 / lam) * math.log(1.0 - u1)
        if u2 < (x / xmin) ** (-alpha):
            break
    seconds = x * 3600.0
    if math.isnan(seconds):
        return 0
    if math.isinf(seconds):
        return I64_MAX if seconds > 0 else I64_MIN
    return saturate(int(seconds))


def pick(g, candidates, weights):
    """The first running sum strictly above last * u."""
    sums, total = [], 0.0
    for w in weights:
        total += w
        sums.append(total)
    if not candidates or not sums[-1] > 0.0:
        return None
    target = sums[-1] * g.uniform()
    for c, s in zip(candidates, sums):
        if s > target:
            return c
    return candidates[-1]


class Agent:
    def __init__(self, start):
        self.counts = {start: 1}
        self.order = [start]
        self.current = start
        self.home = start

    def visit(self, location):
        if location not in self.counts:
            self.counts[location] = 0
            self.order.append(location)
        self.counts[location] += 1
        self.current = location

    def count(self, location):
        return self.counts.get(location, 0)


def similarity(a, b):
    if not b.order:
        return 0.0
    dot = norm_a = norm_b = 0.0
    for loc in a.order:
        ca = float(a.count(loc))
        dot += ca * float(b.count(loc))
        norm_a += ca * ca
    for loc in b.order:
        cb = float(b.count(loc))
        norm_b += cb * cb
    if norm_a == 0.0 or norm_b == 0.0:
        return 0.0
    return dot / (math.sqrt(norm_a) * math.sqrt(norm_b))


def preferential_return(agent, g):
    return pick(g, list(agent.order), [float(agent.count(l)) for l in agent.order])


def uniform_exploration(agent, n, g):
    unvisited = [j for j in range(n) if agent.count(j) == 0]
    return unvisited[g.index(len(unvisited))] if unvisited else None


def social(agent_index, states, entries, neighbors, cache, explore, g, t, dt):
    """`entries`: the positions of the agent's contacts in `neighbors` and the
    cache (a dict position -> [similarity, refresh_at])."""
    if not entries:
        return None
    me = states[agent_index]
    for e in entries:
        if cache[e][1] <= t:
            cache[e][0] = similarity(me, states[neighbors[e]])
            cache[e][1] = saturate(t + dt)
    sims = [cache[e][0] for e in entries]
    if all(s == 0.0 for s in sims):
        chosen = entries[g.index(len(entries))]
    else:
        total, running = sum_in_order(sims), 0.0
        target = total * g.uniform()
        chosen = entries[-1]
        for e, s in zip(entries, sims):
            running += s
            if running > target:
                chosen = e
                break
    friend = states[neighbors[chosen]]
    if explore:
        cands = [l for l in friend.order if me.count(l) == 0]
    else:
        cands = [l for l in me.order if friend.count(l) > 0]
    return pick(g, cands, [float(friend.count(l)) for l in cands])


def sum_in_order(values):
    total = 0.0
    for v in values:
        total += v
    return total


def decide(g, agent, rho, gamma, alpha, individual_explore, social_choice, individual_return):
    u1, u2 = g.uniform(), g.uniform()
    s = float(max(len(agent.order), 1))
    explore = u1 < rho * s ** (-gamma)
    is_social = u2 < alpha
    if explore and not is_social:
        order = [individual_explore, lambda: social_choice(True), individual_return]
    elif explore:
        order = [lambda: social_choice(True), individual_explore, individual_return]
    elif not is_social:
        order = [individual_return, lambda: social_choice(False), individual_explore]
    else:
        order = [lambda: social_choice(False), individual_return, individual_explore]
    for choice in order:
        location = choice()
        if location is not None:
            return location
    return agent.current


def geosim(lat, lng, starts, nbrs, rho, gamma, alpha, beta, tau, xmin, start_ts, end_ts, window, dt, n_agents,
           seed, starting_locs=None):
    n = len(lat)
    starts = [max(v, 0) for v in starts]
    nbrs = [max(v, 0) for v in nbrs]
    states, gens, heap, out = [], [], [], []
    for i in range(n_agents):
        if starting_locs is not None and i < len(starting_locs):
            start = min(max(starting_locs[i], 0), n - 1)
        else:
            start = start_generator(seed, i).index(n)
        states.append(Agent(start))
        first = saturate(start_ts + waiting_seconds(main_generator(seed, i), xmin, beta, tau))
        out.append((i + 1, lat[start], lng[start], start_ts))
        gens.append(main_generator(seed, i))
        heapq.heappush(heap, (first, -i))
    cache = {e: [0.0, start_ts] for e in range(len(nbrs))}
    pending = []

    def commit(cutoff):
        nonlocal pending
        taken = [m for m in pending if m[0] <= cutoff]
        pending = [m for m in pending if m[0] > cutoff]
        for t, a, loc in sorted(taken, key=lambda m: (m[0], m[1])):
            states[a].visit(loc)
            out.append((a + 1, lat[loc], lng[loc], t))

    while heap and heap[0][0] < end_ts:
        t, neg = heapq.heappop(heap)
        a = -neg
        commit(saturate(t - window))
        g, me = gens[a], states[a]
        entries = list(range(starts[a], starts[a + 1])) if starts[a] < starts[a + 1] else []
        loc = decide(g, me, rho, gamma, alpha,
                     lambda: uniform_exploration(me, n, g),
                     lambda explore: social(a, states, entries, nbrs, cache, explore, g, t, dt),
                     lambda: preferential_return(me, g))
        pending.append((t, a, loc))
        nxt = saturate(t + waiting_seconds(g, xmin, beta, tau))
        if nxt < end_ts:
            heapq.heappush(heap, (nxt, -a))
    commit(I64_MAX)
    return out


def haversine_km(lat1, lng1, lat2, lng2):
    """Great-circle distance on the sphere of radius 6371.0088 km, rounded
    step by step as the module's shared Haversine does."""
    rad = math.pi / 180
    s1 = math.sin((lat2 - lat1) * rad * 0.5)
    s2 = math.sin((lng2 - lng1) * rad * 0.5)
    c = math.cos(lat1 * rad) * math.cos(lat2 * rad)
    a = min(max(s1 * s1 + c * (s2 * s2), 0.0), 1.0)
    angle = math.asin(math.sqrt(a))
    return (angle + angle) * 6371008.8 / 1000.0


def gravity_row(lat, lng, rel, origin):
    """The cumulative destination row of the power law with exponent -2 and
    relevance exponents 1."""
    n = len(lat)
    w = []
    for j in range(n):
        if j == origin:
            w.append(0.0)
            continue
        d = haversine_km(lat[origin], lng[origin], lat[j], lng[j])
        try:
            f = d ** -2.0
        except ZeroDivisionError:
            f = math.inf
        v = (f * rel[j]) * rel[origin]
        w.append(v if math.isfinite(v) else 0.0)
    total = sum_in_order(w)
    p = [1.0 / n] * n if total == 0 else [x / total for x in w]
    row, running = [], 0.0
    for x in p:
        running += x
        row.append(running)
    return row


def weighted_choice(g, c):
    m = len(c)
    if m == 0:
        return 0
    total = c[-1]
    if not (math.isfinite(total) and total > 0):
        return g.index(m)
    target = total * g.uniform()
    for j, v in enumerate(c):
        if not (math.isfinite(v) and v < target):
            return j
    return m - 1


def relevance_exploration(agent, g, n, rel, distances, lat, lng):
    c, h = agent.current, agent.home
    ok = lambda j: agent.count(j) == 0 and j != c and j != h
    if distances is None:
        row = gravity_row(lat, lng, rel, c)
        if math.isfinite(row[-1]) and row[-1] > 0:
            for _ in range(16):
                j = weighted_choice(g, row)
                if ok(j):
                    return j
        cands, ws, prev = [], [], 0.0
        for j in range(n):
            w = row[j] - prev
            prev = row[j]
            if ok(j) and math.isfinite(w) and w > 0:
                cands.append(j)
                ws.append(w)
        return pick(g, cands, ws) if cands else None
    cands, ws = [], []
    for j in range(n):
        if not ok(j):
            continue
        raw = distances[c * n + j]
        d = 0.001 if math.isnan(raw) else max(raw, 0.001)
        cands.append(j)
        ws.append(rel[c] * (rel[j] * (1.0 / (d * d))))
    if not cands:
        return None
    if all(w <= 0 for w in ws):
        return cands[g.index(len(cands))]
    return pick(g, cands, ws)


def sts_epr(lat, lng, rel, distances, starts, nbrs, dts, dlocs, dstarts, dends, rho, gamma, alpha, start_ts,
            end_ts, window, dt, n_agents, seed, starting_locs=None, mode_relevance=False):
    n = len(lat)
    starts = [max(v, 0) for v in starts]
    nbrs = [max(v, 0) for v in nbrs]
    dstarts = [max(v, 0) for v in dstarts]
    dends = [max(v, 0) for v in dends]
    distances = None if len(distances) == 0 else list(distances)
    gens = [main_generator(seed, i) for i in range(n_agents)]
    states = []
    for i in range(n_agents):
        g = gens[i]
        if starting_locs is not None and i < len(starting_locs):
            start = min(max(starting_locs[i], 0), n - 1)
        elif not mode_relevance or not sum_in_order(rel) > 0:
            start = g.index(n)
        else:
            target, running, start = sum_in_order(rel) * g.uniform(), 0.0, n - 1
            for j, r in enumerate(rel):
                running += r
                if running > target:
                    start = j
                    break
        states.append(Agent(start))
    out = [(i + 1, lat[s.current], lng[s.current], start_ts) for i, s in enumerate(states)]
    cache = {e: [0.0, start_ts] for e in range(len(nbrs))}
    cursor = [1] * n_agents
    if start_ts < end_ts:
        w0 = start_ts
        while True:
            w_end = min(end_ts, w0 + window)
            moves = []
            for i in range(n_agents):
                ds = dstarts[i] if i < len(dstarts) else 0
                de = dends[i] if i < len(dends) else 0
                me, g = states[i], gens[i]
                entries = list(range(starts[i], starts[i + 1]))
                while ds + cursor[i] < de:
                    p = ds + cursor[i]
                    t = dts[p]
                    if t >= w_end:
                        break
                    if dlocs[p] == 0:
                        loc = me.home
                    else:
                        loc = decide(g, me, rho, gamma, alpha,
                                     lambda: relevance_exploration(me, g, n, rel, distances, lat, lng),
                                     lambda explore: social(i, states, entries, nbrs, cache, explore, g, t, dt),
                                     lambda: preferential_return(me, g))
                    moves.append((t, i, loc))
                    cursor[i] += 1
            for t, a, loc in sorted(moves, key=lambda m: (m[0], m[1])):
                states[a].visit(loc)
                out.append((a + 1, lat[loc], lng[loc], t))
            w0 = w_end
            if w_end >= end_ts:
                break
    return out
