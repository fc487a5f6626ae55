# Quick start: `make run` starts a relay with its defaults, `make test` runs every test
# under AddressSanitizer and UndefinedBehaviorSanitizer. Both install what they need first.
# `make install` (PREFIX, DESTDIR) and `make package` (a .deb) work from the release tree.
RELEASE_DIR := build/release
TEST_DIR    := build/asan
FUZZ_DIR    := build/fuzz
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS        ?= $(shell nproc)
PREFIX      ?= /usr/local
# Seconds each fuzz target runs after replaying its corpus: briefly in `make test`, at
# length in `make fuzz`.
TEST_FUZZ_SECONDS ?= 6
FUZZ_SECONDS      ?= 300

.PHONY: all deps build run install package test unit-test fuzz-test fuzz fuzz-tree bench clean

all: build

deps:
	@scripts/install-deps

# The release tree holds what ships (the binary and its man page), never the tests.
build: deps
	@cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=OFF >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: build
	./$(RELEASE_DIR)/tavrin server

install: build
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

package: build
	cd $(RELEASE_DIR) && cpack -G DEB

test: unit-test fuzz-test

# Unit, end-to-end, load, fault, docs and package tests, built by g++ with ASan and UBSan
# (the package test builds the release tree and its .deb through `make package`).
unit-test: deps
	@cmake -S . -B $(TEST_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer targets, built by clang with ASan and UBSan. Each replays its corpus, then
# fuzzes for a bounded time: TEST_FUZZ_SECONDS as part of `make test`, FUZZ_SECONDS here.
fuzz-test: FUZZ_SECONDS := $(TEST_FUZZ_SECONDS)
fuzz-test fuzz: fuzz-tree
	cd $(FUZZ_DIR) && ctest --output-on-failure -j $(JOBS)

fuzz-tree: deps
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_FUZZ=ON \
	  -DTAVRIN_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

# Benchmarks of the relay, the client and the hot library code against their references
# (nginx, a plain baseline relay built from bench/baseline, curl, openssl speed), printed as
# one table; see bench/run.
bench:
	@scripts/install-deps wrk nginx-light time curl iproute2 coreutils golang-go
	@cmake -S . -B $(RELEASE_DIR) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release \
	  -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=ON >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target tavrin micro_bench preload
	bench/run $(RELEASE_DIR)

clean:
	rm -rf build
