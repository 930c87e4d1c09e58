# SPDX-License-Identifier: MIT
include_guard(GLOBAL)
# vexa_build_run_path(<target> <destination> <component> [EXCLUDE_FROM_ALL] [<entry>...]):
# an installed target's run path in the build tree is the entries given and
# nothing else; its installed file has none.
#
# CMake ends the build-tree run path of every target it installs in an empty
# entry ("$ORIGIN/sdkstub:"), room for the install to rewrite it in place, and
# the loader reads an empty entry as the current folder. So such a target is
# linked with the run path an install would give it (BUILD_WITH_INSTALL_RPATH,
# INSTALL_RPATH set to the entries), which CMake writes as it is, and the
# install removes that run path from the installed file (install(TARGETS) of
# <target> to <destination> in <component> comes first).
function(vexa_build_run_path target destination component)
  cmake_parse_arguments(PARSE_ARGV 3 arg "EXCLUDE_FROM_ALL" "" "")
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${arg_UNPARSED_ARGUMENTS}")
  if(IS_ABSOLUTE "${destination}")
    set(folder "\$ENV{DESTDIR}${destination}")
  else()
    set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  set(exclude)
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(CODE "file(RPATH_REMOVE FILE \"${folder}/$<TARGET_FILE_NAME:${target}>\")"
    COMPONENT ${component} ${exclude})
endfunction()
