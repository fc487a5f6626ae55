# Quick start: `make run` starts a relay with its defaults, `make test` runs every test
# under AddressSanitizer and UndefinedBehaviorSanitizer. Both install what they need first.
# `make install` (PREFIX, DESTDIR) and `make package` (a .deb) work from the release tree.
RELEASE_DIR := build/release
TEST_DIR    := build/asan
FUZZ_DIR    := build/fuzz
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS        ?= $(shell nproc)
# Most tests spend their time waiting on processes and sockets, so the test run starts
# twice as many as there are processors; of those that keep processors busy (the load and
# browser tests), one of each kind runs at a time.
TEST_JOBS   ?= $(shell echo $$(( 2 * $$(nproc) )))
RUN_TESTS    = cd $(TEST_DIR) && ctest --output-on-failure -j $(TEST_JOBS)
PREFIX      ?= /usr/local
# Each tree compiles a folder's files in batches (a unity build), so that the Boost headers
# are parsed once per batch rather than once per file: about half the compile time of a
# fresh tree. UNITY=OFF compiles file by file, which suits editing one file at a time.
UNITY       ?= ON
TREE_FLAGS  := -DCMAKE_UNITY_BUILD=$(UNITY) -DCMAKE_UNITY_BUILD_BATCH_SIZE=16
# Seconds each fuzz target runs after replaying its corpus: briefly in `make test`, at
# length in `make fuzz`. The brief runs are built unoptimised, which takes a third less
# compile time; the long ones at -O1, where each input runs about twice as fast.
TEST_FUZZ_SECONDS ?= 3
FUZZ_SECONDS      ?= 300
TEST_FUZZ_OPTIMIZE ?= -O0
FUZZ_OPTIMIZE      ?= -O1

.PHONY: all deps build run install package release-check test unit-test test-tree fuzz-test \
        fuzz fuzz-tree bench clean

all: build

deps:
	@scripts/install-deps

# The release tree holds what ships (the binary and its man page), never the tests.
build: deps
	@cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF $(TREE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/tavrin server

install: build
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

package: build
	cd $(RELEASE_DIR) && cpack -G DEB

# A packager's first try: a Release tree as CMake's defaults make it (the tests included),
# built with the distribution's compiler at full optimisation, where that compiler's known
# false warnings must not stop the build. Its package is built and checked from it too.
release-check: deps
	@cmake -S . -B build/release-check -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  $(TREE_FLAGS) >/dev/null
	@cmake --build build/release-check -j $(JOBS)
	cd build/release-check && ctest --output-on-failure -L package

# Once the sanitized tree is built, its tests and the fuzz targets (built, then run) go side
# by side: most tests wait on sockets and processes, and the fuzz tree, at a lower priority,
# uses the processors they leave idle. The fuzz output follows the tests'.
test: test-tree
	@nice -n 10 $(MAKE) --no-print-directory fuzz-test >$(FUZZ_DIR).log 2>&1 & fuzz=$$!; \
	  ($(RUN_TESTS)); tests=$$?; \
	  wait $$fuzz; fuzzed=$$?; cat $(FUZZ_DIR).log; \
	  [ $$tests -eq 0 ] && [ $$fuzzed -eq 0 ]

# Unit, end-to-end, load, fault, browser and docs tests, built by g++ with ASan and UBSan.
unit-test: test-tree
	$(RUN_TESTS)

test-tree: deps
	@cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON \
	  $(TREE_FLAGS) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

# The libFuzzer targets, built by clang with ASan and UBSan. Each replays its corpus, then
# fuzzes for a bounded time: TEST_FUZZ_SECONDS as part of `make test`, FUZZ_SECONDS here.
fuzz-test: FUZZ_SECONDS := $(TEST_FUZZ_SECONDS)
fuzz-test: FUZZ_OPTIMIZE := $(TEST_FUZZ_OPTIMIZE)
fuzz-test fuzz: fuzz-tree
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz-tree: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_FUZZ=ON \
	  -DTAVRIN_FUZZ_SECONDS=$(FUZZ_SECONDS) -DTAVRIN_FUZZ_OPTIMIZE=$(FUZZ_OPTIMIZE) \
	  $(TREE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Benchmarks of the relay, the client and the hot library code against their references
# (nginx, a plain baseline relay built from bench/baseline, curl, openssl speed), printed as
# one table; see bench/run.
bench:
	@scripts/install-deps wrk nginx-light time curl iproute2 coreutils golang-go
	@cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=ON $(TREE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target tavrin micro_bench preload
	bench/run $(RELEASE_DIR)

clean:
	rm -rf build
