# SPDX-License-Identifier: LGPL-2.1-or-later
# Test, fuzz and benchmark helpers shared by every room.

include(GoogleTest)

# kit_add_gtest(<name> SOURCES ... [LIBS ...] [RUNS <program>...])
# A GoogleTest executable whose tests CTest discovers when it runs. RUNS names the built programs
# its tests start, so that they are built first.
function(kit_add_gtest name)
  if(KIT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RUNS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kit_testsupport Kit::gtest_main Kit::gtest)
  # GCC 12 reports -Wrestrict for "literal" + std::to_string(...) once optimised (a known false
  # positive in libstdc++'s inlined string code); tests build names that way all the time.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  foreach(program IN LISTS ARG_RUNS)
    if(TARGET ${program})
      add_dependencies(${name} ${program})
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# kit_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS <dir>] [ENV NAME=VALUE...])
# A libFuzzer target, built only in the fuzz configuration, run for KIT_FUZZ_SECONDS by CTest
# with the given environment (for example G_DEBUG=fatal-criticals).
function(kit_add_fuzzer name)
  if(NOT KIT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
  set(corpus "")
  if(ARG_CORPUS)
    get_filename_component(corpus "${ARG_CORPUS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-fuzzer.sh $<TARGET_FILE:${name}> ${KIT_FUZZ_SECONDS}
            "${corpus}")
  # Room for the run itself, however long it is asked to be, plus start-up and merging.
  math(EXPR timeout "${KIT_FUZZ_SECONDS} + 900")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
  if(ARG_ENV)
    set_tests_properties(fuzz.${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# kit_add_bench(<name> SOURCES ... [LIBS ...])
# A benchmark program, built only with KIT_BENCH=ON and never run by the tests.
function(kit_add_bench name)
  if(NOT KIT_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
