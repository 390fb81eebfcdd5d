# SPDX-License-Identifier: LGPL-2.1-or-later
# The kit's two entry points:
#   make        installs what is missing, builds everything into build/ and runs the demonstration
#   make check  does the same set-up, then runs every test: the normal build, the sanitizer build
#               and a bounded fuzzing run
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 20

SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/common/testing/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1 G_SLICE=always-malloc

.PHONY: all deps build demo check test test-asan test-fuzz fuzz-long bench clean

all: demo

deps:
	@sh deps/install.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	rm -rf $(BUILD)/sdk $(BUILD)/demo
	cmake --install $(BUILD) --prefix $(CURDIR)/$(BUILD)/sdk >/dev/null
	examples/run-demo.sh $(CURDIR)/$(BUILD)/sdk $(CURDIR)/$(BUILD)/demo

check: demo test test-asan test-fuzz

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

FUZZ_SETUP = cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIT_FUZZ=ON \
	  -DKIT_FUZZ_SECONDS=$(FUZZ_SECONDS) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ && \
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

test-fuzz: deps
	$(FUZZ_SETUP)
	$(SAN_ENV) ctest --test-dir $(FUZZ_BUILD) -L fuzz -j $(JOBS) --output-on-failure

# A long campaign over every target (FUZZ_SECONDS each, 15 minutes unless given): the inputs
# found are added to the checked-in fuzz corpora (seeds taken from a test's fixtures are left
# alone; those runs keep theirs in $(FUZZ_BUILD)/fuzz), and crash inputs stay in $(FUZZ_BUILD)/fuzz.
fuzz-long: FUZZ_SECONDS = 900
fuzz-long: deps
	$(FUZZ_SETUP)
	KIT_FUZZ_GROW_CORPUS=1 $(SAN_ENV) ctest --test-dir $(FUZZ_BUILD) -L fuzz -j $(JOBS) \
	  --output-on-failure

bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIT_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-all.sh $(CURDIR)/$(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
