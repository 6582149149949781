# `make demo` and `make test` do all set-up on a fresh machine (see README).
PYTHON := .venv/bin/python
NATIVE_BUILD := build/native

.PHONY: setup install demo test native-test python-test clean

setup:
	scripts/bootstrap.sh

install: setup
	$(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation .

demo: install
	$(PYTHON) examples/demo.py

native-test: setup
	cmake -S . -B $(NATIVE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTREKORA_NATIVE_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PYTHON)) >/dev/null
	cmake --build $(NATIVE_BUILD)
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure

python-test: install
	$(PYTHON) -m pytest -q

test: native-test python-test

clean:
	rm -rf build dist .venv third_party/_src third_party/_downloads
