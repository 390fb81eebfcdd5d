# SPDX-License-Identifier: LGPL-2.1-or-later
# Locates the kit's dependencies with find_path/find_library only and wraps each in an
# imported target, so rooms link Kit::<name> and never see raw paths.

include(FindPackageHandleStandardArgs)

# kit_imported_lib() comes with the GLib lookup the installed package shares.
include(${CMAKE_CURRENT_LIST_DIR}/package/KitFindGLib.cmake)

# GLib, GObject, GIO (found as the installed package finds them), GModule
find_library(KIT_GMODULE_LIBRARY gmodule-2.0)
find_library(KIT_GLIB_STATIC_LIBRARY NAMES libglib-2.0.a)
find_library(KIT_PCRE2_LIBRARY NAMES pcre2-8)
find_package_handle_standard_args(KitGLib REQUIRED_VARS
  KIT_GLIB_INCLUDE_DIR KIT_GLIBCONFIG_INCLUDE_DIR KIT_GLIB_LIBRARY KIT_GOBJECT_LIBRARY
  KIT_GIO_LIBRARY KIT_GMODULE_LIBRARY KIT_GLIB_STATIC_LIBRARY KIT_PCRE2_LIBRARY)
kit_imported_lib(Kit::glib "${KIT_GLIB_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES})
kit_imported_lib(Kit::gobject "${KIT_GOBJECT_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES} DEPS Kit::glib)
kit_imported_lib(Kit::gmodule "${KIT_GMODULE_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES} DEPS Kit::glib)
kit_imported_lib(Kit::gio "${KIT_GIO_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES}
  DEPS "Kit::gobject;Kit::glib")
find_package(Threads REQUIRED)
# The static archive needs what libglib.so would have pulled in itself.
kit_imported_lib(Kit::glib_static "${KIT_GLIB_STATIC_LIBRARY}" INCLUDES ${KIT_GLIB_INCLUDES}
  DEPS "${KIT_PCRE2_LIBRARY};Threads::Threads;m")

# libxml2
find_path(KIT_XML2_INCLUDE_DIR libxml/parser.h PATH_SUFFIXES libxml2)
find_library(KIT_XML2_LIBRARY xml2)
find_package_handle_standard_args(KitXml2 REQUIRED_VARS KIT_XML2_INCLUDE_DIR KIT_XML2_LIBRARY)
kit_imported_lib(Kit::xml2 "${KIT_XML2_LIBRARY}" INCLUDES "${KIT_XML2_INCLUDE_DIR}")

# zlib
find_path(KIT_ZLIB_INCLUDE_DIR zlib.h)
find_library(KIT_ZLIB_LIBRARY z)
find_package_handle_standard_args(KitZlib REQUIRED_VARS KIT_ZLIB_INCLUDE_DIR KIT_ZLIB_LIBRARY)
kit_imported_lib(Kit::zlib "${KIT_ZLIB_LIBRARY}" INCLUDES "${KIT_ZLIB_INCLUDE_DIR}")

# libelf (elfutils): blobkit reads the resource sections of executables and shared libraries
find_path(KIT_ELF_INCLUDE_DIR gelf.h)
find_library(KIT_ELF_LIBRARY elf)
find_package_handle_standard_args(KitElf REQUIRED_VARS KIT_ELF_INCLUDE_DIR KIT_ELF_LIBRARY)
kit_imported_lib(Kit::elf "${KIT_ELF_LIBRARY}" INCLUDES "${KIT_ELF_INCLUDE_DIR}")

# GoogleTest and GoogleMock
find_path(KIT_GTEST_INCLUDE_DIR gtest/gtest.h)
find_library(KIT_GTEST_LIBRARY gtest)
find_library(KIT_GTEST_MAIN_LIBRARY gtest_main)
find_library(KIT_GMOCK_LIBRARY gmock)
find_package_handle_standard_args(KitGTest REQUIRED_VARS
  KIT_GTEST_INCLUDE_DIR KIT_GTEST_LIBRARY KIT_GTEST_MAIN_LIBRARY KIT_GMOCK_LIBRARY)
kit_imported_lib(Kit::gtest "${KIT_GTEST_LIBRARY}" INCLUDES "${KIT_GTEST_INCLUDE_DIR}"
  DEPS Threads::Threads)
kit_imported_lib(Kit::gtest_main "${KIT_GTEST_MAIN_LIBRARY}" DEPS Kit::gtest)
kit_imported_lib(Kit::gmock "${KIT_GMOCK_LIBRARY}" DEPS Kit::gtest)

# Google Benchmark (only needed for benchmarks)
find_path(KIT_BENCHMARK_INCLUDE_DIR benchmark/benchmark.h)
find_library(KIT_BENCHMARK_LIBRARY benchmark)
if(KIT_BENCHMARK_INCLUDE_DIR AND KIT_BENCHMARK_LIBRARY)
  kit_imported_lib(Kit::benchmark "${KIT_BENCHMARK_LIBRARY}"
    INCLUDES "${KIT_BENCHMARK_INCLUDE_DIR}" DEPS Threads::Threads)
endif()
