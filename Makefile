# Thin front for CMake/CTest; all build logic lives in CMakeLists.txt.
BUILD_DIR ?= build
PORT ?= 8080
JOBS ?= $(shell nproc)
# CI builds with warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)

# Sanitizer and fuzzing builds, each in a folder of its own.
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 10
# Warnings are checked by the plain build; sanitizer instrumentation makes
# GCC warn falsely (maybe-uninitialized, stringop), so no -Werror here.
SAN_CMAKE = -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWEL_BUILD_BENCH=OFF
SAN_LOGS = sanitizer-logs
# ASan, LSan and TSan reports of every process (test executables and the
# servers the e2e tests start) go to files; any file left after the run fails
# the target. GCC's UBSan runtime ignores log_path and reports on standard
# error, then stops the process: the test that started it fails.
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$(CURDIR)/$(ASAN_DIR)/$(SAN_LOGS)/asan \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$(CURDIR)/$(TSAN_DIR)/$(SAN_LOGS)/tsan
# The suites that run threads: the server (http), the worker pool (runtime)
# and the end-to-end tests, whose server is the ThreadSanitizer build of the
# binary.
TSAN_LABELS = ^(http|runtime|e2e)$$
# Besides those suites, the tests of the threads a search borrows
# (basket_solver.h helpers) and of the branch-and-bound tree they split, in
# the purchase and app suites.
TSAN_HELPER_TESTS = ^(BasketSolverHelpers|SearchHelpers|TreeShare)\.|^SupplierBranching\.SubtreeSearches
# Tests too slow under a sanitizer whose code other tests cover there.
# The published-optimum e2e test needs the basket search to finish the
# 1000-customer instance within its budget, which it cannot at
# ThreadSanitizer's speed; the same instances are checked in-process by the
# purchase suite (plain and ASan), the threaded path of a purchase search
# stays covered by the other e2e purchase tests, the budget-bound one
# included, and a search's helper threads by the helper tests below.
# The container check maps the binary's shared libraries to the runtime
# image's packages; a sanitized binary links the sanitizer runtimes, which no
# runtime image installs, so it is checked on the plain build only.
# The out-of-memory test caps the server's address space (prlimit --as) so
# that its reply cannot be allocated; a sanitizer runtime reserves terabytes
# of shadow address space at start, so a sanitized server cannot even start
# under that cap. The failure path it checks has no threads of its own and
# is the same code in every build.
ASAN_EXCLUDE ?= Container.RuntimeStageInstallsEveryLinkedLibrary|RequestMemory.RunningOutOfMemoryWhileEncodingIs500
TSAN_EXCLUDE ?= UflpEndToEnd.BestCostIsThePublishedOptimum|RequestMemory.RunningOutOfMemoryWhileEncodingIs500

.PHONY: all deps test-deps build run test bench bench-deps fmt format-check format-deps clean test-asan test-tsan fuzz fuzz-check fuzz-deps api-page

all: build

deps:
	@./scripts/install-deps.sh

# The deployment tests also run nginx, wrk, chromium, node and Debian's
# python3 (tests/deploy).
test-deps:
	@./scripts/install-deps.sh --test

bench-deps:
	@./scripts/install-deps.sh --bench

# The API reference as one self-contained HTML file (opens offline).
api-page: test-deps
	@./docs/build_api_page.sh $(CURDIR)/$(BUILD_DIR)/redocly $(CURDIR)/$(BUILD_DIR)/api.html

fuzz-deps:
	@./scripts/install-deps.sh --fuzz

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWEL_WERROR=$(WERROR)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the server alone: the suites and benchmarks are built by
# `make test` and `make bench`, which need them.
run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnwel-engine
	PORT=$(PORT) ./$(BUILD_DIR)/src/app/tarnwel-engine

test: test-deps build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The end-to-end suite once more with every process on one CPU, as in a
# container given a one-CPU cpuset: the servers size their threads from
# their affinity mask, the tests must not assume the machine's count.
.PHONY: test-e2e-1cpu
test-e2e-1cpu: test-deps build
	taskset -c 0 ctest --test-dir $(BUILD_DIR) --output-on-failure -L e2e

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) $(SAN_CMAKE) -DTARNWEL_SANITIZE=address,undefined

$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) $(SAN_CMAKE) -DTARNWEL_SANITIZE=thread

$(FUZZ_DIR)/build.ninja:
	CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTARNWEL_FUZZ=ON -DTARNWEL_BUILD_TESTS=OFF -DTARNWEL_BUILD_BENCH=OFF

# Every suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	@rm -rf $(ASAN_DIR)/$(SAN_LOGS) && mkdir -p $(ASAN_DIR)/$(SAN_LOGS)
	$(ASAN_ENV) ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) \
	  $(if $(ASAN_EXCLUDE),-E '$(ASAN_EXCLUDE)') ; \
	  status=$$?; ./scripts/sanitizer-logs.sh $(ASAN_DIR)/$(SAN_LOGS) && exit $$status

# The threaded suites under ThreadSanitizer.
test-tsan: deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target tarnwel-engine tarnwel_http_tests tarnwel_runtime_tests \
	  tarnwel_e2e_tests tarnwel_purchase_tests tarnwel_app_tests
	@rm -rf $(TSAN_DIR)/$(SAN_LOGS) && mkdir -p $(TSAN_DIR)/$(SAN_LOGS)
	$(TSAN_ENV) ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)' \
	  $(if $(TSAN_EXCLUDE),-E '$(TSAN_EXCLUDE)') ; \
	  status=$$?; \
	  $(TSAN_ENV) ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -R '$(TSAN_HELPER_TESTS)' \
	  || status=1; \
	  ./scripts/sanitizer-logs.sh $(TSAN_DIR)/$(SAN_LOGS) && exit $$status

# Every fuzz target for FUZZ_SECONDS on a scratch copy of its seed corpus.
fuzz: deps fuzz-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	./fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The same, briefly: the committed corpus must still pass, plus a few
# seconds of new inputs per target.
fuzz-check: deps fuzz-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	./fuzz/run.sh $(FUZZ_DIR) $(FUZZ_CHECK_SECONDS)

# The whole suite built by clang 16 (Release, warnings as errors in CI): a
# second compiler's warnings and its reading of the language.
CLANG_DIR ?= build-clang
CLANG_CXX ?= clang++-16

$(CLANG_DIR)/build.ninja:
	CXX=$(CLANG_CXX) cmake -S . -B $(CLANG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWEL_WERROR=$(WERROR)

test-clang: test-deps clang-deps $(CLANG_DIR)/build.ninja
	cmake --build $(CLANG_DIR) -j $(JOBS)
	ctest --test-dir $(CLANG_DIR) --output-on-failure -j $(JOBS)

clang-deps:
	@./scripts/install-deps.sh --clang

# The whole suite unoptimised, with assert() on and libstdc++'s checks of
# bounds and preconditions (_GLIBCXX_ASSERTIONS); no benchmarks.
DEBUG_DIR ?= build-debug
# Tests whose time bounds cannot hold unoptimised, each with its reason.
# The basket search's clock must be read at most 60 ms apart, three times the
# optimised build's gap; unoptimised code between two readings takes about
# 90 ms. The optimised, clang and sanitizer builds still run it.
DEBUG_EXCLUDE ?= SearchBudget.LargeRequestReadsTheClockOftenAndReturnsInTime

$(DEBUG_DIR)/build.ninja:
	cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWEL_WERROR=$(WERROR) \
	  -DTARNWEL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS

test-debug: test-deps deps $(DEBUG_DIR)/build.ninja
	cmake --build $(DEBUG_DIR) -j $(JOBS)
	ctest --test-dir $(DEBUG_DIR) --output-on-failure -j $(JOBS) \
	  $(if $(DEBUG_EXCLUDE),-E '$(DEBUG_EXCLUDE)')

.PHONY: test-clang clang-deps test-debug clean-clang-debug
clean: clean-clang-debug
clean-clang-debug:
	rm -rf $(CLANG_DIR) $(DEBUG_DIR)

bench: bench-deps build
	@echo "benchmark drivers are in $(BUILD_DIR)/bench; HTTP load scripts in bench/wrk"

# One formatter version for everyone, so a file formatted here passes the
# check in CI.
CLANG_FORMAT ?= clang-format-16
FORMAT_FILES = $$(git ls-files '*.h' '*.cc')

fmt: format-deps
	$(CLANG_FORMAT) -i $(FORMAT_FILES)

# Fails on any file that `make fmt` would change.
format-check: format-deps
	$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)

format-deps:
	@./scripts/install-deps.sh --format

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR)
