# One entry point for building, testing and running the example.
BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX   ?= /usr/local
CMAKE    ?= cmake

.PHONY: all build test demo bench fuzz sanitize install clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/tools/no2avk_make_example $(BUILD)/example
	cd $(BUILD)/example && ../no2avk
	@echo
	@echo "Result files in $(BUILD)/example:"
	@for f in no2_avk_output.dat no2_prof_output.dat; do \
	  echo "== $(BUILD)/example/$$f ($$(wc -l < $(BUILD)/example/$$f) lines), first lines:"; \
	  head -n 7 $(BUILD)/example/$$f | cut -c 1-100 | tr -d '\r' | iconv -f latin1 -t utf-8; \
	done
	@if /usr/bin/python3 -c "import numpy, xarray, matplotlib, netCDF4" 2>/dev/null; then \
	  MPLBACKEND=Agg /usr/bin/python3 tools/no2avk.py netcdf $(BUILD)/example -o $(BUILD)/example/no2avk_example.nc && \
	  MPLBACKEND=Agg /usr/bin/python3 tools/no2avk.py plot $(BUILD)/example -o $(BUILD)/example/no2avk_example.png && \
	  echo "== NetCDF file: $(BUILD)/example/no2avk_example.nc" && \
	  echo "== plot:        $(BUILD)/example/no2avk_example.png"; \
	else \
	  echo "== For the NetCDF file and the plot of the example install the Python packages:"; \
	  echo "   apt-get install python3-numpy python3-matplotlib python3-xarray python3-netcdf4"; \
	fi

sanitize:
	$(CMAKE) -S . -B $(BUILD)-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNO2AVK_SANITIZE=ON
	$(CMAKE) --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 30
fuzz:
	tests/fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

bench:
	bench/run_bench.sh $(BUILD)-bench

install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-bench $(BUILD)-fuzz
