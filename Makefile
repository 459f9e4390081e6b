# Thin front for CMake/CTest; all build logic lives in CMakeLists.txt.
BUILD_DIR ?= build
PORT ?= 8080
JOBS ?= $(shell nproc)
# CI builds with warnings as errors.
WERROR ?= $(if $(CI),ON,OFF)

.PHONY: all deps test-deps build run test bench bench-deps fmt clean

all: build

deps:
	@./scripts/install-deps.sh

# The deployment tests also run nginx, wrk, chromium, node and Debian's
# python3 (tests/deploy).
test-deps:
	@./scripts/install-deps.sh --test

bench-deps:
	@./scripts/install-deps.sh --bench

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWEL_WERROR=$(WERROR)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	PORT=$(PORT) ./$(BUILD_DIR)/src/app/tarnwel-engine

test: test-deps build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: bench-deps build
	@echo "benchmark drivers are in $(BUILD_DIR)/bench; HTTP load scripts in bench/wrk"

fmt:
	clang-format -i $$(git ls-files '*.h' '*.cc')

clean:
	rm -rf $(BUILD_DIR)
