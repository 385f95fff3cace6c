# The two front doors: `make play` and `make test`. Both work from a fresh clone.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# ccache, when installed, keeps compiled files between builds and worktrees.
LAUNCHER   := $(if $(shell command -v ccache),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CONFIGURE   = cmake -S . -B $(1) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(LAUNCHER) $(2)

.PHONY: web play-web package test-web play test test-long test-clang deps build asan tsan bench bench-check fuzz clean

# Playing needs the game only (it reads its assets from assets/): the test
# suite is built by `make test`.
play: deps
	@[ -f $(BUILD)/build.ninja ] || $(call CONFIGURE,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS) --target vantorel
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/src/app/vantorel; \
	else \
	  echo "No display found: running the headless demo (assets/demo/demo.vts) on a profile of its own"; \
	  scripts/headless-demo $(BUILD)/src/app/vantorel assets; \
	fi

# Soak, kill-loop and many-process cases carry the label `long`: `make test`
# leaves them out, `make test-long` runs only them.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300 -LE 'long|web'

test-long: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900 -L long --no-tests=ignore

deps:
	@scripts/setup-deps

build: deps
	@[ -f $(BUILD)/build.ninja ] || $(call CONFIGURE,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS)

# The suite built with clang besides gcc: its warnings catch what gcc's miss.
test-clang: deps
	@[ -f build-clang/build.ninja ] || CC=clang CXX=clang++ $(call CONFIGURE,build-clang,)
	cmake --build build-clang -j $(JOBS)
	ctest --test-dir build-clang --output-on-failure -j $(JOBS) --timeout 300 -LE 'long|web'

# AddressSanitizer + UndefinedBehaviorSanitizer over the whole suite.
asan: deps
	@[ -f build-asan/build.ninja ] || $(call CONFIGURE,build-asan,-DVANTOREL_SANITIZE=address$(,)undefined)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 600 -LE 'long|web'

# ThreadSanitizer over the threaded parts (labels net and threads).
tsan: deps
	@[ -f build-tsan/build.ninja ] || $(call CONFIGURE,build-tsan,-DVANTOREL_SANITIZE=thread)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L 'net|threads' -LE 'long|web' --timeout 600

# The browser build (Debian's emscripten): a folder any static web server can
# serve, $(WEB_BUILD)/site. Its libraries are built once from Debian's source
# packages into $(WEB_BUILD)/deps.
WEB_BUILD ?= build-web
WEB_ENV    = NODE_PATH=/usr/share/nodejs
web:
	@scripts/setup-deps --web $(WEB_BUILD)/deps
	@[ -f $(WEB_BUILD)/CMakeCache.txt ] || $(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release >/dev/null
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

# The web build in headless chromium (label web), with the desktop game and
# the room service beside it for the online case.
test-web: web build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -L web

# A Debian package of the game, its assets and the two services, in $(BUILD)/.
package: deps
	@[ -f $(BUILD)/build.ninja ] || $(call CONFIGURE,$(BUILD),)
	cmake --build $(BUILD) -j $(JOBS) --target vantorel vantorel-rooms vantorel-ads
	cd $(BUILD) && cpack -G DEB

# Serves the web build on localhost and prints the address.
play-web: web
	python3 scripts/serve-web $(WEB_BUILD)/site

bench: deps
	@[ -f build-bench/build.ninja ] || $(call CONFIGURE,build-bench,-DVANTOREL_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
	cmake --build build-bench -j $(JOBS)

# CI's look at the bench configuration: the bench programs only (the game's
# code at -O3, not the test suite), each scene-loading bench run once briefly.
bench-check: deps
	@[ -f build-bench/build.ninja ] || $(call CONFIGURE,build-bench,-DVANTOREL_BENCH=ON -DCMAKE_BUILD_TYPE=Release)
	cmake --build build-bench -j $(JOBS) --target benches
	ctest --test-dir build-bench --output-on-failure -j $(JOBS) -L bench --timeout 300

fuzz:
	@scripts/setup-deps --fuzz
	@[ -f build-fuzz/build.ninja ] || CC=clang CXX=clang++ $(call CONFIGURE,build-fuzz,-DVANTOREL_FUZZ=ON -DVANTOREL_TESTS=OFF)
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-clang build-bench build-fuzz

, := ,
