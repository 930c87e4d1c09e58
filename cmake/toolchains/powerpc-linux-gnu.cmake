# 32-bit big-endian PowerPC, the device's target. An integrator's build system
# (Yocto, Buildroot) provides the cross compiler and a sysroot holding glibc,
# libdbus-1, dbus-glib-1, GLib and the maker's SDK; point VEXANETSDK_SYSROOT at it:
#   cmake -S . -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc-linux-gnu.cmake \
#         -DVEXANETSDK_SYSROOT=/path/to/sysroot -DVEXANETSDK_SDK_LIBDIR=<sysroot>/usr/lib \
#         -DVEXANETSDK_SDK_INCLUDEDIR=<sysroot>/usr/include -DVEXANETSDK_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(triple powerpc-linux-gnu)
if(DEFINED ENV{CROSS_COMPILE})
  set(triple_prefix $ENV{CROSS_COMPILE})
else()
  set(triple_prefix ${triple}-)
endif()
set(CMAKE_C_COMPILER ${triple_prefix}gcc)
set(CMAKE_CXX_COMPILER ${triple_prefix}g++)

set(VEXANETSDK_SYSROOT "" CACHE PATH "The target's sysroot")
if(VEXANETSDK_SYSROOT)
  set(CMAKE_SYSROOT ${VEXANETSDK_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${VEXANETSDK_SYSROOT})
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VEXANETSDK_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} "${VEXANETSDK_SYSROOT}/usr/lib/pkgconfig:${VEXANETSDK_SYSROOT}/usr/share/pkgconfig")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
