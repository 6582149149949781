# `make demo` and `make test` do all set-up on a fresh machine (see README).
PYTHON := .venv/bin/python
PIP_INSTALL := $(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation
# The build `make test` installs from: the extension and the native tests in
# one build directory, compiled once, warnings as errors.
TEST_BUILD := build/test
# The sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer over
# our own code, native tests and extension alike.
SANITIZE_BUILD := build/sanitize
# The ThreadSanitizer build of the native tests, against a oneTBB built with
# the sanitizer too (scripts/build_tbb_tsan.sh): only then does it see the
# pool's own hand-offs.
TSAN_BUILD := build/tsan
TBB_TSAN := build/tbb-tsan

.PHONY: setup install demo test test-install native-test python-test test-sanitize test-tsan clean

setup:
	scripts/bootstrap.sh

install: setup
	$(PIP_INSTALL) .

# Every script in examples/, so a new one is picked up without editing this file.
demo: install
	for example in examples/*.py; do \
	  echo "=== $$example"; $(PYTHON) $$example || exit 1; \
	done

# pip builds the extension and the native tests together in TEST_BUILD and
# installs the extension; ctest then runs the native tests of that same build.
test-install: setup
	$(PIP_INSTALL) --config-settings=build-dir=$(TEST_BUILD) \
	  --config-settings=cmake.define.TREKORA_NATIVE_TESTS=ON \
	  --config-settings=cmake.define.TREKORA_WARNINGS_AS_ERRORS=ON .

native-test: test-install
	ctest --test-dir $(TEST_BUILD) --output-on-failure

python-test: test-install
	$(PYTHON) -m pytest -q

test: native-test python-test

# The interpreter is not instrumented, so the AddressSanitizer runtime is
# preloaded for pytest, with the C++ runtime right after it (the runtime
# looks up the real __cxa_throw when it starts, and the interpreter itself
# does not load libstdc++); leak reports are off there (the interpreter keeps
# its objects until exit). Any sanitizer report ends the run with a failure;
# pytest captures at the Python level only (--capture=sys), so that the
# report, written to file descriptor 2 just before the process exits, is seen.
ASAN_RUNTIME = $(shell $(CXX) -print-file-name=libasan.so) $(shell $(CXX) -print-file-name=libstdc++.so.6)
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
test-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREKORA_NATIVE_TESTS=ON \
	  -DTREKORA_SANITIZE=ON -DTREKORA_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	cmake --build $(SANITIZE_BUILD)
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure
	scripts/site_dir.sh $(SANITIZE_BUILD) >/dev/null
	PYTHONPATH=$(abspath $(SANITIZE_BUILD))/site LD_PRELOAD="$(ASAN_RUNTIME)" $(SANITIZE_ENV) $(PYTHON) -m pytest -q -p no:cacheprovider --capture=sys

# The native tests under ThreadSanitizer (no Python here: the interpreter is
# not instrumented): the factorization tests at pool sizes 2, 3 and 8, then
# every native test at the default size. Any report fails the run.
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
test-tsan: setup
	scripts/build_tbb_tsan.sh $(TBB_TSAN)
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTREKORA_NATIVE_TESTS=ON \
	  -DTREKORA_EXTENSION=OFF -DTREKORA_SANITIZE_THREAD=ON -DTREKORA_WARNINGS_AS_ERRORS=ON \
	  -DCMAKE_PREFIX_PATH=$(abspath $(TBB_TSAN)) >/dev/null
	cmake --build $(TSAN_BUILD)
	@ldd $(TSAN_BUILD)/test_factorization_on_pool | grep -q ' $(abspath $(TBB_TSAN))/lib/libtbb' || \
	  { echo "test-tsan: the tests do not load the instrumented libtbb of $(TBB_TSAN)" >&2; exit 1; }
	for threads in 2 3 8; do \
	  TREKORA_NUM_THREADS=$$threads $(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) -R factorization --output-on-failure || exit 1; \
	done
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure

clean:
	rm -rf build dist .venv third_party/_src third_party/_downloads
