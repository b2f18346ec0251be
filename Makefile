# SPDX-License-Identifier: BSD-3-Clause
# The two set-up commands of the README: `make run` and `make test`. Both install what is
# missing (scripts/deps.sh), configure and build into build/, then run.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= $(BUILD)/asan
# The Qt that scripts/deps.sh installs and the builds use: QUILLON_QT_MAJOR=6 for Qt 6.
QUILLON_QT_MAJOR ?= 5
QT_OPTION := -DQUILLON_QT_MAJOR=$(QUILLON_QT_MAJOR)
WERROR := $(if $(CI),ON,OFF)
# The sanitizer build uses clang when it is there: clang's UndefinedBehaviorSanitizer checks
# more than gcc's, and libFuzzer comes with it, so the fuzz targets are built and tested there.
CLANG := $(shell command -v clang 2>/dev/null)
ASAN_COMPILERS := $(if $(CLANG),-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
FUZZ_SECONDS ?= 60
FUZZ_BUILD := build/fuzz

.PHONY: all deps build build-asan run test test-normal test-asan bench fuzz screenshot package clean

all: build

deps:
	@QUILLON_QT_MAJOR=$(QUILLON_QT_MAJOR) bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WERROR=$(WERROR) $(QT_OPTION) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(ASAN_COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_FUZZ=ON -DQUILLON_BUILD_BENCH=OFF -DQUILLON_WERROR=$(WERROR) $(QT_OPTION) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

# Runs each fuzz target for FUZZ_SECONDS on a working copy of its corpus; what it finds is
# written to fuzz/crashes/TARGET/, where `make test` runs it from then on.
fuzz: deps
	@test -n "$(CLANG)" || { echo "make fuzz: clang is needed (scripts/deps.sh installs it)"; exit 1; }
	@cmake -S . -B $(FUZZ_BUILD) $(ASAN_COMPILERS) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_FUZZ=ON -DQUILLON_FUZZ_COVERAGE=ON -DQUILLON_BUILD_BENCH=OFF $(QT_OPTION) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	@bash scripts/bench.sh $(BUILD)

# The Debian packages quillon and quillon-cli, with their -dbgsym packages, in build/, built by
# CPack from the install rules.
package: build
	@cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@ls $(BUILD)/*.deb $(BUILD)/*.ddeb

screenshot: build
	@bash scripts/screenshot.sh build/screenshot.png --trace 5

clean:
	rm -rf $(BUILD)
