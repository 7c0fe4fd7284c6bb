# make run   — install what is missing, build, start the program
# make test  — install what is missing, build, run every test
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Parallel jobs of the engine builds (whisper.cpp, llama.cpp) in scripts/engines.
ENGINE_JOBS ?= $(JOBS)

.PHONY: run test setup engines build bench asan format clean

setup:
	@bash scripts/setup

# The engine programs, libraries and models beside the program (build/lib/zaltrin), from the cache.
engines: setup
	@bash scripts/engines --jobs $(ENGINE_JOBS) --resources $(BUILD_DIR)/lib/zaltrin

build: setup engines
	@cmake --preset default >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

asan: setup
	@bash scripts/engines --jobs $(ENGINE_JOBS) --resources build-asan/lib/zaltrin
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS)

bench: setup engines
	@cmake --preset default -DZALTRIN_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash scripts/bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan
