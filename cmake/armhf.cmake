# SPDX-License-Identifier: GPL-3.0-or-later
# 32-bit ARM (Debian's armhf) with Debian's cross compiler and the armhf
# libraries of a multiarch system, as scripts/cross-test.sh builds it:
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# GCC notes at each call that passes certain structures that GCC 7.1 changed
# how it does so; nothing here is linked with code built before it.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The build's own tools (po4a, python3, man) are the machine's; libraries and
# headers are the armhf ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# CTest and gtest_discover_tests start the test programs through qemu, named
# here since no binfmt_misc handler is assumed. -L: the cross toolchain's
# folder, which holds the armhf loader and C and C++ runtimes.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
