"""Preprocessing GPS pings: drop implausible fixes, find stays, compress the tracks.

Generated pings of a few people who commute between home and work, with some fixes
thrown hundreds of kilometres off (a bad GPS lock). The script filters them out by
speed, detects the stays in both layouts (indexed rows, and presorted rows addressed by
`ranges`), and compresses each track to one point per group of nearby fixes.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core


def generated_pings(seed: int = 3) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    frames = []
    for user in ["u-017", "u-204", "u-311", "u-498", "u-562"]:
        time = pd.date_range("2026-05-04", periods=2 * 24 * 12, freq="5min")  # 2 days
        home, work = rng.normal([48.85, 2.35], 0.04, size=(2, 2))
        at_work = ((time.hour >= 9) & (time.hour < 18) & (time.day_of_week < 5))[:, None]
        place = np.where(at_work, work, home) + rng.normal(0, 0.0002, (len(time), 2))
        glitches = rng.choice(len(time), 6, replace=False)
        place[glitches] += rng.normal(0, 3.0, (6, 2))  # a few fixes hundreds of km off
        frames.append(pd.DataFrame({"user": user, "time": time, "lat": place[:, 0], "lng": place[:, 1]}))
    return pd.concat(frames).sample(frac=1, random_state=0).reset_index(drop=True)


def grouped(df: pd.DataFrame):
    """Dense user codes, the label of each code, and the time-ordered grouping."""
    codes, first_rows = _core.factorize_arrow(pa.array(df["user"]))
    labels = df["user"].to_numpy()[pa.array(first_rows).to_numpy()]
    sorted_indices, ends = _core.time_ordered_user_indices(codes, pa.array(df["time"]), len(labels))
    return codes, labels, sorted_indices, ends


def milliseconds(times: pd.Series) -> pa.Array:
    return pa.array(times.to_numpy().astype("datetime64[ms]").astype(np.int64))


def main() -> None:
    df = generated_pings()
    codes, labels, sorted_indices, ends = grouped(df)
    lat, lng, time_ms = pa.array(df["lat"]), pa.array(df["lng"]), milliseconds(df["time"])

    # Filter: a fix that needs more than 300 km/h from the one before is dropped.
    keep = pa.array(_core.filter_trajectory_indexed(
        lat, lng, time_ms, sorted_indices, ends, _core.FilterConfig(max_speed_kmh=300.0))).to_numpy(zero_copy_only=False)
    dropped = pd.Series(~keep).groupby(df["user"]).sum()
    print(f"filter: kept {keep.sum()} of {len(df)} pings; dropped per user: {dropped.to_dict()}")

    clean = df[keep].reset_index(drop=True)
    codes, labels, sorted_indices, ends = grouped(clean)
    lat, lng, time_ms = pa.array(clean["lat"]), pa.array(clean["lng"]), milliseconds(clean["time"])

    # Stays of at least 30 minutes within 250 m, indexed layout: times in ms.
    s_lat, s_lng, s_start, s_end, s_user = _core.detect_stay_locations_batch_indexed(
        lat, lng, time_ms, sorted_indices, ends, 0.25, 30.0, 120.0, float("inf"), True)
    stays = pd.DataFrame({
        "user": labels[s_user],
        "start": pa.array(s_start).to_numpy().astype("datetime64[ms]"),
        "end": pa.array(s_end).to_numpy().astype("datetime64[ms]"),
        "lat": pa.array(s_lat).to_numpy(), "lng": pa.array(s_lng).to_numpy(),
    })
    hours = (stays["end"] - stays["start"]).dt.total_seconds() / 3600
    print("\nstays per user (hours in total):")
    print(stays.assign(hours=hours).groupby("user")["hours"].agg(["count", "sum"]).round(1).to_string())

    # The same stays from presorted rows: sort once, then address each user by (start, end).
    ordered = clean.sort_values(["user", "time"], kind="stable").reset_index(drop=True)
    user_codes, _ = _core.factorize_arrow(pa.array(ordered["user"]))
    starts, run_ends = _core.presorted_user_starts_ends(user_codes)
    ranges = list(zip(pa.array(starts).to_pylist(), pa.array(run_ends).to_pylist()))
    seconds = pa.array(ordered["time"].to_numpy().astype("datetime64[ms]").astype(np.int64) / 1000.0)
    presorted = _core.detect_stay_locations_batch_presorted(
        pa.array(ordered["lat"]), pa.array(ordered["lng"]), seconds, ranges, 0.25, 30.0, 120.0, float("inf"), True)
    print(f"presorted layout finds the same {len(pa.array(presorted[0]))} stays "
          f"(indexed: {len(stays)}); times in float seconds, first start "
          f"{pd.to_datetime(pa.array(presorted[2])[0].as_py(), unit='s')}")

    # Compression: one representative (median point) per run of fixes within 200 m.
    rows, c_lat, c_lng = _core.compress_trajectory_representatives_indexed(lat, lng, sorted_indices, ends, 0.2)
    rep_users = labels[pa.array(codes).to_numpy()[pa.array(rows).to_numpy()]]
    per_user = pd.Series(rep_users).value_counts().sort_index()
    print(f"\ncompression: {len(clean)} pings -> {len(pa.array(rows))} points; per user: {per_user.to_dict()}")


if __name__ == "__main__":
    main()
