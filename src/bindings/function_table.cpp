// The module's functions, as data: registration order, text signature,
// documentation body, and the state of each body. Everything Python sees of
// a function (method table, __text_signature__, __doc__, argument matching)
// is served from this one list; the bodies are declared from it too.
//
// The last field of a row says how the body stands: `built` (columns taken
// through `__arrow_c_array__` or the buffer protocol), `arrow_only` (columns
// must be Arrow arrays: "expected Arrow array for {name}"), or `not_built`
// (registered, matches its arguments, raises NotImplementedError).
#include "bindings/function_table.hpp"

#include "bindings/frame/args.hpp"
#include "core/common/system_texts.hpp"

namespace trekora::py {

// One row per line, however long: clang-format leaves the table alone.
// clang-format off
#define TREKORA_MODULE_FUNCTIONS(F) \
  F(activity_counts, "codes, n_activities", "", built) \
  F(interest_network, "user_codes, location_ranks", "Link locations by the number of distinct users who visited both. Returns\nArrow arrays (first location, second location, user count), one row per\nlinked pair, sorted by pair.", built) \
  F(mean_area_volume_arrow, "area_codes, user_codes, starts_us, ends_us", "Aggregate factorised stay points into space-time visitation density rows\nwithout creating a Python object per slot.", built) \
  F(factorize_arrow, "values, sort=False", "", arrow_only) \
  F(activity_transition_counts, "codes, indices, ends, n_activities", "", built) \
  F(daily_activity_percentages, "codes, start_minutes, end_minutes, valid_rows, n_activities, bin_size_minutes", "", built) \
  F(haversine_km, "lat1, lon1, lat2, lon2", "", built) \
  F(haversine_m_batch, "lat1, lng1, lat2, lng2", "Elementwise Haversine distance (metres) between two same-length arrays of\npoints, computed in parallel. See\n" TREKORA_HAVERSINE_M_BATCH_DOC_LINK ".", built) \
  F(visitation_distances_km, "home_latitudes, home_longitudes, location_latitudes, location_longitudes", "", built) \
  F(visitation_distances, "home_latitudes, home_longitudes, location_latitudes, location_longitudes", "", built) \
  F(bin_visitation_law_arrow, "user_ids, location_ids, r_km, f, n_bins, distance_bin_width_km", "Visitation-law densities: distinct visitors per location, distance ring\nand frequency, per unit of ring area, averaged over logarithmic bins of\nr * f. Returns Arrow float64 arrays (bin centres, mean densities).", built) \
  F(aggregate_visitation_cells_arrow, "user_codes, h3_cells, timestamps_ms, lats, lngs", "Aggregate staypoints per (user, H3 cell). Returns Arrow arrays\n(`user_codes`, `h3_cells`, `n_staypoints`, `f`, `loc_lat`, `loc_lng`), `f`\nbeing the number of distinct UTC days, one row per pair.", built) \
  F(fit_truncated_powerlaw_grid, "values, n_bins", "Fit y(x) = c (x + r0)^(-beta) exp(-x / kappa) to the log-binned density\nhistogram of the positive `values` by a coarse, then a refined grid\nsearch. Returns ((c, r0, beta, kappa), bin centres, bin densities).", built) \
  F(daily_unique_location_histogram_arrow, "user_ids, location_ids, timestamps", "Histogram of the number of distinct locations per user and UTC day.\nReturns Arrow uint64 arrays (k, number of user-days with exactly k\nlocations), sorted by k.", built) \
  F(jump_lengths_km, "latitudes, longitudes", "", built) \
  F(jump_lengths_presorted, "latitudes, longitudes, ends", "", built) \
  F(jump_lengths_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(time_ordered_user_indices, "uids, timestamps, num_groups=None", "", arrow_only) \
  F(radius_of_gyration_presorted, "latitudes, longitudes, ends", "", built) \
  F(indexed_user_indices, "uids, num_groups", "", arrow_only) \
  F(single_user_indices, "length", "", built) \
  F(radius_of_gyration_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(maximum_distance_presorted, "latitudes, longitudes, ends", "", built) \
  F(maximum_distance_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(presorted_user_starts_ends, "uids", "", arrow_only) \
  F(validate_timestamps_sorted, "timestamps", "Whether `timestamps` are non-decreasing over the whole column.", arrow_only) \
  F(coordinates_all_finite, "latitudes, longitudes", "Whether `latitudes` and `longitudes` hold only finite, non-null values.", arrow_only) \
  F(validate_timestamps_within_ends, "timestamps, ends", "Whether `timestamps` are non-decreasing within every run delimited by\n`ends`.", arrow_only) \
  F(value_run_boundaries, "values", "Starts and ends of the runs of equal adjacent values of an integer or\ntemporal Arrow column, as two Arrow uint64 arrays; None when the column\nholds nulls or is of another type.", arrow_only) \
  F(total_distance_presorted, "latitudes, longitudes, ends", "", built) \
  F(total_distance_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(k_radius_of_gyration_km, "coords, visit_counts, k", "", built) \
  F(k_radius_of_gyration_presorted, "latitudes, longitudes, timestamps_ms, ends, k", "", built) \
  F(k_radius_of_gyration_indexed, "latitudes, longitudes, timestamps_ms, indices, ends, k", "", built) \
  F(number_of_visits_presorted, "n_values, ends", "", built) \
  F(number_of_visits_indexed, "n_values, indices, ends, valid_rows=None", "", built) \
  F(number_of_locations_presorted, "latitudes, longitudes, ends", "", built) \
  F(number_of_locations_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(location_frequency_values_indexed, "latitudes, longitudes, indices, ends, normalize", "", built) \
  F(location_frequency_presorted, "latitudes, longitudes, ends, normalize", "", built) \
  F(frequency_rank_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(frequency_rank_presorted, "latitudes, longitudes, ends", "", built) \
  F(recency_rank_values_indexed, "latitudes, longitudes, indices, ends", "", built) \
  F(recency_rank_presorted, "latitudes, longitudes, ends", "", built) \
  F(individual_mobility_network_indexed, "latitudes, longitudes, indices, ends, self_loops", "", built) \
  F(individual_mobility_network_presorted, "latitudes, longitudes, ends, self_loops", "", built) \
  F(max_distance_from_point_presorted, "home_lats, home_lngs, latitudes, longitudes, ends", "", built) \
  F(max_distance_from_point_indexed, "home_lats, home_lngs, latitudes, longitudes, indices, ends", "", built) \
  F(home_location_presorted, "latitudes, longitudes, hours, ends, start_night, end_night", "", built) \
  F(home_location_indexed, "latitudes, longitudes, hours, indices, ends, start_night, end_night", "", built) \
  F(waiting_times_presorted, "timestamps_ms, ends", "", built) \
  F(waiting_times_presorted_flat, "timestamps_ms, ends", "", built) \
  F(waiting_times_indexed, "timestamps_ms, indices, ends", "", built) \
  F(waiting_times_indexed_flat, "timestamps_ms, indices, ends", "", built) \
  F(square_displacement_km2, "lat0, lng0, lat_t, lng_t", "", built) \
  F(mean_square_displacement_indexed, "latitudes, longitudes, timestamps_ms, indices, ends, delta_s", "", built) \
  F(uncorrelated_entropy_indexed, "latitudes, longitudes, indices, ends, normalize", "", built) \
  F(contact_graph_metrics, "node_count, edge_from, edge_to", "", built) \
  F(recast_local_clustering_coefficients, "node_count, edge_from, edge_to", "", built) \
  F(recast_topological_overlaps, "node_count, edge_from, edge_to", "", built) \
  F(recast_expected_degree_graph, "degrees, seed", "", built) \
  F(recast_aggregate_event_graphs, "edge_offsets, edge_from, edge_to", "", built) \
  F(recast_classify, "node_count, users, locations, starts_ms, ends_ms, min_contact_ms, p_rnd, replicas, seed", "", built) \
  F(recast_event_graphs, "users, locations, starts_ms, ends_ms, min_contact_ms", "", built) \
  F(recast_rnd, "node_count, edge_from, edge_to, seed", "", built) \
  F(recast_t_rnd, "node_count, window_starts_ms, edge_offsets, edge_from, edge_to, replica, seed", "", built) \
  F(recast_validate, "node_count, users, locations, starts_ms, ends_ms, min_contact_ms, p_rnd, replicas, seed", "", built) \
  F(canonical_adjacency_form, "n_nodes, edges", "", built) \
  F(encode_motif_purposes, "values", "", built) \
  F(daily_motifs_indexed, "location_codes, purpose_codes, start_timestamps, end_timestamps, durations, indices, ends, home_purpose_code", "", built) \
  F(daily_motifs_presorted, "location_codes, purpose_codes, start_timestamps, end_timestamps, durations, ends, home_purpose_code", "", built) \
  F(daily_motifs_indexed_joined, "location_codes, start_timestamps, end_timestamps, durations, lookup_user_idx, lookup_location_code, lookup_purpose_code, indices, ends, home_purpose_code, unmatched_purpose_code", "Joined sibling of `daily_motifs_indexed`: takes `location_codes`,\n`start_timestamps`, `end_timestamps` and optional `durations` (no\n`purpose_codes`), plus `lookup_user_idx`, `lookup_location_code` and\n`lookup_purpose_code`, one row per (user, location) pair, resolved from a\ntable of locations.", built) \
  F(daily_motifs_presorted_joined, "location_codes, start_timestamps, end_timestamps, durations, lookup_user_idx, lookup_location_code, lookup_purpose_code, ends, home_purpose_code, unmatched_purpose_code", "Joined sibling of `daily_motifs_presorted`; see [`daily_motifs_indexed_joined`].", built) \
  F(tripleg_lengths_attributed, "uid_codes, segment_ids, is_stop, latitudes, longitudes", "", built) \
  F(trips_from_timeline, "uid_codes, kind_codes, activity, staypoint_ids, tripleg_ids, started_at_us, finished_at_us", "", built) \
  F(tours_from_trips, "uid_codes, trip_ids, started_at_us, finished_at_us, origin_location_ids, destination_location_ids", "", built) \
  F(subsample_waypoints, "lats, lngs, times, max_points", "", built) \
  F(nearest_nodes_arrow, "query_lat, query_lng, reference_lat, reference_lng, max_distance_m", "", built) \
  F(nearest_event_within_window, "query_lat, query_lng, query_time_ms, ref_lat, ref_lng, ref_time_sorted_ms, ref_original_index, window_ms", "Match every query point with the nearest reference event among those\nwithin `window_ms` of the query's time. Returns an int64 array of\n`ref_original_index` values (-1 when none) and a float64 array of\ndistances in metres (inf when none).", built) \
  F(filter_trajectory, "latitudes, longitudes, timestamps_s, ranges, config", "", built) \
  F(filter_trajectory_presorted, "latitudes, longitudes, timestamps_s, ranges, config", "", built) \
  F(filter_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config", "", built) \
  F(outlier_trajectory_presorted, "latitudes, longitudes, timestamps_s, ranges, config", "", built) \
  F(outlier_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config", "", built) \
  F(compress_trajectory_batch, "latitudes, longitudes, ranges, spatial_radius_km", "", built) \
  F(compress_trajectory_representatives_presorted, "latitudes, longitudes, ranges, spatial_radius_km", "", built) \
  F(compress_trajectory_representatives_indexed, "latitudes, longitudes, sorted_indices, ends, spatial_radius_km", "", built) \
  F(simplify_trajectory_presorted, "latitudes, longitudes, timestamps_s, ranges, config", "", built) \
  F(simplify_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config", "", built) \
  F(segment_trajectory_presorted, "latitudes, longitudes, timestamps_s, ranges, config, bucket_ids=None", "", built) \
  F(segment_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config, bucket_ids=None", "", built) \
  F(expand_5min_trajectory_batch_indexed, "start_timestamps_ms, end_timestamps_ms, sorted_indices, ends", "Expand every stay interval into the 5-minute-aligned slot times it covers,\nper user. Returns (user position in `ends`, slot times in milliseconds,\n`source_row_idx`), one entry per slot.", built) \
  F(expand_5min_trajectory_with_imputation_batch_indexed, "start_timestamps_ms, end_timestamps_ms, location_codes, sorted_indices, ends", "Expand stays into 5-minute slots and fill the gaps between a user's first\nand last slot with hour-of-day anchor locations. Returns run-length\nrecords (`user_range_idx`, `run_start_ms`, `location_code`, `run_length`).", built) \
  F(interpolate_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config", "", built) \
  F(interpolate_trajectory_presorted, "latitudes, longitudes, timestamps_ms, ends, config", "", built) \
  F(interpolate_at_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, query_times_s, method", "", built) \
  F(interpolate_at_presorted, "latitudes, longitudes, timestamps_ms, ends, query_times_s, method", "", built) \
  F(trajectory_distance, "latitudes_a, longitudes_a, latitudes_b, longitudes_b, config", "", built) \
  F(smooth_trajectory_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, config", "", built) \
  F(smooth_trajectory_presorted, "latitudes, longitudes, timestamps_ms, ends, config", "", built) \
  F(trajectory_shape_signatures, "trajectories, depth", "Distance-geometry shape signature of each `(lats, lngs)` trajectory: for\nevery level N from 1 to `depth`, the N chord lengths between N + 1 points\nequally spaced along the path, divided by the path length. Returns one\nflat float64 array, `depth * (depth + 1) / 2` values per trajectory.", built) \
  F(cluster_trajectory_shape_signatures, "flat_signatures, signature_len, epsilon, min_cluster_size", "Cluster the rows of `flat_signatures` (`signature_len` values each) with\nDBSCAN under Euclidean distance. Returns an int64 array with one label per\nrow: the cluster number, or -1 for noise.", built) \
  F(cdr_approx_travel_minutes, "origin_lats, origin_lons, destination_lats, destination_lons, avg_speed_kmh, circuity", "", built) \
  F(cdr_visitation_stays, "venue_codes, timestamps_s, ends", "", built) \
  F(cdr_trip_indices, "has_departure_timestamp, ends", "", built) \
  F(latlng_to_h3_numpy, "latitudes, longitudes, resolution", "", built) \
  F(latlng_to_h3_arrow, "latitudes, longitudes, resolution", "", built) \
  F(h3_to_latlng_arrow, "cells", "", built) \
  F(latlng_to_h3_centered_arrow, "latitudes, longitudes, resolution", "Convert `(lat, lng)` pairs directly to `(cell, center_lat, center_lng)` in\none pass, for callers that need both instead of chaining\n[`latlng_to_h3_arrow`] and [`h3_to_latlng_arrow`].", built) \
  F(h3_polygons_to_cells, "polygons, resolution", "Cover GeoJSON-style polygons with H3 cells. `polygons` is a\nmultipolygon-shaped list: polygons, then rings, then (longitude, latitude)\ncoordinate pairs. Keeping this interchange shape free of geometry-library\ntypes lets the interpreter lock be released for the H3 work.", built) \
  F(h3_cells_to_boundaries, "cells", "Return one (longitude, latitude) ring per H3 cell.", built) \
  F(od_edge_counts_presorted, "cells, ends, drop_self_loops", "Count the origin-destination edges between consecutive cells of each\nuser. Returns Arrow uint64 arrays (origin cells, destination cells,\ncounts), one row per distinct edge, sorted by origin and destination.", built) \
  F(h3_cluster_labels_arrow, "latitudes, longitudes, group_ends, resolution, min_samples", "Arrow-only form of the H3 density-cluster labels, which spares callers a\nNumPy conversion for every dataframe backend.", built) \
  F(trajectory_predictability_batch, "location_ids, ends", "", built) \
  F(real_entropy_users, "location_ids, ends, normalized", "", built) \
  F(diversity_users, "location_ids, ends", "", built) \
  F(detect_stay_locations_batch_presorted, "latitudes, longitudes, timestamps_s, ranges, stop_radius_km, minutes_for_a_stop, no_data_for_minutes, min_speed_kmh, include_last", "", built) \
  F(detect_stay_locations_batch_indexed, "latitudes, longitudes, timestamps_ms, sorted_indices, ends, stop_radius_km, minutes_for_a_stop, no_data_for_minutes, min_speed_kmh, include_last", "", built) \
  F(stvd_emd, "lats_a, lngs_a, times_a, weights_a, lats_b, lngs_b, times_b, weights_b, alpha=10.0, cyclical_period=1440.0, reg=0.01, max_iter=200, tol=None", "", built) \
  F(common_part_of_commuters, "origin_a, destination_a, weight_a, origin_b, destination_b, weight_b", "Common part of commuters of two origin-destination flow sets with uint32\ncodes: twice the flow weight the sides share link by link, divided by\ntheir total weight. Returns a float between 0 and 1.", built) \
  F(common_part_of_commuters_u64, "origin_a, destination_a, weight_a, origin_b, destination_b, weight_b", "Common part of commuters of two origin-destination flow sets with uint64\nidentifiers, such as H3 cells: twice the flow weight the sides share link\nby link, divided by their total weight. Returns a float between 0 and 1.", built) \
  F(common_part_of_links, "origin_a, destination_a, weight_a, origin_b, destination_b, weight_b", "", built) \
  F(common_part_of_links_u64, "origin_a, destination_a, weight_a, origin_b, destination_b, weight_b", "Common part of links of two origin-destination flow sets with uint64\nidentifiers, such as H3 cells: the share of distinct links that both\nsides have. Returns a float between 0 and 1.", built) \
  F(common_part_of_commuters_distance, "values_a, values_b", "", built) \
  F(wasserstein, "a, b", "", built) \
  F(jensen_shannon, "a, b", "", built) \
  F(kullback_leibler_divergence, "a, b", "Kullback-Leibler divergence D(P || Q), in nats, of the true histogram `a`\nfrom the paired predicted histogram `b`, each normalised to sum to 1.", built) \
  F(cluster_kmeans, "values, n_clusters=3, max_iter=300, tolerance=1e-4, seed=42", "Cluster scalar values into `n_clusters` groups via K-Means.\nReturns a label per input value in `0..n_clusters`.", built) \
  F(cluster_standardized_kmeans_arrow, "first, second, n_clusters=3, max_iter=300, tolerance=1e-4, seed=0, n_init=1", "Standardize two Arrow float64 feature columns and cluster their rows via\nmulti-start K-Means.  The output is an Arrow int32 array aligned to inputs.", built) \
  F(cluster_gmm, "values, n_clusters=3, max_iter=100, tolerance=1e-4, seed=42", "Cluster scalar values into `n_clusters` groups via Gaussian Mixture Model.\nReturns a label per input value in `0..n_clusters`.", built) \
  F(model_gravity_matrix_numpy, "latitudes, longitudes, relevances, tot_outflows, deterrence_type, deterrence_arg, origin_exp, destination_exp, gravity_type, out_format", "", built) \
  F(model_gravity_od_row_numpy, "origin, latitudes, longitudes, relevances, deterrence_type, deterrence_arg, origin_exp, destination_exp", "", built) \
  F(model_gravity_flows_arrow, "latitudes, longitudes, relevances, tot_outflows, deterrence_type, deterrence_arg, origin_exp, destination_exp, gravity_type, out_format", "", built) \
  F(model_radiation_probabilities, "latitudes, longitudes, relevances, tot_outflows", "", built) \
  F(model_radiation_flows_arrow, "latitudes, longitudes, relevances, tot_outflows, out_format", "", built) \
  F(model_radiation_sample_flows_arrow, "latitudes, longitudes, relevances, tot_outflows, seed", "", built) \
  F(model_truncated_power_law_samples, "xmin, alpha, lambda_, n, seed", "", built) \
  F(model_distance_matrix_numpy, "latitudes, longitudes", "", built) \
  F(model_epr_simulate_agents, "latitudes, longitudes, relevances, rho, gamma, beta, tau, xmin, start_ts, end_ts, deterrence_type, deterrence_arg, origin_exp, destination_exp, n_agents, random_state=None, starting_locs=None", "", built) \
  F(model_epr_simulate_agents_arrow, "latitudes, longitudes, relevances, rho, gamma, beta, tau, xmin, start_ts, end_ts, deterrence_type, deterrence_arg, origin_exp, destination_exp, n_agents, random_state=None, starting_locs=None", "", built) \
  F(model_social_graph_edges_to_csr, "srcs, dsts, n_nodes", "", built) \
  F(model_social_graph_random_geometric, "n_nodes, radius, seed", "", built) \
  F(model_social_graph_edges_to_csr_arrow, "srcs, dsts, n_nodes", "", built) \
  F(model_social_graph_random_geometric_arrow, "n_nodes, radius, seed", "", built) \
  F(markov_diary_update_chain, "values, shift, counts, slots_per_day=24", "", built) \
  F(markov_diary_normalize, "counts, slots_per_day=24", "", built) \
  F(markov_diary_build_cdf, "probs, slots_per_day=24", "", built) \
  F(markov_diary_fit_from_arrays, "uids, timestamps_ns, loc_codes, n_individuals, slots_per_day=24", "", built) \
  F(markov_diary_fit_from_arrow, "uids, timestamps_ns, loc_codes, n_individuals, slots_per_day=24", "", built) \
  F(markov_diary_batch_generate, "cdf_matrix, diary_length, start_ts, n_agents, master_seed, slots_per_day=24", "", built) \
  F(markov_diary_batch_generate_arrow, "cdf_matrix, diary_length, start_ts, n_agents, master_seed, slots_per_day=24", "", built) \
  F(markov_diary_generate, "cdf_matrix, diary_length, start_ts, seed, slots_per_day=24", "", built) \
  F(model_geosim_simulate_agents, "latitudes, longitudes, neighbor_starts, neighbors, rho, gamma, alpha, beta, tau, xmin, start_ts, end_ts, indipendency_window_s, dt_update_mob_sim_s, n_agents, master_seed=None, starting_locs=None", "", built) \
  F(model_geosim_simulate_agents_arrow, "latitudes, longitudes, neighbor_starts, neighbors, rho, gamma, alpha, beta, tau, xmin, start_ts, end_ts, indipendency_window_s, dt_update_mob_sim_s, n_agents, master_seed=None, starting_locs=None", "", built) \
  F(model_sts_epr_simulate_agents, "latitudes, longitudes, relevances, distances, neighbor_starts, neighbors, diary_timestamps, diary_abs_locs, diary_starts, diary_ends, rho, gamma, alpha, start_ts, end_ts, indipendency_window_s, dt_update_mob_sim_s, n_agents, master_seed=None, starting_locs=None, starting_locs_mode_relevance=False", "", built) \
  F(model_sts_epr_simulate_agents_arrow, "latitudes, longitudes, relevances, distances, neighbor_starts, neighbors, diary_timestamps, diary_abs_locs, diary_starts, diary_ends, rho, gamma, alpha, start_ts, end_ts, indipendency_window_s, dt_update_mob_sim_s, n_agents, master_seed=None, starting_locs=None, starting_locs_mode_relevance=False", "", built) \
  F(model_ditras_simulate_agents, "latitudes, longitudes, relevances, diary_timestamps, diary_abs_locs, diary_starts, diary_ends, deterrence_type, deterrence_arg, origin_exp, destination_exp, rho, gamma, start_ts, end_ts, n_agents, master_seed=None, starting_locs=None", "", built) \
  F(model_ditras_simulate_agents_arrow, "latitudes, longitudes, relevances, diary_timestamps, diary_abs_locs, diary_starts, diary_ends, deterrence_type, deterrence_arg, origin_exp, destination_exp, rho, gamma, start_ts, end_ts, n_agents, master_seed=None, starting_locs=None", "", built) \
  F(privacy_assess_risk, "latitudes, longitudes, ends, target_user_indices, attack, knowledge_length, time_keys=None, indices=None, tolerance=0.0, force_instances=False, h3_resolution=12, location_ids=None", "", built)
// clang-format on

// Every body, declared once; each is defined in the body file of its domain.
namespace bodies {
// Expands one row into a declaration of its body under the same name, taking Args by reference and
// returning a PyObject pointer; the parameter text, documentation and state are dropped here. Rows
// marked not_built are declared too, but their address is never taken, so they need no definition.
// Marking a row built or arrow_only makes the table below take the body's address, so a body with
// no definition would then show up at link time.
#define TREKORA_DECLARE_BODY(name, parameters, body_doc, state) PyObject* name(Args& a);
// Runs the list once with the declaring macro, so the bodies carry exactly the names and order of
// the table rows built below.
TREKORA_MODULE_FUNCTIONS(TREKORA_DECLARE_BODY)
#undef TREKORA_DECLARE_BODY
}  // namespace bodies

// A row's state word is pasted onto TREKORA_BODY_ to choose one of these three macros; any other
// word names an undefined macro and that row fails to compile. Each macro yields the last two
// CallableDef fields, the body pointer and the column import mode.
#define TREKORA_BODY_built(name) &bodies::name, ColumnImport::ArrowOrBuffer
// Supplies the body's address like built, but with ColumnImport::ArrowOnly.
#define TREKORA_BODY_arrow_only(name) &bodies::name, ColumnImport::ArrowOnly
// A null body: the call still matches its arguments, and run_body then throws NotImplementedError
// naming the function. The name argument is unused, so the declared body is never referenced and
// needs no definition; changing a row to not_built needs no change in any body file.
#define TREKORA_BODY_not_built(name) nullptr, ColumnImport::ArrowOrBuffer
// Builds one CallableDef from a row: the stringized name, a null second field, the documentation,
// then the two values chosen by the state macro. The documentation is one literal, joined at
// compile time from the name, the parameter text and the body text, with )\n--\n\n ending the
// signature line in the form CPython reads into __text_signature__. For haversine_km it becomes
// the signature line haversine_km(lat1, lon1, lat2, lon2) and that separator, with nothing after,
// because its body_doc is empty. Every piece must therefore be a string literal, as
// TREKORA_HAVERSINE_M_BATCH_DOC_LINK is in its row.
#define TREKORA_TABLE_ROW(name, parameters, body_doc, state) \
  CallableDef{#name, nullptr, #name "(" parameters ")\n--\n\n" body_doc, TREKORA_BODY_##state(name)},

// Holds the rows in list order, which is the order the functions are registered in. Each expanded
// row ends with a comma, which a braced initializer list accepts after its last element. A list
// with more rows than kModuleFunctionCount fails to compile, so a new row needs the count to cover
// it.
const CallableDef kModuleFunctions[kModuleFunctionCount] = {TREKORA_MODULE_FUNCTIONS(TREKORA_TABLE_ROW)};

#undef TREKORA_TABLE_ROW
#undef TREKORA_BODY_built
#undef TREKORA_BODY_arrow_only
#undef TREKORA_BODY_not_built

// Each class is registered right after the function it names.
const ClassPosition kClassPositions[kClassCount] = {
    {"tours_from_trips", ClassId::RoadNetworkHandle},
    {"nearest_event_within_window", ClassId::FilterConfig},
    {"filter_trajectory_indexed", ClassId::OutlierConfig},
    {"compress_trajectory_representatives_indexed", ClassId::SimplifyConfig},
    {"simplify_trajectory_indexed", ClassId::SegmentConfig},
    {"expand_5min_trajectory_with_imputation_batch_indexed", ClassId::InterpolationConfig},
    {"interpolate_at_presorted", ClassId::DistanceConfig},
    {"trajectory_distance", ClassId::SmoothConfig},
    {"markov_diary_generate", ClassId::NextLocationModels},
    {"model_ditras_simulate_agents_arrow", ClassId::PrivacyRiskResult},
};

}  // namespace trekora::py
