"""Co-presence ties: who meets whom, how often, and which ties are more than chance.

Generated stays of 300 people over three weeks: colleagues share a workplace on working
days, groups of friends meet at a bar some evenings, and everyone drops into shops at
random. The script builds the daily contact graphs (people at one place at the same time
for at least 15 minutes), aggregates them into ties weighted by persistence, measures
clustering and overlap, and classifies every tie against randomised reference graphs.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core

HOUR_MS = 3_600_000
TIE_CLASSES = {0: "high overlap, persistent", 1: "low overlap, persistent",
               2: "high overlap, occasional", 3: "low overlap, occasional"}


def generated_stays(n_people: int = 300, days: int = 21, seed: int = 9) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    workplace = rng.integers(0, 30, n_people)  # locations 0-29: offices
    friends = rng.integers(0, 40, n_people)  # a group of friends meets at bar 30 + group
    rows = []
    first_day = pd.Timestamp("2026-10-05").value // 1_000_000  # a Monday, in ms
    for day in range(days):
        midnight = first_day + day * 24 * HOUR_MS
        for person in range(n_people):
            if day % 7 < 5:
                start = midnight + 9 * HOUR_MS + rng.integers(-30, 30) * 60_000
                rows.append((person, workplace[person], start, start + 8 * HOUR_MS))
            if rng.random() < 0.3:
                start = midnight + 20 * HOUR_MS + rng.integers(0, 60) * 60_000
                rows.append((person, 30 + friends[person], start, start + 2 * HOUR_MS))
            for _ in range(rng.poisson(1.0)):  # shops 70-149, short random visits
                start = midnight + rng.integers(8 * 60, 20 * 60) * 60_000
                rows.append((person, rng.integers(70, 150), start, start + rng.integers(10, 60) * 60_000))
    return pd.DataFrame(rows, columns=["person", "location", "start_ms", "end_ms"])


def main() -> None:
    stays = generated_stays()
    users = pa.array(stays["person"], pa.uint32())
    locations = pa.array(stays["location"], pa.uint32())
    starts, ends = pa.array(stays["start_ms"], pa.int64()), pa.array(stays["end_ms"], pa.int64())
    min_contact_ms = 15 * 60_000

    window_starts, offsets, edge_from, edge_to = _core.recast_event_graphs(users, locations, starts, ends, min_contact_ms)
    per_day = np.diff(pa.array(offsets).to_numpy())
    print(f"{len(stays)} stays -> {len(per_day)} daily contact graphs, {per_day.mean():.0f} contacts a day")

    tie_from, tie_to, persistence = (pa.array(x) for x in _core.recast_aggregate_event_graphs(offsets, edge_from, edge_to))
    persistence_np = persistence.to_numpy()
    print(f"{len(tie_from)} ties; met on at least half of the days: {int((persistence_np >= 0.5).sum())}")

    clustering, overlap = _core.contact_graph_metrics(len(np.unique(stays["person"])),
                                                      tie_from.to_numpy(), tie_to.to_numpy())
    print(f"mean local clustering {clustering.mean():.3f}; mean overlap of persistent ties "
          f"{overlap[persistence_np >= 0.5].mean():.3f}, of the others {overlap[persistence_np < 0.5].mean():.3f}")

    result = _core.recast_classify(len(np.unique(stays["person"])), users, locations, starts, ends,
                                   min_contact_ms, 0.01, 10, 2026)
    tie_class = pa.array(result[4]).to_numpy()
    p_threshold, o_threshold, windows = result[5], result[6], result[7]
    print(f"\nclassified against 10 random replicas over {windows} days "
          f"(thresholds: persistence {p_threshold:.3f}, overlap {o_threshold:.3f}):")
    for code, count in zip(*np.unique(tie_class, return_counts=True)):
        print(f"  {TIE_CLASSES[int(code)]:<26} {count:6d}")


if __name__ == "__main__":
    main()
