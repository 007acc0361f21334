# qx: the two commands of the README, and a few more.
#   make        build build/qx
#   make run    install what is missing, build, start qx in this terminal
#   make test   install what is missing, build, run every test
#   make bench  run the benchmarks

BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: deps build
	$(BUILD)/qx

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: deps build
	sh bench/run-all.sh $(BUILD)

clean:
	rm -rf $(BUILD)
