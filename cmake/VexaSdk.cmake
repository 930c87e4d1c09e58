# SPDX-License-Identifier: MIT
# Which SDK the library compiles and links against: the header vexasdk.h and the
# three libraries libvexanetsdk.so, libvexasdk.so and libvexacore.so (README,
# "Building against the SDK"):
#   - VEXANETSDK_SDK_LIBDIR and VEXANETSDK_SDK_INCLUDEDIR, always both: the SDK
#     in those folders;
#   - VEXANETSDK_SDK_STANDIN=ON: the stand-in of sdkstub/, built here;
#   - neither, in a cross build (CMAKE_CROSSCOMPILING, which a toolchain file
#     that sets CMAKE_SYSTEM_NAME makes, or CMAKE_SYSROOT): the SDK of the
#     sysroot, its header and all three libraries, or configuring stops; never
#     the stand-in, and never a stand-in that the component sdk-stand-in
#     installed there (its vexasdk.h defines VEXASDK_STAND_IN);
#   - neither, in a native build: the stand-in, said in one line;
#     VEXANETSDK_SDK_STANDIN=OFF looks for the SDK as a cross build does, in the
#     compiler's default folders.
# Leaves VEXA_SDK_IS_STANDIN (the stand-in is built here and used),
# VEXA_SDK_INCLUDEDIR, VEXA_SDK_LIBDIRS, VEXA_SDK_LIBRARIES (the three files,
# for programs of the build tree) and VEXA_SDK_INSTALLED_STANDIN (the SDK the
# settings name is the stand-in as the component sdk-stand-in installs it).
set(VEXANETSDK_SDK_LIBDIR "" CACHE PATH
  "Folder of the SDK's libvexanetsdk.so, libvexasdk.so and libvexacore.so (with VEXANETSDK_SDK_INCLUDEDIR)")
set(VEXANETSDK_SDK_INCLUDEDIR "" CACHE PATH "Folder of the SDK's vexasdk.h (with VEXANETSDK_SDK_LIBDIR)")
set(VEXANETSDK_SDK_STANDIN "" CACHE STRING
  "ON: build against the SDK stand-in of sdkstub/; OFF: never; empty: a native build's default (the stand-in)")
set_property(CACHE VEXANETSDK_SDK_STANDIN PROPERTY STRINGS "" ON OFF)

set(vexa_standin_libdir ${CMAKE_BINARY_DIR}/sdkstub)
set(vexa_standin_includedir ${PROJECT_SOURCE_DIR}/sdkstub/include)
set(vexa_sdk_files "vexasdk.h, libvexanetsdk.so, libvexasdk.so or libvexacore.so")
set(vexa_how_to_choose "set VEXANETSDK_SDK_INCLUDEDIR and VEXANETSDK_SDK_LIBDIR to the folders of the \
maker's SDK (its vexasdk.h; its libvexanetsdk.so, libvexasdk.so and libvexacore.so), or build against the \
project's stand-in with -DVEXANETSDK_SDK_STANDIN=ON (tests and checks only, never for a device).")
set(VEXA_SDK_INSTALLED_STANDIN FALSE)

# vexa_sdk_is_standin(<header> <result>): whether a vexasdk.h is the stand-in's.
function(vexa_sdk_is_standin header result)
  file(STRINGS ${header} marker REGEX "^#define VEXASDK_STAND_IN ")
  if(marker)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vexa_sdk_search(): the SDK's four files where the compiler and linker look
# (in a cross build only inside the sysroot and CMAKE_FIND_ROOT_PATH). Sets
# vexa_found (the files found, as paths) and vexa_missing (the names not found).
function(vexa_sdk_search)
  set(where)
  if(CMAKE_CROSSCOMPILING OR CMAKE_SYSROOT)
    set(where ONLY_CMAKE_FIND_ROOT_PATH)
  endif()
  set(found)
  set(missing)
  find_path(VEXA_SDK_SEARCH_HEADER vexasdk.h ${where})
  if(VEXA_SDK_SEARCH_HEADER)
    list(APPEND found ${VEXA_SDK_SEARCH_HEADER}/vexasdk.h)
  else()
    list(APPEND missing vexasdk.h)
  endif()
  unset(VEXA_SDK_SEARCH_HEADER CACHE)
  foreach(lib vexanetsdk vexasdk vexacore)
    find_library(VEXA_SDK_SEARCH_LIB NAMES lib${lib}.so ${where})
    if(VEXA_SDK_SEARCH_LIB)
      list(APPEND found ${VEXA_SDK_SEARCH_LIB})
    else()
      list(APPEND missing lib${lib}.so)
    endif()
    unset(VEXA_SDK_SEARCH_LIB CACHE)
  endforeach()
  set(vexa_found ${found} PARENT_SCOPE)
  set(vexa_missing ${missing} PARENT_SCOPE)
endfunction()

# Where a search looks, for the messages.
if(CMAKE_CROSSCOMPILING OR CMAKE_SYSROOT)
  set(vexa_roots ${CMAKE_SYSROOT} ${CMAKE_FIND_ROOT_PATH})
  list(REMOVE_DUPLICATES vexa_roots)
  if(vexa_roots)
    string(REPLACE ";" ", " vexa_where "the sysroot (${vexa_roots})")
  else()
    set(vexa_where "the compiler's default folders (this cross build names no sysroot)")
  endif()
else()
  set(vexa_where "the compiler's default folders")
endif()

# ON, OFF or empty (the default for the kind of build).
if(VEXANETSDK_SDK_STANDIN STREQUAL "")
  set(vexa_standin_choice "")
elseif(VEXANETSDK_SDK_STANDIN)
  set(vexa_standin_choice ON)
else()
  set(vexa_standin_choice OFF)
endif()

if(VEXANETSDK_SDK_LIBDIR OR VEXANETSDK_SDK_INCLUDEDIR)
  # Both or neither: one alone would compile against one SDK's header and link another's libraries.
  if(NOT VEXANETSDK_SDK_LIBDIR OR NOT VEXANETSDK_SDK_INCLUDEDIR)
    if(VEXANETSDK_SDK_LIBDIR)
      set(vexa_set "VEXANETSDK_SDK_LIBDIR is ${VEXANETSDK_SDK_LIBDIR}")
      set(vexa_unset "VEXANETSDK_SDK_INCLUDEDIR to the folder of that SDK's vexasdk.h")
    else()
      set(vexa_set "VEXANETSDK_SDK_INCLUDEDIR is ${VEXANETSDK_SDK_INCLUDEDIR}")
      set(vexa_unset "VEXANETSDK_SDK_LIBDIR to the folder of that SDK's libvexanetsdk.so, libvexasdk.so and libvexacore.so")
    endif()
    message(FATAL_ERROR "SDK: ${vexa_set} and the other setting is empty: the library would compile against "
      "one SDK's header and link another's libraries. Set ${vexa_unset} as well, or neither.")
  endif()
  get_filename_component(vexa_sdk_libdir ${VEXANETSDK_SDK_LIBDIR} ABSOLUTE)
  get_filename_component(vexa_sdk_includedir ${VEXANETSDK_SDK_INCLUDEDIR} ABSOLUTE)
  if(vexa_sdk_libdir STREQUAL vexa_standin_libdir AND vexa_sdk_includedir STREQUAL vexa_standin_includedir)
    # The stand-in's own folders (a tree configured before VEXANETSDK_SDK_STANDIN existed).
    set(VEXA_SDK_IS_STANDIN TRUE)
    set(vexa_sdk_why "the stand-in, whose folders VEXANETSDK_SDK_LIBDIR and VEXANETSDK_SDK_INCLUDEDIR name")
  elseif(vexa_sdk_libdir STREQUAL vexa_standin_libdir OR vexa_sdk_includedir STREQUAL vexa_standin_includedir)
    message(FATAL_ERROR "SDK: VEXANETSDK_SDK_LIBDIR is ${vexa_sdk_libdir} and VEXANETSDK_SDK_INCLUDEDIR is "
      "${vexa_sdk_includedir}: one is the stand-in's, the other is not. Set both to the folders of one SDK, "
      "or -DVEXANETSDK_SDK_STANDIN=ON for the stand-in.")
  else()
    if(vexa_standin_choice STREQUAL "ON")
      message(FATAL_ERROR "SDK: VEXANETSDK_SDK_STANDIN=ON and VEXANETSDK_SDK_LIBDIR/VEXANETSDK_SDK_INCLUDEDIR "
        "name another SDK: choose one (the settings of the stand-in's folders are empty).")
    endif()
    set(VEXA_SDK_IS_STANDIN FALSE)
    if(NOT EXISTS ${vexa_sdk_includedir}/vexasdk.h)
      message(FATAL_ERROR "SDK: no vexasdk.h in VEXANETSDK_SDK_INCLUDEDIR ${vexa_sdk_includedir}")
    endif()
    foreach(vexa_lib vexanetsdk vexasdk vexacore)
      if(NOT EXISTS ${vexa_sdk_libdir}/lib${vexa_lib}.so)
        message(FATAL_ERROR "SDK: no lib${vexa_lib}.so in VEXANETSDK_SDK_LIBDIR ${vexa_sdk_libdir}")
      endif()
    endforeach()
    set(VEXA_SDK_LIBDIRS ${vexa_sdk_libdir})
    vexa_sdk_is_standin(${vexa_sdk_includedir}/vexasdk.h VEXA_SDK_INSTALLED_STANDIN)
    if(VEXA_SDK_INSTALLED_STANDIN)
      set(vexa_sdk_why "the stand-in as the component sdk-stand-in installs it, in the folders VEXANETSDK_SDK_LIBDIR and VEXANETSDK_SDK_INCLUDEDIR name")
    else()
      set(vexa_sdk_why "the one in the folders VEXANETSDK_SDK_LIBDIR and VEXANETSDK_SDK_INCLUDEDIR name")
    endif()
  endif()
elseif(vexa_standin_choice STREQUAL "ON")
  set(VEXA_SDK_IS_STANDIN TRUE)
  set(vexa_sdk_why "the stand-in, chosen by VEXANETSDK_SDK_STANDIN=ON")
elseif(CMAKE_CROSSCOMPILING OR CMAKE_SYSROOT OR vexa_standin_choice STREQUAL "OFF")
  # The SDK where the target's compiler and linker find it, all four files of it, or stop.
  set(VEXA_SDK_IS_STANDIN FALSE)
  vexa_sdk_search()
  if(NOT vexa_found)
    message(FATAL_ERROR "SDK: this build takes the maker's SDK from ${vexa_where} and never falls back to "
      "the stand-in, but none of ${vexa_sdk_files} is there. Install the SDK there (the header in usr/include, "
      "the libraries in usr/lib), or: ${vexa_how_to_choose}")
  elseif(vexa_missing)
    string(REPLACE ";" ", " vexa_found_text "${vexa_found}")
    string(REPLACE ";" ", " vexa_missing_text "${vexa_missing}")
    message(FATAL_ERROR "SDK: ${vexa_where} holds part of an SDK only: found ${vexa_found_text}; missing "
      "${vexa_missing_text}. Install the whole SDK there, or: ${vexa_how_to_choose}")
  endif()
  list(GET vexa_found 0 vexa_header)
  vexa_sdk_is_standin(${vexa_header} vexa_header_is_standin)
  if(vexa_header_is_standin)
    message(FATAL_ERROR "SDK: ${vexa_header} in ${vexa_where} is the project's stand-in, as the component "
      "sdk-stand-in installs it (it defines VEXASDK_STAND_IN), not the maker's SDK: ${vexa_how_to_choose}")
  endif()
  get_filename_component(vexa_sdk_includedir ${vexa_header} DIRECTORY)
  set(VEXA_SDK_LIBDIRS)
  foreach(vexa_file IN LISTS vexa_found)
    if(NOT vexa_file STREQUAL vexa_header)
      get_filename_component(vexa_dir ${vexa_file} DIRECTORY)
      list(APPEND VEXA_SDK_LIBDIRS ${vexa_dir})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES VEXA_SDK_LIBDIRS)
  set(vexa_sdk_why "the maker's SDK found in ${vexa_where}")
else()
  set(VEXA_SDK_IS_STANDIN TRUE)
  set(vexa_sdk_why "the stand-in, a native build's default (VEXANETSDK_SDK_INCLUDEDIR and VEXANETSDK_SDK_LIBDIR choose the maker's SDK)")
  vexa_sdk_search()
  if(vexa_found AND NOT vexa_missing)
    list(GET vexa_found 0 vexa_header)
    vexa_sdk_is_standin(${vexa_header} vexa_header_is_standin)
    if(NOT vexa_header_is_standin)
      string(APPEND vexa_sdk_why "; the SDK at ${vexa_header} stays unused: VEXANETSDK_SDK_STANDIN=OFF takes it")
    endif()
  endif()
endif()

if(VEXA_SDK_IS_STANDIN)
  set(vexa_sdk_includedir ${vexa_standin_includedir})
  set(VEXA_SDK_LIBDIRS ${vexa_standin_libdir})
  message(STATUS "SDK: ${vexa_sdk_why}")
  message(STATUS "SDK header: ${vexa_sdk_includedir}/vexasdk.h (the stand-in)")
  message(STATUS "SDK libraries: ${vexa_standin_libdir} (the stand-in, built here)")
else()
  message(STATUS "SDK: ${vexa_sdk_why}")
  message(STATUS "SDK header: ${vexa_sdk_includedir}/vexasdk.h")
  string(REPLACE ";" ", " vexa_dirs_text "${VEXA_SDK_LIBDIRS}")
  message(STATUS "SDK libraries: ${vexa_dirs_text}")
endif()
set(VEXA_SDK_INCLUDEDIR ${vexa_sdk_includedir})
set(VEXA_SDK_LIBRARIES)
if(NOT VEXA_SDK_IS_STANDIN)
  foreach(vexa_lib vexanetsdk vexasdk vexacore)
    foreach(vexa_dir IN LISTS VEXA_SDK_LIBDIRS)
      if(EXISTS ${vexa_dir}/lib${vexa_lib}.so)
        list(APPEND VEXA_SDK_LIBRARIES ${vexa_dir}/lib${vexa_lib}.so)
        break()
      endif()
    endforeach()
  endforeach()
endif()
