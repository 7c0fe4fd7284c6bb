# make run   — install what is missing, build, start the program
# make test  — install what is missing, check the layers and the format, build, run every test
# make deb   — the Debian package build/zaltrin_<version>_amd64.deb
# make reproducible — two make deb runs in two folders give the same package
# make package — the update package build/zaltrin-<version>-linux-x86_64.tar.xz (signed with
#              ZALTRIN_SIGN_KEY=<minisign secret key file> when given)
# make asan  — every test under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
# make tsan  — the threaded tests (work queue, worker, import, watch, pipeline, shell, search, engine runners,
#              platform, and the headless driver's, which start the instrumented driver) under
#              ThreadSanitizer (build-tsan/)
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Parallel jobs of the engine builds (whisper.cpp, llama.cpp) in scripts/engines.
ENGINE_JOBS ?= $(JOBS)
# Runs a phase and notes its wall time for the table at the end of make test (scripts/phase-time).
PHASE = bash scripts/phase-time

.PHONY: run test test-phases check setup engines build debroot deb package reproducible bench asan asan-phases tsan format clean

setup:
	@$(PHASE) setup 'bash scripts/setup'

# The engine programs, libraries and models beside the program (build/lib/zaltrin), from the cache.
engines: setup
	@$(PHASE) engines 'bash scripts/engines --jobs $(ENGINE_JOBS) --resources $(BUILD_DIR)/lib/zaltrin'

build: setup engines
	@$(PHASE) build 'cmake --preset default >/dev/null && cmake --build $(BUILD_DIR) -j $(JOBS)'

run: build
	@bash scripts/run

# Both from one staged installation (build/stage: cmake --install), so what they hold cannot drift.
deb: build
	@cmake --build $(BUILD_DIR) --target deb

package: build
	@ZALTRIN_SIGN_KEY="$${ZALTRIN_SIGN_KEY:+$$(realpath "$$ZALTRIN_SIGN_KEY")}" cmake --build $(BUILD_DIR) --target update_package

# Two builds of the Debian package from two checkouts of this commit in two folders give the same bytes
# (tests/package/reproducible.sh): two whole builds without ccache, so not a part of make test.
reproducible: setup
	@bash tests/package/reproducible.sh --jobs $(JOBS)

# An include that points up the layer list, a file clang-format would change, or an ESLint finding in the
# front end fails the run.
check: setup
	@$(PHASE) check "python3 scripts/check-layers && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror && cd ui && node_modules/.bin/eslint --max-warnings 0 --cache --cache-location node_modules/.cache/eslint/ ."

# The phases run in the sub-make; the table of their wall times prints whether or not one failed.
test:
	@times=$$(mktemp); status=0; \
	ZALTRIN_PHASE_TIMES=$$times $(MAKE) --no-print-directory test-phases || status=$$?; \
	bash scripts/phase-time --report $$times; rm -f $$times; exit $$status

# The fresh Debian root of the package test, with the package's dependencies, in its cache (scripts/debroot).
debroot: build
	@$(PHASE) debroot 'bash scripts/debroot --build-dir $(BUILD_DIR)'

test-phases: check build debroot
	@$(PHASE) tests 'cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)'

asan:
	@times=$$(mktemp); status=0; \
	ZALTRIN_PHASE_TIMES=$$times $(MAKE) --no-print-directory asan-phases || status=$$?; \
	bash scripts/phase-time --report $$times; rm -f $$times; exit $$status

asan-phases: setup
	@$(PHASE) engines 'bash scripts/engines --jobs $(ENGINE_JOBS) --resources build-asan/lib/zaltrin'
	@$(PHASE) build 'cmake --preset asan >/dev/null && cmake --build build-asan -j $(JOBS)'
	@$(PHASE) tests 'cd build-asan && ctest --output-on-failure -j $(JOBS)'

TSAN_TESTS = zaltrin_test_util zaltrin_test_worker zaltrin_test_import zaltrin_test_watch zaltrin_test_pipeline \
             zaltrin_test_shell zaltrin_test_search zaltrin_test_asr zaltrin_test_platform zaltrin_test_headless
tsan: setup
	@bash scripts/engines --jobs $(ENGINE_JOBS) --resources build-tsan/lib/zaltrin
	@cmake --preset tsan >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TESTS) zaltrin_fakes zaltrin-headless
	@for t in $(TSAN_TESTS); do \
	  echo "== $$t"; TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" build-tsan/bin/$$t || exit 1; \
	done

bench: setup engines
	@cmake --preset default -DZALTRIN_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@bash scripts/bench

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan
