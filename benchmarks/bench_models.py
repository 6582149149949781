"""Agent simulators against scikit-mobility's generators, at pool size 1 and
all cores (and, with --flows, the flow models, the distance matrix and the
next-location models: see that section below).

    PYTHONPATH=<dev build site> python benchmarks/bench_models.py [--locations 1000 --agents 1000 --days 30]

Each simulator runs on the same locations, agents and time span on both
sides; scikit-mobility runs in the environment of its own that
bench_individual_skmob.py makes (build/skmob-venv). Reported per simulator:
wall time and peak memory added by the call on each side, the speed-up, and,
since the random streams differ, two-sample Kolmogorov-Smirnov statistics
between the two sides' distributions of the agents' radius of gyration, of
their numbers of distinct locations and of the waiting times between
records. The headline run (--headline-agents agents over 30 days on
--headline-locations locations, ours only) is timed at each pool size too.

With --diaries-graphs it times the Markov diaries (fitting and generation,
against scikit-mobility's MarkovDiaryGenerator) and the social graphs (the
random geometric graph against networkx, edge lists to compressed rows
against scipy.sparse) instead; see that section below.

Entries are in SIMULATORS: to add a simulator, give its scikit-mobility side
(a snippet that sets `trajectory` from `tessellation`, `start`, `end`,
`agents`) and our side (a function of the shared data returning our four
columns).
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

# numpy's BLAS threads would spin beside our pool; nothing here needs them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pyarrow as pa
import pyarrow.parquet as pq
from bench_individual_skmob import skmob_python
from timing import best_of, pool_sizes, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DAY = 86_400
START_TS = 1_700_006_400  # a midnight (UTC)

# The model parameters both sides use (scikit-mobility's defaults).
EPR = dict(rho=0.6, gamma=0.21, beta=0.8, tau=17.0, min_wait_minutes=20)
DITRAS = dict(rho=0.3, gamma=0.21)
GEOSIM = dict(rho=0.6, gamma=0.21, alpha=0.2, beta=0.8, tau=17.0, min_wait_hours=1.0)
STS_EPR = dict(rho=0.6, gamma=0.21, alpha=0.2)
# The social models' delays (hours): similarities refreshed weekly, moves
# visible after half an hour.
DT_UPDATE_HOURS, WINDOW_HOURS = 24 * 7, 0.5
# Contacts per agent in the social graph both sides use.
SOCIAL_DEGREE = 6
# Hourly home/away chain of the diaries: P(home -> home), P(away -> home).
STAY_HOME, GO_HOME = 0.7, 0.5

# Runs inside the scikit-mobility environment: one simulator, timed once.
SKMOB_SIDE = r"""
import json, resource, sys, time
import shapely.ops
if not hasattr(shapely.ops, "cascaded_union"):
    shapely.ops.cascaded_union = shapely.ops.unary_union
import geopandas as gpd
import numpy as np
import pandas as pd
from shapely.geometry import Point
from skmob.models.epr import DensityEPR, Ditras
from skmob.models.markov_diary_generator import MarkovDiaryGenerator
from skmob.models.geosim import GeoSim
from skmob.models.sts_epr import STS_epr

locations = pd.read_parquet(sys.argv[1])
config = json.loads(sys.argv[2])
tessellation = gpd.GeoDataFrame(
    {"tile_ID": [str(i) for i in range(len(locations))], "relevance": locations["relevance"]},
    geometry=[Point(x, y) for x, y in zip(locations["lng"], locations["lat"])], crs="EPSG:4326")
start = pd.to_datetime(config["start"], unit="s")
end = pd.to_datetime(config["end"], unit="s")
agents = config["agents"]
edges = [tuple(e) for e in config.get("edges", [])]


def statm_rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


before = statm_rss()
began = time.perf_counter()
""" + r"""
__SNIPPET__
""" + r"""
seconds = time.perf_counter() - began
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
trajectory = trajectory.sort_values(["uid", "datetime"], kind="stable")
out = pd.DataFrame({
    "uid": trajectory["uid"].astype("int64").to_numpy(),
    "t": (trajectory["datetime"].astype("int64") // 10**9).to_numpy(),
    "lat": trajectory["lat"].to_numpy(), "lng": trajectory["lng"].to_numpy()})
out.to_parquet(config["out"])
json.dump({"seconds": seconds, "peak_bytes": peak}, sys.stdout)
"""

SKMOB_EPR = f"""
model = DensityEPR(rho={EPR['rho']}, gamma={EPR['gamma']}, beta={EPR['beta']}, tau={EPR['tau']},
                   min_wait_time_minutes={EPR['min_wait_minutes']})
trajectory = model.generate(start, end, tessellation, n_agents=agents, random_state=1, show_progress=False)
"""

SKMOB_DIARY = f"""
diary = MarkovDiaryGenerator()
diary._create_empty_markov_chain()
for h in range(24):
    n = (h + 1) % 24
    diary._markov_chain_[(h, 1)][(n, 1)] = {STAY_HOME}
    diary._markov_chain_[(h, 1)][(n, 0)] = {1 - STAY_HOME}
    diary._markov_chain_[(h, 0)][(n, 1)] = {GO_HOME}
    diary._markov_chain_[(h, 0)][(n, 0)] = {1 - GO_HOME}
"""

SKMOB_DITRAS = SKMOB_DIARY + f"""
model = Ditras(diary, rho={DITRAS['rho']}, gamma={DITRAS['gamma']})
trajectory = model.generate(start, end, tessellation, n_agents=agents, random_state=1, show_progress=False)
"""

SKMOB_GEOSIM = f"""
model = GeoSim(rho={GEOSIM['rho']}, gamma={GEOSIM['gamma']}, alpha={GEOSIM['alpha']}, beta={GEOSIM['beta']},
               tau={GEOSIM['tau']}, min_wait_time_hours={GEOSIM['min_wait_hours']})
trajectory = model.generate(start, end, tessellation, social_graph=edges, n_agents=agents,
                            dt_update_mobSim={DT_UPDATE_HOURS}, indipendency_window={WINDOW_HOURS},
                            random_state=1, show_progress=False)
"""

SKMOB_STS_EPR = SKMOB_DIARY + f"""
model = STS_epr(rho={STS_EPR['rho']}, gamma={STS_EPR['gamma']}, alpha={STS_EPR['alpha']})
trajectory = model.generate(start, end, tessellation, diary, social_graph=edges, n_agents=agents,
                            relevance_column="relevance", dt_update_mobSim={DT_UPDATE_HOURS},
                            indipendency_window={WINDOW_HOURS}, random_state=1, show_progress=False)
"""


def make_social_edges(agents: int, seed: int = 0):
    """An undirected graph in which every agent has about SOCIAL_DEGREE
    contacts: a ring (so that every agent appears) and random chords."""
    rng = np.random.default_rng(seed)
    ring = [(i, (i + 1) % agents) for i in range(agents)] if agents > 1 else []
    chords = [tuple(rng.integers(0, agents, 2).tolist()) for _ in range(max(agents * (SOCIAL_DEGREE - 2) // 2, 0))]
    return sorted({(min(a, b), max(a, b)) for a, b in ring + chords if a != b})


def social_csr(agents: int):
    """The graph of make_social_edges in compressed rows, both directions."""
    edges = np.array(make_social_edges(agents), dtype=np.int64).reshape(-1, 2)
    src = np.concatenate([edges[:, 0], edges[:, 1]])
    dst = np.concatenate([edges[:, 1], edges[:, 0]])
    order = np.lexsort((dst, src))
    starts = np.zeros(agents + 1, dtype=np.int64)
    np.cumsum(np.bincount(src, minlength=agents), out=starts[1:])
    return starts, dst[order].astype(np.int64)


def make_locations(n: int, seed: int = 0):
    """Locations over a region of about 600 x 500 km, heavy-tailed relevances."""
    rng = np.random.default_rng(seed)
    return rng.uniform(40, 46, n), rng.uniform(6, 12, n), np.floor(rng.pareto(1.2, n) * 100) + 1


def make_diaries(agents: int, hours: int, seed: int = 0):
    """Hourly home/away diaries of the same chain as the scikit-mobility side:
    a home hour stays home with STAY_HOME, an away hour goes home with GO_HOME;
    each away hour is a new abstract location, consecutive home hours merge."""
    rng = np.random.default_rng(seed)
    u = rng.random((agents, hours))
    home = np.empty((agents, hours), dtype=bool)
    home[:, 0] = True
    for h in range(1, hours):
        home[:, h] = np.where(home[:, h - 1], u[:, h] < STAY_HOME, u[:, h] < GO_HOME)
    keep = np.ones((agents, hours), dtype=bool)
    keep[:, 1:] = ~(home[:, 1:] & home[:, :-1])
    counts = keep.sum(axis=1)
    ends = np.cumsum(counts).astype(np.int64)
    starts = (ends - counts).astype(np.int64)
    hour_of = np.nonzero(keep)[1]
    timestamps = (START_TS + hour_of * 3600).astype(np.int64)
    # Away hours are numbered 1, 2, ... from each return home on (the
    # simulator reads only home versus away).
    since_home = np.zeros((agents, hours), dtype=np.int32)
    for h in range(1, hours):
        since_home[:, h] = np.where(home[:, h], 0, since_home[:, h - 1] + 1)
    abs_locs = since_home[keep].astype(np.int32)
    return timestamps, abs_locs, starts, ends


def ours_epr(core, lat, lng, rel, agents, days):
    return core.model_epr_simulate_agents(
        lat, lng, rel, EPR["rho"], EPR["gamma"], EPR["beta"], EPR["tau"], EPR["min_wait_minutes"] / 60, START_TS,
        START_TS + days * DAY, "power_law", -2.0, 1.0, 1.0, agents, 1)


def ours_ditras(core, lat, lng, rel, agents, days):
    diaries = make_diaries(agents, days * 24)
    return core.model_ditras_simulate_agents(
        lat, lng, rel, *diaries, "power_law", -2.0, 1.0, 1.0, DITRAS["rho"], DITRAS["gamma"], START_TS,
        START_TS + days * DAY, agents, 1)


def ours_geosim(core, lat, lng, rel, agents, days, graph=None):
    starts, neighbors = graph if graph is not None else social_csr(agents)
    return core.model_geosim_simulate_agents(
        lat, lng, starts, neighbors, GEOSIM["rho"], GEOSIM["gamma"], GEOSIM["alpha"], GEOSIM["beta"], GEOSIM["tau"],
        GEOSIM["min_wait_hours"], START_TS, START_TS + days * DAY, int(WINDOW_HOURS * 3600),
        int(DT_UPDATE_HOURS * 3600), agents, 1)


def ours_sts_epr(core, lat, lng, rel, agents, days, graph=None, diaries=None):
    starts, neighbors = graph if graph is not None else social_csr(agents)
    diaries = diaries if diaries is not None else make_diaries(agents, days * 24)
    return core.model_sts_epr_simulate_agents(
        lat, lng, rel, np.empty(0), starts, neighbors, *diaries, STS_EPR["rho"], STS_EPR["gamma"], STS_EPR["alpha"],
        START_TS, START_TS + days * DAY, int(WINDOW_HOURS * 3600), int(DT_UPDATE_HOURS * 3600), agents, 1)


SIMULATORS = {
    "EPR": (SKMOB_EPR, ours_epr),
    "DITRAS": (SKMOB_DITRAS, ours_ditras),
    "GeoSim": (SKMOB_GEOSIM, ours_geosim),
    "STS-EPR": (SKMOB_STS_EPR, ours_sts_epr),
}

# The inputs a simulator needs besides the locations, made before the clock
# starts (keyword arguments of its function above).
PREPARED_INPUTS = {
    "GeoSim": lambda agents, days: dict(graph=social_csr(agents)),
    "STS-EPR": lambda agents, days: dict(graph=social_csr(agents), diaries=make_diaries(agents, days * 24)),
}


# ------------------------------------------------------------- flow models --
# Gravity and radiation flows, the distance matrix and next-location models:
#
#     python benchmarks/bench_models.py --flows [--flow-sizes 1000,3000] [--distance-sizes 2000,5000,10000]
#                                               [--visits 1000000] [--repeat 3]
#
# Against scikit-mobility's Gravity and Radiation (its own environment, as for
# the simulators; timed once per size), a numpy broadcast Haversine and
# scikit-learn's haversine_distances (the distance matrix), and a dict-based
# n-gram predictor with backoff (next-location fitting and prediction). The
# references run once in this process; ours run best of --repeat in a child
# per pool size. Values are compared where the definitions match: gravity
# flows (singly constrained, power law -2; the spheres differ by 6371.0088
# against scikit-mobility's radius) and radiation probabilities.

FLOW_SKMOB_SIDE = r"""
import json, sys, time
import shapely.ops
if not hasattr(shapely.ops, "cascaded_union"):
    shapely.ops.cascaded_union = shapely.ops.unary_union
import geopandas as gpd
import pandas as pd
from shapely.geometry import Point
from skmob.models.gravity import Gravity
from skmob.models.radiation import Radiation

locations = pd.read_parquet(sys.argv[1])
out = sys.argv[2]
tessellation = gpd.GeoDataFrame(
    {"tile_ID": [str(i) for i in range(len(locations))], "relevance": locations["relevance"],
     "tot_outflow": locations["tot_outflow"]},
    geometry=[Point(x, y) for x, y in zip(locations["lng"], locations["lat"])], crs="EPSG:4326")
timings = {}
for name, model, out_format in (
        ("gravity", Gravity(deterrence_func_type="power_law", deterrence_func_args=[-2.0],
                            gravity_type="singly constrained"), "flows"),
        ("radiation_probabilities", Radiation(), "probabilities"),
        ("radiation_flows", Radiation(), "flows")):
    began = time.perf_counter()
    flows = model.generate(tessellation, out_format=out_format)
    timings[name] = time.perf_counter() - began
    frame = pd.DataFrame({"origin": flows["origin"].astype("int64"), "destination": flows["destination"].astype("int64"),
                          "value": flows["flow"].astype("float64")})
    frame.to_parquet(out + "." + name + ".parquet")
json.dump(timings, sys.stdout)
"""


def make_flow_locations(n: int, seed: int = 0):
    """make_locations with a total outflow per location."""
    lat, lng, rel = make_locations(n, seed)
    tot = np.floor(np.random.default_rng(seed + 1).uniform(100, 10_000, n))
    return lat, lng, rel, tot


def numpy_distance_matrix_km(lat, lng):
    """The Haversine matrix by broadcasting, in place where numpy allows."""
    phi, lam = np.radians(lat), np.radians(lng)
    a = np.subtract.outer(phi, phi)
    a *= 0.5
    np.sin(a, out=a)
    a *= a
    b = np.subtract.outer(lam, lam)
    b *= 0.5
    np.sin(b, out=b)
    b *= b
    cos = np.cos(phi)
    b *= cos[:, None]
    b *= cos[None, :]
    a += b
    del b
    np.sqrt(a, out=a)
    np.arcsin(a, out=a)
    a *= 2 * 6371.0088
    return a


def make_visits(visits: int, users: int, seed: int = 0):
    """Codes of `users` users (lognormal lengths), each over its own Zipf
    ranking of about 50 of 10^5 places, in user order."""
    rng = np.random.default_rng(seed)
    sizes = rng.lognormal(0, 0.7, users)
    sizes = np.maximum(1, np.round(sizes / sizes.sum() * visits)).astype(np.int64)
    uid = np.repeat(np.arange(users), sizes)
    rank = np.minimum(rng.zipf(1.5, len(uid)), 50) - 1
    codes = ((uid * 7919 + rank * 104_729) % 100_000).astype(np.uint32)
    ends = np.cumsum(sizes).astype(np.uint64)
    return codes, ends


def dict_ngram_fit(sequences, order):
    """One dict per user: context (newest first) -> Counter of next codes."""
    from collections import Counter

    models = []
    for s in sequences:
        counts = {}
        for j, x in enumerate(s):
            for d in range(min(order, j) + 1):
                context = tuple(s[j - 1 - k] for k in range(d))
                counter = counts.get(context)
                if counter is None:
                    counter = counts[context] = Counter()
                counter[x] += 1
        models.append(counts)
    return models


def dict_ngram_predict(models, contexts, order, top_k):
    import heapq

    out = []
    for counts, context in zip(models, contexts):
        key = ()
        for d in range(1, min(len(context), order) + 1):
            longer = key + (context[-d],)
            if longer not in counts:
                break
            key = longer
        found = counts.get(key)
        if not found:
            out.append([])
            continue
        total = sum(found.values())
        best = heapq.nsmallest(top_k, found.items(), key=lambda item: (-item[1], item[0]))
        out.append([(code, count / total) for code, count in best])
    return out


NEXT_ORDER, NEXT_TOP_K = 2, 3


def next_location_inputs(visits: int):
    codes, ends = make_visits(visits, max(visits // 100, 1))
    starts = np.r_[0, ends[:-1]].astype(np.uint64)
    context_starts = np.maximum(starts.astype(np.int64), ends.astype(np.int64) - NEXT_ORDER).astype(np.uint64)
    return codes, ends, starts, context_starts


def flows_child(args) -> None:
    from trekora import _core

    repeat = args.repeat
    print(f"--- pool size {os.environ.get('TREKORA_NUM_THREADS')} ---", flush=True)
    with open(args.reference) as f:
        reference = json.load(f)
    for n in map(int, args.flow_sizes.split(",")):
        lat, lng, rel, tot = (pa.array(c) for c in make_flow_locations(n))
        _core.model_gravity_flows_arrow(lat[:10], lng[:10], rel[:10], tot[:10], "power_law", -2.0, 1.0, 1.0,
                                        "singly constrained", "flows")
        gravity = best_of(repeat, lambda: _core.model_gravity_flows_arrow(
            lat, lng, rel, tot, "power_law", -2.0, 1.0, 1.0, "singly constrained", "flows"))
        probabilities = best_of(repeat, lambda: _core.model_radiation_flows_arrow(lat, lng, rel, tot, "probabilities"))
        sampled = best_of(repeat, lambda: _core.model_radiation_sample_flows_arrow(lat, lng, rel, tot, 1))
        theirs = reference["skmob"].get(str(n))
        for name, ours in (("gravity", gravity), ("radiation_probabilities", probabilities),
                           ("radiation_flows", sampled)):
            line = f"  {name:24s} n={n:6d}: trekora {ours:8.4f} s"
            if theirs is not None:
                line += f" | scikit-mobility {theirs['seconds'][name]:8.2f} s | speed-up {theirs['seconds'][name] / ours:7.0f}x"
                if name in theirs["max_relative_difference"]:
                    line += f" | max relative difference {theirs['max_relative_difference'][name]:.1e}"
            print(line, flush=True)
    for n in map(int, args.distance_sizes.split(",")):
        rng = np.random.default_rng(n)
        lat, lng = rng.uniform(40, 46, n), rng.uniform(6, 12, n)
        ours = best_of(repeat, lambda: _core.model_distance_matrix_numpy(lat, lng))
        timing = reference["distance"][str(n)]
        print(f"  distance matrix          n={n:6d}: trekora {ours:8.4f} s | numpy {timing['numpy']:7.3f} s "
              f"({timing['numpy'] / ours:5.1f}x) | scikit-learn {timing['sklearn']:7.3f} s "
              f"({timing['sklearn'] / ours:5.1f}x) | max difference {timing['max_difference_km']:.1e} km", flush=True)
    codes, ends, starts, context_starts = next_location_inputs(args.visits)
    codes_a, rows_a, ends_a = pa.array(codes), pa.array(np.arange(len(codes), dtype=np.uint64)), pa.array(ends)
    fitting = best_of(repeat, lambda: _core.NextLocationModels(codes_a, rows_a, ends_a, order=NEXT_ORDER))
    models = _core.NextLocationModels(codes_a, rows_a, ends_a, order=NEXT_ORDER)
    cs, ce = pa.array(context_starts), pa.array(ends)
    predicting = best_of(repeat, lambda: models.predict_batch(codes_a, cs, ce, top_k=NEXT_TOP_K))
    timing = reference["next_location"]
    print(f"  next location, {len(codes)} visits, {len(ends)} users, order {NEXT_ORDER}: fit trekora {fitting:.4f} s | "
          f"dict {timing['fit']:.2f} s ({timing['fit'] / fitting:.0f}x); predict top {NEXT_TOP_K} trekora "
          f"{predicting:.5f} s | dict {timing['predict']:.3f} s ({timing['predict'] / predicting:.0f}x)", flush=True)


def flows_references(args, folder):
    """The references' timings (and value differences), measured once."""
    from sklearn.metrics.pairwise import haversine_distances
    from trekora import _core

    reference = {"skmob": {}, "distance": {}}
    python = skmob_python(args.skmob_venv)
    for n in map(int, args.flow_sizes.split(",")):
        if n > args.skmob_max:
            continue
        lat, lng, rel, tot = make_flow_locations(n)
        data = os.path.join(folder, f"flows{n}.parquet")
        pq.write_table(pa.table({"lat": lat, "lng": lng, "relevance": rel, "tot_outflow": tot}), data)
        out = os.path.join(folder, f"flows{n}")
        done = subprocess.run([python, "-c", FLOW_SKMOB_SIDE, data, out], check=True, capture_output=True, text=True)
        seconds = json.loads(done.stdout.strip().splitlines()[-1])
        differences = {}
        ours = {
            "gravity": _core.model_gravity_flows_arrow(*map(pa.array, (lat, lng, rel, tot)), "power_law", -2.0, 1.0,
                                                       1.0, "singly constrained", "flows"),
            "radiation_probabilities": _core.model_radiation_flows_arrow(*map(pa.array, (lat, lng, rel, tot)),
                                                                         "probabilities"),
        }
        for name, result in ours.items():
            theirs = pq.read_table(out + "." + name + ".parquet").to_pandas()
            mine = np.zeros((n, n))
            o, d, v = (pa.array(c).to_numpy() for c in result)
            mine[o.astype(np.int64), d.astype(np.int64)] = v
            their = np.zeros((n, n))
            their[theirs["origin"].to_numpy(), theirs["destination"].to_numpy()] = theirs["value"].to_numpy()
            scale = np.maximum(np.abs(mine), np.abs(their))
            with np.errstate(invalid="ignore", divide="ignore"):
                rel_diff = np.where(scale > 0, np.abs(mine - their) / scale, 0.0)
            differences[name] = float(rel_diff.max())
        reference["skmob"][str(n)] = {"seconds": seconds, "max_relative_difference": differences}
        print(f"scikit-mobility, {n} locations: " + ", ".join(f"{k} {v:.2f} s" for k, v in seconds.items()), flush=True)
    for n in map(int, args.distance_sizes.split(",")):
        rng = np.random.default_rng(n)
        lat, lng = rng.uniform(40, 46, n), rng.uniform(6, 12, n)
        numpy_seconds = best_of(1, lambda: numpy_distance_matrix_km(lat, lng))
        sklearn_seconds = best_of(1, lambda: haversine_distances(np.radians(np.column_stack([lat, lng]))) * 6371.0088)
        ours = _core.model_distance_matrix_numpy(lat, lng).reshape(n, n)
        difference = float(np.abs(ours - numpy_distance_matrix_km(lat, lng)).max())
        del ours
        reference["distance"][str(n)] = {"numpy": numpy_seconds, "sklearn": sklearn_seconds,
                                         "max_difference_km": difference}
    codes, ends, starts, context_starts = next_location_inputs(args.visits)
    sequences = [codes[s:e].tolist() for s, e in zip(starts, ends)]
    contexts = [codes[s:e].tolist() for s, e in zip(context_starts, ends)]
    began = time.perf_counter()
    models = dict_ngram_fit(sequences, NEXT_ORDER)
    fit_seconds = time.perf_counter() - began
    predict_seconds = best_of(3, lambda: dict_ngram_predict(models, contexts, NEXT_ORDER, NEXT_TOP_K))
    # The two predictors agree.
    mine = _core.NextLocationModels(pa.array(codes), pa.array(np.arange(len(codes), dtype=np.uint64)),
                                    pa.array(ends), order=NEXT_ORDER)
    got = mine.predict_batch(pa.array(codes), pa.array(context_starts), pa.array(ends), top_k=NEXT_TOP_K)
    got_codes, got_starts = pa.array(got[0]).to_pylist(), pa.array(got[2]).to_pylist()
    expected = dict_ngram_predict(models, contexts, NEXT_ORDER, NEXT_TOP_K)
    assert all([c for c, _ in e] == got_codes[s:s + len(e)] for e, s in zip(expected, got_starts))
    reference["next_location"] = {"fit": fit_seconds, "predict": predict_seconds}
    return reference


def flows_main(argv) -> None:
    parser = argparse.ArgumentParser(description="flow models, distance matrix, next-location models")
    parser.add_argument("--flows", action="store_true")
    parser.add_argument("--flow-sizes", default="1000,3000,10000")
    parser.add_argument("--skmob-max", type=int, default=3000, help="largest size scikit-mobility runs at")
    parser.add_argument("--distance-sizes", default="2000,5000,10000")
    parser.add_argument("--visits", type=int, default=1_000_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skmob-venv", default=os.path.join(ROOT, "build", "skmob-venv"))
    parser.add_argument("--reference", help=argparse.SUPPRESS)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        flows_child(args)
        return
    with tempfile.TemporaryDirectory() as folder:
        reference = flows_references(args, folder)
        path = os.path.join(folder, "reference.json")
        with open(path, "w") as f:
            json.dump(reference, f)
        common = ["--flows", "--flow-sizes", args.flow_sizes, "--distance-sizes", args.distance_sizes,
                  "--visits", args.visits, "--repeat", args.repeat, "--reference", path]
        for threads in pool_sizes():
            run_child(__file__, common, threads)


def statm_rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def run_ours(name, lat, lng, rel, agents, days):
    """One timed call in this process: (seconds, peak bytes added, columns).
    The diaries of DITRAS are made before the clock starts."""
    from trekora import _core

    call = SIMULATORS[name][1]
    if name == "DITRAS":
        diaries = make_diaries(agents, days * 24)

        def call(core, lat, lng, rel, agents, days):
            return core.model_ditras_simulate_agents(
                lat, lng, rel, *diaries, "power_law", -2.0, 1.0, 1.0, DITRAS["rho"], DITRAS["gamma"], START_TS,
                START_TS + days * DAY, agents, 1)

    # A small call first: the pool and the NumPy bridge start on first use.
    SIMULATORS[name][1](_core, lat[:10], lng[:10], rel[:10], 2, 1) if name in ("EPR", *PREPARED_INPUTS) else None
    if name in PREPARED_INPUTS:
        prepared = PREPARED_INPUTS[name](agents, days)
        call = lambda core, lat, lng, rel, agents, days, simulate=call: simulate(core, lat, lng, rel, agents, days,
                                                                                 **prepared)
    before = statm_rss()
    began = time.perf_counter()
    columns = call(_core, lat, lng, rel, agents, days)
    seconds = time.perf_counter() - began
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
    return seconds, peak, columns


def per_agent_distributions(uid, t, lat, lng):
    """Radius of gyration (km) and distinct locations per agent, and the
    waiting times (s) between an agent's consecutive records."""
    order = np.lexsort((t, uid))
    uid, t, lat, lng = uid[order], t[order], lat[order], lng[order]
    _, first, counts = np.unique(uid, return_index=True, return_counts=True)
    group = np.repeat(np.arange(len(first)), counts)
    c_lat = np.bincount(group, lat) / counts
    c_lng = np.bincount(group, lng) / counts
    r = np.pi / 180
    a = (np.sin((lat - c_lat[group]) * r / 2) ** 2
         + np.cos(lat * r) * np.cos(c_lat[group] * r) * np.sin((lng - c_lng[group]) * r / 2) ** 2)
    d = 2 * 6371.0088 * np.arcsin(np.sqrt(np.clip(a, 0, 1)))
    radius = np.sqrt(np.bincount(group, d * d) / counts)
    places = np.unique(np.stack([group, lat, lng]), axis=1)
    distinct = np.bincount(places[0].astype(np.int64), minlength=len(first))
    same_agent = group[1:] == group[:-1]
    waits = np.diff(t)[same_agent]
    return radius, distinct, waits


def ks_line(ours_cols, theirs) -> str:
    from scipy.stats import ks_2samp

    a = per_agent_distributions(*ours_cols)
    b = per_agent_distributions(theirs["uid"], theirs["t"], theirs["lat"], theirs["lng"])
    names = ("radius of gyration", "distinct locations", "waiting times")
    parts = []
    for name, x, y in zip(names, a, b):
        parts.append(f"{name} KS {ks_2samp(x, y).statistic:.3f} (medians {np.median(x):.3g} / {np.median(y):.3g})")
    return "; ".join(parts)


def child(args) -> None:
    lat, lng, rel = make_locations(args.locations)
    if args.which == "headline":
        hl_lat, hl_lng, hl_rel = make_locations(args.headline_locations)
        seconds, peak, columns = run_ours("EPR", hl_lat, hl_lng, hl_rel, args.headline_agents, 30)
        records = len(columns[0])
        print(f"EPR headline: {args.headline_agents} agents, 30 days, {args.headline_locations} locations: "
              f"{seconds:.2f} s, peak +{peak / 2**20:.0f} MiB, {records} records "
              f"({peak / max(records, 1):.0f} bytes a record)", flush=True)
        return
    with open(args.reference) as f:
        theirs_meta = json.load(f)
    theirs = pq.read_table(theirs_meta["out"]).to_pydict()
    theirs = {k: np.asarray(v) for k, v in theirs.items()}
    seconds, peak, columns = run_ours(args.which, lat, lng, rel, args.agents, args.days)
    uid, c_lat, c_lng, t = columns
    print(f"{args.which:7s} trekora {seconds:8.4f} s, peak +{peak / 2**20:6.1f} MiB | scikit-mobility "
          f"{theirs_meta['seconds']:8.2f} s, peak +{theirs_meta['peak_bytes'] / 2**20:6.1f} MiB | speed-up "
          f"{theirs_meta['seconds'] / seconds:8.0f}x | records {len(uid)} / {len(theirs['uid'])}", flush=True)
    print(f"        {ks_line((uid, t, c_lat, c_lng), theirs)}", flush=True)


# ------------------------------------------------ Markov diaries and social graphs --
#
#   python benchmarks/bench_models.py --diaries-graphs [--repeat 5]
#
# Diary fitting and generation against scikit-mobility's MarkovDiaryGenerator
# (in its own environment, on the same visits), the random geometric graph
# against networkx's random_geometric_graph and edge lists to compressed rows
# against scipy.sparse.csr_matrix, at pool size 1 and all cores; ours and the
# Python peers are timed best of --repeat, scikit-mobility once.

DIARY_DAYS = 30

# Runs inside the scikit-mobility environment: the fit on the visits, then
# single diaries of DIARY_DAYS days from the fitted chain.
SKMOB_DIARY_SIDE = r"""
import json, sys, time
import shapely.ops
if not hasattr(shapely.ops, "cascaded_union"):
    shapely.ops.cascaded_union = shapely.ops.unary_union
import pandas as pd
import skmob
from skmob.models.markov_diary_generator import MarkovDiaryGenerator

config = json.loads(sys.argv[2])
visits = pd.read_parquet(sys.argv[1])
visits["datetime"] = pd.to_datetime(visits["t"], unit="ns")
tdf = skmob.TrajDataFrame(visits[["uid", "datetime", "lat", "lng", "location"]], latitude="lat", longitude="lng",
                          user_id="uid", datetime="datetime")
generator = MarkovDiaryGenerator()
began = time.perf_counter()
generator.fit(tdf, config["individuals"], lid="location")
fit_seconds = time.perf_counter() - began
start = pd.to_datetime(config["start"], unit="s")
began = time.perf_counter()
entries = 0
for i in range(config["diaries"]):
    entries += len(generator.generate(config["hours"], start, random_state=i))
generate_seconds = (time.perf_counter() - began) / config["diaries"]
json.dump({"fit_seconds": fit_seconds, "generate_seconds": generate_seconds,
           "entries_per_diary": entries / config["diaries"]}, sys.stdout)
"""


def make_hourly_visits(individuals: int, days: int, seed: int = 0):
    """One visit an hour per individual (at a random second of the hour): at
    home (a code of its own) it stays with 0.8, away it stays with 0.5, goes
    home with 0.4 and moves on with 0.1; away places are Zipf-chosen among
    200 codes."""
    rng = np.random.default_rng(seed)
    hours = days * 24
    home = np.arange(individuals, dtype=np.int64) + 1000
    place = home.copy()
    locations = np.empty((individuals, hours), dtype=np.int64)
    for h in range(hours):
        u = rng.random(individuals)
        at_home = place == home
        elsewhere = rng.zipf(1.5, individuals) % 200
        place = np.where(at_home, np.where(u < 0.8, home, elsewhere),
                         np.where(u < 0.5, place, np.where(u < 0.9, home, elsewhere)))
        locations[:, h] = place
    uid = np.repeat(np.arange(individuals, dtype=np.int64), hours)
    t = (START_TS + np.tile(np.arange(hours, dtype=np.int64) * 3600, individuals)
         + rng.integers(0, 3600, individuals * hours)) * 10**9
    return uid, t, locations.ravel()


def time_ours(repeat, work):
    from timing import best_of

    work()  # the pool and the NumPy bridge start on first use
    return best_of(repeat, work)


def diary_graph_child(args) -> None:
    """Our side at this process's pool size, one line per row."""
    import networkx as nx
    import scipy.sparse as sp
    from timing import best_of
    from trekora import _core

    with open(args.reference) as f:
        theirs = json.load(f)
    threads = os.environ.get("TREKORA_NUM_THREADS")

    def seconds(t):
        return f"{t * 1e6:8.1f} us" if t < 1e-3 else f"{t * 1e3:8.2f} ms" if t < 1 else f"{t:8.2f} s "

    def line(row, ours, reference, name):
        print(f"  {row:60s} ours {seconds(ours)} | {name} {seconds(reference)} | speed-up {reference / ours:7.1f}x",
              flush=True)

    uid, t, loc = make_hourly_visits(args.diary_individuals, DIARY_DAYS)
    fit = lambda: _core.markov_diary_fit_from_arrays(uid, t, loc, args.diary_individuals)
    line(f"fit, {args.diary_individuals} individuals x {DIARY_DAYS} days hourly", time_ours(args.repeat, fit),
         theirs["fit_seconds"], "scikit-mobility")
    cdf = fit()
    agents = args.diary_agents
    generate = lambda: _core.markov_diary_batch_generate(cdf, DIARY_DAYS * 24, START_TS, agents, 1)
    batch = time_ours(args.repeat, generate)
    entries = len(generate()[0]) / agents
    line(f"generate, per diary of {DIARY_DAYS} days ({agents} agents a batch)", batch / agents,
         theirs["generate_seconds"], "scikit-mobility")
    print(f"  {'':60s} entries per diary: ours {entries:.1f}, scikit-mobility {theirs['entries_per_diary']:.1f}")
    big_uid, big_t, big_loc = make_hourly_visits(10 * args.diary_individuals, DIARY_DAYS, seed=1)
    big = time_ours(args.repeat, lambda: _core.markov_diary_fit_from_arrays(
        big_uid, big_t, big_loc, 10 * args.diary_individuals))
    print(f"  {'fit, ' + str(10 * args.diary_individuals) + ' individuals (' + str(len(big_uid)) + ' rows)':60s} "
          f"ours {seconds(big)} (pool size {threads})", flush=True)

    for n in args.graph_nodes:
        radius = float(np.sqrt(SOCIAL_DEGREE / (np.pi * n)))  # about SOCIAL_DEGREE neighbours a node
        ours_lists = time_ours(args.repeat, lambda: _core.model_social_graph_random_geometric(n, radius, 1))
        ours_arrow = time_ours(args.repeat, lambda: _core.model_social_graph_random_geometric_arrow(n, radius, 1))
        reference = best_of(max(1, args.repeat // 2), lambda: nx.random_geometric_graph(n, radius, seed=1))
        line(f"random geometric graph, {n} nodes, lists", ours_lists, reference, "networkx")
        line(f"random geometric graph, {n} nodes, Arrow", ours_arrow, reference, "networkx")

    rng = np.random.default_rng(2)
    n, edges = args.csr_nodes, args.csr_edges
    srcs, dsts = rng.integers(0, n, edges), rng.integers(0, n, edges)

    def scipy_csr():
        matrix = sp.csr_matrix((np.ones(2 * edges), (np.concatenate([srcs, dsts]), np.concatenate([dsts, srcs]))),
                               shape=(n, n))
        matrix.sum_duplicates()
        return matrix

    reference = best_of(args.repeat, scipy_csr)
    line(f"edges to CSR, {edges} edges on {n} nodes, Arrow",
         time_ours(args.repeat, lambda: _core.model_social_graph_edges_to_csr_arrow(srcs, dsts, n)), reference,
         "scipy.sparse")
    line(f"edges to CSR, {edges} edges on {n} nodes, lists",
         time_ours(args.repeat, lambda: _core.model_social_graph_edges_to_csr(srcs, dsts, n)), reference,
         "scipy.sparse")


def add_diary_graph_arguments(parser) -> None:
    parser.add_argument("--diaries-graphs", action="store_true",
                        help="Markov diaries and social graphs instead of the simulators")
    parser.add_argument("--diary-individuals", type=int, default=100)
    parser.add_argument("--diary-agents", type=int, default=100_000)
    parser.add_argument("--skmob-diaries", type=int, default=20, help="diaries scikit-mobility generates")
    parser.add_argument("--graph-nodes", type=int, nargs="+", default=[20_000, 200_000])
    parser.add_argument("--csr-nodes", type=int, default=1_000_000)
    parser.add_argument("--csr-edges", type=int, default=5_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--diary-child", action="store_true", help=argparse.SUPPRESS)


def run_diaries_graphs(args) -> bool:
    """The diary and graph rows, when asked for; False otherwise."""
    if args.diary_child:
        diary_graph_child(args)
        return True
    if not args.diaries_graphs:
        return False
    python = skmob_python(args.skmob_venv)
    uid, t, loc = make_hourly_visits(args.diary_individuals, DIARY_DAYS)
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "visits.parquet")
        # Coordinates only to make a TrajDataFrame: the fit reads the codes.
        pq.write_table(pa.table({"uid": uid, "t": t, "lat": 45 + loc / 1e4, "lng": 9 + loc / 1e4, "location": loc}),
                       data)
        config = {"individuals": args.diary_individuals, "start": START_TS, "hours": DIARY_DAYS * 24,
                  "diaries": args.skmob_diaries}
        done = subprocess.run([python, "-c", SKMOB_DIARY_SIDE, data, json.dumps(config)], check=True,
                              capture_output=True, text=True)
        reference = os.path.join(folder, "diaries.json")
        with open(reference, "w") as f:
            f.write(done.stdout.strip().splitlines()[-1])
        common = ["--diary-individuals", args.diary_individuals, "--diary-agents", args.diary_agents,
                  "--graph-nodes", *args.graph_nodes, "--csr-nodes", args.csr_nodes, "--csr-edges", args.csr_edges,
                  "--repeat", args.repeat, "--reference", reference]
        for threads in pool_sizes():
            print(f"--- pool size {threads} ---", flush=True)
            env = dict(os.environ, TREKORA_NUM_THREADS=str(threads))
            subprocess.run([sys.executable, __file__, "--diary-child", *map(str, common)], env=env, check=True)
    return True


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--locations", type=int, default=1000)
    parser.add_argument("--agents", type=int, default=1000)
    parser.add_argument("--days", type=int, default=30)
    parser.add_argument("--headline-agents", type=int, default=10_000)
    parser.add_argument("--headline-locations", type=int, default=10_000)
    parser.add_argument("--no-headline", action="store_true", help="skip the headline run")
    parser.add_argument("--only", choices=sorted(SIMULATORS), action="append", help="simulators to run")
    parser.add_argument("--skmob-venv", default=os.path.join(ROOT, "build", "skmob-venv"))
    parser.add_argument("--which", help=argparse.SUPPRESS)
    parser.add_argument("--reference", help=argparse.SUPPRESS)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    add_diary_graph_arguments(parser)
    args = parser.parse_args()
    if run_diaries_graphs(args):
        return
    if args.child:
        child(args)
        return
    python = skmob_python(args.skmob_venv)
    lat, lng, rel = make_locations(args.locations)
    common = ["--locations", args.locations, "--agents", args.agents, "--days", args.days,
              "--headline-agents", args.headline_agents, "--headline-locations", args.headline_locations]
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "locations.parquet")
        pq.write_table(pa.table({"lat": lat, "lng": lng, "relevance": rel}), data)
        references = {}
        for name in args.only or SIMULATORS:
            config = {"start": START_TS, "end": START_TS + args.days * DAY, "agents": args.agents,
                      "edges": make_social_edges(args.agents), "out": os.path.join(folder, f"{name}.parquet")}
            script = SKMOB_SIDE.replace("__SNIPPET__", SIMULATORS[name][0])
            done = subprocess.run([python, "-c", script, data, json.dumps(config)], check=True,
                                  capture_output=True, text=True)
            meta = json.loads(done.stdout.strip().splitlines()[-1])
            meta["out"] = config["out"]
            references[name] = os.path.join(folder, f"{name}.json")
            with open(references[name], "w") as f:
                json.dump(meta, f)
        print(f"{args.agents} agents, {args.days} days, {args.locations} locations", flush=True)
        for threads in pool_sizes():
            print(f"--- pool size {threads} ---", flush=True)
            for name, reference in references.items():
                run_child(__file__, [*common, "--which", name, "--reference", reference], threads)
            if not args.no_headline:
                run_child(__file__, [*common, "--which", "headline"], threads)


if __name__ == "__main__":
    if "--flows" in sys.argv[1:]:
        flows_main(sys.argv[1:])
    else:
        main()
