"""Straightforward pure-Python renderings of the trajectory preprocessing rules,
written from their descriptions on small inputs, to compare the module with."""
import math
import struct

K = 0.017453292519943295
R_KM = 6371.0088


def hav_km(lat1, lon1, lat2, lon2):
    a = math.sin((lat2 - lat1) * K * 0.5) ** 2 + math.cos(lat1 * K) * math.cos(lat2 * K) * math.sin(
        (lon2 - lon1) * K * 0.5
    ) ** 2
    return (2 * math.asin(math.sqrt(a))) * 6371008.8 / 1000


def total_key(x):
    bits = struct.unpack("<q", struct.pack("<d", x))[0]
    return bits ^ ((bits >> 63) & 0x7FFFFFFFFFFFFFFF)


def median(values):
    if not values:
        return math.nan
    s = sorted(values, key=total_key)
    h = len(s) // 2
    if len(s) % 2:
        return s[h]
    lower = max((v for v in s[:h] if not math.isnan(v)), default=-math.inf)
    return (lower + s[h]) * 0.5


# ---------------------------------------------------------------- filter --

def filter_track(lat, lon, t, max_speed=500.0, include_loops=False, speed_kmh=5.0, max_loop=6, ratio_max=0.25):
    m = len(lat)
    keep = [True] * m
    kept = [0] if m else []
    r = 0
    for i in range(1, m):
        dt = t[i] - t[r]
        if dt == 0:
            keep[i] = False
            continue
        if hav_km(lat[r], lon[r], lat[i], lon[i]) / dt * 3600 > max_speed:
            keep[i] = False
            continue
        r = i
        kept.append(i)
    if include_loops:
        n = len(kept)
        pos = 0
        removed = set()
        while pos + 1 < n:
            count = min(n - 1 - pos, max_loop)
            if count == 0:
                pos += 1
                continue
            a = kept[pos]
            win = [(hav_km(lat[a], lon[a], lat[kept[pos + 1 + e]], lon[kept[pos + 1 + e]]), t[kept[pos + 1 + e]] - t[a])
                   for e in range(count)]
            f = max(range(count), key=lambda e: (total_key(win[e][0]), e))
            thr = ratio_max * win[f][0]
            j = next((j for j in range(f, count) if win[j][0] < thr), None)
            if j is None:
                pos += 1
                continue
            sd = sum(w[0] for w in win[:j])
            st = sum(w[1] for w in win[:j])
            if st > 0 and sd / st * 3600 > speed_kmh:
                removed.add(kept[pos + 1 + f])
                pos += 1
            else:
                pos += 2
        for i in removed:
            keep[i] = False
    return keep


# ----------------------------------------------------------------- stays --

def stays(lat, lon, t, radius, minutes, nodata, min_speed, include_last):
    pts = []
    for i in range(len(lat)):
        if i and lat[i] == lat[i - 1] and lon[i] == lon[i - 1] and t[i] == t[i - 1]:
            continue
        pts.append((lat[i], lon[i], t[i]))
    n = len(pts)
    out = []
    if n < 2:
        return out
    thr = minutes * 60
    m = 0
    speeds = []
    for j in range(n - 1):
        p = j + 1
        if pts[p][2] - pts[j][2] > nodata * 60:
            m, speeds = p, []
            continue
        d = hav_km(pts[m][0], pts[m][1], pts[p][0], pts[p][1])
        e = pts[p][2] - pts[m][2]
        speeds.append(d / e * 3600 if e > 0 else 0.0)
        last = include_last and j == n - 2
        if d >= radius or last:
            if e >= thr or last:
                count, end, dur = p - m, pts[p][2], e
                if math.isfinite(min_speed):
                    k = 0
                    slow = False
                    for s in reversed(speeds):
                        if s < min_speed:
                            slow = True
                            break
                        k += 1
                    if slow and k > 0:
                        L = count - k
                        end = pts[m + L][2]
                        dur = pts[m + L][2] - pts[m][2]
                        count = L - 1
                if count > 0 and dur >= thr:
                    seg = pts[m:m + count]
                    out.append((median([q[0] for q in seg]), median([q[1] for q in seg]), pts[m][2], end))
            m, speeds = p, []
    return out


# ----------------------------------------------------------- compression --

def groups(lat, lon, offset, radius):
    n = len(lat)
    if n == 0:
        return []
    out = []
    s = 0
    for j in range(1, n):
        if hav_km(lat[s], lon[s], lat[j], lon[j]) > radius:
            out.append((offset + s, offset + j))
            s = j
    out.append((offset + s, offset + n))
    return out


# ------------------------------------------------------------- simplify --

def project(lat, lon):
    mean = sum(lat) / len(lat)
    c = math.cos(mean * K)
    return [(lo * K * R_KM * c, la * K * R_KM) for la, lo in zip(lat, lon)]


def seg_dist(q, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    l2 = dx * dx + dy * dy
    if l2 == 0:
        return math.hypot(q[0] - a[0], q[1] - a[1])
    r = min(max(((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / l2, 0.0), 1.0)
    return math.hypot(a[0] + r * dx - q[0], a[1] + r * dy - q[1])


def rdp(points, eps):
    """Textbook recursive Ramer-Douglas-Peucker; kept positions."""
    def rec(a, b):
        if b <= a + 1:
            return []
        d, k = max((seg_dist(points[k], points[a], points[b]), -k) for k in range(a + 1, b))
        k = -k
        if d > eps:
            return rec(a, k) + [k] + rec(k, b)
        return []
    n = len(points)
    return [0] + rec(0, n - 1) + [n - 1]


# -------------------------------------------------------------- outliers --

def speed(lat, lon, t, a, b):
    return hav_km(lat[a], lon[a], lat[b], lon[b]) / (t[b] - t[a]) * 3600


def step_ok(lat, lon, t, a, b, vmax):
    return t[b] - t[a] > 0 and speed(lat, lon, t, a, b) <= vmax


def hampel(lat, lon, t, window_size, n_sigma):
    n = len(lat)
    keep = [True] * n
    s = [0.0] + [speed(lat, lon, t, i - 1, i) if t[i] - t[i - 1] > 0 else 0.0 for i in range(1, n)]
    half = window_size // 2
    for i in range(half, n - half):
        w = sorted(s[i - half:i + half + 1], key=total_key)
        med = w[half]
        mad = sorted((abs(v - med) for v in w), key=total_key)[half]
        if abs(s[i] - med) > n_sigma * 1.4826 * mad:
            keep[i] = False
    return keep


def smart_greedy(lat, lon, t, vmax):
    """Longest plausible chain, by dynamic programming over explicit chains."""
    chains = []  # lists of points
    for i in range(len(lat)):
        ext = [c for c in chains if step_ok(lat, lon, t, c[-1], i, vmax)]
        if not ext:
            chains.append([i])
            continue
        best = max(ext, key=len) if ext else None
        best = next(c for c in ext if len(c) == len(best))  # first of equal lengths
        chains = [c for c in chains if all(c is not e for e in ext)] + [best + [i]]
    longest = max(len(c) for c in chains) if chains else 0
    winner = [c for c in chains if len(c) == longest][-1] if chains else []
    return [i in winner for i in range(len(lat))]


def zheng(lat, lon, t, vmax, min_seg):
    n = len(lat)
    keep = [False] * n
    pieces, start = [], 0
    for i in range(1, n):
        if not step_ok(lat, lon, t, i - 1, i, vmax):
            pieces.append((start, i))
            start = i
    if n:
        pieces.append((start, n))
    for a, b in pieces:
        if b - a > min_seg:
            keep[a:b] = [True] * (b - a)
    return keep


def top_down(points, t, eps):
    n = len(points)
    keep = [False] * n
    keep[0] = keep[-1] = True
    def rec(a, b):
        if a + 1 >= b:
            return
        best, at = -1.0, None
        for k in range(a + 1, b):
            r = 0.0 if t[b] == t[a] else (t[k] - t[a]) / (t[b] - t[a])
            sx = points[a][0] + r * (points[b][0] - points[a][0])
            sy = points[a][1] + r * (points[b][1] - points[a][1])
            d = math.hypot(points[k][0] - sx, points[k][1] - sy)
            if d > best:
                best, at = d, k
        if best > eps:
            keep[at] = True
            rec(a, at)
            rec(at, b)
    rec(0, n - 1)
    return keep


def max_distance(points, eps):
    kept, window, anchor = [0], [], 0
    for i in range(1, len(points)):
        if any(seg_dist(points[q], points[anchor], points[i]) > eps for q in window):
            kept.append(i - 1)
            window, anchor = [], i
        window.append(i)
    kept.append(len(points) - 1)
    return kept


def reach(points, eps, i):
    m = len(points)
    if i + 1 >= m:
        return i
    ox, oy = points[i]
    last, lo, hi = i, None, None
    for j in range(i + 1, m):
        dx, dy = points[j][0] - ox, points[j][1] - oy
        d = math.sqrt(dx * dx + dy * dy)
        if d <= eps or math.isnan(d):
            last = j
            continue
        th = math.atan2(dy, dx)
        de = math.asin(min(max(eps / d, -1.0), 1.0))
        if lo is None:
            lo, hi = th - de, th + de
            if lo > hi:
                return last
            last = j
            continue
        mid = (lo + hi) * 0.5
        while th - mid > math.pi:
            th -= 2 * math.pi
        while th - mid < -math.pi:
            th += 2 * math.pi
        lo, hi = max(lo, th - de), min(hi, th + de)
        if lo > hi:
            return last
        last = j
    return last


def path(points, eps):
    m = len(points)
    out, cur = [0], 0
    while cur < m - 1:
        cur = reach(points, eps, cur)
        out.append(cur)
    return out


def chan_chin(points, eps):
    from collections import deque
    n = len(points)
    fwd = path(points, eps)
    bwd = [n - 1 - b for b in path(points[::-1], eps)][::-1]
    nb = [[] for _ in range(n)]
    for p in (fwd, bwd):
        for a, b in zip(p, p[1:]):
            nb[a].append(b)
            nb[b].append(a)
    pred, seen, q = {}, {0}, deque([0])
    while q:
        u = q.popleft()
        if u == n - 1:
            break
        for v in nb[u]:
            if v not in seen:
                seen.add(v)
                pred[v] = u
                q.append(v)
    out, p = [n - 1], n - 1
    while p != 0:
        p = pred[p]
        out.append(p)
    return out[::-1]


def imai_iri(points, eps):
    n = len(points)
    r_ = [reach(points, eps, i) for i in range(n - 1)]
    kept, cur = [0], 0
    while True:
        r = r_[cur]
        if r >= n - 1:
            kept.append(n - 1)
            return kept
        if r < cur + 2:
            nxt = cur + 1
        else:
            nxt = cur + 1
            for j in range(cur + 2, r + 1):
                if r_[j] > r_[nxt]:
                    nxt = j
        kept.append(nxt)
        cur = nxt
