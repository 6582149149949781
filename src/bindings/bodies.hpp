// Declarations of every built function body, one header per domain.
#pragma once
#include "bindings/utils/clustering/value_clustering.hpp"
#include "bindings/preprocessing/clustering.hpp"
#include "bindings/measures/individual/time_ordering.hpp"
#include "bindings/utils/haversine.hpp"
#include "bindings/utils/h3_cells.hpp"
#include "bindings/utils/h3_polygons.hpp"
#include "bindings/utils/h3_cluster.hpp"
