# SPDX-License-Identifier: MIT
# Shared by the cross toolchain files: the including file sets
# CMAKE_SYSTEM_PROCESSOR and vexa_triplet first.
#
# The compiler: $CROSS_COMPILE as Yocto and Buildroot set it (a prefix such as
# powerpc-poky-linux-), else VEXANETSDK_CROSS_PREFIX (a prefix, possibly with a
# folder: /opt/x/usr/bin/powerpc-linux-gnu-), else <triplet>- on the PATH.
#
# The target's libraries: VEXANETSDK_SYSROOT, a root holding them under usr/lib
# (or Debian's usr/lib/<triplet>) with their headers under usr/include and their
# pkg-config files beside them. The compiler gets it as --sysroot; a compiler
# that brings its own C library (Debian's cross compilers) still finds that
# library itself, and finds the rest in the sysroot.
set(CMAKE_SYSTEM_NAME Linux)

set(VEXANETSDK_CROSS_PREFIX "${vexa_triplet}-" CACHE STRING "Prefix of the cross compiler's programs")
set(VEXANETSDK_SYSROOT "" CACHE PATH "The target's sysroot")
# try_compile projects read this file again and need the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEXANETSDK_CROSS_PREFIX VEXANETSDK_SYSROOT)

if(DEFINED ENV{CROSS_COMPILE})
  set(vexa_prefix $ENV{CROSS_COMPILE})
else()
  set(vexa_prefix ${VEXANETSDK_CROSS_PREFIX})
endif()
set(CMAKE_C_COMPILER ${vexa_prefix}gcc)
set(CMAKE_CXX_COMPILER ${vexa_prefix}g++)

if(VEXANETSDK_SYSROOT)
  set(CMAKE_SYSROOT ${VEXANETSDK_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${VEXANETSDK_SYSROOT})
  set(vexa_pkg_dirs ${VEXANETSDK_SYSROOT}/usr/lib/pkgconfig ${VEXANETSDK_SYSROOT}/usr/share/pkgconfig)
  if(IS_DIRECTORY ${VEXANETSDK_SYSROOT}/usr/lib/${vexa_triplet})
    # A Debian-style root: libraries in the triplet's folders.
    set(CMAKE_LIBRARY_ARCHITECTURE ${vexa_triplet})
    list(PREPEND vexa_pkg_dirs ${VEXANETSDK_SYSROOT}/usr/lib/${vexa_triplet}/pkgconfig)
  endif()
  string(REPLACE ";" ":" vexa_pkg_dirs "${vexa_pkg_dirs}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VEXANETSDK_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR} ${vexa_pkg_dirs})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
