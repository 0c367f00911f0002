# Entry points. `make test` is the README's test command; `make demo` runs the library on a
# simulated chip. Build trees live under build/.
BUILD_DIR   ?= build/default
SAN_DIR     ?= build/sanitize
REL_DIR     ?= build/release
CLANG_DIR   ?= build/clang
FUZZ_DIR    ?= build/fuzz
FUZZ_SECONDS ?= 20
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

CONFIGURE = cmake -S . -G Ninja $(CMAKE_FLAGS)
CTEST     = ctest --output-on-failure --no-tests=error -j $(JOBS)

.PHONY: help deps build test build-sanitize test-sanitize test-release test-clang bench fuzz clean agents \
  demo
.DEFAULT_GOAL := help

help:
	@echo "Targets (JOBS=N sets the parallel jobs, SKIP_DEPS=1 leaves the packages alone):"
	@echo "  make build           configure and build the Debug tree ($(BUILD_DIR))"
	@echo "  make test            build, then run every test"
	@echo "  make test-sanitize   the tests under AddressSanitizer and UBSan ($(SAN_DIR))"
	@echo "  make test-release    the tests of an optimised build ($(REL_DIR))"
	@echo "  make test-clang      the tests of an optimised clang build ($(CLANG_DIR))"
	@echo "  make demo            program and verify a sample image on a simulated chip"
	@echo "  make bench           the benchmark programs of bench/"
	@echo "  make fuzz            the fuzz harnesses, FUZZ_SECONDS each ($(FUZZ_DIR))"
	@echo "  make agents          regenerate the programming and CRC agents' committed images"
	@echo "  make deps            install the packages the build needs"
	@echo "  make clean           remove the build trees"

# A fresh machine gets its packages installed; SKIP_DEPS=1 leaves the machine alone.
deps:
ifneq ($(SKIP_DEPS),1)
	@bash scripts/install-deps.sh
endif

# Configuring every time is cheap and repairs a stale or foreign cache; Ninja then builds
# only what changed.
build: deps
	$(CONFIGURE) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	$(CTEST) --test-dir $(BUILD_DIR)

build-sanitize: deps
	$(CONFIGURE) -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKTX_SANITIZE=ON
	cmake --build $(SAN_DIR) -j $(JOBS)

test-sanitize: build-sanitize
	$(CTEST) --test-dir $(SAN_DIR)

# The optimiser finds warnings and faults that -O0 hides.
test-release: deps
	$(CONFIGURE) -B $(REL_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(REL_DIR) -j $(JOBS)
	$(CTEST) --test-dir $(REL_DIR)

test-clang: deps
	$(CONFIGURE) -B $(CLANG_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(CLANG_DIR) -j $(JOBS)
	$(CTEST) --test-dir $(CLANG_DIR)

# Benchmarks: an optimised tree, then every benchmark program in turn.
BENCH_DIR      ?= $(REL_DIR)
BENCH_PROGRAMS ?= base_bench transport_bench vle_bench program_bench

bench: deps
	$(CONFIGURE) -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BENCH_DIR) -j $(JOBS) --target $(BENCH_PROGRAMS)
	@for program in $(BENCH_PROGRAMS); do $(BENCH_DIR)/bench/$$program || exit 1; done

# The harnesses of tests/fuzz in their own clang tree, each run for FUZZ_SECONDS on a copy of
# its seed corpus (what the runs find stays in the tree's fuzz-runs/).
fuzz: deps
	$(CONFIGURE) -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKTX_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash tests/fuzz/run_fuzz.sh $(FUZZ_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(REL_DIR) $(CLANG_DIR) $(FUZZ_DIR)

# Regenerates the programming agents' committed images from their sources.
agents: build
	cmake --build $(BUILD_DIR) --target regen-agents

# Programs the demo image into the default simulated chip: detect, erase all, program,
# verify, and a summary; fails when a step does.
DEMO_IMAGE ?= host/samples/demo.s19
demo: build
	$(BUILD_DIR)/host/flashhost detect erase all program $(DEMO_IMAGE) verify $(DEMO_IMAGE)
