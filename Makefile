# The front door: make build | build-win | test | demo | bench | package | fuzz
.PHONY: all build build-win build-asan build-tsan build-arm64 build-scalar deps test demo bench package fuzz clean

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

build-tsan:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTLE_SANITIZE=thread -DBRANTLE_TESTS=OFF -B build-tsan >/dev/null
	cmake --build build-tsan -j $(JOBS)

# Linux arm64 (scalar scan path); the tests run under qemu-aarch64.
build-scalar:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_SCALAR=ON -DBRANTLE_WERROR=ON -B build-scalar >/dev/null
	cmake --build build-scalar -j $(JOBS)

build-arm64:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -B build-arm64 >/dev/null
	cmake --build build-arm64 -j $(JOBS)

# Installs what is missing on a Debian 12 machine (needs root for apt-get).
deps:
	bash tools/install-deps.sh

# Every leg, with a summary at the end; fails when any leg fails.
test: deps
	bash tools/run-tests.sh

# Every fuzz target for FUZZ_SECONDS each; fails on any crash or mismatch.
FUZZ_SECONDS ?= 60
fuzz: deps
	bash tools/fuzz.sh $(FUZZ_SECONDS)

demo:
	bash tools/install-deps.sh --build
	$(MAKE) --no-print-directory build
	bash tools/demo.sh $(if $(DEMO_SECONDS),$(DEMO_SECONDS),)

bench:
	bash tools/install-deps.sh --bench
	$(MAKE) --no-print-directory build
	/usr/bin/python3 bench/run.py $(BENCH_ARGS)

# dist/: the Windows zip, the Debian package and the Linux tarball; only the
# two programs are built for them.
package:
	bash tools/install-deps.sh --package
	$(CMAKE_NATIVE) -B build >/dev/null
	cmake --build build -j $(JOBS) --target brantle
	$(CMAKE_WIN) -B build-win >/dev/null
	cmake --build build-win -j $(JOBS) --target brantle
	bash packaging/make-packages.sh

clean:
	rm -rf build build-win build-asan build-tsan build-arm64 build-scalar demo dist build-fuzz
