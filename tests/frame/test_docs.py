"""Documentation texts of the module functions.

The interpreter splits each function's documentation at the "--" line: the
signature line becomes __text_signature__ and only the body after it is left
in __doc__. A body that broke that split (a stray line break, an unescaped
quote) would show up here as a wrong signature or a doc that starts with the
function name.
"""

import pytest

import trekora._core as core

FUNCTIONS = [name for name in core.__all__ if not isinstance(getattr(core, name), type)]

# Texts that callers see verbatim; they must stay character for character.
EXACT_BODIES = {
    "haversine_m_batch": (
        "Elementwise Haversine distance (metres) between two same-length arrays of\n"
        "points, computed in parallel. See\n"
        "[`trekora_core::utils::haversine::haversine_m_batch`]."
    ),
    "cluster_kmeans": (
        "Cluster scalar values into `n_clusters` groups via K-Means.\n"
        "Returns a label per input value in `0..n_clusters`."
    ),
    "cluster_gmm": (
        "Cluster scalar values into `n_clusters` groups via Gaussian Mixture Model.\n"
        "Returns a label per input value in `0..n_clusters`."
    ),
    "cluster_standardized_kmeans_arrow": (
        "Standardize two Arrow float64 feature columns and cluster their rows via\n"
        "multi-start K-Means.  The output is an Arrow int32 array aligned to inputs."
    ),
    "latlng_to_h3_centered_arrow": (
        "Convert `(lat, lng)` pairs directly to `(cell, center_lat, center_lng)` in\n"
        "one pass, for callers that need both instead of chaining\n"
        "[`latlng_to_h3_arrow`] and [`h3_to_latlng_arrow`]."
    ),
}

DOCUMENTED = {
    "trajectory_shape_signatures", "cluster_trajectory_shape_signatures", "nearest_event_within_window",
    "cluster_gmm", "cluster_kmeans", "cluster_standardized_kmeans_arrow", "h3_cluster_labels_arrow",
    "od_edge_counts_presorted", "expand_5min_trajectory_batch_indexed",
    "expand_5min_trajectory_with_imputation_batch_indexed", "h3_polygons_to_cells", "h3_cells_to_boundaries",
    "latlng_to_h3_centered_arrow", "haversine_m_batch", "bin_visitation_law_arrow",
    "aggregate_visitation_cells_arrow", "interest_network", "mean_area_volume_arrow",
    "kullback_leibler_divergence", "common_part_of_commuters", "common_part_of_links_u64",
    "common_part_of_commuters_u64", "value_run_boundaries", "coordinates_all_finite",
    "validate_timestamps_sorted", "validate_timestamps_within_ends", "daily_motifs_indexed_joined",
    "daily_motifs_presorted_joined", "fit_truncated_powerlaw_grid", "daily_unique_location_histogram_arrow",
}


def test_documented_set_is_thirty_module_functions():
    assert len(DOCUMENTED) == 30
    assert DOCUMENTED <= set(FUNCTIONS)
    assert set(EXACT_BODIES) <= DOCUMENTED


@pytest.mark.parametrize("name", sorted(EXACT_BODIES))
def test_exact_bodies(name):
    assert getattr(core, name).__doc__ == EXACT_BODIES[name]


@pytest.mark.parametrize("name", sorted(DOCUMENTED))
def test_documented_functions_keep_signature_and_body_apart(name):
    function = getattr(core, name)
    doc = function.__doc__
    assert isinstance(doc, str) and doc.strip()
    assert not doc.startswith(name) and not doc.startswith("--") and not doc.startswith("\n")
    assert doc == doc.strip()
    signature = function.__text_signature__
    assert signature.startswith("(") and signature.endswith(")") and "\n" not in signature


@pytest.mark.parametrize("name", sorted(set(FUNCTIONS) - DOCUMENTED))
def test_other_functions_have_no_body(name):
    # The interpreter gives None when nothing follows the signature line.
    function = getattr(core, name)
    assert function.__doc__ is None
    assert function.__text_signature__.startswith("(")
