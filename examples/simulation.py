"""Synthetic trajectories from the EPR model, measured like real ones.

One thousand locations of a generated city (a dense centre, sparse outskirts, a few
populous places) and two hundred agents who explore or return for two weeks. The
simulator answers with rows already grouped by agent in time order, so the measures
take the presorted layout; the script reports how far agents range, how many places
they discover, how long they stay, and that the same seed gives the same trajectories.
"""
import numpy as np
import pandas as pd
import pyarrow as pa

from trekora import _core


def generated_city(n: int = 1000, seed: int = 4) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    rng = np.random.default_rng(seed)
    r_km, angle = rng.lognormal(1.2, 0.8, n), rng.uniform(0, 2 * np.pi, n)
    lat = 45.07 + r_km / 111.2 * np.sin(angle)
    lng = 7.69 + r_km / 78.6 * np.cos(angle)
    relevance = rng.pareto(1.5, n) + 1.0  # residents or visits per place
    return lat, lng, relevance


def simulate(lat: np.ndarray, lng: np.ndarray, relevance: np.ndarray, seed: int):
    start = int(pd.Timestamp("2026-04-06").timestamp())
    end = start + 14 * 86400
    return _core.model_epr_simulate_agents_arrow(
        lat, lng, relevance,
        0.6, 0.21, 0.8, 17.0, 1 / 3,  # rho, gamma, beta, tau (hours), xmin (hours)
        start, end, "power_law", -2.0, 1.0, 1.0, 200, random_state=seed)


def main() -> None:
    lat, lng, relevance = generated_city()
    agent, a_lat, a_lng, a_ts = (pa.array(column) for column in simulate(lat, lng, relevance, seed=2026))
    print(f"{len(agent)} records of {len(np.unique(agent.to_numpy()))} agents")

    # Rows come grouped by agent and in time order: the presorted layout. The run
    # boundaries are None only for a column with nulls or of a non-integer type.
    runs = _core.value_run_boundaries(agent)
    assert runs is not None, "agent ids are int64 without nulls"
    _, ends = runs
    rg, _ = _core.radius_of_gyration_presorted(a_lat, a_lng, ends)
    places = _core.number_of_locations_presorted(a_lat, a_lng, ends)
    waits = _core.waiting_times_presorted_flat(pa.array(a_ts.to_numpy() * 1000), ends)
    summary = pd.DataFrame({"radius_of_gyration_km": pa.array(rg).to_numpy(),
                            "distinct_places": pa.array(places).to_numpy()})
    print(summary.describe().loc[["mean", "25%", "50%", "75%", "max"]].round(2).to_string())
    hours = pa.array(waits).to_numpy() / 3600
    print(f"time between moves: median {np.median(hours):.2f} h, 90th percentile {np.quantile(hours, 0.9):.1f} h")

    again = simulate(lat, lng, relevance, seed=2026)
    same = all(pa.array(x).equals(y) for x, y in zip(again, (agent, a_lat, a_lng, a_ts)))
    print(f"the same seed gives the same trajectories: {same}")


if __name__ == "__main__":
    main()
