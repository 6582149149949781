"""Per-user mobility measures on check-ins, joined back to the user labels.

Generated check-ins of a few hundred users at a city's venues (each user favours a few
of them, Zipf-like). From one grouping of the rows, the script computes per user the
radius of gyration, the 2-radius of gyration, the travelled distance, the number of
distinct places, the normalised visit entropy, the night-time home, the farthest trip
from home and the median waiting time, and joins them into one pandas table keyed by
the user's own id.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core


def generated_checkins(n_users: int = 300, seed: int = 5) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    venues = rng.normal([41.39, 2.17], [0.03, 0.04], size=(400, 2))  # venue coordinates
    rows = []
    for u in range(n_users):
        n = int(rng.integers(20, 200))
        favourites = rng.choice(len(venues), 12, replace=False)
        weights = 1.0 / np.arange(1, 13) ** 1.2
        visited = favourites[rng.choice(12, n, p=weights / weights.sum())]
        seconds = np.sort(rng.integers(0, 28 * 86400, n))
        rows.append(pd.DataFrame({
            "user_id": f"user-{u:04d}",
            "time": pd.Timestamp("2026-02-02") + pd.to_timedelta(seconds, unit="s"),
            "lat": venues[visited, 0], "lng": venues[visited, 1],
        }))
    return pd.concat(rows).sample(frac=1, random_state=1).reset_index(drop=True)


def main() -> None:
    df = generated_checkins()

    codes, first_rows = _core.factorize_arrow(pa.array(df["user_id"]))
    labels = df["user_id"].to_numpy()[pa.array(first_rows).to_numpy()]
    indices, ends = _core.time_ordered_user_indices(codes, pa.array(df["time"]), len(labels))

    lat, lng = pa.array(df["lat"]), pa.array(df["lng"])
    time_ms = pa.array(df["time"].to_numpy().astype("datetime64[ms]").astype(np.int64))
    hours = pa.array(df["time"].dt.hour + df["time"].dt.minute / 60.0)

    def column(result) -> np.ndarray:
        return pa.array(result).to_numpy()

    rg, _ = _core.radius_of_gyration_indexed(lat, lng, indices, ends)
    home_lat, home_lng = _core.home_location_indexed(lat, lng, hours, indices, ends, 22.0, 6.0)
    waits_start, waits_end, waits_s = _core.waiting_times_indexed(time_ms, indices, ends)
    waits = column(waits_s)
    measures = pd.DataFrame({
        "user_id": labels,
        "rg_km": column(rg),
        "rg2_km": column(_core.k_radius_of_gyration_indexed(lat, lng, time_ms, indices, ends, 2)),
        "distance_km": column(_core.total_distance_indexed(lat, lng, indices, ends)),
        "places": column(_core.number_of_locations_indexed(lat, lng, indices, ends)),
        "entropy": column(_core.uncorrelated_entropy_indexed(lat, lng, indices, ends, True)),
        "home_lat": column(home_lat),
        "home_lng": column(home_lng),
        "farthest_from_home_km": column(_core.max_distance_from_point_indexed(
            home_lat, home_lng, lat, lng, indices, ends)),
        "median_wait_h": [np.median(waits[s:e]) / 3600 for s, e in zip(waits_start, waits_end)],
    })

    # Join back to a table of the users' own attributes, keyed by their id.
    visits = df.groupby("user_id").size().rename("checkins")
    table = measures.set_index("user_id").join(visits).sort_index()
    print(table.head(8).round(3).to_string())
    print(f"\n{len(table)} users; medians: radius of gyration {table.rg_km.median():.2f} km, "
          f"2-radius {table.rg2_km.median():.2f} km, entropy {table.entropy.median():.2f}")


if __name__ == "__main__":
    main()
