# SPDX-License-Identifier: LGPL-2.1-or-later
# find_package(Kit): the kit's SDK for a CMake build.
#
# Gives, for what the prefix holds:
#   KIT_<TOOL>_EXECUTABLE and the imported executables Kit::<tool> for the kit's programs
#     (flagvine, prefcast, kitpress, blobkit, markprobe, vektoc, vektocheck, weftlens);
#   the imported libraries Kit::vekto, Kit::vekto-test and Kit::mediaweft;
#   Kit::glib, Kit::gobject and Kit::gio (the GLib the kit's generated C and libraries use);
#   the build helpers kit_add_resources(), kit_compile_schemas() and kit_add_kernels()
#   (KitBuildHelpers.cmake).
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
include("${CMAKE_CURRENT_LIST_DIR}/KitFindGLib.cmake")

# Without them (a project with no C compiler, say) the tools and kit_compile_schemas still serve.
if(KIT_GLIB_INCLUDE_DIR AND KIT_GLIBCONFIG_INCLUDE_DIR AND KIT_GLIB_LIBRARY AND
   KIT_GOBJECT_LIBRARY AND KIT_GIO_LIBRARY)
  kit_imported_lib(Kit::glib "${KIT_GLIB_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES})
  kit_imported_lib(Kit::gobject "${KIT_GOBJECT_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES}
    DEPS Kit::glib)
  kit_imported_lib(Kit::gio "${KIT_GIO_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES}
    DEPS "Kit::gobject;Kit::glib")
endif()

# The kit's own libraries, each only when the prefix holds it. Their headers are included as
# <vekto/...>, <vekto-test/...> and <mediaweft/...>.
find_library(KIT_VEKTO_LIBRARY NAMES vekto-0.4 vekto PATHS "${KIT_PREFIX}/lib" NO_DEFAULT_PATH)
find_library(KIT_VEKTO_TEST_LIBRARY NAMES vekto-test-0.4 vekto-test PATHS "${KIT_PREFIX}/lib"
  NO_DEFAULT_PATH)
find_library(KIT_MEDIAWEFT_LIBRARY NAMES mediaweft-1.0 mediaweft PATHS "${KIT_PREFIX}/lib"
  NO_DEFAULT_PATH)
if(KIT_VEKTO_LIBRARY AND EXISTS "${KIT_PREFIX}/include/vekto")
  kit_imported_lib(Kit::vekto "${KIT_VEKTO_LIBRARY}" INCLUDES "${KIT_PREFIX}/include")
endif()
if(KIT_VEKTO_TEST_LIBRARY AND EXISTS "${KIT_PREFIX}/include/vekto-test" AND TARGET Kit::vekto)
  kit_imported_lib(Kit::vekto-test "${KIT_VEKTO_TEST_LIBRARY}"
    INCLUDES "${KIT_PREFIX}/include" DEPS Kit::vekto)
endif()
if(KIT_MEDIAWEFT_LIBRARY AND EXISTS "${KIT_PREFIX}/include/mediaweft" AND TARGET Kit::gobject)
  kit_imported_lib(Kit::mediaweft "${KIT_MEDIAWEFT_LIBRARY}"
    INCLUDES "${KIT_PREFIX}/include" DEPS "Kit::gobject;Kit::glib")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/KitBuildHelpers.cmake")
