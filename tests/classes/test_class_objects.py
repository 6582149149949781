"""What the ten classes share: how their type objects present themselves,
what they refuse, and their documentation and signatures."""

import gc
import inspect
import re
import weakref

import pytest

import trekora._core as core

CLASSES = [
    "RoadNetworkHandle", "FilterConfig", "OutlierConfig", "SimplifyConfig", "SegmentConfig",
    "InterpolationConfig", "DistanceConfig", "SmoothConfig", "NextLocationModels", "PrivacyRiskResult",
]
CONFIGS = [
    "FilterConfig", "OutlierConfig", "SimplifyConfig", "SegmentConfig",
    "InterpolationConfig", "DistanceConfig", "SmoothConfig",
]


@pytest.mark.parametrize("name", CLASSES)
def test_type_names_itself_as_builtin(name):
    cls = getattr(core, name)
    assert isinstance(cls, type)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("builtins", name, name)
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("name", CLASSES)
def test_subclassing_is_refused(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(core, name),), {})


@pytest.mark.parametrize("name", CONFIGS)
def test_instance_is_plain_object_of_the_class(name):
    cls = getattr(core, name)
    instance = cls()
    assert type(instance) is cls
    assert re.fullmatch(rf"<builtins\.{name} object at 0x[0-9a-fA-F]+>", repr(instance))
    # No instance dictionary, no weak references, nothing for the collector.
    with pytest.raises(AttributeError):
        instance.__dict__
    with pytest.raises(AttributeError):
        instance.not_a_field = 1
    with pytest.raises(TypeError):
        weakref.ref(instance)
    assert not gc.is_tracked(instance)


def test_privacy_risk_result_cannot_be_made_from_python():
    cls = core.PrivacyRiskResult
    with pytest.raises(TypeError):
        cls()
    # Nor through the plain object constructor, which would skip the value.
    with pytest.raises(TypeError):
        object.__new__(cls)
    assert cls.__doc__ is None
    assert cls.__text_signature__ is None


def test_privacy_risk_result_attributes_are_read_only_descriptors():
    names = ["user_indices", "risks", "force_lats", "force_lngs", "row_indices",
             "force_user_indices", "instances", "elems", "probs"]
    for name in names:
        descriptor = core.PrivacyRiskResult.__dict__[name]
        assert inspect.isgetsetdescriptor(descriptor)
        assert descriptor.__doc__ is None


def test_plain_object_constructor_does_not_bypass_a_constructor():
    with pytest.raises(TypeError):
        object.__new__(core.FilterConfig)


@pytest.mark.parametrize(
    "name, signature",
    [
        ("FilterConfig", "(max_speed_kmh=500.0, include_loops=False, speed_kmh=5.0, max_loop=6, ratio_max=0.25)"),
        ("SegmentConfig",
         "(method=\"value_change\", min_angle_deg=45.0, angle_min_speed_kmh=0.0, gap_s=3600.0, speed_min_kmh=0.0, "
         "speed_max_kmh=..., duration_s=300.0, stop_radius_km=0.2, stop_minutes_for_a_stop=20.0, "
         "stop_no_data_for_minutes=1e12, stop_min_speed_kmh=...)"),
        ("OutlierConfig", "(method=\"hampel\", window_size=5, n_sigma=3.0, max_speed_kmh=100.0, min_seg_size=1)"),
        ("SimplifyConfig",
         "(method=\"douglas_peucker\", epsilon_km=0.001, min_distance_km=0.01, min_time_delta_s=60.0)"),
        ("DistanceConfig", "(method=\"dtw\", epsilon_km=0.1)"),
        ("InterpolationConfig",
         "(method=\"linear\", sampling_rate_s=3600.0, max_speed_kmh=300.0, step_std_km=0.01, seed=0)"),
        ("SmoothConfig", "(method=\"kalman_cv\", process_noise_std_km=0.05, measurement_noise_std_km=0.1)"),
        ("NextLocationModels", "(location_codes, sorted_indices, ends, order=1, backoff=True)"),
        ("RoadNetworkHandle", "(edge_from, edge_to, edge_weight_ds, edge_length_m, node_lat, node_lng)"),
    ],
)
def test_text_signature_of_constructor(name, signature):
    cls = getattr(core, name)
    assert cls.__text_signature__ == signature
    # The interpreter reads it as the same parameters a Python function with
    # that parameter list has.
    expected = inspect.signature(eval(f"lambda {signature[1:-1]}: None"))
    assert [(p.name, p.kind, p.default) for p in inspect.signature(cls).parameters.values()] == [
        (p.name, p.kind, p.default) for p in expected.parameters.values()
    ]


def test_configuration_documentation_is_only_the_signature():
    for name in CONFIGS:
        assert getattr(core, name).__doc__ in (None, "")


def test_documentation_bodies_of_handle_classes():
    assert core.NextLocationModels.__doc__ == (
        "An order-k (+ backoff) Markov next-location model, fit once per user and\n"
        "reused for many `predict_batch` calls -- fitting (building the\n"
        "transition-count tables) is the expensive step, not prediction, so one\n"
        "handle serves an entire evaluation pass instead of re-fitting per query\n"
        "(same \"prepare once, query many\" shape as `RoadNetworkHandle`)."
    )
    assert core.RoadNetworkHandle.__doc__ == (
        "A road (or rail) network prepared once (contraction hierarchy) and reused\n"
        "for Arrow-native snapping and routing queries."
    )


@pytest.mark.parametrize(
    "name, method, signature",
    [
        ("NextLocationModels", "predict_batch", "($self, context_codes, context_starts, context_ends, top_k=1)"),
        ("RoadNetworkHandle", "batch_nearest_nodes", "($self, latitudes, longitudes, max_distance_m)"),
        ("RoadNetworkHandle", "batch_routes", "($self, from_nodes, to_nodes, max_waypoints)"),
        ("RoadNetworkHandle", "route_edge_flows", "($self, from_nodes, to_nodes, flows)"),
        ("RoadNetworkHandle", "batch_distances", "($self, from_nodes, to_nodes)"),
    ],
)
def test_method_signatures(name, method, signature):
    descriptor = getattr(getattr(core, name), method)
    assert descriptor.__text_signature__ == signature
    assert list(inspect.signature(descriptor).parameters)[0] == "self"


def test_only_next_location_models_has_a_length():
    assert [name for name in CLASSES if "__len__" in vars(getattr(core, name))] == ["NextLocationModels"]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: core.NextLocationModels(1, 2, 3), ValueError,
         "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (lambda: core.NextLocationModels(1, 2, ends=3, backoff=False), ValueError,
         "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (lambda: core.NextLocationModels(1), TypeError,
         "NextLocationModels.__new__() missing 2 required positional arguments: 'sorted_indices' and 'ends'"),
        (lambda: core.RoadNetworkHandle(*range(6)), ValueError,
         "Expected object with __arrow_c_array__ method or implementing buffer protocol."),
        (lambda: core.RoadNetworkHandle(*range(7)), TypeError,
         "RoadNetworkHandle.__new__() takes 6 positional arguments but 7 were given"),
    ],
)
def test_handle_constructors_match_arguments_before_refusing(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.FilterConfig(1, False, 1, 1, 1, 1),
         "FilterConfig.__new__() takes from 0 to 5 positional arguments but 6 were given"),
        (lambda: core.SmoothConfig(methods="kalman_cv"),
         "SmoothConfig.__new__() got an unexpected keyword argument 'methods'"),
        (lambda: core.DistanceConfig("dtw", method="lcss"),
         "DistanceConfig.__new__() got multiple values for argument 'method'"),
    ],
)
def test_constructor_argument_matching(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
