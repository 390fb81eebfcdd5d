# find_package(Kit): the kit's SDK for a CMake build.
#
# Gives, for what the prefix holds:
#   KIT_<TOOL>_EXECUTABLE and the imported executables Kit::<tool> for the kit's programs
#     (flagvine, prefcast, kitpress, blobkit, markprobe, vektoc, vektocheck, weftlens);
#   the imported libraries Kit::vekto, Kit::vekto-test and Kit::mediaweft;
#   Kit::glib, Kit::gobject and Kit::gio (the GLib the kit's generated C and libraries use);
#   the build helpers kit_add_resources() and kit_compile_schemas() (KitBuildHelpers.cmake).
# KIT_PREFIX is the installation prefix, found from this file's own place, so the prefix can
# be moved as a whole.

get_filename_component(KIT_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

foreach(_kit_tool flagvine prefcast kitpress blobkit markprobe vektoc vektocheck weftlens)
  string(TOUPPER "${_kit_tool}" _kit_upper)
  set(_kit_path "${KIT_PREFIX}/bin/${_kit_tool}")
  if(EXISTS "${_kit_path}")
    set(KIT_${_kit_upper}_EXECUTABLE "${_kit_path}")
    if(NOT TARGET Kit::${_kit_tool})
      add_executable(Kit::${_kit_tool} IMPORTED)
      set_target_properties(Kit::${_kit_tool} PROPERTIES IMPORTED_LOCATION "${_kit_path}")
    endif()
  endif()
endforeach()

# GLib, found the way the kit itself finds it.
find_path(KIT_GLIB_INCLUDE_DIR glib.h PATH_SUFFIXES glib-2.0)
find_path(KIT_GLIBCONFIG_INCLUDE_DIR glibconfig.h
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/glib-2.0/include /usr/lib/glib-2.0/include
        /usr/local/lib/glib-2.0/include
  PATH_SUFFIXES glib-2.0/include)
find_library(KIT_GLIB_LIBRARY glib-2.0)
find_library(KIT_GOBJECT_LIBRARY gobject-2.0)
find_library(KIT_GIO_LIBRARY gio-2.0)
set(_kit_glib_includes "${KIT_GLIB_INCLUDE_DIR};${KIT_GLIBCONFIG_INCLUDE_DIR}")

function(_kit_imported_library target location)
  # _kit_imported_library(<target> <file> [INCLUDES dirs...] [DEPS targets...])
  cmake_parse_arguments(ARG "" "" "INCLUDES;DEPS" ${ARGN})
  if(TARGET ${target} OR NOT location)
    return()
  endif()
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${location}")
  if(ARG_INCLUDES)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${ARG_INCLUDES}")
  endif()
  if(ARG_DEPS)
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARG_DEPS}")
  endif()
endfunction()

set(Kit_FOUND TRUE)
if(KIT_GLIB_INCLUDE_DIR AND KIT_GLIBCONFIG_INCLUDE_DIR AND KIT_GLIB_LIBRARY AND
   KIT_GOBJECT_LIBRARY AND KIT_GIO_LIBRARY)
  _kit_imported_library(Kit::glib "${KIT_GLIB_LIBRARY}" INCLUDES ${_kit_glib_includes})
  _kit_imported_library(Kit::gobject "${KIT_GOBJECT_LIBRARY}" INCLUDES ${_kit_glib_includes}
    DEPS Kit::glib)
  _kit_imported_library(Kit::gio "${KIT_GIO_LIBRARY}" INCLUDES ${_kit_glib_includes}
    DEPS Kit::gobject Kit::glib)
else()
  set(Kit_FOUND FALSE)
  set(Kit_NOT_FOUND_MESSAGE "GLib, GObject and GIO (headers and libraries) were not found")
endif()

# The kit's own libraries, each only when the prefix holds it. Their headers are included as
# <vekto/...>, <vekto-test/...> and <mediaweft/...>.
find_library(KIT_VEKTO_LIBRARY NAMES vekto-0.4 vekto PATHS "${KIT_PREFIX}/lib" NO_DEFAULT_PATH)
find_library(KIT_VEKTO_TEST_LIBRARY NAMES vekto-test-0.4 vekto-test PATHS "${KIT_PREFIX}/lib"
  NO_DEFAULT_PATH)
find_library(KIT_MEDIAWEFT_LIBRARY NAMES mediaweft-1.0 mediaweft PATHS "${KIT_PREFIX}/lib"
  NO_DEFAULT_PATH)
if(EXISTS "${KIT_PREFIX}/include/vekto")
  _kit_imported_library(Kit::vekto "${KIT_VEKTO_LIBRARY}" INCLUDES "${KIT_PREFIX}/include")
endif()
if(EXISTS "${KIT_PREFIX}/include/vekto-test" AND TARGET Kit::vekto)
  _kit_imported_library(Kit::vekto-test "${KIT_VEKTO_TEST_LIBRARY}"
    INCLUDES "${KIT_PREFIX}/include" DEPS Kit::vekto)
endif()
if(EXISTS "${KIT_PREFIX}/include/mediaweft" AND TARGET Kit::gobject)
  _kit_imported_library(Kit::mediaweft "${KIT_MEDIAWEFT_LIBRARY}"
    INCLUDES "${KIT_PREFIX}/include" DEPS Kit::gobject Kit::glib)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/KitBuildHelpers.cmake")
