# SPDX-License-Identifier: LGPL-2.1-or-later
# Finds GLib, GObject and GIO with find_path/find_library only: KIT_GLIB_INCLUDES (both header
# directories) and KIT_GLIB_LIBRARY, KIT_GOBJECT_LIBRARY, KIT_GIO_LIBRARY; and kit_imported_lib(),
# which wraps a library file in an imported target. Shared by the kit's own build and its
# installed CMake package.

function(kit_imported_lib target lib)
  # kit_imported_lib(<target> <library-path> [INCLUDES dirs...] [DEPS targets/libs...])
  cmake_parse_arguments(ARG "" "" "INCLUDES;DEPS" ${ARGN})
  if(NOT TARGET ${target})
    add_library(${target} UNKNOWN IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${lib}")
    if(ARG_INCLUDES)
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDES}")
    endif()
    if(ARG_DEPS)
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARG_DEPS}")
    endif()
  endif()
endfunction()

find_path(KIT_GLIB_INCLUDE_DIR glib.h PATH_SUFFIXES glib-2.0)
find_path(KIT_GLIBCONFIG_INCLUDE_DIR glibconfig.h
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/glib-2.0/include /usr/lib/glib-2.0/include
        /usr/local/lib/glib-2.0/include
  PATH_SUFFIXES glib-2.0/include)
find_library(KIT_GLIB_LIBRARY glib-2.0)
find_library(KIT_GOBJECT_LIBRARY gobject-2.0)
find_library(KIT_GIO_LIBRARY gio-2.0)
set(KIT_GLIB_INCLUDES "${KIT_GLIB_INCLUDE_DIR};${KIT_GLIBCONFIG_INCLUDE_DIR}")
