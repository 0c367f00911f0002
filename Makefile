# Entry points: `make test` (the README's test command) and `make test-sanitize`.
BUILD_DIR ?= build/default
SAN_DIR   ?= build/sanitize
JOBS      ?= $(shell nproc)

.PHONY: deps build test build-sanitize test-sanitize bench clean

deps:
	@bash scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

$(SAN_DIR)/build.ninja: | deps
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKTX_SANITIZE=ON

build-sanitize: deps $(SAN_DIR)/build.ninja
	cmake --build $(SAN_DIR) -j $(JOBS)

test-sanitize: build-sanitize
	ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS)

# Benchmarks: an optimised tree, then every benchmark program in turn.
BENCH_DIR      ?= build/rel
BENCH_PROGRAMS ?= base_bench

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BENCH_DIR) -j $(JOBS) --target $(BENCH_PROGRAMS)
	@for program in $(BENCH_PROGRAMS); do $(BENCH_DIR)/bench/$$program || exit 1; done

clean:
	rm -rf build
