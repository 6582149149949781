"""From GPS pings to stays, triplegs, trips and tours.

Generated pings of commuters (home, work, sometimes a gym in the evening, moving
between them). The script detects the stays, builds the timeline of staypoints and the
triplegs between them, turns it into trips (the triplegs between two activity
staypoints: stays of two hours or more), groups the trips into tours (from a place back
to it) and credits the travelled kilometres to each tripleg.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core

MISSING_ID = np.iinfo(np.int64).min  # no activity staypoint before / after a trip


def generated_pings(n_users: int = 6, days: int = 3, seed: int = 11) -> pd.DataFrame:
    rng = np.random.default_rng(seed)
    step = pd.Timedelta("2min")
    frames = []
    for u in range(n_users):
        home, work, gym = rng.normal([52.52, 13.40], 0.04, size=(3, 2))
        plan: list[tuple[pd.Timestamp, np.ndarray]] = []  # (time, place) waypoints
        for day in pd.date_range("2026-06-01", periods=days, freq="D"):
            stops = [(day, home), (day + pd.Timedelta("8h"), home), (day + pd.Timedelta("8h40min"), work),
                     (day + pd.Timedelta("17h"), work)]
            if rng.random() < 0.5:
                stops += [(day + pd.Timedelta("17h30min"), gym), (day + pd.Timedelta("18h45min"), gym)]
            stops += [(day + pd.Timedelta("19h30min"), home)]
            plan += stops
        plan.append((plan[-1][0] + pd.Timedelta("4h"), home))
        times = pd.date_range(plan[0][0], plan[-1][0], freq=step)
        t = times.to_numpy().astype("datetime64[s]").astype(float)
        knots = np.array([p[0].to_datetime64() for p in plan]).astype("datetime64[s]").astype(float)
        lat = np.interp(t, knots, [p[1][0] for p in plan]) + rng.normal(0, 0.0001, len(t))
        lng = np.interp(t, knots, [p[1][1] for p in plan]) + rng.normal(0, 0.0001, len(t))
        frames.append(pd.DataFrame({"user": f"commuter-{u}", "time": times, "lat": lat, "lng": lng}))
    return pd.concat(frames).sample(frac=1, random_state=2).reset_index(drop=True)


def main() -> None:
    pings = generated_pings()
    codes, first_rows = _core.factorize_arrow(pa.array(pings["user"]))
    labels = pings["user"].to_numpy()[pa.array(first_rows).to_numpy()]
    indices, ends = _core.time_ordered_user_indices(codes, pa.array(pings["time"]), len(labels))
    lat, lng = pa.array(pings["lat"]), pa.array(pings["lng"])
    time_ms = pa.array(pings["time"].to_numpy().astype("datetime64[ms]").astype(np.int64))

    # Stays: within 150 m for at least 20 minutes (times come back in ms).
    s_lat, s_lng, s_start, s_end, s_user = _core.detect_stay_locations_batch_indexed(
        lat, lng, time_ms, indices, ends, 0.15, 20.0, 60.0, float("inf"), True)
    stays = pd.DataFrame({"user": s_user.astype(np.uint32), "start_ms": pa.array(s_start).to_numpy(),
                          "end_ms": pa.array(s_end).to_numpy(), "lat": pa.array(s_lat).to_numpy(),
                          "lng": pa.array(s_lng).to_numpy()})
    stays["staypoint_id"] = np.arange(len(stays), dtype=np.int64)
    stays["activity"] = stays["end_ms"] - stays["start_ms"] >= 2 * 3_600_000  # the gym is a stop on the way
    stays["seq"] = stays.groupby("user").cumcount() * 2  # staypoint k of a user, tripleg k after it

    # Triplegs: from the end of one stay to the start of the next, per user.
    nxt = stays.groupby("user").shift(-1)
    legs = stays.loc[nxt["start_ms"].notna(), ["user", "seq"]].copy()
    legs["start_ms"] = stays.loc[legs.index, "end_ms"]
    legs["end_ms"] = nxt.loc[legs.index, "start_ms"].astype(np.int64)
    legs["seq"] += 1
    legs["tripleg_id"] = np.arange(len(legs), dtype=np.int64)

    # The timeline: each user's staypoints and triplegs in time order; kind 0 / 1.
    timeline = pd.concat([stays.assign(kind=0, tripleg_id=-1), legs.assign(kind=1, staypoint_id=-1, activity=False)])
    timeline = timeline.sort_values(["user", "seq"]).reset_index(drop=True)

    def us(column: str) -> pa.Array:  # milliseconds to the microseconds the trip functions take
        return pa.array(timeline[column].to_numpy(np.int64) * 1000)

    trips = _core.trips_from_timeline(
        pa.array(timeline["user"], pa.uint32()), pa.array(timeline["kind"], pa.uint8()),
        pa.array(timeline["activity"]), pa.array(timeline["staypoint_id"]),
        pa.array(timeline["tripleg_id"]), us("start_ms"), us("end_ms"))
    t_user, t_start, t_end, t_origin, t_dest = (pa.array(column) for column in trips[:5])
    leg_offsets = trips[5]  # NumPy: trip k owns tripleg ids [leg_offsets[k], leg_offsets[k + 1])
    print(f"{len(stays)} stays ({int(stays.activity.sum())} activities), {len(legs)} triplegs, "
          f"{len(t_user)} trips; triplegs per trip: {np.bincount(np.diff(leg_offsets).astype(int)).tolist()[1:]}")
    print(f"trips without an activity before / after them: "
          f"{int((t_origin.to_numpy() == MISSING_ID).sum())} / {int((t_dest.to_numpy() == MISSING_ID).sum())}")

    # Tours: places are the H3 cells (resolution 8) of the activity staypoints.
    place = _core.latlng_to_h3_numpy(stays["lat"].to_numpy(), stays["lng"].to_numpy(), 8).astype(np.int64)

    def place_of(staypoints: pa.Array) -> pa.Array:
        ids = staypoints.to_numpy()
        return pa.array(np.where(ids == MISSING_ID, MISSING_ID, place[np.maximum(ids, 0)]))
    tours = _core.tours_from_trips(t_user, pa.array(np.arange(len(t_user), dtype=np.int64)), t_start, t_end,
                                   place_of(t_origin), place_of(t_dest))
    tour_users = pa.array(tours[0]).to_numpy()
    tour_hours = (pa.array(tours[2]).to_numpy() - pa.array(tours[1]).to_numpy()) / 3.6e9
    trips_per_tour = np.diff(tours[4])
    table = pd.DataFrame({"user": labels[tour_users], "trips": trips_per_tour, "hours": tour_hours})
    print("\ntours per user (trips in a tour, hours away):")
    print(table.groupby("user").agg(tours=("trips", "size"), trips=("trips", "mean"),
                                    hours=("hours", "mean")).round(1).to_string())

    # Kilometres per tripleg: each ping belongs to the timeline element it falls in.
    timeline["segment_id"] = np.where(timeline["kind"] == 0, timeline["staypoint_id"],
                                      len(stays) + timeline["tripleg_id"])
    pings["user_code"] = pa.array(codes).to_numpy()
    pings["ms"] = time_ms.to_numpy()
    segments = timeline[["user", "start_ms", "segment_id", "kind"]].sort_values("start_ms")
    located = pd.merge_asof(pings.sort_values("ms"), segments, left_on="ms",
                            right_on="start_ms", left_by="user_code", right_by="user").dropna(subset=["segment_id"])
    located = located.sort_values(["user_code", "ms"])
    seg_user, seg_id, seg_km = _core.tripleg_lengths_attributed(
        pa.array(located["user_code"], pa.uint32()), pa.array(located["segment_id"].astype(np.int64)),
        pa.array(located["kind"] == 0), pa.array(located["lat"]), pa.array(located["lng"]))
    km = pd.Series(pa.array(seg_km).to_numpy(), index=pa.array(seg_id).to_numpy())
    on_legs = km[km.index >= len(stays)]
    print(f"\ntriplegs: {on_legs.sum():.1f} km in total, {on_legs.median():.2f} km the median tripleg")


if __name__ == "__main__":
    main()
