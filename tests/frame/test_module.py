import importlib.util
import inspect
import types

import numpy as np
import pytest

import trekora._core as core

CLASS_POSITIONS = {
    77: "RoadNetworkHandle", 81: "FilterConfig", 85: "OutlierConfig", 91: "SimplifyConfig",
    94: "SegmentConfig", 99: "InterpolationConfig", 104: "DistanceConfig", 106: "SmoothConfig",
    161: "NextLocationModels", 168: "PrivacyRiskResult",
}
FUNCTIONS = [name for name in core.__all__ if name not in CLASS_POSITIONS.values()]


def test_all_lists_every_name_once_in_registration_order():
    names = core.__all__
    assert isinstance(names, list) and len(names) == 169 and len(set(names)) == 169
    assert all(type(name) is str for name in names)
    assert names[0] == "activity_counts" and names[-1] == "privacy_assess_risk"
    assert names[17] == "time_ordered_user_indices" and names[159] == "markov_diary_generate"
    for position, name in CLASS_POSITIONS.items():
        assert names[position - 1] == name
        assert isinstance(getattr(core, name), type)
    assert len(FUNCTIONS) == 159


def test_module_doc_is_empty_string():
    assert core.__doc__ == ""


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_is_bound_builtin_with_signature(name):
    function = getattr(core, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__self__ is core
    assert function.__module__ == core.__name__ == "trekora._core"
    assert function.__name__ == name
    signature = function.__text_signature__
    assert signature.startswith("(") and signature.endswith(")")
    # The interpreter itself must be able to read it.
    inspect.signature(function)


@pytest.mark.parametrize(
    "name, text_signature",
    [
        ("factorize_arrow", "(values, sort=False)"),
        ("cluster_gmm", "(values, n_clusters=3, max_iter=100, tolerance=1e-4, seed=42)"),
        ("time_ordered_user_indices", "(uids, timestamps, num_groups=None)"),
        ("single_user_indices", "(length)"),
        (
            "privacy_assess_risk",
            "(latitudes, longitudes, ends, target_user_indices, attack, knowledge_length, time_keys=None, "
            "indices=None, tolerance=0.0, force_instances=False, h3_resolution=12, location_ids=None)",
        ),
        (
            "stvd_emd",
            "(lats_a, lngs_a, times_a, weights_a, lats_b, lngs_b, times_b, weights_b, alpha=10.0, "
            "cyclical_period=1440.0, reg=0.01, max_iter=200, tol=None)",
        ),
    ],
)
def test_text_signatures(name, text_signature):
    assert getattr(core, name).__text_signature__ == text_signature


def quoted_list(names):
    quoted = [f"'{name}'" for name in names]
    if len(quoted) <= 2:
        return " and ".join(quoted)
    return ", ".join(quoted[:-1]) + ", and " + quoted[-1]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_missing_arguments_message_follows_the_parameter_list(name):
    function = getattr(core, name)
    required = [
        p.name for p in inspect.signature(function).parameters.values() if p.default is inspect.Parameter.empty
    ]
    if not required:
        pytest.skip("no required parameter")
    noun = "argument" if len(required) == 1 else "arguments"
    expected = f"{name}() missing {len(required)} required positional {noun}: {quoted_list(required)}"
    with pytest.raises(TypeError) as raised:
        function()
    assert str(raised.value) == expected


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.factorize_arrow(1, 2, 3),
         "factorize_arrow() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: core.tours_from_trips(*range(7)),
         "tours_from_trips() takes 6 positional arguments but 7 were given"),
        (lambda: core.single_user_indices(1, 2), "single_user_indices() takes 1 positional arguments but 2 were given"),
        (lambda: core.activity_counts(1, 2, 3), "activity_counts() takes 2 positional arguments but 3 were given"),
        (lambda: core.tours_from_trips(1, 2),
         "tours_from_trips() missing 4 required positional arguments: 'started_at_us', 'finished_at_us', "
         "'origin_location_ids', and 'destination_location_ids'"),
        (lambda: core.tours_from_trips(1, 2, 3, 4, 5),
         "tours_from_trips() missing 1 required positional argument: 'destination_location_ids'"),
        (lambda: core.activity_counts(),
         "activity_counts() missing 2 required positional arguments: 'codes' and 'n_activities'"),
        (lambda: core.factorize_arrow(1, values=2), "factorize_arrow() got multiple values for argument 'values'"),
        (lambda: core.factorize_arrow(1, sort=True, **{"sort ": 1}),
         "factorize_arrow() got an unexpected keyword argument 'sort '"),
        (lambda: core.factorize_arrow(1, sorted=True), "factorize_arrow() got an unexpected keyword argument 'sorted'"),
        (lambda: core.factorize_arrow(sort=True), "factorize_arrow() missing 1 required positional argument: 'values'"),
    ],
)
def test_argument_matching_texts(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def test_keyword_arguments_fill_their_slots():
    # Keywords in any order land in the slots of their names.
    positional = core.haversine_km(10.0, 20.0, 11.0, 22.0)
    assert core.haversine_km(lon2=22.0, lat1=10.0, lat2=11.0, lon1=20.0) == positional
    assert core.haversine_km(10.0, 20.0, lon2=22.0, lat2=11.0) == positional
    assert core.haversine_km(10.0, 20.0, 11.0, 22.0) != core.haversine_km(20.0, 10.0, 22.0, 11.0)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(seed="7"), TypeError, "argument 'seed': 'str' object cannot be interpreted as an integer"),
        (dict(seed=-1), OverflowError, "can't convert negative int to unsigned"),
        (dict(seed=2**64), OverflowError, None),
        (dict(tolerance="x"), TypeError, "argument 'tolerance': must be real number, not str"),
    ],
)
def test_conversion_errors_prefix_only_type_errors(kwargs, error, message):
    with pytest.raises(error) as raised:
        core.cluster_kmeans([1.0, 2.0, 3.0], **kwargs)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    assert error is TypeError or not str(raised.value).startswith("argument")


def fresh_module(prepare=None):
    """Runs the module's execution slot again on a new module object."""
    spec = importlib.util.find_spec("trekora._core")
    module = importlib.util.module_from_spec(spec)
    if prepare is not None:
        prepare(module)
    spec.loader.exec_module(module)
    return module


def test_initialising_again_makes_fresh_functions_and_shares_the_classes():
    again = fresh_module()
    assert again is not core and again.__all__ == core.__all__ and again.__doc__ == ""
    for name in core.__all__:
        if isinstance(getattr(core, name), type):
            assert getattr(again, name) is getattr(core, name)
        else:
            assert getattr(again, name) is not getattr(core, name)
            assert getattr(again, name).__self__ is again


def test_registration_refuses_an_all_that_is_not_a_list():
    def set_tuple(module):
        module.__all__ = ()

    with pytest.raises(TypeError) as raised:
        fresh_module(set_tuple)
    assert str(raised.value) == "'tuple' object is not an instance of 'list'"


def test_registration_appends_to_an_existing_list_subclass():
    class Names(list):
        pass

    def set_names(module):
        module.__all__ = Names(["already_there"])

    module = fresh_module(set_names)
    assert type(module.__all__) is Names
    assert module.__all__ == ["already_there", *core.__all__]


def test_module_names_the_functions_not_built_yet():
    # The list of work left comes from the module itself: every name in
    # `_not_built` raises NotImplementedError, every other function has a body.
    not_built = core._not_built
    assert type(not_built) is tuple and "_not_built" not in core.__all__
    assert list(not_built) == [name for name in FUNCTIONS if name in set(not_built)]
    for name in FUNCTIONS:
        function = getattr(core, name)
        arguments = [None] * sum(
            1 for p in inspect.signature(function).parameters.values() if p.default is inspect.Parameter.empty
        )
        if name in not_built:
            with pytest.raises(NotImplementedError, match=rf"^{name}\(\) is not implemented yet$"):
                function(*arguments)
        else:
            try:
                function(*arguments)
            except NotImplementedError:
                pytest.fail(f"{name} is built but raises NotImplementedError")
            except Exception:
                pass
