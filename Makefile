# The two set-up commands of the README: `make run` and `make test`. Both install what is
# missing (scripts/deps.sh), configure and build into build/, then run.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build/asan
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps build build-asan run test test-normal test-asan bench screenshot package clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BUILD_BENCH=OFF -DQUILLON_WERROR=$(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)

test-normal: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

test: test-normal test-asan

bench: build
	@bash scripts/bench.sh $(BUILD)

# The Debian package, build/quillon_VERSION_ARCH.deb, built by CPack from the install rules.
package: build
	@cd $(BUILD) && cpack -G DEB

screenshot: build
	@bash scripts/screenshot.sh build/screenshot.png --trace 5

clean:
	rm -rf $(BUILD)
