"""DistanceConfig, InterpolationConfig and SmoothConfig: opaque values that
are built once; their stored fields are checked natively
(tests/native_python/test_class_objects.cpp)."""

import numpy as np
import pytest

import trekora._core as core

INTERPOLATION_METHODS = ["linear", "cubic_spline", "kinematic", "random_walk"]


@pytest.mark.parametrize(
    "cls, field",
    [(core.DistanceConfig, "method"), (core.DistanceConfig, "epsilon_km"),
     (core.InterpolationConfig, "sampling_rate_s"), (core.InterpolationConfig, "seed"),
     (core.SmoothConfig, "process_noise_std_km")],
)
def test_fields_are_not_visible(cls, field):
    config = cls()
    with pytest.raises(AttributeError):
        getattr(config, field)
    with pytest.raises(AttributeError):
        setattr(config, field, 1)


@pytest.mark.parametrize("method", INTERPOLATION_METHODS)
def test_interpolation_methods_accepted(method):
    assert type(core.InterpolationConfig(method)) is core.InterpolationConfig


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.InterpolationConfig("Linear"), "unknown interpolate method: Linear"),
        (lambda: core.InterpolationConfig("linear "), "unknown interpolate method: linear "),
        (lambda: core.InterpolationConfig(method="spline", seed=3), "unknown interpolate method: spline"),
        (lambda: core.SmoothConfig("kalman"), "unknown smooth method: kalman"),
        (lambda: core.SmoothConfig("Kalman_cv"), "unknown smooth method: Kalman_cv"),
    ],
)
def test_unknown_method_names(call, message):
    with pytest.raises(ValueError) as raised:
        call()
    assert raised.value.args == (message,)


@pytest.mark.parametrize("method", ["dtw", "no such measure", "", "DTW", "é"])
def test_distance_method_is_not_judged_by_the_constructor(method):
    assert type(core.DistanceConfig(method, 0.5)) is core.DistanceConfig


@pytest.mark.parametrize("seed", [0, 2**64 - 1, True, np.uint64(2**63)])
def test_seed_takes_any_unsigned_64_bit_value(seed):
    assert type(core.InterpolationConfig(seed=seed)) is core.InterpolationConfig


@pytest.mark.parametrize("seed", [-1, 2**64])
def test_seed_out_of_range_is_overflow_before_the_method_name(seed):
    with pytest.raises(OverflowError) as raised:
        core.InterpolationConfig("Linear", seed=seed)
    assert not str(raised.value).startswith("argument")


@pytest.mark.parametrize(
    "call, parameter",
    [
        (lambda: core.InterpolationConfig(seed=1.0), "seed"),
        (lambda: core.InterpolationConfig("nope", sampling_rate_s="x"), "sampling_rate_s"),
        (lambda: core.DistanceConfig(3), "method"),
        (lambda: core.DistanceConfig(epsilon_km="0.1"), "epsilon_km"),
        (lambda: core.SmoothConfig(None), "method"),
        (lambda: core.SmoothConfig("nope", measurement_noise_std_km=[1]), "measurement_noise_std_km"),
    ],
)
def test_conversion_failures_name_the_parameter(call, parameter):
    with pytest.raises(TypeError, match=rf"^argument '{parameter}': "):
        call()


@pytest.mark.parametrize("value", [1, float("nan"), 0, -2.5, float("inf"), np.float32(0.5)])
def test_numbers_accepted_without_range_checks(value):
    assert type(core.InterpolationConfig(sampling_rate_s=value, step_std_km=value)) is core.InterpolationConfig
    assert type(core.SmoothConfig(process_noise_std_km=value)) is core.SmoothConfig
    assert type(core.DistanceConfig(epsilon_km=value)) is core.DistanceConfig
