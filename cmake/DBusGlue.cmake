# SPDX-License-Identifier: MIT
include_guard(GLOBAL)
# vexa_dbus_glib_server_glue(<target> <xml> <prefix>): generates, at build time,
# the dbus-glib method table of a GObject class from its introspection XML
# (dbus-binding-tool --mode=glib-server) as <prefix>_glue.h, and puts it on
# the target's include path.
find_program(DBUS_BINDING_TOOL dbus-binding-tool REQUIRED)

function(vexa_dbus_glib_server_glue target xml prefix)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_glue)
  set(out ${out_dir}/${prefix}_glue.h)
  get_filename_component(xml_abs ${xml} ABSOLUTE)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${DBUS_BINDING_TOOL} --mode=glib-server --prefix=${prefix} --output=${out} ${xml_abs}
    DEPENDS ${xml_abs}
    COMMENT "Generating the dbus-glib method table ${prefix}_glue.h"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
