# Entry points: `make run` starts the engine, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: all deps test run bench fuzz clean build-times

all: test

deps:
	@scripts/install-deps

build/test/build.ninja: | deps
	cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPEXIL_SANITIZE=ON -DPEXIL_BUILD_TESTS=ON

test: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

build/release/build.ninja: | deps
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 \
		-DPEXIL_BUILD_TESTS=OFF -DPEXIL_BUILD_BENCH=ON

run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target PexilEngine
	build/release/src/PexilEngineMain/PexilEngine

bench: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target PexilBench
	build/release/bench/PexilBench

# libFuzzer needs clang; every library is instrumented for coverage. FUZZ_SECONDS bounds each run.
FUZZ_SECONDS ?= 60
build/fuzz/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" -DPEXIL_BUILD_TESTS=OFF -DPEXIL_BUILD_FUZZ=ON

fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target AndroidLinkFuzzer
	mkdir -p build/fuzz/corpus/android-link
	build/fuzz/fuzz/AndroidLinkFuzzer -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/android-link

# The slowest compiles and links of the last test build (scripts/build-times says how to time a cold one).
build-times:
	@scripts/build-times build/test 15

clean:
	rm -rf build
