"""Module functions that are registered but not built yet.

Each raises NotImplementedError after matching its arguments. Every issue
that builds functions removes them from this list; the project is complete
when it is empty.
"""

NOT_BUILT = {
    "activity_counts", "interest_network", "mean_area_volume_arrow", "factorize_arrow",
    "activity_transition_counts", "daily_activity_percentages", "visitation_distances_km",
    "visitation_distances", "bin_visitation_law_arrow", "aggregate_visitation_cells_arrow",
    "fit_truncated_powerlaw_grid", "daily_unique_location_histogram_arrow",                 "individual_mobility_network_indexed", "individual_mobility_network_presorted",
    "square_displacement_km2", "mean_square_displacement_indexed",
    "contact_graph_metrics", "recast_local_clustering_coefficients",
    "recast_topological_overlaps", "recast_expected_degree_graph", "recast_aggregate_event_graphs",
    "recast_classify", "recast_event_graphs", "recast_rnd", "recast_t_rnd", "recast_validate",
    "canonical_adjacency_form", "encode_motif_purposes", "daily_motifs_indexed", "daily_motifs_presorted",
    "daily_motifs_indexed_joined", "daily_motifs_presorted_joined", "tripleg_lengths_attributed",
    "trips_from_timeline", "tours_from_trips", "subsample_waypoints", "nearest_nodes_arrow",
    "nearest_event_within_window", "filter_trajectory", "filter_trajectory_presorted",
    "filter_trajectory_indexed", "outlier_trajectory_presorted", "outlier_trajectory_indexed",
    "compress_trajectory_batch", "compress_trajectory_representatives_presorted",
    "compress_trajectory_representatives_indexed", "simplify_trajectory_presorted",
    "simplify_trajectory_indexed", "segment_trajectory_presorted", "segment_trajectory_indexed",
    "expand_5min_trajectory_batch_indexed", "expand_5min_trajectory_with_imputation_batch_indexed",
    "interpolate_trajectory_indexed", "interpolate_trajectory_presorted", "interpolate_at_indexed",
    "interpolate_at_presorted", "trajectory_distance", "smooth_trajectory_indexed",
    "smooth_trajectory_presorted", "trajectory_shape_signatures", "cluster_trajectory_shape_signatures",
    "cdr_approx_travel_minutes", "cdr_visitation_stays", "cdr_trip_indices", "od_edge_counts_presorted",
    "trajectory_predictability_batch", "real_entropy_users", "diversity_users",
    "detect_stay_locations_batch_presorted", "detect_stay_locations_batch_indexed", "stvd_emd",
    "common_part_of_commuters", "common_part_of_commuters_u64", "common_part_of_links",
    "common_part_of_links_u64", "common_part_of_commuters_distance", "wasserstein", "jensen_shannon",
    "kullback_leibler_divergence", "model_gravity_matrix_numpy", "model_gravity_od_row_numpy",
    "model_gravity_flows_arrow", "model_radiation_probabilities", "model_radiation_flows_arrow",
    "model_radiation_sample_flows_arrow", "model_truncated_power_law_samples", "model_distance_matrix_numpy",
    "model_epr_simulate_agents", "model_epr_simulate_agents_arrow", "model_social_graph_edges_to_csr",
    "model_social_graph_random_geometric", "model_social_graph_edges_to_csr_arrow",
    "model_social_graph_random_geometric_arrow", "markov_diary_update_chain", "markov_diary_normalize",
    "markov_diary_build_cdf", "markov_diary_fit_from_arrays", "markov_diary_fit_from_arrow",
    "markov_diary_batch_generate", "markov_diary_batch_generate_arrow", "markov_diary_generate",
    "model_geosim_simulate_agents", "model_geosim_simulate_agents_arrow", "model_sts_epr_simulate_agents",
    "model_sts_epr_simulate_agents_arrow", "model_ditras_simulate_agents", "model_ditras_simulate_agents_arrow",
    "privacy_assess_risk",
}
