# The two commands of the README, and the steps under them.
.PHONY: run test deps build bench clean

JOBS ?= $(shell nproc)

run: build
	bash scripts/run-example.sh build/default

test: build
	ctest --preset default -j $(JOBS)

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench

clean:
	rm -rf build
