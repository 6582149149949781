"""A slow, plain-Python rendering of the socially coupled simulators, written
from their rules: the waiting times in seconds, the choices, GeoSim's event
queue and STS-EPR's windows, on the generators and gravity rows of the
agent-simulator oracle (tests/models/oracle.py). The tests compare the native simulators
with it bit for bit on small inputs."""

import heapq
import math

from tests.models.oracle import agent_generators, gravity_row, haversine_km, truncated_power_law, weighted_choice

I64_MAX = (1 << 63) - 1
I64_MIN = -(1 << 63)


def main_generator(seed, i):
    return agent_generators(seed, i)[0]


def start_generator(seed, i):
    return agent_generators(seed, i)[1]


def saturate(value):
    return max(I64_MIN, min(I64_MAX, value))


def waiting_seconds(g, xmin, beta, tau):
    seconds = truncated_power_law(g, xmin, beta + 1.0, 1.0 / tau) * 3600.0
    if math.isnan(seconds):
        return 0
    if math.isinf(seconds):
        return I64_MAX if seconds > 0 else I64_MIN
    return saturate(int(seconds))


def running_sums(weights):
    sums, total = [], 0.0
    for w in weights:
        total += w
        sums.append(total)
    return sums


def pick_by_cumulative_weight(g, candidates, weights):
    """The candidate at the number of running sums <= last * u, capped."""
    sums = running_sums(weights)
    target = sums[-1] * g.uniform()
    return candidates[min(sum(1 for s in sums if s <= target), len(sums) - 1)]


def pick(g, candidates, weights):
    """The choices' pick: fails without candidates or without positive weight."""
    if not candidates or not running_sums(weights)[-1] > 0.0:
        return None
    return pick_by_cumulative_weight(g, candidates, weights)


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
        target = sum_in_order(sims) * g.uniform()
        chosen = next((e for e, s in zip(entries, running_sums(sims)) if s > target), entries[-1])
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


def relevance_exploration(agent, g, n, rel, distances, lat, lng):
    c, h = agent.current, agent.home
    ok = lambda j: agent.count(j) == 0 and j != c and j != h
    if distances is None:
        row = gravity_row(lat, lng, rel, c, "power_law", -2.0, 1.0, 1.0)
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
        return pick_by_cumulative_weight(g, cands, ws) if cands else None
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
    return pick_by_cumulative_weight(g, cands, ws)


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
        elif not mode_relevance or sum_in_order(rel) <= 0:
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
