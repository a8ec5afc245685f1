# The two set-up commands: `make run` builds and starts the program,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all run test configure clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

run: all
	./$(BUILD)/qvncodes

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The throughput benchmark: `make bench` (MB=50 RUNS=5 by default).
MB ?= 50
RUNS ?= 5
.PHONY: bench
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQVNCODES_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target qvncodes extract_bench decode_loop_bench
	./build-bench/bench/decode_loop_bench
	./build-bench/bench/extract_bench --mb $(MB) --runs $(RUNS) --dir build-bench/out
