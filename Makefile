# qx: the two commands of the README, and a few more.
#   make        build build/qx
#   make run    install what is missing, build, start qx in this terminal
#   make test   install what is missing, build, run every test: the unit
#               tests, the fuzz replay and the end-to-end tests on the
#               normal build, then the unit tests again built with
#               AddressSanitizer and UBSan
#   make fuzz   explore with the fuzz targets for FUZZ_SECONDS each; every
#               crash found is kept under tests/fuzz/seeds/
#   make bench  run the benchmarks
#   make install  install qx under PREFIX (/usr/local): bin/qx, bin/qxdoor,
#               lib/qx/extproto/ (the external protocol programs) and
#               share/man/man1/qx.1; DESTDIR is put in front of each path

BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

PREFIX ?= /usr/local

.PHONY: all deps configure build build-asan run test test-asan fuzz bench install clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# `make run` keeps qx's files (QX.CNF, QX.DIR, QX.LOG, QXEXTRA.CNF and
# what is received) in a home directory outside the source tree: $QXPATH
# when it is set, else RUN_HOME (~/.qx), and starts qx there.
RUN_HOME ?= $(HOME)/.qx
run: deps build
	@home="$${QXPATH:-$(RUN_HOME)}"; mkdir -p "$$home" && \
	  echo "qx: home directory $$home (QXPATH or RUN_HOME=... chooses another)" && \
	  cd "$$home" && QXPATH="$$home" exec "$(CURDIR)/$(BUILD)/qx"

test: deps build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory test-asan

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DQX_SANITIZE=ON

build-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Every report of the sanitizers fails the test that made it.
test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

fuzz: deps
	QX_FUZZ_SECONDS=$(FUZZ_SECONDS) sh tests/fuzz/run.sh $(CURDIR) $(CURDIR)/$(BUILD)/fuzz explore

bench: build
	@sh tools/install-deps.sh bench
	sh bench/run-all.sh $(BUILD)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
