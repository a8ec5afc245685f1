# The two set-up commands: `make run` builds and starts the program,
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI builds so).
WERROR ?= OFF

.PHONY: all run program test configure clean test-sanitize test-tsan install uninstall

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVNCODES_WERROR=$(WERROR) >/dev/null

# The program alone, without the tests (no GoogleTest needed), in a build
# folder of its own.
PROGRAM_BUILD ?= build-program
program:
	cmake -S . -B $(PROGRAM_BUILD) -DCMAKE_BUILD_TYPE=Release -DQVNCODES_TESTS=OFF -DQVNCODES_WERROR=$(WERROR) >/dev/null
	cmake --build $(PROGRAM_BUILD) -j $(JOBS) --target qvncodes

# The program works on the files of the folder it is started in: DIR=folder
# starts it there (the project's own folder by default).
DIR ?= .
run: program
	cd '$(DIR)' && '$(CURDIR)/$(PROGRAM_BUILD)/qvncodes'

# Quiet on success: the build's warnings, the tests' summary and every
# failure in full (the whole logs are in $(BUILD)/build.log and ctest.log).
test: configure
	@tools/quiet $(BUILD)/build.log cmake --build $(BUILD) -j $(JOBS)
	@tools/quiet-ctest $(BUILD) -j $(JOBS)

# The sample encoded file of the project's folder, made by the tests'
# encoder (it is kept in git; this remakes it).
.PHONY: sample
sample: configure
	cmake --build $(BUILD) -j $(JOBS) --target write_sample
	$(BUILD)/write_sample SAMPLE.QVN

clean:
	rm -rf $(BUILD) $(PROGRAM_BUILD) $(WEB_BUILD)

# `make install` puts the stripped program in PREFIX/bin and the manual page
# in PREFIX/share/man/man1, under DESTDIR if given; `make uninstall` removes
# them again.
PREFIX ?= /usr/local
install: program
	DESTDIR='$(DESTDIR)' cmake --install $(PROGRAM_BUILD) --prefix '$(PREFIX)' --strip
uninstall:
	rm -f '$(DESTDIR)$(PREFIX)/bin/qvncodes' '$(DESTDIR)$(PREFIX)/share/man/man1/qvncodes.1'

# Every test, the real program included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with the asserts on (optimised as usual
# otherwise); any report or failed assert fails the run.
SANITIZE_BUILD ?= build-asan
SANITIZE_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVNCODES_SANITIZE=address,undefined -DQVNCODES_ASSERTS=ON -DQVNCODES_WERROR=$(WERROR) >/dev/null
	@tools/quiet $(SANITIZE_BUILD)/build.log cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(SANITIZE_ENV) tools/quiet-ctest $(SANITIZE_BUILD) -j $(JOBS)

# Every test, the real program included, built with clang's ThreadSanitizer:
# the writer thread and the decoding workers must show no data race; any
# report fails the run.
TSAN_BUILD ?= build-tsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVNCODES_SANITIZE=thread -DQVNCODES_WERROR=$(WERROR) >/dev/null
	@tools/quiet $(TSAN_BUILD)/build.log cmake --build $(TSAN_BUILD) -j $(JOBS)
	@$(TSAN_ENV) tools/quiet-ctest $(TSAN_BUILD) -j $(JOBS)

# The throughput benchmark: `make bench` (MB=50 RUNS=5 by default).
MB ?= 50
RUNS ?= 5
LARGE_MB ?= 500
.PHONY: bench
bench:
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQVNCODES_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS) --target qvncodes floor extract_bench decode_loop_bench
	./build-bench/bench/decode_loop_bench
	./build-bench/bench/extract_bench --mb $(MB) --large-mb $(LARGE_MB) --runs $(RUNS) --dir build-bench/out $(if $(BASE_BIN),--base $(BASE_BIN))

# The same benchmark with an older commit's build timed alongside, in the
# same interleaved runs: `make bench-compare BASE=<commit>`.
BASE ?= HEAD~1
.PHONY: bench-compare
bench-compare:
	rm -rf build-bench/base-src && git worktree prune
	git worktree add --detach build-bench/base-src $(BASE) >/dev/null
	cmake -S build-bench/base-src -B build-bench/base -DCMAKE_BUILD_TYPE=Release -DQVNCODES_TESTS=OFF >/dev/null
	cmake --build build-bench/base -j $(JOBS) --target qvncodes >/dev/null
	git worktree remove --force build-bench/base-src
	$(MAKE) bench BASE_BIN=$(CURDIR)/build-bench/base/qvncodes

# The page (web/): the core compiled to WebAssembly with emscripten, in a
# build folder of its own; open $(WEB_BUILD)/index.html, from the folder or
# any static web server. Debian's emscripten finds its packaged acorn
# through NODE_PATH.
WEB_BUILD ?= build-web
# WEB_SIMD=OFF builds the scalar kernel alone (for a browser without SIMD).
WEB_SIMD ?= ON
WEB_ENV = NODE_PATH=/usr/share/nodejs
.PHONY: web test-web
web:
	$(WEB_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DQVNCODES_TESTS=OFF -DQVNCODES_WEB=ON -DQVNCODES_WEB_SIMD=$(WEB_SIMD) -DQVNCODES_WERROR=$(WERROR) >/dev/null
	$(WEB_ENV) cmake --build $(WEB_BUILD) -j $(JOBS) --target qvncodes_web

# The page in the system's Chromium, headless, each case checked against
# the native program on the same file; screenshots of each step go to
# $(WEB_BUILD)/test/screenshots. WEB_MB sets the large file's size.
WEB_MB ?= 50
test-web: web configure
	cmake --build $(BUILD) -j $(JOBS) --target qvncodes write_web_cases
	rm -rf $(WEB_BUILD)/cases && mkdir -p $(WEB_BUILD)/cases
	cp SAMPLE.QVN $(WEB_BUILD)/cases/
	$(BUILD)/write_web_cases $(WEB_BUILD)/cases $(WEB_MB)
	test -d tests/web/node_modules/puppeteer-core || (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
	node tests/web/run.mjs --page $(WEB_BUILD) --native $(BUILD)/qvncodes --cases $(WEB_BUILD)/cases --out $(WEB_BUILD)/test $(if $(CASES),--only $(CASES))
