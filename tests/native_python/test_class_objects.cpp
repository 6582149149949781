// The class machinery under an embedded interpreter: what constructors store
// in the native values, configuration arguments taken by copy, borrow
// conflicts (unreachable from one Python thread), the length slot, methods
// not built yet, the PrivacyRiskResult readers and the release of instances.
#include "bindings/classes/class_object.hpp"
#include "bindings/models/next_location_models.hpp"
#include "bindings/network/road_network_handle.hpp"
#include "bindings/preprocessing/configs.hpp"
#include "bindings/privacy/privacy_risk_result.hpp"
#include "bindings/trajectory/configs.hpp"
#include "native/check.hpp"
#include "native_python/embedded.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

using namespace trekora;
using namespace trekora::py;
using namespace trekora::testing;

namespace {

// Casts the class's type object to a plain object pointer so it can be called through
// PyObject_Call or compared with Py_TYPE; the same id gives the same pointer on every call, as
// test_release checks.
PyObject* type_of(ClassId id) { return reinterpret_cast<PyObject*>(class_type_object(id)); }

// Calls the class as Python does, e.g. construct(ClassId::SegmentConfig, "('stop',)", "{}").
PyObject* construct(ClassId id, const char* args, const char* kwargs = "{}") {
  // Both texts are evaluated as Python expressions, so args must produce a tuple and kwargs a dict
  // for PyObject_Call to accept them.
  PyObject* a = evaluate(args);
  PyObject* k = evaluate(kwargs);
  PyObject* object = PyObject_Call(type_of(id), a, k);
  // A failed construction prints and clears its error here, so the failure shows in the test
  // output and the caller gets null instead of an instance.
  if (object == nullptr) PyErr_Print();
  // The argument tuple and dict are dropped on both paths; the returned instance, when there is
  // one, belongs to the caller.
  Py_DECREF(a);
  Py_DECREF(k);
  return object;
}

// A function taking one configuration argument, as kernels will.
const CallableDef kTakesSmooth{"takes_smooth", nullptr, "takes_smooth(config)\n--\n\n", nullptr};

// Runs take_config on the object as argument 0 of kTakesSmooth inside guarded, so a conversion
// failure comes back as null with a Python error set, and errors carry the "argument 'config'"
// prefix from that signature.
template <class Config>
PyObject* taken_config_error(PyObject* object) {
  return guarded<PyObject*>(nullptr, [&] {
    Args args(kTakesSmooth, nullptr, &object, 1, nullptr);
    (void)take_config<Config>(args, 0);
    return Py_NewRef(Py_None);
  });
}

// Each instance is read through a SharedBorrow; where the borrow is a named variable it sits in
// its own block, so it ends before the Py_DECREF that follows.
void test_stored_values() {
  using preprocessing::SegmentMethod;
  using trajectory::InterpolationMethod;
  constexpr double inf = std::numeric_limits<double>::infinity();

  // 'stop' selects the method by its text, and the int 7 given for gap_s is stored as the double
  // 7.0.
  PyObject* segment = construct(ClassId::SegmentConfig, "('stop',)", "{'gap_s': 7}");
  {
    SharedBorrow<preprocessing::SegmentConfig> value(segment);
    check(value->method == SegmentMethod::Stop && value->gap_s == 7.0 && value->speed_max_kmh == inf &&
              value->stop_min_speed_kmh == inf && value->stop_no_data_for_minutes == 1e12 &&
              value->min_angle_deg == 45.0,
          "SegmentConfig stores its method code and the infinite defaults");
  }
  Py_DECREF(segment);

  PyObject* segment_default = construct(ClassId::SegmentConfig, "()");
  // The temporary borrow lasts only for this full expression, so no block is needed before the
  // release.
  check((*SharedBorrow<preprocessing::SegmentConfig>(segment_default)).method == SegmentMethod::ValueChange,
        "SegmentConfig default method is value_change");
  Py_DECREF(segment_default);

  // The second positional argument fills window_size with 9, while min_seg_size keeps its default
  // of 1.
  PyObject* outlier = construct(ClassId::OutlierConfig, "('smart_greedy', 9)");
  {
    SharedBorrow<preprocessing::OutlierConfig> value(outlier);
    check(value->method == preprocessing::OutlierMethod::SmartGreedy && value->window_size == 9 &&
              value->min_seg_size == 1,
          "OutlierConfig stores smart_greedy as code 2");
  }
  Py_DECREF(outlier);

  PyObject* simplify = construct(ClassId::SimplifyConfig, "('imai_iri',)");
  check((*SharedBorrow<preprocessing::SimplifyConfig>(simplify)).method == preprocessing::SimplifyMethod::ImaiIri,
        "SimplifyConfig stores imai_iri as code 6");
  Py_DECREF(simplify);

  // No arguments at all: every field takes its default.
  PyObject* interpolation = construct(ClassId::InterpolationConfig, "()");
  {
    SharedBorrow<trajectory::InterpolationConfig> value(interpolation);
    check(value->method == InterpolationMethod::Linear && value->sampling_rate_s == 3600.0 &&
              value->max_speed_kmh == 300.0 && value->step_std_km == 0.01 && value->seed == 0,
          "InterpolationConfig defaults");
  }
  Py_DECREF(interpolation);

  // Positional order is method, sampling_rate_s, max_speed_kmh, step_std_km, seed; NaN, -1 and
  // 2**64 - 1 are stored as given, so no range check rejects them and the seed spans the full
  // unsigned 64-bit range.
  PyObject* walk = construct(ClassId::InterpolationConfig, "('random_walk', float('nan'), -1, 0, 2**64 - 1)");
  {
    SharedBorrow<trajectory::InterpolationConfig> value(walk);
    check(value->method == InterpolationMethod::RandomWalk && std::isnan(value->sampling_rate_s) &&
              value->max_speed_kmh == -1.0 && value->seed == std::numeric_limits<std::uint64_t>::max(),
          "InterpolationConfig stores every value unchanged");
  }
  Py_DECREF(walk);

  // A keyword given as the int 1 is stored as 1.0, and the unset measurement noise keeps 0.1.
  PyObject* smooth = construct(ClassId::SmoothConfig, "()", "{'process_noise_std_km': 1}");
  {
    SharedBorrow<trajectory::SmoothConfig> value(smooth);
    check(value->process_noise_std_km == 1.0 && value->measurement_noise_std_km == 0.1,
          "SmoothConfig converts an int noise to float");
  }
  Py_DECREF(smooth);

  PyObject* distance = construct(ClassId::DistanceConfig, "()");
  {
    SharedBorrow<trajectory::DistanceConfig> value(distance);
    // The method of a DistanceConfig is held as a std::string, not a code, so it is compared as
    // text.
    check(value->method == "dtw" && value->epsilon_km == 0.1, "DistanceConfig defaults");
  }
  Py_DECREF(distance);

  // The Python literal holds an accented letter and a NUL; the stored text is 11 bytes: F, r, two
  // bytes for the accented letter, c, h, e, t, space, NUL, x.
  PyObject* odd = construct(ClassId::DistanceConfig, "('Fr\\u00e9chet \\x00x', 2)");
  // The literal is split after \xa9 so the following 'c' is not read as another hex digit, and the
  // length 11 is given so the string keeps the bytes after the embedded NUL.
  check((*SharedBorrow<trajectory::DistanceConfig>(odd)).method == std::string("Fr\xc3\xa9"
                                                                               "chet \0x",
                                                                               11),
        "DistanceConfig keeps the method text byte for byte, as UTF-8");
  Py_DECREF(odd);
}

// One FilterConfig object is shared by all the steps below, and its changes carry forward:
// max_speed_kmh becomes 1.0 and max_loop 0 here, then speed_kmh ends at 3.0.
void test_config_arguments() {
  PyObject* filter = construct(ClassId::FilterConfig, "()");
  // A configuration of another class is refused with a TypeError whose message is the cast message
  // prefixed by the argument name.
  check(taken_config_error<trajectory::SmoothConfig>(filter) == nullptr, "a FilterConfig is no SmoothConfig");
  check(error_matches("type(error) is TypeError and error.args == "
                      "(\"argument 'config': 'FilterConfig' object is not an instance of 'SmoothConfig'\",)"),
        "wrong configuration class: prefixed cast message");

  // None gets its own wording, naming 'None' itself instead of an object of some type.
  check(taken_config_error<trajectory::SmoothConfig>(Py_None) == nullptr, "None is no SmoothConfig");
  check(error_matches("str(error) == \"argument 'config': 'None' is not an instance of 'SmoothConfig'\""),
        "None as configuration: the None form of the cast message");

  // The kernel's copy does not follow later assignments.
  Args args(kTakesSmooth, nullptr, &filter, 1, nullptr);
  // take_config returns the configuration by value, so the kernel keeps its own copy.
  auto copy = take_config<preprocessing::FilterConfig>(args, 0);
  // bind takes over the reference passed to it, so a new reference is given and the local pointer
  // keeps its own until the end of the test.
  bind("filter", Py_NewRef(filter));
  run("filter.max_speed_kmh = 1.0\nfilter.max_loop = 0");
  // The copy still has the defaults 500.0 and 6 after the Python assignments.
  check(copy.max_speed_kmh == 500.0 && copy.max_loop == 6, "the copy is independent of the object");
  check((*SharedBorrow<preprocessing::FilterConfig>(filter)).max_speed_kmh == 1.0, "the object itself changed");

  // A writer holding the object: readers and copies fail at once.
  {
    // The exclusive borrow holds the value until this block ends.
    ExclusiveBorrow<preprocessing::FilterConfig> writer(filter);
    // The borrow conflict is reported without the argument prefix, unlike a wrong class.
    check(taken_config_error<preprocessing::FilterConfig>(filter) == nullptr, "copy refused while written");
    check(error_matches("type(error) is RuntimeError and error.args == ('Already mutably borrowed',)"),
          "copy under a writer: RuntimeError without prefix");
    // A Python attribute read hits the same conflict; the try keeps the script running so the
    // message can be checked afterwards.
    run("try:\n    filter.speed_kmh\n    read = None\nexcept RuntimeError as e:\n    read = e.args");
    check(python_true("read == ('Already mutably borrowed',)"), "attribute read under a writer");
  }
  // Readers holding the object: a writer fails at once, after converting.
  {
    // Two shared borrows can coexist.
    SharedBorrow<preprocessing::FilterConfig> reader(filter);
    SharedBorrow<preprocessing::FilterConfig> other_reader(filter);
    // A Python assignment needs the exclusive borrow, so it fails while any reader holds the
    // object.
    run("try:\n    filter.speed_kmh = 2.0\n    wrote = None\nexcept RuntimeError as e:\n    wrote = e.args");
    check(python_true("wrote == ('Already borrowed',)"), "attribute write under readers");
    // A str value fails with the conversion TypeError, prefixed with argument 'v', not with the
    // borrow error, so conversion happens before the borrow is tried.
    run("try:\n    filter.speed_kmh = 'x'\n    wrote = None\nexcept TypeError as e:\n    wrote = e.args[0]");
    check(python_true("wrote.startswith(\"argument 'v': \")"), "the value is converted before the borrow");
    // Neither failed write changed the value, so it is still the default 5.0.
    check(python_true("filter.speed_kmh == 5.0"), "readers share the object");
  }
  // Both blocks have ended, so no borrow is left and the write succeeds.
  run("filter.speed_kmh = 3.0");
  check(python_true("filter.speed_kmh == 3.0"), "borrows released: writing works again");

  // The interpreter checks `self` before an attribute slot runs; the slots
  // check again for callers that reach them directly.
  PyObject* number = PyLong_FromLong(3);
  // Calling the getter slot directly with an int as self returns null with the unprefixed cast
  // message.
  check(detail::get_field<&preprocessing::FilterConfig::ratio_max>(number, nullptr) == nullptr,
        "reader refuses another type");
  check(error_matches("str(error) == \"'int' object is not an instance of 'FilterConfig'\""),
        "reader on another type: cast message");
  // The setter slot reports failure as -1, as the attribute setter protocol requires.
  check(detail::set_field<&preprocessing::FilterConfig::ratio_max>(number, number, nullptr) == -1,
        "writer refuses another type");
  check(error_matches("type(error) is TypeError and 'FilterConfig' in str(error)"), "writer on another type");
  // Drops the local references; the Python global still holds the one given to bind.
  Py_DECREF(number);
  Py_DECREF(filter);
}

void test_next_location_models() {
  PyObject* type = type_of(ClassId::NextLocationModels);
  // guarded turns any C++ exception from new_instance into a set Python error and a null result.
  PyObject* none = guarded<PyObject*>(nullptr, [&] { return new_instance(type, NextLocationModelsValue{}); });
  // Three users without visits.
  const std::vector<std::uint64_t> three_ends{0, 0, 0};
  PyObject* three = guarded<PyObject*>(nullptr, [&] {
    return new_instance(type, NextLocationModelsValue{models::NextLocationModels::fit({}, {}, three_ends, 1, true).value()});
  });
  bind("none", none);
  bind("three", three);
  // bool falls back to the length slot, so an instance with zero models is false.
  check(python_true("len(none) == 0 and not none and len(three) == 3 and bool(three)"),
        "length is the number of user models; no models is false");

  {
    // The length slot takes a shared borrow, so it fails while the writer holds the value.
    ExclusiveBorrow<NextLocationModelsValue> writer(three);
    run("try:\n    len(three)\n    length = None\nexcept RuntimeError as e:\n    length = e.args");
    check(python_true("length == ('Already mutably borrowed',)"), "length under a writer");
  }

  // Four arguments satisfy matching, so the call goes on to import its columns, and the int 1 is
  // refused there with ValueError.
  run("try:\n    three.predict_batch(1, 2, 3, top_k=4)\n    predicted = None\n"
      "except Exception as e:\n    predicted = (type(e).__name__, str(e))");
  check(python_true("predicted == ('ValueError', "
                    "'Expected object with __arrow_c_array__ method or implementing buffer protocol.')"),
        "predict_batch matches its arguments, then imports its columns");
  // With only one argument, matching fails first and names both missing parameters.
  run("try:\n    three.predict_batch(1)\n    predicted = None\nexcept TypeError as e:\n    predicted = e.args[0]");
  check(python_true("predicted == \"NextLocationModels.predict_batch() missing 2 required positional arguments: "
                    "'context_starts' and 'context_ends'\""),
        "predict_batch argument matching");
}

void test_road_network_handle() {
  PyObject* type = type_of(ClassId::RoadNetworkHandle);
  bind("handle", guarded<PyObject*>(nullptr, [&] { return new_instance(type, RoadNetworkHandleValue{}); }));
  // Each call passes ints where columns are expected; any exception other than ValueError would
  // escape run and end the script.
  run("outcomes = []\n"
      "for call in (lambda: handle.batch_routes(1, 2, 3), lambda: handle.batch_distances(1, to_nodes=2),\n"
      "             lambda: handle.route_edge_flows(1, 2, 3), lambda: handle.batch_nearest_nodes(1, 2, 3)):\n"
      "    try:\n        call()\n    except ValueError as e:\n        outcomes.append(e.args[0])\n");
  check(python_true("outcomes == ['Expected object with __arrow_c_array__ method or implementing buffer protocol.'] * 4"),
        "the four methods match their arguments, then import their columns");
  // Two one-element int64 arrays pass the import through the buffer protocol; element 1 of the
  // returned result has length 1 even on a default handle.
  run("import array\n"
      "found = handle.batch_distances(array.array('q', [0]), array.array('q', [0]))[1]");
  check(python_true("len(found) == 1"), "a default handle is the empty network");
  // Four positional arguments against three parameters: the message counts three, leaving self
  // out.
  run("try:\n    handle.batch_routes(1, 2, 3, 4)\n    routed = None\nexcept TypeError as e:\n    routed = e.args[0]");
  check(python_true("routed == 'RoadNetworkHandle.batch_routes() takes 3 positional arguments but 4 were given'"),
        "method argument matching counts without self");
}

void test_privacy_risk_result() {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  privacy::PrivacyRiskResult record;
  record.user_indices = {4, 7};
  record.risks = {0.5, 1.0};
  // The largest unsigned 64-bit value checks that the conversion to a Python int keeps all 64
  // bits.
  record.row_indices = {max, 2};
  record.probs = {0.25};
  // The record is moved into the new instance.
  PyObject* result = guarded<PyObject*>(nullptr, [&] { return new_privacy_risk_result_object(std::move(record)); });
  check(result != nullptr && Py_TYPE(result) == class_type_object(ClassId::PrivacyRiskResult),
        "new_privacy_risk_result_object makes an instance");
  bind("result", result);

  // A stand-in for pyarrow records what its `array` function receives; its
  // type factories answer with the type's name.
  run("import sys, types\n"
      "fake = types.ModuleType('pyarrow')\n"
      "fake.calls = []\n"
      "def array(*args, **kwargs):\n"
      "    fake.calls.append((args, kwargs))\n"
      "    return ('array', args[0], kwargs.get('type'))\n"
      "fake.array = array\n"
      "fake.uint64 = lambda: 'uint64'\n"
      "fake.float64 = lambda: 'float64'\n"
      "real_pyarrow = sys.modules.get('pyarrow')\n"
      "sys.modules['pyarrow'] = fake\n");
  // Each read looks up pyarrow at that moment, so the module placed in sys.modules just above is
  // the one called.
  check(python_true("result.user_indices == ('array', [4, 7], 'uint64') "
                    "and result.risks == ('array', [0.5, 1.0], 'float64')"),
        "readers pass the vector to pyarrow.array as a list, with the field's type");
  // Element 1 of each returned tuple is the list handed to array.
  check(python_true("result.row_indices == ('array', [18446744073709551615, 2], 'uint64') "
                    "and type(result.row_indices[1][0]) is int and type(result.probs[1][0]) is float"),
        "unsigned fields as Python ints (largest value included), float fields as floats");
  // These fields were never filled in the record, so they are empty vectors, yet the type keyword
  // is still passed.
  check(python_true("all(getattr(result, n) == ('array', [], 'float64') for n in ('force_lats', 'force_lngs')) "
                    "and all(getattr(result, n) == ('array', [], 'uint64') for n in "
                    "('force_user_indices', 'instances', 'elems'))"),
        "empty vectors give empty lists, still typed");
  // fake.calls has one entry for every read made so far.
  check(python_true("all(len(a) == 1 and list(k) == ['type'] for a, k in fake.calls)"),
        "array is called with the list as its only positional argument and the type as keyword");
  // Two reads of the same field give two separate list objects.
  check(python_true("result.risks[1] is not result.risks[1]"), "every read builds a new list");

  // A None entry in sys.modules makes the import raise ImportError; afterwards the original entry
  // is put back, or removed if pyarrow was never loaded.
  run("try:\n    result.risks = 1\n    assigned = None\nexcept AttributeError as e:\n    assigned = e\n"
      "sys.modules['pyarrow'] = None\n"
      "try:\n    result.risks\n    imported = None\nexcept ImportError as e:\n    imported = e\n"
      "def broken(values, **kwargs):\n    raise KeyError('inside pyarrow')\n"
      "fake.array = broken\nsys.modules['pyarrow'] = fake\n"
      "try:\n    result.elems\n    called = None\nexcept KeyError as e:\n    called = e\n"
      "sys.modules['pyarrow'] = real_pyarrow\n"
      "if real_pyarrow is None: del sys.modules['pyarrow']\n");
  // Assignment raises AttributeError, so the fields have no setters.
  check(python_true("assigned is not None"), "attributes are read-only");
  // The raised ImportError is a new one carrying the install hint, chained through __cause__ to
  // the import's own error.
  check(python_true("isinstance(imported, ImportError) and 'pip install pyarrow' in str(imported) "
                    "and isinstance(imported.__cause__, ImportError)"),
        "without pyarrow the attribute says to install it");
  // An exception from inside pyarrow.array reaches the caller unchanged.
  check(python_true("called is not None and called.args == ('inside pyarrow',)"),
        "a failing pyarrow.array call is the attribute's error");
}

void test_release() {
  // Each instance holds a reference to its type, given back on release.
  PyObject* type = type_of(ClassId::DistanceConfig);
  // The count is taken before any instance exists; if instances kept their type reference, it
  // would end 100 higher.
  Py_ssize_t before = Py_REFCNT(type);
  for (int i = 0; i < 100; ++i) Py_DECREF(construct(ClassId::DistanceConfig, "('a long method name, not inline',)"));
  check(Py_REFCNT(type) == before, "releasing instances gives back their type reference");

  // Repeated lookups for the same class return one type object.
  PyObject* first = type_of(ClassId::SmoothConfig);
  check(first == type_of(ClassId::SmoothConfig), "one type object per class");
}

}  // namespace

// The tests share one interpreter and run in order; the value of finish becomes the process exit
// status.
int main() {
  Py_Initialize();
  test_stored_values();
  test_config_arguments();
  test_next_location_models();
  test_road_network_handle();
  test_privacy_risk_result();
  test_release();
  Py_Finalize();
  return finish();
}
