# One entry point for building, testing and running the example.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
CMAKE    ?= cmake
# WERROR=ON makes compiler warnings errors (as in CI); off by default, so
# that a newer compiler's new warning cannot stop a user's build.
WERROR   ?=
CMAKE_OPTIONS = $(if $(WERROR),-DNO2AVK_WERROR=$(WERROR))
# The groups of tools/debian-packages.txt that `make deps` installs when
# missing; each target below asks for what it needs, plain `make deps` for all.
DEPS_GROUPS ?=

.PHONY: all deps build test demo bench fuzz sanitize tsan install clean

all: build

deps:
	tools/install-deps.sh $(DEPS_GROUPS)

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS)

build: $(BUILD)/CMakeCache.txt
	$(if $(CMAKE_OPTIONS),$(CMAKE) -S . -B $(BUILD) $(CMAKE_OPTIONS) >/dev/null)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The packages come first, also under make -j: the build is a second make.
test: DEPS_GROUPS = build companion test
test: deps
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: DEPS_GROUPS = build companion
demo: deps
	@$(MAKE) --no-print-directory build
	$(BUILD)/tools/no2avk_make_example $(BUILD)/example
	cd $(BUILD)/example && ../no2avk
	@echo
	@echo "Result files in $(BUILD)/example:"
	@for f in no2_avk_output.dat no2_prof_output.dat; do \
	  echo "== $(BUILD)/example/$$f ($$(wc -l < $(BUILD)/example/$$f) lines), first lines:"; \
	  head -n 7 $(BUILD)/example/$$f | cut -c 1-100 | tr -d '\r' | iconv -f latin1 -t utf-8; \
	done
	MPLBACKEND=Agg /usr/bin/python3 tools/no2avk.py netcdf $(BUILD)/example -o $(BUILD)/example/no2avk_example.nc
	MPLBACKEND=Agg /usr/bin/python3 tools/no2avk.py plot $(BUILD)/example -o $(BUILD)/example/no2avk_example.png
	@echo "== NetCDF file: $(BUILD)/example/no2avk_example.nc"
	@echo "== plot:        $(BUILD)/example/no2avk_example.png"

# The benchmark programs are built here too (not run), so that a change that
# breaks them fails CI rather than the next `make bench`.
sanitize: DEPS_GROUPS = build companion test bench
sanitize: deps
	$(CMAKE) -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNO2AVK_SANITIZE=ON \
	  -DNO2AVK_BENCH=ON $(CMAKE_OPTIONS)
	$(CMAKE) --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

# Every test but the companion's own test files and docstring examples
# (label companion_only), which run no C++ code and so give ThreadSanitizer
# nothing to watch; the companion on the example stays, since it runs the
# instrumented tool.
tsan: DEPS_GROUPS = build companion test
tsan: deps
	$(CMAKE) -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNO2AVK_TSAN=ON $(CMAKE_OPTIONS)
	$(CMAKE) --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && ctest --output-on-failure -j $(JOBS) -LE '^companion_only$$'

FUZZ_SECONDS ?= 30
fuzz: DEPS_GROUPS = build fuzz
fuzz: deps
	NO2AVK_WERROR=$(or $(WERROR),OFF) JOBS=$(JOBS) tests/fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

# The companion's benchmark needs the companion and HARP's tools (test group).
bench: DEPS_GROUPS = build companion test bench
bench: deps
	bench/run_bench.sh $(BUILD)-bench

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(BUILD)-bench $(BUILD)-fuzz
