"""FilterConfig, SegmentConfig, OutlierConfig and SimplifyConfig: defaults,
conversions, method names and the read-write attributes."""

import math

import numpy as np
import pytest

import trekora._core as core

INF = math.inf

# Defaults as the class descriptions give them, attribute by attribute.
DEFAULTS = {
    core.FilterConfig: {
        "max_speed_kmh": 500.0, "include_loops": False, "speed_kmh": 5.0, "max_loop": 6, "ratio_max": 0.25,
    },
    core.SegmentConfig: {
        "min_angle_deg": 45.0, "angle_min_speed_kmh": 0.0, "gap_s": 3600.0, "speed_min_kmh": 0.0,
        "speed_max_kmh": INF, "duration_s": 300.0, "stop_radius_km": 0.2, "stop_minutes_for_a_stop": 20.0,
        "stop_no_data_for_minutes": 1e12, "stop_min_speed_kmh": INF,
    },
    core.OutlierConfig: {"window_size": 5, "n_sigma": 3.0, "max_speed_kmh": 100.0, "min_seg_size": 1},
    core.SimplifyConfig: {"epsilon_km": 0.001, "min_distance_km": 0.01, "min_time_delta_s": 60.0},
}
ATTRIBUTES = [(cls, name) for cls, fields in DEFAULTS.items() for name in fields]
COUNTS = [(core.FilterConfig, "max_loop"), (core.OutlierConfig, "window_size"), (core.OutlierConfig, "min_seg_size")]
FLOATS = [(cls, name) for cls, name in ATTRIBUTES if type(DEFAULTS[cls][name]) is float]
METHODS = {
    core.SegmentConfig: ("segment", ["angle_change", "observation_gap", "speed", "stop", "value_change"]),
    core.OutlierConfig: ("outlier", ["hampel", "greedy", "smart_greedy", "zheng"]),
    core.SimplifyConfig: ("simplify", ["douglas_peucker", "top_down_time_ratio", "min_distance", "min_time_delta",
                                       "max_distance", "chan_chin", "imai_iri"]),
}


def fields_of(config):
    return {name: getattr(config, name) for name in DEFAULTS[type(config)]}


def same(a, b):
    return type(a) is type(b) and (a == b or (a != a and b != b))


@pytest.mark.parametrize("cls", DEFAULTS)
def test_defaults_read_back_with_their_python_types(cls):
    read = fields_of(cls())
    assert read == DEFAULTS[cls]
    assert all(type(read[name]) is type(value) for name, value in DEFAULTS[cls].items())


@pytest.mark.parametrize("cls", DEFAULTS)
def test_every_field_set_by_keyword_and_by_position(cls):
    # Distinct non-default values, so a field stored in the wrong slot shows.
    given = {}
    for k, (name, default) in enumerate(DEFAULTS[cls].items()):
        given[name] = (not default) if type(default) is bool else type(default)(k + 11)
    assert fields_of(cls(**given)) == given
    leading = [METHODS[cls][1][0]] if cls in METHODS else []
    assert fields_of(cls(*leading, *given.values())) == given


def test_filter_config_two_positional_values():
    config = core.FilterConfig(600.0, True)
    assert fields_of(config) == {**DEFAULTS[core.FilterConfig], "max_speed_kmh": 600.0, "include_loops": True}


@pytest.mark.parametrize("cls, name", FLOATS)
@pytest.mark.parametrize(
    "given, expected",
    [(7, 7.0), (-3, -3.0), (True, 1.0), (np.float32(1.5), 1.5), (np.int64(4), 4.0), (math.nan, math.nan),
     (-INF, -INF), (2**53 + 1, float(2**53))],
)
def test_float_fields_take_any_real_number(cls, name, given, expected):
    assert same(getattr(cls(**{name: given}), name), expected)
    config = cls()
    setattr(config, name, given)
    assert same(getattr(config, name), expected)


@pytest.mark.parametrize("cls, name", COUNTS)
@pytest.mark.parametrize("given, expected", [(True, 1), (0, 0), (2**64 - 1, 2**64 - 1), (np.uint64(9), 9)])
def test_count_fields_take_unsigned_integers(cls, name, given, expected):
    assert same(getattr(cls(**{name: given}), name), expected)
    config = cls()
    setattr(config, name, given)
    assert same(getattr(config, name), expected)


@pytest.mark.parametrize("cls, name", COUNTS)
@pytest.mark.parametrize("given", [-1, 2**64])
def test_count_out_of_range_is_overflow_without_prefix(cls, name, given):
    with pytest.raises(OverflowError) as raised:
        cls(**{name: given})
    assert not str(raised.value).startswith("argument")
    config = cls()
    with pytest.raises(OverflowError) as raised:
        setattr(config, name, given)
    assert not str(raised.value).startswith("argument")
    assert getattr(config, name) == DEFAULTS[cls][name]  # nothing stored


@pytest.mark.parametrize("cls, name", COUNTS)
@pytest.mark.parametrize("given", [2.5, 2.0, "3", None])
def test_count_without_integer_index_is_prefixed_type_error(cls, name, given):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        cls(**{name: given})
    with pytest.raises(TypeError, match=r"^argument 'v': "):
        setattr(cls(), name, given)


@pytest.mark.parametrize("cls, name", FLOATS)
@pytest.mark.parametrize("given", ["1.0", None, [1.0]])
def test_float_field_refuses_non_numbers(cls, name, given):
    with pytest.raises(TypeError, match=rf"^argument '{name}': "):
        cls(**{name: given})
    config = cls()
    with pytest.raises(TypeError, match=r"^argument 'v': ") as raised:
        setattr(config, name, given)
    assert raised.value.args[0] != "argument 'v': "  # the conversion's own text follows
    assert same(getattr(config, name), DEFAULTS[cls][name])


@pytest.mark.parametrize(
    "given, message",
    [
        (1, "'int' object is not an instance of 'bool'"),
        (0, "'int' object is not an instance of 'bool'"),
        (None, "'None' is not an instance of 'bool'"),
        ("True", "'str' object is not an instance of 'bool'"),
    ],
)
def test_boolean_field_takes_only_bools(given, message):
    with pytest.raises(TypeError) as raised:
        core.FilterConfig(include_loops=given)
    assert str(raised.value) == f"argument 'include_loops': {message}"
    config = core.FilterConfig()
    with pytest.raises(TypeError) as raised:
        config.include_loops = given
    assert str(raised.value) == f"argument 'v': {message}"


@pytest.mark.parametrize("given, expected", [(np.bool_(True), True), (np.bool_(False), False), (True, True)])
def test_boolean_field_takes_numpy_bools(given, expected):
    assert core.FilterConfig(include_loops=given).include_loops is expected
    config = core.FilterConfig(include_loops=not expected)
    config.include_loops = given
    assert config.include_loops is expected


@pytest.mark.parametrize("cls, name", ATTRIBUTES)
def test_attributes_cannot_be_deleted(cls, name):
    config = cls()
    with pytest.raises(AttributeError) as raised:
        delattr(config, name)
    assert str(raised.value) == "property has no deleter"
    assert same(getattr(config, name), DEFAULTS[cls][name])


@pytest.mark.parametrize("cls", DEFAULTS)
def test_method_is_not_an_attribute(cls):
    config = cls()
    with pytest.raises(AttributeError):
        config.method
    with pytest.raises(AttributeError):
        config.method = "x"


def test_instances_do_not_share_state():
    a, b = core.SegmentConfig(), core.SegmentConfig()
    a.gap_s = 1.0
    assert b.gap_s == 3600.0


@pytest.mark.parametrize(
    "cls, method", [(cls, method) for cls, (_, methods) in METHODS.items() for method in methods]
)
def test_every_method_name_is_accepted(cls, method):
    assert type(cls(method)) is cls
    assert type(cls(method=method)) is cls


class Text(str):
    pass


@pytest.mark.parametrize("cls", METHODS)
def test_method_given_as_str_subclass(cls):
    assert type(cls(Text(METHODS[cls][1][0]))) is cls


@pytest.mark.parametrize("cls", METHODS)
@pytest.mark.parametrize("name", ["Stop", "HAMPEL", " zheng", "chan_chin ", "", "douglas-peucker", "stop\x00"])
def test_unknown_method_names(cls, name):
    what = METHODS[cls][0]
    with pytest.raises(ValueError) as raised:
        cls(name)
    assert raised.value.args == (f"unknown {what} method: {name}",)


@pytest.mark.parametrize("cls", METHODS)
@pytest.mark.parametrize("given, text", [(3, "'int' object is not an instance of 'str'"),
                                         (None, "'None' is not an instance of 'str'"),
                                         (b"stop", "'bytes' object is not an instance of 'str'")])
def test_method_must_be_str(cls, given, text):
    with pytest.raises(TypeError) as raised:
        cls(method=given)
    assert str(raised.value) == f"argument 'method': {text}"


@pytest.mark.parametrize(
    "call, error, parameter",
    [
        (lambda: core.SegmentConfig("nope", gap_s="x"), TypeError, "gap_s"),
        (lambda: core.OutlierConfig("nope", min_seg_size=-1), OverflowError, None),
        (lambda: core.SimplifyConfig(3, epsilon_km="x"), TypeError, "method"),
        (lambda: core.FilterConfig(max_speed_kmh="x", max_loop=-1), TypeError, "max_speed_kmh"),
    ],
)
def test_first_failure_in_signature_order_wins_and_names_come_last(call, error, parameter):
    with pytest.raises(error) as raised:
        call()
    if parameter is not None:
        assert str(raised.value).startswith(f"argument '{parameter}': ")


def test_values_stored_unchanged_without_range_checks():
    config = core.SegmentConfig("stop", gap_s=-5, duration_s=math.nan, speed_max_kmh=-INF)
    assert (config.gap_s, config.speed_max_kmh) == (-5.0, -INF)
    assert math.isnan(config.duration_s)
