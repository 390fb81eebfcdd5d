/* SPDX-License-Identifier: LGPL-2.1-or-later */
// vektoc: turns a .vekto file of kernels into C source, a C header, a test program, assembly or
// machine code. The driver (vektoc.cc) reads the command line and writes each file's frame; the
// generators (generate.cc) write the text of one kernel.
#pragma once

#include <vekto/vekto.h>

#include <string>
#include <vector>

enum VektoMode { MODE_IMPL = 0, MODE_HEADER, MODE_TEST, MODE_ASSEMBLY, MODE_BINARY, MODE_PARSE };

// The run-wide settings every generator reads.
struct VektocSettings {
  VektoMode mode = MODE_IMPL;
  std::string target; // empty: the library's default target
  bool has_target = false;
  std::string decorator;
  bool has_decorator = false;
  std::string init_function;
  bool has_init_function = false;
  bool use_internal = false;
  bool use_backup = true;
  bool use_lazy_init = false;
  bool use_code = false;
  bool use_inline = false;
  int compat = 44200;
  bool error = false; // a kernel failed to compile
  bool verbose = false;
};

// A machine-code file of --binary: "<kernel>_<target>.bin" and its bytes.
struct BinaryFile {
  std::string name;
  std::vector<unsigned char> bytes;
};

// Where the generators write: the output file's text, built in memory so that a failed run
// leaves no half-written file behind.
struct VektocOutput {
  std::string text;
  std::vector<BinaryFile> binaries;

  void put(const char *literal) { text += literal; }
  void put(const std::string &s) { text += s; }
  void putf(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// Thrown by a generator when a kernel uses a feature the compatibility level does not allow;
// the driver reports it and the run ends with status 1.
struct CompatFailure {
  std::string program;
};

extern const char *const varnames[VEKTO_N_VARIABLES];
extern const char *const enumnames[VEKTO_N_VARIABLES];

void output_code_header(VektocOutput &out, const VektocSettings &s, VektoProgram *p);
void output_code(VektocOutput &out, VektocSettings &s, VektoProgram *p);
void output_code_execute(VektocOutput &out, VektocSettings &s, VektoProgram *p, bool is_inline);
void output_code_backup(VektocOutput &out, VektocSettings &s, VektoProgram *p);
void output_init_function(VektocOutput &out, const VektocSettings &s, VektoProgram **programs,
                          int n_programs);
void output_code_test(VektocOutput &out, const VektocSettings &s, VektoProgram *p);
void output_code_assembly(VektocOutput &out, VektocSettings &s, VektoProgram *p);
void output_machine_code(VektocOutput &out, VektocSettings &s, VektoProgram *p);

// What the command line asked for, beyond the run-wide settings.
struct VektocArguments {
  std::string output_file, input_file, include_file;
  bool has_output = false, has_input = false, has_include = false;
  std::string compat_version = "0.4.42";
};

// The body of the output file of `s.mode` (and, for --binary, the machine code). Throws
// CompatFailure when a kernel needs more than `s.compat`.
void write_mode_body(VektocOutput &out, VektocSettings &s, const VektocArguments &a,
                     VektoProgram **programs, int n);

// The whole program: returns the exit status.
int vektoc_main(int argc, char **argv);
