# The front door: make build | build-win | test | check | demo | bench | package | fuzz | format | format-check | lint
.PHONY: all build build-win build-asan build-tsan build-arm64 build-scalar deps test check demo bench keeper-bench rotation-fuzz soak daemon-soak package fuzz format format-check lint clean

JOBS ?= 2
# The version to build (make package VERSION=x.y.z); empty: the one
# CMakeLists.txt sets. Passed at every configure, so a build directory
# never keeps an earlier one.
VERSION ?=
# The builds made here treat warnings as errors.
CMAKE_NATIVE = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_WERROR=ON -DBRANTLE_VERSION=$(VERSION)
CMAKE_WIN = cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_WERROR=ON -DBRANTLE_VERSION=$(VERSION) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-wine.cmake
# The C++ sources that clang-format and clang-tidy look at; the generated
# lowercase table is left as its generator writes it.
CXX_SOURCES = $(filter-out src/scan/lower_table.cpp,$(sort $(wildcard src/*.cpp src/*/*.cpp src/*/*.h)))
# Formatting also covers the fuzz targets and the test helper programs.
FORMAT_SOURCES = $(CXX_SOURCES) $(sort $(wildcard fuzz/*.cpp fuzz/*.h tests/e2e/helpers/*.cpp))

all: build

build:
	$(CMAKE_NATIVE) -B build
	cmake --build build -j $(JOBS)

build-win:
	$(CMAKE_WIN) -B build-win
	cmake --build build-win -j $(JOBS)

build-asan:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRANTLE_SANITIZE=address,undefined -DBRANTLE_WERROR=ON -B build-asan
	cmake --build build-asan -j $(JOBS)

build-tsan:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTLE_SANITIZE=thread -DBRANTLE_TESTS=OFF -DBRANTLE_WERROR=ON -B build-tsan
	cmake --build build-tsan -j $(JOBS)

# The keyword scanner without vector code, warnings as errors.
build-scalar:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_SCALAR=ON -DBRANTLE_WERROR=ON -B build-scalar
	cmake --build build-scalar -j $(JOBS)

# Linux arm64 (scalar scan path); the tests run under qemu-aarch64.
build-arm64:
	cmake -S . -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANTLE_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -B build-arm64
	cmake --build build-arm64 -j $(JOBS)

# Installs what is missing on a Debian 12 machine (needs root for apt-get).
deps:
	bash tools/install-deps.sh

# Every leg, with a summary at the end; fails when any leg fails.
test: deps
	bash tools/run-tests.sh

# The quick loop for everyday work: the native build, its unit tests and
# the end-to-end suite against it.
check: build
	./build/unit_tests --gtest_brief=1
	/usr/bin/python3 -m pytest -q -p no:cacheprovider -n $(JOBS) tests/e2e --brantle build/brantle

# Formats the C++ sources in place by .clang-format.
format:
	clang-format -i $(FORMAT_SOURCES)

# clang-tidy by .clang-tidy: the native build's files by its
# compile_commands.json, and the two files that need the Windows headers as
# clang sees them for the mingw-w64 target (with GCC's C++ headers for it).
# Fails when it finds anything. Clang's -Wconversion also warns about
# signedness, which GCC's, the one the builds use, does not; and it does not
# know -Wno-restrict.
WIN_ONLY = src/platform/windows.cpp src/platform/windows_service.cpp
MINGW_CXX = $(firstword $(wildcard /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++))
WIN_TIDY_FLAGS = --target=x86_64-w64-mingw32 -std=c++20 -Isrc -isystem $(MINGW_CXX) \
  -isystem $(MINGW_CXX)/x86_64-w64-mingw32 -isystem $(MINGW_CXX)/backward \
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
TIDY = clang-tidy --quiet --warnings-as-errors='*'
lint: build
	printf '%s\n' $(filter-out $(WIN_ONLY),$(filter %.cpp,$(CXX_SOURCES))) | xargs -P $(JOBS) -n 4 \
	  $(TIDY) -p build --extra-arg=-Wno-sign-conversion --extra-arg=-Wno-unknown-warning-option
	printf '%s\n' $(WIN_ONLY) | xargs -P $(JOBS) -I{} $(TIDY) {} -- $(WIN_TIDY_FLAGS)

# Fails when a C++ source is not as clang-format would leave it.
format-check:
	clang-format --dry-run --Werror $(FORMAT_SOURCES)

# Every fuzz target for FUZZ_SECONDS each; fails on any crash or mismatch.
# What the runs find that the committed corpora lack is merged into
# fuzz/corpus/<target>/; commit it after a long run, so that the short runs
# of make test start from there (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz: deps
	bash tools/fuzz.sh $(FUZZ_SECONDS)

# brantle under twelve kinds of real rotation at 20,000 lines/s for
# SOAK_SECONDS (default 600); fails when a keyword line is missing, doubled
# or torn.
SOAK_SECONDS ?= 600
soak:
	bash tools/install-deps.sh --soak
	$(MAKE) --no-print-directory build
	python3 tools/soak.py build/brantle --seconds $(SOAK_SECONDS)

# brantle following nginx's access log at 2,000 requests/s while logrotate
# rotates it every 5 s, under each of the three policies for
# DAEMON_SOAK_SECONDS (default 300) each; fails when a keyword line is lost
# or doubled. DAEMON_SOAK_ARGS is passed on (--rate 1000, say; the
# rotation period --rotate-every 3, the postrotate's wait before its signal
# --reopen-delay 0.5-1); for the Windows build run tools/daemon_soak.py
# build-win/brantle.exe --wine.
DAEMON_SOAK_SECONDS ?= 300
DAEMON_SOAK_POLICIES ?= debian dateext copytruncate
daemon-soak:
	bash tools/install-deps.sh --daemon-soak
	$(MAKE) --no-print-directory build
	status=0; for p in $(DAEMON_SOAK_POLICIES); do \
	  /usr/bin/python3 tools/daemon_soak.py build/brantle --policy $$p --seconds $(DAEMON_SOAK_SECONDS) $(DAEMON_SOAK_ARGS) || status=1; \
	done; exit $$status

demo:
	bash tools/install-deps.sh --build
	$(MAKE) --no-print-directory build
	bash tools/demo.sh $(if $(DEMO_SECONDS),$(DEMO_SECONDS),)

bench:
	bash tools/install-deps.sh --bench
	$(MAKE) --no-print-directory build
	/usr/bin/python3 bench/run.py $(BENCH_ARGS)
	/usr/bin/python3 bench/long_line.py $(LONG_LINE_ARGS)

# What keeping the state costs in the systemd service mode beside the
# console mode: KEEPER_TASKS tasks (200 and 1,000), each log appended once a
# second, for KEEPER_SECONDS (60) each; CPU, bytes written and the delay of
# a report (bench/keeper_bench.py).
KEEPER_TASKS ?= 200,1000
KEEPER_SECONDS ?= 60
keeper-bench: build
	/usr/bin/python3 bench/keeper_bench.py build/brantle --tasks $(KEEPER_TASKS) --seconds $(KEEPER_SECONDS)

# Random rotation chains interleaved with polls on the made-up file system,
# over 100,000 seeds for each way of telling identities (half a minute).
rotation-fuzz: build
	./build/unit_tests --gtest_also_run_disabled_tests --gtest_filter='Poll.DISABLED_RandomRenameChainsManySeeds'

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
