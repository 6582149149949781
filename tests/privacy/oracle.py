"""A plain-Python rendering of the re-identification risk assessment: every
attack instance materialised with itertools.combinations and matched against
every user by the literal rule of its attack. Cells and centres come from the
`h3` package, so the native H3 path is checked as well."""

import itertools
import math
from collections import Counter

import h3

MAX_U64 = 2**64 - 1
VISIT_ATTACKS = ("location", "sequence", "time")


def row_locations(lat, lng, resolution, location_ids=None):
    """Location id and validity of each row (None marks a null coordinate)."""
    ids, valid = [], []
    for r in range(len(lat)):
        ok = lat[r] is not None and lng[r] is not None
        if location_ids is not None:
            ids.append(location_ids[r])
            valid.append(ok)
        elif ok and math.isfinite(lat[r]) and math.isfinite(lng[r]):
            ids.append(h3.str_to_int(h3.latlng_to_cell(lat[r], lng[r], resolution)))
            valid.append(True)
        else:
            ids.append(MAX_U64)
            valid.append(False)
    return ids, valid


def visit_lists(lat, lng, ends, ids, valid, time_keys=None, indices=None):
    users, previous = [], 0
    for end in ends:
        visits = []
        for position in range(previous, end):
            r = indices[position] if indices is not None else position
            if valid[r] and ids[r] != MAX_U64 and math.isfinite(lat[r]) and math.isfinite(lng[r]):
                visits.append((ids[r], r, time_keys[r] if time_keys is not None else 0))
        users.append(visits)
        previous = end
    return users


def location_weights(visits, attack):
    """[(location, weight)] ordered by count, then centre latitude, longitude."""
    counts = Counter(location for location, _, _ in visits)

    def centre(location):
        return h3.cell_to_latlng(h3.int_to_str(location))

    if attack == "home_work":
        entries = sorted(counts, key=lambda loc: (-counts[loc], *centre(loc), loc))[:2]
    else:
        entries = sorted(counts, key=lambda loc: (counts[loc], *centre(loc), loc))
    total = len(visits)
    return [(loc, counts[loc] / total if attack == "probability" else float(counts[loc])) for loc in entries]


def in_band(u, v, tolerance):
    return (1 - tolerance) * u <= v <= (1 + tolerance) * u


def agrees(attack, instance, candidate, tolerance):
    if not candidate:
        return False
    if attack in ("location", "time"):
        key = (lambda e: e[0]) if attack == "location" else (lambda e: (e[0], e[2]))
        have = Counter(key(e) for e in candidate)
        return all(have[k] >= m for k, m in Counter(key(e) for e in instance).items())
    if attack == "sequence":
        j = 0
        for location, _, _ in candidate:
            if location == instance[j][0]:
                j += 1
                if j == len(instance):
                    return True
        return False
    weights = dict(candidate)
    if any(location not in weights for location, _ in instance):
        return False
    if attack in ("unique_location", "home_work"):
        return True
    if attack in ("frequency", "probability"):
        return all(in_band(weights[loc], v, tolerance) for loc, v in instance)
    # proportion
    m_t = max([0.0] + [v for _, v in instance])
    m_c = max([0.0] + [weights[loc] for loc, _ in instance])
    if m_t <= 0 or m_c <= 0:
        return False
    return all((1 - tolerance) * (weights[loc] / m_c) <= v / m_t <= (1 + tolerance) * (weights[loc] / m_c)
               for loc, v in instance)


def assess(lat, lng, ends, targets, attack, knowledge_length, time_keys=None, indices=None, tolerance=0.0,
           force_instances=False, h3_resolution=12, location_ids=None):
    """The nine columns, as plain lists, in the order of the result class."""
    ids, valid = row_locations(lat, lng, h3_resolution, location_ids)
    users = visit_lists([x if x is not None else math.nan for x in lat],
                        [x if x is not None else math.nan for x in lng], ends, ids, valid, time_keys, indices)
    if attack in VISIT_ATTACKS:
        profiles = users
    else:
        profiles = [location_weights(visits, attack) for visits in users]
    out = {name: [] for name in ("user_indices", "risks", "force_lats", "force_lngs", "row_indices",
                                 "force_user_indices", "instances", "elems", "probs")}
    for t in targets:
        if t >= len(profiles) or not profiles[t]:
            continue
        profile = profiles[t]
        k = len(profile) if attack == "home_work" else min(knowledge_length, len(profile))
        risk = 0.0
        for number, chosen in enumerate(itertools.combinations(range(len(profile)), k), start=1):
            instance = [profile[i] for i in chosen]
            m = sum(agrees(attack, instance, candidate, tolerance) for candidate in profiles)
            if m == 0:
                continue
            risk = max(risk, 1 / m)
            if force_instances:
                for position, element in enumerate(instance, start=1):
                    centre = h3.cell_to_latlng(h3.int_to_str(element[0]))
                    out["force_lats"].append(centre[0])
                    out["force_lngs"].append(centre[1])
                    out["row_indices"].append(element[1] if attack in VISIT_ATTACKS else MAX_U64)
                    out["force_user_indices"].append(t)
                    out["instances"].append(number)
                    out["elems"].append(position)
                    out["probs"].append(element[1] if attack == "probability" else 1 / m)
        if not force_instances and risk > 0:
            out["user_indices"].append(t)
            out["risks"].append(risk)
    return out
