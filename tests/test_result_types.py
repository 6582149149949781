"""The result types that the typing stub declares are what the functions return: each
call below runs on a tiny input and its result is held against the annotation that
python/trekora/_core.pyi gives for that name (tuple arity, NumPy dtype, the module's
Arrow arrays, lists, numbers, unions), read from the stub rather than from the table
that generated it, so a typo in the table shows here."""
import ast
import pathlib

import numpy as np
import pyarrow as pa
import pytest

from trekora import _core

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUB = ROOT / "python" / "trekora" / "_core.pyi"
TYPING_STUB = ROOT / "python" / "trekora" / "_typing.pyi"


def stub_results() -> dict[str, ast.expr]:
    """The declared result of every function, method and property of the stub, by the
    name the result table uses (function, or Class.member)."""
    results = {}
    for node in ast.parse(STUB.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            results[node.name] = node.returns
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    results[f"{node.name}.{member.name}"] = member.returns
    return results


def protocol_members() -> list[str]:
    tree = ast.parse(TYPING_STUB.read_text())
    protocol = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "ArrowArray")
    return [member.name for member in protocol.body if isinstance(member, ast.FunctionDef)]


RESULTS = stub_results()
ARROW_ARRAY_MEMBERS = protocol_members()
EXACT = {"float": float, "int": int, "bool": bool}


def check(value, annotation: ast.expr, where: str) -> None:
    """Asserts that `value` is of the type that `annotation` spells."""
    text = ast.unparse(annotation)
    if isinstance(annotation, ast.Constant) and annotation.value is None:
        assert value is None, f"{where}: {value!r} is not None"
    elif isinstance(annotation, ast.BinOp) and isinstance(annotation.op, ast.BitOr):
        failures = []
        for alternative in (annotation.left, annotation.right):
            try:
                check(value, alternative, where)
                return
            except AssertionError as failure:
                failures.append(str(failure))
        raise AssertionError(f"{where}: {value!r} is none of {text}: " + "; ".join(failures))
    elif isinstance(annotation, ast.Name) and annotation.id == "ArrowArray":
        # The module's own array object, which pyarrow reads through the capsule interface.
        assert type(value).__module__ == "trekora._core", f"{where}: {type(value)} is not the module's Arrow array"
        for member in ARROW_ARRAY_MEMBERS:
            assert callable(getattr(value, member, None)), f"{where}: the module's Arrow array has no {member}"
        pa.array(value)
    elif isinstance(annotation, ast.Name) and annotation.id in EXACT:
        assert type(value) is EXACT[annotation.id], f"{where}: {type(value).__name__} is not {annotation.id}"
    elif isinstance(annotation, ast.Name) and isinstance(getattr(_core, annotation.id, None), type):
        assert type(value) is getattr(_core, annotation.id), f"{where}: {type(value)} is not {annotation.id}"
    elif text == "pa.Array":
        assert isinstance(value, pa.Array), f"{where}: {type(value)} is not a pyarrow array"
    elif isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "NDArray":
        dtype = np.dtype(getattr(np, ast.unparse(annotation.slice).removeprefix("np.")))
        assert isinstance(value, np.ndarray), f"{where}: {type(value)} is not a NumPy array"
        assert value.ndim == 1 and value.dtype == dtype, f"{where}: {value.ndim}-d {value.dtype}, not {text}"
    elif isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "tuple":
        members = annotation.slice.elts if isinstance(annotation.slice, ast.Tuple) else [annotation.slice]
        assert type(value) is tuple, f"{where}: {type(value).__name__} is not a tuple"
        assert len(value) == len(members), f"{where}: {len(value)} items, {text} has {len(members)}"
        for k, (item, member) in enumerate(zip(value, members)):
            check(item, member, f"{where}[{k}]")
    elif isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "list":
        assert type(value) is list, f"{where}: {type(value).__name__} is not a list"
        # An empty list would show nothing of its items' type: the inputs are chosen so
        # that every list has some.
        assert value, f"{where}: the list is empty, so its items go unchecked"
        for k, item in enumerate(value):
            check(item, annotation.slice, f"{where}[{k}]")
    else:
        raise AssertionError(f"{where}: {text} is not a result type the module returns")


def f64(*v):
    return pa.array(v, pa.float64())


def i64(*v):
    return pa.array(v, pa.int64())


def u32(*v):
    return pa.array(v, pa.uint32())


def u64(*v):
    return pa.array(v, pa.uint64())


# Two users of three points each, an hour apart, rows already grouped by user.
LAT = f64(45.0, 45.01, 45.02, 46.0, 46.01, 46.0)
LNG = f64(9.0, 9.01, 9.0, 10.0, 10.01, 10.0)
T_MS = i64(0, 3_600_000, 7_200_000, 0, 3_600_000, 7_200_000)
T_S = f64(0.0, 3600.0, 7200.0, 0.0, 3600.0, 7200.0)
HOURS = f64(23.0, 1.0, 2.0, 23.0, 1.0, 2.0)
IDX = u64(0, 1, 2, 3, 4, 5)
ENDS = u64(3, 6)
RANGES = [(0, 3), (3, 6)]
CODES = u32(0, 1, 0, 2, 2, 1)
NP_LAT = np.array([45.0, 45.01, 45.02])
NP_LNG = np.array([9.0, 9.01, 9.0])
NP_REL = np.array([1.0, 2.0, 3.0])
NP_OUT = np.array([10.0, 20.0, 30.0])
GRAPH = (np.array([0, 1, 0], np.uint32), np.array([1, 2, 2], np.uint32))
STAYS = (u32(0, 1, 2, 0, 1), u32(7, 7, 7, 8, 8), i64(0, 0, 600_000, 7_200_000, 7_200_000),
         i64(3_600_000, 3_600_000, 3_000_000, 9_000_000, 9_000_000))
ROADS = (i64(0, 1, 2), i64(1, 2, 0), i64(10, 10, 10), f64(100.0, 100.0, 100.0),
         f64(45.0, 45.001, 45.002), f64(9.0, 9.001, 9.0))
DIARY = (np.array([0, 3600], np.int64), np.array([0, 1], np.int32), np.array([0], np.int64), np.array([2], np.int64))
SOCIAL = (np.array([0, 1, 2, 3], np.int64), np.array([1, 2, 0], np.int64))


def road_handle():
    return _core.RoadNetworkHandle(*ROADS)


def next_location_models():
    return _core.NextLocationModels(CODES, IDX, ENDS, order=1)


def privacy_result():
    return _core.privacy_assess_risk(LAT, LNG, ENDS, u64(0, 1), "location", 1, force_instances=True)


CALLS = {
    "activity_counts": lambda: _core.activity_counts(CODES, 3),
    "interest_network": lambda: _core.interest_network(u32(0, 0, 1, 1), u32(0, 1, 0, 1)),
    "mean_area_volume_arrow": lambda: _core.mean_area_volume_arrow(
        u32(0, 1), u32(0, 0), pa.array([0, 0], pa.timestamp("us")), pa.array([600_000_000] * 2, pa.timestamp("us"))),
    "factorize_arrow": lambda: _core.factorize_arrow(pa.array(["b", "a", "b"])),
    "activity_transition_counts": lambda: _core.activity_transition_counts(CODES, IDX, ENDS, 3),
    "daily_activity_percentages": lambda: _core.daily_activity_percentages(
        u32(0, 1), i64(0, 60), i64(60, 120), pa.array([True, True]), 2, 60),
    "haversine_km": lambda: _core.haversine_km(45.0, 9.0, 46.0, 10.0),
    "haversine_m_batch": lambda: _core.haversine_m_batch(NP_LAT, NP_LNG, NP_LNG, NP_LAT),
    "visitation_distances_km": lambda: _core.visitation_distances_km([45.0], [9.0], [46.0], [10.0]),
    "visitation_distances": lambda: _core.visitation_distances(f64(45.0), f64(9.0), f64(46.0), f64(10.0)),
    "bin_visitation_law_arrow": lambda: _core.bin_visitation_law_arrow(
        u32(0, 1, 2), u32(0, 0, 1), f64(1.0, 2.0, 3.0), f64(1.0, 2.0, 1.0), 4, 1.0),
    "aggregate_visitation_cells_arrow": lambda: _core.aggregate_visitation_cells_arrow(
        u32(0, 0), u64(1, 1), i64(0, 86_400_000), f64(45.0, 45.0), f64(9.0, 9.0)),
    "fit_truncated_powerlaw_grid": lambda: _core.fit_truncated_powerlaw_grid(np.linspace(1.0, 50.0, 40), 8),
    "daily_unique_location_histogram_arrow": lambda: _core.daily_unique_location_histogram_arrow(
        u32(0, 0, 1), u32(0, 1, 0), pa.array([0, 1000, 2000], pa.timestamp("us"))),
    "jump_lengths_km": lambda: _core.jump_lengths_km([45.0, 45.1], [9.0, 9.1]),
    "jump_lengths_presorted": lambda: _core.jump_lengths_presorted(LAT, LNG, ENDS),
    "jump_lengths_indexed": lambda: _core.jump_lengths_indexed(LAT, LNG, IDX, ENDS),
    "time_ordered_user_indices": lambda: _core.time_ordered_user_indices(
        u32(1, 0, 1), pa.array([3, 2, 1], pa.timestamp("s")), 2),
    "radius_of_gyration_presorted": lambda: _core.radius_of_gyration_presorted(LAT, LNG, ENDS),
    "indexed_user_indices": lambda: _core.indexed_user_indices(u32(1, 0, 1), 2),
    "single_user_indices": lambda: _core.single_user_indices(3),
    "radius_of_gyration_indexed": lambda: _core.radius_of_gyration_indexed(LAT, LNG, IDX, ENDS),
    "maximum_distance_indexed": lambda: _core.maximum_distance_indexed(LAT, LNG, IDX, ENDS),
    "presorted_user_starts_ends": lambda: _core.presorted_user_starts_ends(u32(0, 0, 1)),
    "validate_timestamps_sorted": lambda: _core.validate_timestamps_sorted(pa.array([1, 2], pa.timestamp("s"))),
    "coordinates_all_finite": lambda: _core.coordinates_all_finite(LAT, LNG),
    "validate_timestamps_within_ends": lambda: _core.validate_timestamps_within_ends(
        pa.array([1, 2, 3], pa.timestamp("s")), u64(2, 3)),
    "value_run_boundaries": lambda: _core.value_run_boundaries(i64(5, 5, 7)),
    "value_run_boundaries of floats": lambda: _core.value_run_boundaries(f64(5.0, 5.0)),
    "total_distance_presorted": lambda: _core.total_distance_presorted(LAT, LNG, ENDS),
    "k_radius_of_gyration_km": lambda: _core.k_radius_of_gyration_km([(45.0, 9.0), (46.0, 10.0)], [2, 1], 2),
    "k_radius_of_gyration_indexed": lambda: _core.k_radius_of_gyration_indexed(LAT, LNG, T_MS, IDX, ENDS, 2),
    "number_of_visits_presorted": lambda: _core.number_of_visits_presorted(6, ENDS),
    "number_of_visits_indexed": lambda: _core.number_of_visits_indexed(6, IDX, ENDS),
    "number_of_locations_presorted": lambda: _core.number_of_locations_presorted(LAT, LNG, ENDS),
    "location_frequency_presorted": lambda: _core.location_frequency_presorted(LAT, LNG, ENDS, True),
    "frequency_rank_indexed": lambda: _core.frequency_rank_indexed(LAT, LNG, IDX, ENDS),
    "recency_rank_presorted": lambda: _core.recency_rank_presorted(LAT, LNG, ENDS),
    "individual_mobility_network_indexed": lambda: _core.individual_mobility_network_indexed(LAT, LNG, IDX, ENDS, False),
    "max_distance_from_point_presorted": lambda: _core.max_distance_from_point_presorted(
        f64(45.0, 46.0), f64(9.0, 10.0), LAT, LNG, ENDS),
    "home_location_indexed": lambda: _core.home_location_indexed(LAT, LNG, HOURS, IDX, ENDS, 22.0, 7.0),
    "waiting_times_presorted": lambda: _core.waiting_times_presorted(T_MS, ENDS),
    "waiting_times_indexed_flat": lambda: _core.waiting_times_indexed_flat(T_MS, IDX, ENDS),
    "square_displacement_km2": lambda: _core.square_displacement_km2(45.0, 9.0, 46.0, 10.0),
    "mean_square_displacement_indexed": lambda: _core.mean_square_displacement_indexed(
        LAT, LNG, T_MS, IDX, ENDS, 3600.0),
    "uncorrelated_entropy_indexed": lambda: _core.uncorrelated_entropy_indexed(LAT, LNG, IDX, ENDS, True),
    "contact_graph_metrics": lambda: _core.contact_graph_metrics(3, *GRAPH),
    "recast_local_clustering_coefficients": lambda: _core.recast_local_clustering_coefficients(3, *GRAPH),
    "recast_topological_overlaps": lambda: _core.recast_topological_overlaps(3, *GRAPH),
    "recast_expected_degree_graph": lambda: _core.recast_expected_degree_graph(np.array([2, 2, 2], np.uint64), 1),
    "recast_aggregate_event_graphs": lambda: _core.recast_aggregate_event_graphs(u64(0, 1, 2), u32(0, 0), u32(1, 1)),
    "recast_classify": lambda: _core.recast_classify(3, *STAYS, 60_000, 0.1, 2, 1),
    "recast_event_graphs": lambda: _core.recast_event_graphs(*STAYS, 60_000),
    "recast_rnd": lambda: _core.recast_rnd(3, u32(0, 1), u32(1, 2), 1),
    "recast_t_rnd": lambda: _core.recast_t_rnd(3, i64(0), u64(0, 2), u32(0, 1), u32(1, 2), 0, 1),
    "recast_validate": lambda: _core.recast_validate(3, *STAYS, 60_000, 0.1, 2, 1),
    "canonical_adjacency_form": lambda: _core.canonical_adjacency_form(2, [(0, 1)]),
    "encode_motif_purposes": lambda: _core.encode_motif_purposes(pa.chunked_array([["HOME", "WORK"]])),
    "daily_motifs_presorted": lambda: _core.daily_motifs_presorted(
        u32(1, 2, 1), pa.array([0, 1, 0], pa.uint16()), pa.array([0, 3600, 7200], pa.timestamp("us")),
        pa.array([3600, 7200, 9000], pa.timestamp("us")), None, u64(3), 0),
    "tripleg_lengths_attributed": lambda: _core.tripleg_lengths_attributed(
        u32(0, 0), i64(1, 1), pa.array([False, False]), f64(45.0, 45.1), f64(9.0, 9.1)),
    "trips_from_timeline": lambda: _core.trips_from_timeline(
        u32(0, 0, 0), pa.array([0, 1, 0], pa.uint8()), pa.array([True, False, True]), i64(1, 0, 2), i64(0, 5, 0),
        i64(0, 10, 20), i64(10, 20, 30)),
    "tours_from_trips": lambda: _core.tours_from_trips(
        u32(0, 0), i64(1, 2), i64(0, 20), i64(10, 30), i64(7, 8), i64(8, 7)),
    "RoadNetworkHandle.batch_nearest_nodes": lambda: road_handle().batch_nearest_nodes(f64(45.0), f64(9.0), 1000.0),
    "RoadNetworkHandle.batch_routes": lambda: road_handle().batch_routes(i64(0), i64(2), 10),
    "RoadNetworkHandle.route_edge_flows": lambda: road_handle().route_edge_flows(i64(0), i64(2), f64(1.0)),
    "RoadNetworkHandle.batch_distances": lambda: road_handle().batch_distances(i64(0), i64(2)),
    "subsample_waypoints": lambda: _core.subsample_waypoints(LAT, LNG, T_MS, 2),
    "nearest_nodes_arrow": lambda: _core.nearest_nodes_arrow(f64(45.0), f64(9.0), LAT, LNG, 1000.0),
    "nearest_event_within_window": lambda: _core.nearest_event_within_window(
        NP_LAT, NP_LNG, np.array([0, 1, 2], np.int64), NP_LAT, NP_LNG, np.array([0, 1, 2], np.int64),
        np.array([0, 1, 2], np.int64), 10),
    "filter_trajectory": lambda: _core.filter_trajectory(LAT, LNG, T_S, RANGES, _core.FilterConfig()),
    "filter_trajectory_indexed": lambda: _core.filter_trajectory_indexed(LAT, LNG, T_MS, IDX, ENDS, _core.FilterConfig()),
    "outlier_trajectory_presorted": lambda: _core.outlier_trajectory_presorted(LAT, LNG, T_S, RANGES, _core.OutlierConfig()),
    "compress_trajectory_batch": lambda: _core.compress_trajectory_batch([45.0, 45.0], [9.0, 9.0], [(0, 2)], 0.1),
    "compress_trajectory_representatives_indexed": lambda: _core.compress_trajectory_representatives_indexed(
        LAT, LNG, IDX, ENDS, 0.1),
    "simplify_trajectory_presorted": lambda: _core.simplify_trajectory_presorted(
        LAT, LNG, T_S, RANGES, _core.SimplifyConfig()),
    "segment_trajectory_indexed": lambda: _core.segment_trajectory_indexed(LAT, LNG, T_MS, IDX, ENDS, _core.SegmentConfig()),
    "expand_5min_trajectory_batch_indexed": lambda: _core.expand_5min_trajectory_batch_indexed(
        i64(0), i64(600_000), u64(0), u64(1)),
    "expand_5min_trajectory_with_imputation_batch_indexed":
        lambda: _core.expand_5min_trajectory_with_imputation_batch_indexed(i64(0), i64(600_000), u32(4), u64(0), u64(1)),
    "interpolate_trajectory_presorted": lambda: _core.interpolate_trajectory_presorted(
        LAT, LNG, T_MS, ENDS, _core.InterpolationConfig(sampling_rate_s=1800.0)),
    "interpolate_at_indexed": lambda: _core.interpolate_at_indexed(
        LAT, LNG, T_MS, IDX, ENDS, np.array([1800.0]), "linear"),
    "trajectory_distance": lambda: _core.trajectory_distance(LAT, LNG, LNG, LAT, _core.DistanceConfig()),
    "smooth_trajectory_presorted": lambda: _core.smooth_trajectory_presorted(LAT, LNG, T_MS, ENDS, _core.SmoothConfig()),
    "trajectory_shape_signatures": lambda: _core.trajectory_shape_signatures([(NP_LAT, NP_LNG)], 2),
    "cluster_trajectory_shape_signatures": lambda: _core.cluster_trajectory_shape_signatures(
        np.zeros(6), 3, 1.0, 2),
    "cdr_approx_travel_minutes": lambda: _core.cdr_approx_travel_minutes([45.0], [9.0], [46.0], [10.0], 30.0, 1.2),
    "cdr_visitation_stays": lambda: _core.cdr_visitation_stays([1, 1, 2], [0.0, 60.0, 120.0], u64(3)),
    "cdr_trip_indices": lambda: _core.cdr_trip_indices([True, False, True], u64(3)),
    "latlng_to_h3_numpy": lambda: _core.latlng_to_h3_numpy(NP_LAT, NP_LNG, 7),
    "latlng_to_h3_arrow": lambda: _core.latlng_to_h3_arrow(LAT, LNG, 7),
    "h3_to_latlng_arrow": lambda: _core.h3_to_latlng_arrow(_core.latlng_to_h3_arrow(LAT, LNG, 7)),
    "latlng_to_h3_centered_arrow": lambda: _core.latlng_to_h3_centered_arrow(LAT, LNG, 7),
    "h3_polygons_to_cells": lambda: _core.h3_polygons_to_cells(
        [[[(9.0, 45.0), (9.1, 45.0), (9.1, 45.1), (9.0, 45.1), (9.0, 45.0)]]], 6),
    "h3_cells_to_boundaries": lambda: _core.h3_cells_to_boundaries(
        pa.array(_core.latlng_to_h3_arrow(LAT, LNG, 7)).to_numpy()),
    "od_edge_counts_presorted": lambda: _core.od_edge_counts_presorted(u64(1, 2, 1), u64(3), True),
    "h3_cluster_labels_arrow": lambda: _core.h3_cluster_labels_arrow(LAT, LNG, ENDS, 7, 1),
    "trajectory_predictability_batch": lambda: _core.trajectory_predictability_batch(CODES, ENDS),
    "real_entropy_users": lambda: _core.real_entropy_users(CODES, ENDS, False),
    "diversity_users": lambda: _core.diversity_users(CODES, ENDS),
    "detect_stay_locations_batch_presorted": lambda: _core.detect_stay_locations_batch_presorted(
        LAT, LNG, T_S, RANGES, 5.0, 30.0, 1e12, float("inf"), True),
    "detect_stay_locations_batch_indexed": lambda: _core.detect_stay_locations_batch_indexed(
        LAT, LNG, T_MS, IDX, ENDS, 5.0, 30.0, 1e12, float("inf"), True),
    "stvd_emd": lambda: _core.stvd_emd(f64(45.0), f64(9.0), f64(60.0), f64(1.0), f64(45.0), f64(9.0), f64(70.0), f64(1.0)),
    "common_part_of_commuters": lambda: _core.common_part_of_commuters(
        u32(0, 1), u32(1, 0), None, u32(0), u32(1), None),
    "common_part_of_links_u64": lambda: _core.common_part_of_links_u64(u64(0, 1), u64(1, 0), None, u64(0), u64(1), None),
    "common_part_of_commuters_distance": lambda: _core.common_part_of_commuters_distance(f64(1.0, 2.0), f64(1.0, 3.0)),
    "wasserstein": lambda: _core.wasserstein(f64(1.0, 2.0), f64(2.0, 3.0)),
    "jensen_shannon": lambda: _core.jensen_shannon(f64(0.5, 0.5), f64(0.25, 0.75)),
    "kullback_leibler_divergence": lambda: _core.kullback_leibler_divergence(f64(0.5, 0.5), f64(0.25, 0.75)),
    "cluster_kmeans": lambda: _core.cluster_kmeans([1.0, 1.1, 5.0, 5.1], 2),
    "cluster_standardized_kmeans_arrow": lambda: _core.cluster_standardized_kmeans_arrow(LAT, LNG, 2),
    "cluster_gmm": lambda: _core.cluster_gmm([1.0, 1.1, 5.0, 5.1], 2),
    "model_gravity_matrix_numpy": lambda: _core.model_gravity_matrix_numpy(
        NP_LAT, NP_LNG, NP_REL, NP_OUT, "power_law", -2.0, 1.0, 1.0, "singly constrained", "flows"),
    "model_gravity_od_row_numpy": lambda: _core.model_gravity_od_row_numpy(
        0, NP_LAT, NP_LNG, NP_REL, "power_law", -2.0, 1.0, 1.0),
    "model_gravity_flows_arrow": lambda: _core.model_gravity_flows_arrow(
        NP_LAT, NP_LNG, NP_REL, NP_OUT, "power_law", -2.0, 1.0, 1.0, "singly constrained", "flows"),
    "model_radiation_probabilities": lambda: _core.model_radiation_probabilities(NP_LAT, NP_LNG, NP_REL, NP_OUT),
    "model_radiation_flows_arrow": lambda: _core.model_radiation_flows_arrow(NP_LAT, NP_LNG, NP_REL, NP_OUT, "flows"),
    "model_radiation_sample_flows_arrow": lambda: _core.model_radiation_sample_flows_arrow(
        NP_LAT, NP_LNG, NP_REL, NP_OUT, 1),
    "model_truncated_power_law_samples": lambda: _core.model_truncated_power_law_samples(1.0, 1.5, 0.01, 3, 1),
    "model_distance_matrix_numpy": lambda: _core.model_distance_matrix_numpy(NP_LAT, NP_LNG),
    "model_epr_simulate_agents": lambda: _core.model_epr_simulate_agents(
        NP_LAT, NP_LNG, NP_REL, 0.6, 0.21, 0.8, 17.0, 1 / 3, 0, 86_400, "power_law", -2.0, 1.0, 1.0, 2, random_state=1),
    "model_epr_simulate_agents_arrow": lambda: _core.model_epr_simulate_agents_arrow(
        pa.array(NP_LAT), pa.array(NP_LNG), pa.array(NP_REL), 0.6, 0.21, 0.8, 17.0, 1 / 3, 0, 86_400,
        "power_law", -2.0, 1.0, 1.0, 2, random_state=1),
    "model_social_graph_edges_to_csr": lambda: _core.model_social_graph_edges_to_csr(
        np.array([0, 1], np.int64), np.array([1, 2], np.int64), 3),
    "model_social_graph_random_geometric_arrow": lambda: _core.model_social_graph_random_geometric_arrow(4, 1.5, 1),
    "markov_diary_update_chain": lambda: _core.markov_diary_update_chain(
        np.array([0, 1], np.uint64), 0, np.zeros(16), 2),
    "markov_diary_normalize": lambda: _core.markov_diary_normalize(np.ones(16), 2),
    "markov_diary_build_cdf": lambda: _core.markov_diary_build_cdf(np.full(16, 0.25), 2),
    "markov_diary_fit_from_arrow": lambda: _core.markov_diary_fit_from_arrow(
        i64(0, 0), i64(0, 3_600_000_000_000), i64(0, 1), 1, 2),
    "markov_diary_batch_generate": lambda: _core.markov_diary_batch_generate(None, 4, 0, 2, 1),
    "markov_diary_batch_generate_arrow": lambda: _core.markov_diary_batch_generate_arrow(None, 4, 0, 2, 1),
    "markov_diary_generate": lambda: _core.markov_diary_generate(np.tile([0.25, 0.5, 0.75, 1.0], 4), 4, 0, 1, 2),
    "NextLocationModels.predict_batch": lambda: next_location_models().predict_batch(u32(0, 2), u64(0, 1), u64(1, 2)),
    "model_geosim_simulate_agents_arrow": lambda: _core.model_geosim_simulate_agents_arrow(
        pa.array(NP_LAT), pa.array(NP_LNG), i64(0, 1, 2, 3), i64(1, 2, 0), 0.6, 0.21, 0.5, 0.8, 17.0, 1.0,
        0, 86_400, 3600, 7200, 3, master_seed=1),
    "model_sts_epr_simulate_agents": lambda: _core.model_sts_epr_simulate_agents(
        NP_LAT, NP_LNG, NP_REL, np.empty(0), *SOCIAL, *DIARY, 0.6, 0.21, 0.3, 0, 86_400, 3600, 7200, 3,
        master_seed=1),
    "model_ditras_simulate_agents_arrow": lambda: _core.model_ditras_simulate_agents_arrow(
        pa.array(NP_LAT), pa.array(NP_LNG), pa.array(NP_REL), *(pa.array(c) for c in DIARY), "power_law", -2.0,
        1.0, 1.0, 0.6, 0.21, 0, 86_400, 1, master_seed=1),
    "privacy_assess_risk": privacy_result,
    "PrivacyRiskResult.risks": lambda: privacy_result().risks,
    "PrivacyRiskResult.instances": lambda: privacy_result().instances,
    "PrivacyRiskResult.force_lats": lambda: privacy_result().force_lats,
}


def test_the_calls_cover_each_kind_of_result():
    # At least one call per distinct result type, every method and both sides of the
    # union; the names are the stub's own.
    called = {name.split(" ")[0] for name in CALLS}
    assert called <= set(RESULTS)
    declared = {name for name in RESULTS if not name.endswith(("__init__", "__len__"))}
    missing = {ast.unparse(RESULTS[name]) for name in declared} - {ast.unparse(RESULTS[name]) for name in called}
    assert not missing
    assert {name for name in declared if "." in name and not name.startswith("PrivacyRiskResult.")} <= called
    assert CALLS["value_run_boundaries"]() is not None and CALLS["value_run_boundaries of floats"]() is None


@pytest.mark.parametrize("name", CALLS)
def test_result_matches_the_stub(name):
    check(CALLS[name](), RESULTS[name.split(" ")[0]], name)
