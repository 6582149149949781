"""An independent pure-Python rendering of the standardized multi-start
k-means: the generators of tests/rng_reference.py and the algorithm step by
step, with Python floats (IEEE doubles, no fused operations), so that labels
can be compared exactly."""

import math

from tests.rng_reference import MASK, Xoshiro256pp


class Xoshiro256PlusPlus(Xoshiro256pp):
    fraction = Xoshiro256pp.uniform53


def _standardize(first, second):
    n = len(first)
    columns = []
    for column in (first, second):
        total = 0.0
        for x in column:
            total += x
        mean = total / n
        squares = 0.0
        for x in column:
            squares += (x - mean) * (x - mean)
        deviation = math.sqrt(squares / n)
        columns.append([0.0 if deviation == 0.0 else (x - mean) / deviation for x in column])
    return list(zip(*columns))


def _distance(a, b) -> float:
    dx = a[0] - b[0]
    dy = a[1] - b[1]
    return dx * dx + dy * dy


def _run(z, k, max_iter, tolerance_squared, seed):
    n = len(z)
    rng = Xoshiro256PlusPlus(seed)
    centres = [z[rng.index(n)]]
    nearest = [math.inf] * n
    while len(centres) < k:
        last = centres[-1]
        mass = 0.0
        for i in range(n):
            nearest[i] = min(nearest[i], _distance(z[i], last))
            mass += nearest[i]
        if mass == 0.0:
            centres.append(z[rng.index(n)])
            continue
        target = rng.fraction() * mass
        chosen = n - 1
        running = 0.0
        for i in range(n):
            running += nearest[i]
            if running >= target:
                chosen = i
                break
        centres.append(z[chosen])

    labels = [0] * n
    for _ in range(max_iter):
        sums = [[0.0, 0.0] for _ in range(k)]
        counts = [0] * k
        for i, row in enumerate(z):
            best, best_label = math.inf, 0
            for c in range(k):
                d = _distance(row, centres[c])
                if d < best:
                    best, best_label = d, c
            labels[i] = best_label
            sums[best_label][0] += row[0]
            sums[best_label][1] += row[1]
            counts[best_label] += 1
        movement = 0.0
        for c in range(k):
            if counts[c] == 0:
                continue
            updated = (sums[c][0] / counts[c], sums[c][1] / counts[c])
            movement = max(movement, _distance(centres[c], updated))
            centres[c] = updated
        if movement <= tolerance_squared:
            break
    inertia = 0.0
    for i, row in enumerate(z):
        inertia += _distance(row, centres[labels[i]])
    return labels, inertia


def standardized_kmeans(first, second, n_clusters=3, max_iter=300, tolerance=1e-4, seed=0, n_init=1):
    """Labels of the best run, as a list of ints."""
    z = _standardize([float(x) for x in first], [float(x) for x in second])
    best = None
    for r in range(max(n_init, 1)):
        labels, inertia = _run(z, n_clusters, max_iter, tolerance * tolerance, (seed + r) & MASK)
        if best is None or inertia < best[1]:
            best = (labels, inertia)
    return best[0]
