# SPDX-License-Identifier: LGPL-2.1-or-later
# Room helpers: how a room declares a tool, a library of the kit's own, or a plugin, so that
# every room builds, lays out and installs the same way.

# kit_set_run_path(<target> <uses-kit-libraries> <path>)
# A target that links shared libraries of the kit's own finds them through <path>, relative to
# itself, in the build tree as in the prefix (the same layout); any other target gets no run
# path at all, so the loader goes straight to the system's libraries. CMake's own build-tree run
# path would be padded for rewriting at install, and every empty entry of the padding makes the
# loader search the current directory.
function(kit_set_run_path target uses path)
  if(uses)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${path}" BUILD_WITH_INSTALL_RPATH ON)
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "" BUILD_WITH_INSTALL_RPATH ON)
  endif()
endfunction()

# kit_add_tool(<name> SOURCES ... [LIBS ...] [USES_KIT_LIBRARIES]
#              [CORE <target> CORE_SOURCES ... [CORE_LIBS ...]]
#              [RELEASE_LINK_OPTIONS ...] [TESTS <dir>])
# A program of the kit: built into build/bin, installed into the prefix's bin/.
# USES_KIT_LIBRARIES: it links shared libraries of the kit's own, found through a run path.
# CORE is the room's static library of units (everything but main), linked by the program, its
# tests and its fuzzers; it is built in every configuration, the fuzz one included, where the
# program itself and its tests are not. RELEASE_LINK_OPTIONS apply outside the sanitizer build
# (the sanitizers bring their own runtime). TESTS is the room's directory of test programs.
function(kit_add_tool name)
  cmake_parse_arguments(ARG "USES_KIT_LIBRARIES" "CORE;TESTS"
    "SOURCES;LIBS;CORE_SOURCES;CORE_LIBS;RELEASE_LINK_OPTIONS" ${ARGN})
  if(ARG_CORE)
    add_library(${ARG_CORE} STATIC ${ARG_CORE_SOURCES})
    target_link_libraries(${ARG_CORE} PUBLIC ${ARG_CORE_LIBS})
  endif()
  if(KIT_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_CORE} ${ARG_LIBS})
  if(ARG_RELEASE_LINK_OPTIONS AND NOT KIT_SANITIZE)
    target_link_options(${name} PRIVATE ${ARG_RELEASE_LINK_OPTIONS})
  endif()
  kit_set_run_path(${name} ${ARG_USES_KIT_LIBRARIES} "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(ARG_TESTS)
    add_subdirectory(${ARG_TESTS})
  endif()
endfunction()

# kit_add_library(<target> OUTPUT_NAME <file-name> VERSION <x.y.z> SOVERSION <n>
#                 SOURCES ... [LIBS ...] [PUBLIC_LIBS ...] [USES_KIT_LIBRARIES]
#                 [HEADERS <dir> <dest>]... [VINE <template.vine.in>])
# A shared library of the kit's own (built into build/lib). Its public headers are the *.h files
# of <dir>, installed under include/<dest>; the source tree sees them as <dest/name.h> through
# a staging directory in the build tree, exactly as clients of the prefix will. The VINE template
# is filled in when installing, with @prefix@, @libdir@, @includedir@ and @VERSION@, and goes to
# lib/flagvine/ so that flagvine answers for the library.
function(kit_add_library target)
  cmake_parse_arguments(ARG "USES_KIT_LIBRARIES" "OUTPUT_NAME;VERSION;SOVERSION;VINE"
    "SOURCES;LIBS;PUBLIC_LIBS;HEADERS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME} VERSION ${ARG_VERSION} SOVERSION ${ARG_SOVERSION}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A library of the kit that needs another (the test companion needs libvekto) finds it
  # beside itself: a program's own run path does not serve its libraries' needs.
  kit_set_run_path(${target} ${ARG_USES_KIT_LIBRARIES} "$ORIGIN")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} PUBLIC ${ARG_PUBLIC_LIBS})
  set(stage ${CMAKE_BINARY_DIR}/include-stage/${target})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${stage}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  list(LENGTH ARG_HEADERS n)
  set(i 0)
  while(i LESS n)
    list(GET ARG_HEADERS ${i} dir)
    math(EXPR j "${i} + 1")
    list(GET ARG_HEADERS ${j} dest)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${dir} ${stage}/${dest} SYMBOLIC)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dest}
      FILES_MATCHING PATTERN "*.h")
    math(EXPR i "${i} + 2")
  endwhile()
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(ARG_VINE)
    get_filename_component(vine_in "${ARG_VINE}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(vine_name "${vine_in}" NAME)
    string(REGEX REPLACE "\\.in$" "" vine_name "${vine_name}")
    kit_install_vine(${vine_in} ${vine_name} VERSION=${ARG_VERSION})
  endif()
endfunction()

# kit_add_plugin(<target> SOURCES ... [LIBS ...] DESTINATION <dir under lib/> [OUTPUT_DIR <dir>])
# A loadable module (no "lib" prefix needed by the loader, but kept for the platform's habit),
# built into build/lib/<DESTINATION> and installed into the prefix's lib/<DESTINATION>.
function(kit_add_plugin target)
  cmake_parse_arguments(ARG "" "DESTINATION" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${ARG_DESTINATION}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Its host has loaded the framework's library already; from lib/<dir>/ it is in lib/.
  kit_set_run_path(${target} TRUE "$ORIGIN/..")
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${ARG_DESTINATION})
endfunction()

# kit_install_vine(<template> <file name> [NAME=VALUE...])
# Installs into lib/flagvine/ a descriptor made from <template> when installing, so that it names
# the prefix really installed into (@prefix@, @libdir@, @includedir@ and the NAME=VALUE pairs).
# It is written straight into place: installs of one build into several prefixes at once (the
# tests do that) share no file.
function(kit_install_vine template name)
  set(sets "")
  foreach(pair IN LISTS ARGN)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${pair}" ${after} -1 value)
    string(APPEND sets "set(${key} \"${value}\")\n")
  endforeach()
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    set(includedir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
    ${sets}
    set(kit_vine \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/flagvine/${name}\")
    message(STATUS \"Installing: \${kit_vine}\")
    configure_file(\"${template}\" \"\${kit_vine}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${kit_vine}\")")
endfunction()
