# SPDX-License-Identifier: MIT
# 32-bit big-endian PowerPC, the device's target. An integrator's build system
# (Yocto, Buildroot) provides the cross compiler and a sysroot holding glibc,
# libdbus-1, dbus-glib-1, GLib and the maker's SDK; point VEXANETSDK_SYSROOT at it:
#   cmake -S . -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake \
#         -DVEXANETSDK_SYSROOT=/path/to/sysroot -DVEXANETSDK_SDK_LIBDIR=<sysroot>/usr/lib \
#         -DVEXANETSDK_SDK_INCLUDEDIR=<sysroot>/usr/include -DVEXANETSDK_BUILD_TESTS=OFF
# scripts/test-ppc.sh uses the same file with Debian's cross compiler unpacked
# into its work folder (VEXANETSDK_CROSS_PREFIX) and a sysroot of dependencies
# it built from source. The compiler and sysroot settings are in cross-linux-gnu.cmake.
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(vexa_triplet powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
