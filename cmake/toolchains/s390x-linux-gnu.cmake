# SPDX-License-Identifier: MIT
# 64-bit big-endian s390x: scripts/test-s390x.sh builds with Debian's cross
# compiler (VEXANETSDK_CROSS_PREFIX) and a sysroot of Debian's s390x packages
# (VEXANETSDK_SYSROOT). The settings are in cross-linux-gnu.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(vexa_triplet s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-gnu.cmake)
