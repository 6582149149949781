"""Collective measures: flows between places, how two weeks compare, and laws of the crowd.

Generated check-ins of a thousand users at a city's venues over two weeks. The script
counts the origin-destination flows between H3 cells of consecutive check-ins per week,
compares the weeks (common part of commuters and of links, Jensen-Shannon divergence of
the visits per cell, Wasserstein distance of the jump lengths), fits a truncated power law to the jump
lengths, builds the interest network of venues, and histograms how many places people
see in a day.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core


def generated_checkins(n_users: int = 1000, seed: int = 8) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    r_km, angle = rng.lognormal(1.0, 0.9, 600), rng.uniform(0, 2 * np.pi, 600)  # a dense centre, sparse outskirts
    venues = np.c_[40.42 + r_km / 111.2 * np.sin(angle), -3.70 + r_km / 84.7 * np.cos(angle)]
    popularity = 1.0 / np.arange(1, len(venues) + 1) ** 0.8
    frames = []
    for u in range(n_users):
        n = int(rng.integers(10, 80))
        own = rng.choice(len(venues), 15, replace=False, p=popularity / popularity.sum())
        visited = own[rng.choice(15, n, p=np.r_[0.4, np.full(14, 0.6 / 14)])]
        seconds = np.sort(rng.integers(0, 14 * 86400, n))
        frames.append(pd.DataFrame({"user": f"u{u}", "venue": visited,
                                    "time": pd.Timestamp("2026-09-07") + pd.to_timedelta(seconds, unit="s"),
                                    "lat": venues[visited, 0], "lng": venues[visited, 1]}))
    return pd.concat(frames).sample(frac=1, random_state=3).reset_index(drop=True)


def weekly_flows(week: pd.DataFrame) -> tuple[pa.Array, pa.Array, pa.Array]:
    """Origin-destination flows between H3 cells (resolution 8) of consecutive check-ins."""
    week = week.sort_values(["user", "time"], kind="stable")
    counts = week.groupby("user", sort=False).size().to_numpy()
    ends = np.cumsum(counts).astype(np.uint64)  # presorted rows: one cumulative end per user
    cells = _core.latlng_to_h3_arrow(pa.array(week["lat"]), pa.array(week["lng"]), 8)
    origin, destination, count = _core.od_edge_counts_presorted(cells, ends, True)
    return pa.array(origin), pa.array(destination), pa.array(count).cast(pa.float64())


def main() -> None:
    df = generated_checkins()
    first_week = df["time"] < pd.Timestamp("2026-09-14")

    a, b = weekly_flows(df[first_week]), weekly_flows(df[~first_week])
    print(f"flows: {len(a[0])} links in week 1, {len(b[0])} in week 2")
    print(f"common part of commuters {_core.common_part_of_commuters_u64(*a, *b):.3f}, "
          f"of links {_core.common_part_of_links_u64(*a, *b):.3f}")

    # Visits per cell in each week, over the same cells, as two histograms.
    cells = pa.array(_core.latlng_to_h3_arrow(pa.array(df["lat"]), pa.array(df["lng"]), 8)).to_numpy()
    table = pd.crosstab(cells, first_week)
    p, q = table[True].to_numpy(float), table[False].to_numpy(float)
    print(f"visits per cell, week 1 vs 2: Jensen-Shannon divergence {_core.jensen_shannon(pa.array(p), pa.array(q)):.4f}")

    # Jump lengths of everyone, and a truncated power law fitted to them.
    codes, first_rows = _core.factorize_arrow(pa.array(df["user"]))
    indices, ends = _core.time_ordered_user_indices(codes, pa.array(df["time"]), len(pa.array(first_rows)))
    _, _, jumps = _core.jump_lengths_indexed(pa.array(df["lat"]), pa.array(df["lng"]), indices, ends)
    jumps_km = pa.array(jumps).to_numpy()
    (c, r0, beta, kappa), centres, density = _core.fit_truncated_powerlaw_grid(jumps_km[jumps_km > 0], 20)
    print(f"jump lengths: {len(jumps_km)} jumps, fit c (x + r0)^-beta exp(-x / kappa) with "
          f"r0 {r0:.2f} km, beta {beta:.2f}, kappa {kappa:.1f} km")
    # Every row but a user's first ends one jump: the week of that row is the jump's week.
    landing = np.ones(len(df), dtype=bool)
    landing[np.r_[0, pa.array(ends).to_numpy()[:-1]].astype(np.int64)] = False
    in_first_week = first_week.to_numpy()[pa.array(indices).to_numpy()[landing]]
    w = _core.wasserstein(pa.array(jumps_km[in_first_week]), pa.array(jumps_km[~in_first_week]))
    print(f"jump lengths, week 1 vs 2: Wasserstein distance {w:.3f} km")

    # Interest network: venues linked by the number of users who visited both.
    venue_codes = pa.array(df["venue"].to_numpy(np.uint32))
    first, second, users = (pa.array(x).to_numpy() for x in _core.interest_network(codes, venue_codes))
    strongest = np.argsort(users)[::-1][:3]
    print(f"interest network: {len(first)} links; strongest: "
          + ", ".join(f"venues {first[i]}-{second[i]} ({users[i]} users)" for i in strongest))

    # How many distinct places a person sees in a day.
    k, days = _core.daily_unique_location_histogram_arrow(
        pa.array(df["user"]), pa.array(df["venue"]), pa.array(df["time"]).cast(pa.timestamp("us")))
    histogram = dict(zip(pa.array(k).to_pylist(), pa.array(days).to_pylist()))
    print(f"user-days with k distinct places: {histogram}")


if __name__ == "__main__":
    main()
