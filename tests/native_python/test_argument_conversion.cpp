// Conversions of matched arguments under an embedded interpreter: the
// "argument '<name>': " prefix on TypeErrors only, bools (NumPy's included),
// defaults parsed from the text signature.
#include "bindings/frame/entry.hpp"
#include "native/check.hpp"
#include "native_python/embedded.hpp"

#include <cmath>
#include <string>

using namespace trekora::py;
using namespace trekora::testing;

namespace {

// Reads the six parameters it converts by position and returns them as a tuple that the snippets
// compare; position 6 (`top`) is never read. The "N" code steals the reference held by `limit`,
// while "O" only borrows `Py_True` or `Py_False`, and `seed` is widened to match "K".
PyObject* probe_body(Args& a) {
  std::uint64_t seed = a.scalar<std::uint64_t>(0);
  bool flag = a.scalar<bool>(1);
  double scale = a.scalar<double>(2);
  std::int32_t small = a.scalar<std::int32_t>(3);
  std::string method = a.scalar<std::string>(4);
  // The None check comes first, so a None `limit` never reaches the double conversion.
  PyObject* limit = a.is_none(5) ? Py_NewRef(Py_None) : PyFloat_FromDouble(a.scalar<double>(5));
  return Py_BuildValue("(KOdisN)", static_cast<unsigned long long>(seed), flag ? Py_True : Py_False, scale, small,
                       method.c_str(), limit);
}

// The signature line before "--\n\n" supplies the parameter names and their defaults; the first
// check below relies on the defaults being parsed from it.
const CallableDef kProbe{"probe", nullptr,
                         "probe(seed, flag=False, scale=1e-4, small=-3, method=\"dtw\", limit=None, top=...)\n--\n\n",
                         &probe_body};

PyObject* probe_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_fast(kProbe, self, args, nargs, kwnames);
}

// The cast goes through a plain function-pointer type to turn the four-argument fastcall entry
// into a `PyCFunction`; the flags must stay METH_FASTCALL | METH_KEYWORDS to match that signature.
// The doc comes from `kProbe.doc`, which is where `__text_signature__` is read from.
PyMethodDef probe_method{"probe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&probe_entry)),
                         METH_FASTCALL | METH_KEYWORDS, kProbe.doc};

}  // namespace

int main() {
  Py_Initialize();
  // The snippets call the test function as `probe`.
  bind("probe", PyCMethod_New(&probe_method, nullptr, nullptr, nullptr));
  // `error_of` returns whatever `call` raises, or None if nothing is raised. It catches
  // BaseException, so errors that are not Exceptions come back too.
  run("def error_of(call):\n"
      "    try:\n"
      "        call()\n"
      "    except BaseException as e:\n"
      "        return e\n");

  // Only `seed` is given, so the other five fields come from the text-signature defaults.
  check(python_true("probe(7) == (7, False, 1e-4, -3, 'dtw', None)"), "defaults from the text signature");
  check(python_true("probe.__text_signature__ == '(seed, flag=False, scale=1e-4, small=-3, method=\"dtw\", "
                    "limit=None, top=...)'"),
        "signature with an ellipsis default");
  check(python_true("probe(seed=1, limit=None, flag=True) == (1, True, 1e-4, -3, 'dtw', None)"),
        "explicit None equals omission");
  check(python_true("probe(1, scale=2) == (1, False, 2.0, -3, 'dtw', None)"), "int taken as float");
  check(python_true("(lambda e: type(e) is TypeError and str(e) == \"argument 'seed': 'str' object cannot be "
                    "interpreted as an integer\")(error_of(lambda: probe('7')))"),
        "TypeError of a conversion carries the prefix");
  // Only TypeErrors get the "argument '<name>': " prefix. An OverflowError from a negative
  // unsigned value keeps its plain text.
  check(python_true("(lambda e: type(e) is OverflowError and not str(e).startswith('argument'))"
                    "(error_of(lambda: probe(-1)))"),
        "negative int for an unsigned parameter: OverflowError without prefix");
  check(python_true("type(error_of(lambda: probe(2**64))) is OverflowError"), "too large for 64 bits");
  check(python_true("type(error_of(lambda: probe(1, small=2**31))) is OverflowError"), "too large for 32 bits");
  // Bool conversion is strict: the int 1 is refused even though it is truthy.
  check(python_true("str(error_of(lambda: probe(1, flag=1))) == \"argument 'flag': 'int' object is not an "
                    "instance of 'bool'\""),
        "int refused for a bool");
  check(python_true("str(error_of(lambda: probe(1, method=None))) == \"argument 'method': 'None' is not an "
                    "instance of 'str'\""),
        "None cast message");
  check(python_true("str(error_of(lambda: probe(1, scale='x'))) == \"argument 'scale': must be real number, "
                    "not str\""),
        "float conversion keeps the interpreter's text");

  // `Index` defines only `__index__`, which is enough for the integer conversion of `seed`.
  run("class Index:\n    def __index__(self):\n        return 5\n");
  check(python_true("probe(Index())[0] == 5"), "any object with __index__ is an integer");

  import_numpy();
  check(python_true("not HAVE_NUMPY or probe(1, flag=numpy.bool_(True))[1] is True"), "NumPy bool accepted");

  // The cause of a reissued TypeError is the original error's cause.
  run("class Bad:\n"
      "    def __index__(self):\n"
      "        try:\n"
      "            raise KeyError('inner')\n"
      "        except KeyError as inner:\n"
      "            raise TypeError('outer') from inner\n");
  // The reissued, prefixed TypeError still has the KeyError as its `__cause__`.
  check(python_true("(lambda e: str(e) == \"argument 'seed': outer\" and type(e.__cause__) is KeyError)"
                    "(error_of(lambda: probe(Bad())))"),
        "prefixed error keeps the cause");

  // A description with more parameters than matching holds is refused as an
  // internal failure before any argument is stored.
  static const CallableDef wide{
      "wide", nullptr,
      "wide(p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20, "
      "p21, p22, p23, p24)\n--\n\n",
      &probe_body};
  // Twenty-five integers, one for each parameter of `wide`.
  PyObject* numbers = evaluate("tuple(range(25))");
  PyObject* wide_result = call_fast(wide, nullptr, PySequence_Fast_ITEMS(numbers), PyTuple_GET_SIZE(numbers), nullptr);
  // An error that is not an Exception, whose message names `wide()`, marks the internal failure.
  check(wide_result == nullptr && error_matches("not isinstance(error, Exception) and 'wide()' in error.args[0]"),
        "too many parameters: panic, nothing written past the argument slots");
  Py_DECREF(numbers);

  // The interpreter is shut down before `finish` reports the results.
  Py_Finalize();
  return finish();
}
