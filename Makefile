# Entry points: `make test` (the README's test command) and `make test-sanitize`.
BUILD_DIR ?= build/default
SAN_DIR   ?= build/sanitize
FUZZ_DIR  ?= build/fuzz
FUZZ_SECONDS ?= 20
JOBS      ?= $(shell nproc)

.PHONY: deps build test build-sanitize test-sanitize fuzz clean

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

# The harnesses of tests/fuzz in their own clang tree, each run for FUZZ_SECONDS on a copy of
# its seed corpus (what the runs find stays in the tree's fuzz-runs/).
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKTX_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run_fuzz.sh $(FUZZ_DIR)

clean:
	rm -rf build
