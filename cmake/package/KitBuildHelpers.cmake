# SPDX-License-Identifier: LGPL-2.1-or-later
# The kit's build helpers: the kit's tools run the way build scripts use them. Included by
# KitConfig.cmake, which sets the KIT_<TOOL>_EXECUTABLE paths these use.

# _kit_require(<helper> <tool> <target> <message>): stops the configuration when the kit's
# <tool> or the imported <target> that <helper> needs is missing.
function(_kit_require helper tool target message)
  string(TOUPPER "${tool}" upper)
  if(NOT KIT_${upper}_EXECUTABLE)
    message(FATAL_ERROR "${helper}: the kit's ${tool} is not installed")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${helper}: ${message}")
  endif()
endfunction()

# kit_add_resources(<target> <manifest> [SOURCEDIRS dir...] [C_NAME name] [INTERNAL])
# Compiles the resource manifest with kitpress into C source and a header in the current
# binary directory (<name>-resources.c and .h, <name> being the manifest's file name without
# its ".xml" and ".blobkit" endings; the C name is <name> unless C_NAME says) and adds them to
# <target>, which then links GIO. The resource files are found in SOURCEDIRS (default: the
# manifest's directory). kitpress's dependency rule is the custom
# command's depfile, so editing any resource file regenerates the source.
function(kit_add_resources target manifest)
  cmake_parse_arguments(ARG "INTERNAL" "C_NAME" "SOURCEDIRS" ${ARGN})
  _kit_require(kit_add_resources kitpress Kit::gio
    "GIO was not found (the project needs C enabled)")
  get_filename_component(manifest "${manifest}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(name "${manifest}" NAME)
  string(REGEX REPLACE "\\.xml$" "" name "${name}")
  string(REGEX REPLACE "\\.blobkit$" "" name "${name}")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}-resources")
  if(NOT ARG_SOURCEDIRS)
    get_filename_component(dir "${manifest}" DIRECTORY)
    set(ARG_SOURCEDIRS "${dir}")
  endif()
  set(options "")
  foreach(dir IN LISTS ARG_SOURCEDIRS)
    get_filename_component(dir "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "--sourcedir=${dir}")
  endforeach()
  if(NOT ARG_C_NAME)
    set(ARG_C_NAME "${name}")
  endif()
  list(APPEND options "--c-name=${ARG_C_NAME}")
  if(ARG_INTERNAL)
    list(APPEND options "--internal")
  endif()
  # xml-stripblanks runs the kit's own markprobe.
  set(run "${CMAKE_COMMAND}" -E env "MARKPROBE=${KIT_MARKPROBE_EXECUTABLE}"
    "${KIT_KITPRESS_EXECUTABLE}")
  add_custom_command(OUTPUT "${base}.c"
    COMMAND ${run} --generate-source ${options} "--target=${base}.c"
            "--dependency-file=${base}.c.d" "${manifest}"
    DEPENDS "${manifest}" "${KIT_KITPRESS_EXECUTABLE}"
    DEPFILE "${base}.c.d"
    COMMENT "Compiling resources ${name}"
    VERBATIM)
  add_custom_command(OUTPUT "${base}.h"
    COMMAND ${run} --generate-header ${options} "--target=${base}.h" "${manifest}"
    DEPENDS "${manifest}" "${KIT_KITPRESS_EXECUTABLE}"
    COMMENT "Declaring resources ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${base}.c" "${base}.h")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
  target_link_libraries(${target} PRIVATE Kit::gio)
endfunction()

# kit_compile_schemas(<target> DIRECTORY <dir> [TARGETDIR <dir>])
# Compiles the settings schemas (*.gschema.xml, *.enums.xml, *.gschema.override) of DIRECTORY
# with prefcast --strict into TARGETDIR/gschemas.compiled (default TARGETDIR: the current
# binary directory's "schemas"), before <target> is built. The cache's directory is in
# <target>'s property KIT_SCHEMAS_DIR, for GSETTINGS_SCHEMA_DIR when the program runs.
function(kit_compile_schemas target)
  cmake_parse_arguments(ARG "" "DIRECTORY;TARGETDIR" "" ${ARGN})
  if(NOT KIT_PREFCAST_EXECUTABLE)
    message(FATAL_ERROR "kit_compile_schemas: the kit's prefcast is not installed")
  endif()
  if(NOT ARG_DIRECTORY)
    message(FATAL_ERROR "kit_compile_schemas: DIRECTORY is required")
  endif()
  get_filename_component(dir "${ARG_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_TARGETDIR)
    set(ARG_TARGETDIR "${CMAKE_CURRENT_BINARY_DIR}/schemas")
  endif()
  get_filename_component(out "${ARG_TARGETDIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  file(GLOB inputs CONFIGURE_DEPENDS "${dir}/*.gschema.xml" "${dir}/*.enums.xml"
    "${dir}/*.gschema.override")
  add_custom_command(OUTPUT "${out}/gschemas.compiled"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${out}"
    COMMAND "${KIT_PREFCAST_EXECUTABLE}" --strict "--targetdir=${out}" "${dir}"
    DEPENDS ${inputs} "${KIT_PREFCAST_EXECUTABLE}"
    COMMENT "Compiling settings schemas in ${dir}"
    VERBATIM)
  add_custom_target(${target}_schemas ALL DEPENDS "${out}/gschemas.compiled")
  add_dependencies(${target} ${target}_schemas)
  set_target_properties(${target} PROPERTIES KIT_SCHEMAS_DIR "${out}")
endfunction()

# kit_add_kernels(<target> <file.vekto> [NAME name] [INTERNAL] [INIT_FUNCTION function])
# Turns a kernel file into C with vektoc: <name>-kernels.c (the kernels, their backup functions
# and program construction) and <name>-kernels.h (their declarations) in the current binary
# directory, <name> being the file's name without its ".vekto" ending unless NAME says. Both
# are added to <target>, which then links libvekto. INTERNAL gives the kernels hidden
# visibility; INIT_FUNCTION generates void <function> (void), which compiles every kernel at
# once (without it, the source's .init function, else each kernel compiles on its first call).
function(kit_add_kernels target file)
  cmake_parse_arguments(ARG "INTERNAL" "NAME;INIT_FUNCTION" "" ${ARGN})
  _kit_require(kit_add_kernels vektoc Kit::vekto "the kit's libvekto is not installed")
  get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_NAME)
    get_filename_component(ARG_NAME "${file}" NAME)
    string(REGEX REPLACE "\\.vekto$" "" ARG_NAME "${ARG_NAME}")
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-kernels")
  set(options "")
  if(ARG_INTERNAL)
    list(APPEND options --internal)
  endif()
  if(ARG_INIT_FUNCTION)
    list(APPEND options --init-function "${ARG_INIT_FUNCTION}")
  endif()
  add_custom_command(OUTPUT "${base}.c"
    COMMAND "${KIT_VEKTOC_EXECUTABLE}" --implementation ${options} -o "${base}.c" "${file}"
    DEPENDS "${file}" "${KIT_VEKTOC_EXECUTABLE}"
    COMMENT "Generating kernels ${ARG_NAME}"
    VERBATIM)
  add_custom_command(OUTPUT "${base}.h"
    COMMAND "${KIT_VEKTOC_EXECUTABLE}" --header ${options} -o "${base}.h" "${file}"
    DEPENDS "${file}" "${KIT_VEKTOC_EXECUTABLE}"
    COMMENT "Declaring kernels ${ARG_NAME}"
    VERBATIM)
  target_sources(${target} PRIVATE "${base}.c" "${base}.h")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
  # The backup functions of float kernels call the C math library (sqrtf and the like).
  target_link_libraries(${target} PRIVATE Kit::vekto m)
endfunction()
