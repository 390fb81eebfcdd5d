// SPDX-License-Identifier: LGPL-2.1-or-later
// vektocheck: tests every opcode of the "sys" set in the shapes kernels use (or the kernels of one
// .vekto file) against the reference emulation, and ends with a verdict for problem reports.
#include "vekto-tools/vektocheck.h"
#include "vekto-tools/input.h"

#include <vekto-test/vektotest.h>
#include <vekto/vekto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#ifndef VEKTOCHECK_BUG_ADDRESS
// Runs Vekto programs through vekto_test_compare_output_full and turns the outcome into FAIL lines
// and an exit status. Without arguments, opcode_test walks the opcode table in several passes and
// builds one small program per fitting opcode and shape; with a file argument, file_test parses it
// and compares the programs found there. Both paths end in compare, which raises the shared error
// flag that vektocheck_main reads for its verdict. The library and its test support are
// initialised before anything else, and finish makes the status depend on the output having been
// written.
#define VEKTOCHECK_BUG_ADDRESS "vekto@kit.example.org"
#endif

namespace {

const char *const usage_lines[] = {
    "Usage:",
    "  vektocheck [file.vekto]",
    "",
    "Options:",
    "  --help                    Show help options",
    "  --verbose                 Increase debugging messages",
    "",
    "Environment Variables:",
    "  VEKTO_DEBUG=<LEVEL>         Set debugging level",
    "  VEKTO_CODE=[KEYWORDS,...]   Modify code generation",
    "    General keywords:",
    "      backup     Always use backup function",
    "      debug      Generate debuggable code (useful for backtraces on i386)",
    "    SSE keywords:",
    "      -sse2      Disable SSE2",
    "      -sse3      Disable SSE3",
    "      -ssse3     Disable SSEE3",
    "      -sse41     Disable SSE4.1",
    "      -sse42     Disable SSE4.2",
    "      -sse4a     Disable SSE4a",
    "      -sse5      Disable SSE5",
    "      -avx2      Disable AVX2",
    "",
};

// The mask covers float on either side, so a conversion with just one float operand also gets
// VEKTO_TEST_FLAGS_FLOAT in the comparison.
bool has_float(const VektoOpcode *op) {
  return op->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST);
}
bool is_accumulator(const VektoOpcode *op) {
  return op->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR;
}
bool is_scalar(const VektoOpcode *op) {
  return op->flags & VEKTO_OPCODE_FLAG_SCALAR;
}

// Compares one program and frees it; a failed comparison prints `failure` and counts.
void compare(VektoProgram *p, int flags, const std::string &failure, bool &error) {
  if (vekto_test_compare_output_full(p, flags) == VEKTO_TEST_FAILED) {
    fputs(failure.c_str(), stdout);
    error = true;
  }
  // The program is gone after this call, so callers build the failure text, which may need its
  // name, beforehand.
  vekto_program_free(p);
}

// `format` with the one name put in, however long the name (kernel names from a file have no
// limit).
std::string named(const char *format, const char *name) {
  // The first call just measures: "test_s_%s" with a four-letter name gives 11, so the buffer gets
  // 12 bytes to hold the terminating zero, which resize then drops.
  int n = snprintf(nullptr, 0, format, name);
  if (n < 0)
    abort(); // a bad format: a fault of this program
  std::string out(n + 1, '\0');
  snprintf(out.data(), out.size(), format, name);
  out.resize(n);
  return out;
}

// check_program rejects an accumulating opcode with an ordinary destination, and the reverse too.
// test_opcode_const_or_param needs the returned slot because it appends by number, not by name.
int add_first_destination(VektoProgram *p, const VektoOpcode *op) {
  return is_accumulator(op) ? vekto_program_add_accumulator(p, op->dest_size[0], "d1")
                            : vekto_program_add_destination(p, op->dest_size[0], "d1");
}

enum class Shape { plain, two_d, const_n, const_n_two_d };

void test_opcode_source(const VektoOpcode *op, Shape shape, const char *program_format,
                        const char *failure_format, bool &error) {
  VektoProgram *p = vekto_program_new();
  add_first_destination(p, op);
  if (op->dest_size[1])
    vekto_program_add_destination(p, op->dest_size[1], "d2");
  vekto_program_add_source(p, op->src_size[0], "s1");
  if (op->src_size[1])
    vekto_program_add_source(p, op->src_size[1], "s2");
  vekto_program_set_name(p, named(program_format, op->name).c_str());
  if (shape == Shape::two_d || shape == Shape::const_n_two_d)
    vekto_program_set_2d(p);
  if (shape == Shape::const_n || shape == Shape::const_n_two_d)
    vekto_program_set_constant_n(p, 8);
  // The dds form has no place for a second source, so an opcode with two destinations is given s1
  // alone.
  if (op->dest_size[1])
    vekto_program_append_dds_str(p, op->name, "d1", "d2", "s1");
  else
    vekto_program_append_str(p, op->name, "d1", "s1", op->src_size[1] ? "s2" : nullptr);
  compare(p, has_float(op) ? VEKTO_TEST_FLAGS_FLOAT : 0, named(failure_format, op->name), error);
}

// The second (and third) source as a constant of value 1 or as a parameter.
void test_opcode_const_or_param(const VektoOpcode *op, bool constant, bool &error) {
  VektoProgram *p = vekto_program_new();
  // Unused entries stay -1. An opcode with one destination and three sources fills the array as
  // d1, s1, c1, c2; with two destinations and two sources it is d1, d2, s1, c1.
  int args[4] = {-1, -1, -1, -1};
  int n = 0;
  args[n++] = add_first_destination(p, op);
  if (op->dest_size[1])
    args[n++] = vekto_program_add_destination(p, op->dest_size[1], "d2");
  args[n++] = vekto_program_add_source(p, op->src_size[0], "s1");
  auto operand = [&](int size, const char *cname, const char *pname) {
    return constant ? vekto_program_add_constant(p, size, 1, cname)
                    : vekto_program_add_parameter(p, size, pname);
  };
  args[n++] = operand(op->src_size[1], "c1", "p1");
  if (op->src_size[2])
    args[3] = operand(op->src_size[2], "c2", "p2");
  vekto_program_set_name(p, named(constant ? "test_const_%s" : "test_p_%s", op->name).c_str());
  vekto_program_append_2(p, op->name, 0, args[0], args[1], args[2], args[3]);
  compare(p, has_float(op) ? VEKTO_TEST_FLAGS_FLOAT : 0,
          named(constant ? "FAIL: %s const\n" : "FAIL: %s param\n", op->name), error);
}

// d1 is destination and first source of the same instruction, so a result stored over an element
// that is still to be read would show up as a difference.
void test_opcode_inplace(const VektoOpcode *op, bool &error) {
  VektoProgram *p = vekto_program_new();
  vekto_program_add_destination(p, op->dest_size[0], "d1");
  if (op->dest_size[1])
    vekto_program_add_destination(p, op->dest_size[1], "d2");
  if (op->src_size[1])
    vekto_program_add_source(p, op->src_size[0], "s2");
  vekto_program_set_name(p, named("test_inplace_%s", op->name).c_str());
  vekto_program_append_str(p, op->name, "d1", "d1", op->src_size[1] ? "s2" : nullptr);
  compare(p, has_float(op) ? VEKTO_TEST_FLAGS_FLOAT : 0, named("FAIL: %s inplace\n", op->name),
          error);
}

void opcode_test(bool &error) {
  printf("Opcode test:\n");
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  int count = set ? set->n_opcodes : 0;
  // Each pass walks the whole table again, so failures are grouped by shape and not by opcode.
  auto each = [&](auto &&test) {
    for (int i = 0; i < count; i++)
      test(&set->opcodes[i]);
  };
  // Scalar opcodes are left out of the passes with array sources: check_program wants their second
  // source to be a constant or a parameter. The next two passes have no such filter.
  each([&](const VektoOpcode *op) {
    if (!is_scalar(op))
      test_opcode_source(op, Shape::plain, "test_s_%s", "FAIL: %s src\n", error);
  });
  each([&](const VektoOpcode *op) {
    if (op->src_size[1])
      test_opcode_const_or_param(op, true, error);
  });
  each([&](const VektoOpcode *op) {
    if (op->src_size[1])
      test_opcode_const_or_param(op, false, error);
  });
  // Working in place needs equal element sizes, and an accumulator cannot double as the source,
  // since check_program refuses to read one.
  each([&](const VektoOpcode *op) {
    if (op->dest_size[0] == op->src_size[0] && !is_accumulator(op) && !is_scalar(op))
      test_opcode_inplace(op, error);
  });
  each([&](const VektoOpcode *op) {
    if (!is_scalar(op))
      test_opcode_source(op, Shape::two_d, "test_s_2d_%s", "FAIL: %s src_2d\n", error);
  });
  each([&](const VektoOpcode *op) {
    if (!is_scalar(op))
      test_opcode_source(op, Shape::const_n, "test_s_const_n_%s", "FAIL: %s src_const_n\n", error);
  });
  each([&](const VektoOpcode *op) {
    if (!is_scalar(op))
      test_opcode_source(op, Shape::const_n_two_d, "test_s_const_n_2d_%s",
                         "FAIL: %s src_const_n_2d\n", error);
  });
}

// False when the file cannot be read (the run ends at once).
bool file_test(const char *path, bool &error) {
  std::string text;
  if (!read_whole_file(path, text)) {
    printf("vektocheck: could not read file %s\n", path);
    return false;
  }
  printf("Parsing %s\n", path);
  VektoProgram **programs = nullptr;
  // compare frees the programs one by one, so after the loop just the array is left to free. It
  // starts as null so that free does nothing if the parser leaves it unset.
  int n = vekto_parse(text.c_str(), &programs);
  for (int i = 0; i < n; i++) {
    std::string failure = named("FAIL: %s\n", vekto_program_get_name(programs[i]));
    compare(programs[i], 0, failure, error);
  }
  free(programs);
  return true;
}

void print_header() {
  printf("Vekto 0.4.42 - integrated testing tool\n");
  const VektoTarget *target = vekto_target_get_default();
  printf("Active backend: %s\n", vekto_target_get_name(target));
  int l1 = 0, l2 = 0, l3 = 0;
  vekto_get_data_cache_sizes(&l1, &l2, &l3);
  printf("L1 cache: %d\n", l1);
  printf("L2 cache: %d\n", l2);
  printf("L3 cache: %d\n", l3);
  int family = 0, model = 0, stepping = 0;
  vekto_get_cpu_family_model_stepping(&family, &model, &stepping);
  printf("Family/Model/Stepping: %d/%d/%d\n", family, model, stepping);
  printf("CPU name: %s\n", vekto_get_cpu_name());
  printf("Compiler options: ");
  unsigned flags = vekto_target_get_default_flags(target);
  for (int bit = 0; bit < 32; bit++) {
    if (!(flags & (1u << bit)))
      continue;
    const char *name = vekto_target_get_flag_name(target, bit);
    if (name)
      printf("%s ", name);
  }
  printf("\n");
}

// A verdict nobody could read is no verdict: a failed write of standard output is an error.
int finish(int status) {
  // fflush forces out what is still buffered, and ferror catches a write that failed earlier;
  // otherwise a full disk could end in status 0 with the verdict lost.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "vektocheck: error writing standard output: %s\n", strerror(errno));
    return 1;
  }
  return status;
}

} // namespace

int vektocheck_main(int argc, char **argv) {
  vekto_init();
  vekto_test_init();
  // Looks through all arguments before the header is printed, so --help wins wherever it stands
  // and no test runs.
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      for (const char *line : usage_lines)
        printf("%s\n", line);
      return finish(0);
    }
  }
  bool error = false;
  print_header();
  if (argc > 1) {
    // An unreadable file ends with status 1 and no verdict line, unlike a failed comparison, which
    // goes on to the message below.
    if (!file_test(argv[argc - 1], error))
      return finish(1);
  } else {
    opcode_test(error);
  }
  if (error) {
    printf("Errors detected.  Please send entire output to %s.\n", VEKTOCHECK_BUG_ADDRESS);
    return finish(1);
  }
  printf("No errors detected.\n");
  return finish(0);
}
