# Everyday commands. The real build lives in CMakePresets.json.
PRESET ?= release
BUILD_DIR := build/$(PRESET)
JOTLINE := $(BUILD_DIR)/jotline
DEMO_DB := build/demo.db
PREFIX ?= /usr/local

.PHONY: deps build run test test-asan install package bench fuzz fuzz-test lint clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

run: build
	@echo '{"kind":"milestone","summary":"Tried jotline for the first time","tags":["demo"],"event_key":"demo-first-run"}' \
	  | $(JOTLINE) add --db $(DEMO_DB) --no-project
	@$(JOTLINE) list --db $(DEMO_DB) --no-project

test: build
	@ctest --preset $(PRESET) -j2

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: build
	@cmake --build $(BUILD_DIR) --target package

bench:
	@scripts/install-deps bench
	@bench/run

fuzz:
	@scripts/install-deps fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# The fuzz targets under libFuzzer, each replaying its checked-in seeds.
fuzz-test: fuzz
	@ctest --preset fuzz -j2

# Format and clang-tidy, as CI checks them (scripts/lint).
lint:
	@scripts/install-deps lint
	@scripts/lint

clean:
	@rm -rf build
