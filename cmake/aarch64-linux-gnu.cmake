# CMake toolchain: Linux arm64 executables built on Debian 12 with
# g++-aarch64-linux-gnu; ctest runs them under qemu-aarch64 (qemu-user),
# which finds the arm64 loader and libraries under /usr/aarch64-linux-gnu.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-arm64
#   qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/unit_tests
#
# On arm64 the keyword scanner takes its scalar path: this build is how the
# tests reach it on an x86-64 machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ARM64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER   ${ARM64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARM64_TRIPLE}-g++)

# Headers, libraries and CMake packages only from the arm64 sysroot (so that
# find_package cannot pick up an x86-64 library); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test(COMMAND <target>) and gtest_discover_tests() run the programs
# through user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /usr/${ARM64_TRIPLE})
