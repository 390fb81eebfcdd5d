# SPDX-License-Identifier: LGPL-2.1-or-later
# The native x86-64 target, for vekto/CMakeLists.txt: the sources it adds to libvekto (relative
# to vekto/), and its tests.
set(VEKTO_X86_SOURCES x86/asm.cc x86/codegen.cc x86/sse-target.cc cpu.cc codemem.cc)
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} x86)
