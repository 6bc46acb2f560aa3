# make run: install what is missing, build and start the client.
# make test: install, build with ASan and UBSan, run every test (GL ones under Xvfb).
# make bench: install (with the bench-only packages), build in Release and run every
#   benchmark under Xvfb, ending with one table of figures, baselines, ratios and goals.
JOBS ?= $(shell nproc)

.PHONY: run test bench deps clean

deps:
	bash scripts/install-deps.sh

run: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQG_BUILD_TESTS=OFF -DQG_BUILD_BENCH=OFF
	cmake --build build/release -j $(JOBS) --target quilgrove
	./build/release/quilgrove $(ARGS)

test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQG_SANITIZE=ON -DQG_BUILD_BENCH=OFF
	cmake --build build/test -j $(JOBS)
	bash scripts/run-tests.sh build/test

bench:
	bash scripts/install-deps.sh --bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQG_BUILD_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	bash scripts/run-bench.sh build/bench

clean:
	rm -rf build
