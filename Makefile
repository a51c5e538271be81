# The front door: make build | build-win | test | demo | bench
.PHONY: all build build-win build-asan build-tsan build-scalar deps test demo bench clean

JOBS ?= 2
CMAKE_NATIVE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release
CMAKE_WIN = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-wine.cmake

all: build

build:
	$(CMAKE_NATIVE) -B build >/dev/null
	cmake --build build -j $(JOBS)

build-win:
	$(CMAKE_WIN) -B build-win >/dev/null
	cmake --build build-win -j $(JOBS)

build-asan:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRANTLE_SANITIZE=address,undefined -B build-asan >/dev/null
	cmake --build build-asan -j $(JOBS)

# The keyword scanner without vector code, warnings as errors.
build-scalar:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_SCALAR=ON -DBRANTLE_WERROR=ON -B build-scalar >/dev/null
	cmake --build build-scalar -j $(JOBS)

build-tsan:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTLE_SANITIZE=thread -DBRANTLE_TESTS=OFF -B build-tsan >/dev/null
	cmake --build build-tsan -j $(JOBS)

# Installs what is missing on a Debian 12 machine (needs root for apt-get).
deps:
	bash tools/install-deps.sh

# Every leg, with a summary at the end; fails when any leg fails.
test: deps
	bash tools/run-tests.sh

demo:
	bash tools/install-deps.sh --build
	$(MAKE) --no-print-directory build
	bash tools/demo.sh $(if $(DEMO_SECONDS),$(DEMO_SECONDS),)

bench: build
	/usr/bin/python3 bench/run.py $(BENCH_ARGS)

clean:
	rm -rf build build-win build-asan build-tsan build-scalar demo
