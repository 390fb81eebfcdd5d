// SPDX-License-Identifier: LGPL-2.1-or-later
// vektoc's driver: the command line, the compatibility level, reading and parsing the input, and
// the fixed frame of each kind of output file. The output is built in memory and written through
// the atomic writer at the end, so a failed run leaves no new file and an older one intact.
#include "vekto-tools/vektoc.h"
#include "vekto-tools/input.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Turns one file of kernels into generated text for the chosen mode. vektoc_main first checks the
// library version, then parse_command_line fills the settings and arguments, the library parses
// the kernels, write_mode_body appends the text to a VektocOutput, and write_outputs puts it on
// disk. The settings object is shared with the generators and is not constant: they can report a
// failed kernel through its error flag, which is read once the body is complete. From parsing
// onward the driver owns the program array and has to free it on every way out.
const char *const expected_version = "0.4.42";

// parse_command_line also accepts --parse-only, -t and --version, which are not listed here.
const char *const usage_lines[] = {
    "Usage:\n",
    "  vektoc [OPTION...] INPUT_FILE\n",
    "\n",
    "Help Options:\n",
    "  -h, --help              Show help options\n",
    "\n",
    "Application Options:\n",
    "  -v, --verbose           Output more information\n",
    "  -o, --output FILE       Write output to FILE\n",
    "  --implementation        Produce C code implementing functions\n",
    "  --header                Produce C header for functions\n",
    "  --test                  Produce test code for functions\n",
    "  --assembly              Produce assembly code for functions\n",
    "  --binary                Produce raw machine code for functions\n",
    "  --include FILE          Add #include <FILE> to code\n",
    "  --target TARGET         Generate assembly for TARGET\n",
    "  --compat VERSION        Generate code compatible with Vekto version VERSION\n",
    "  --inline                Generate inline functions in header\n",
    "  --no-inline             Do not generate inline functions in header\n",
    "  --internal              Mark functions in header for internal visibility\n",
    "  --no-internal           Do not mark functions in header for internal visibility\n",
    "  --decorator DECORATOR   Decorate functions in header with DECORATOR\n",
    "  --init-function FUNCTION  Generate initialization function\n",
    "  --lazy-init             Do Vekto compile at function execution\n",
    "  --no-backup             Do not generate backup functions\n",
    "\n",
};

void help() {
  for (const char *line : usage_lines)
    fputs(line, stderr);
}

// exit_ok ends the run with status 0 and exit_error with status 1. Both mean that the parser has
// already printed what the user needs to see.
enum class ParseResult { go_on, exit_ok, exit_error };

// Works from left to right, with options and the input file in any order. A later option overrides
// an earlier one, so "--header --test" gives MODE_TEST. The first item that ends the run decides
// the status: an unknown option before --help gives exit_error, one after it is never looked at.
ParseResult parse_command_line(int argc, char **argv, VektocSettings &s, VektocArguments &a) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // Options with an argument take the next item; without one, the usage text ends the run.
    auto value = [&](std::string &into, bool *flag) {
      // With "vektoc -o", argc is 2 and i is 1, so i + 1 reaches argc and there is no value to
      // take.
      if (i + 1 >= argc) {
        help();
        return false;
      }
      // `i` is captured by reference, so the loop skips the item consumed here. The item is taken
      // as it stands, even with a leading dash: "-o --header" names the output file "--header".
      into = argv[++i];
      if (flag)
        *flag = true;
      return true;
    };
    auto is = [&](const char *name) { return strcmp(arg, name) == 0; };
    if (is("--implementation")) {
      s.mode = MODE_IMPL;
    } else if (is("--header")) {
      s.mode = MODE_HEADER;
    } else if (is("--test")) {
      s.mode = MODE_TEST;
    } else if (is("--assembly")) {
      s.mode = MODE_ASSEMBLY;
    } else if (is("--binary")) {
      s.mode = MODE_BINARY;
    } else if (is("--parse-only")) {
      s.mode = MODE_PARSE;
    } else if (is("--output") || is("-o")) {
      // A missing value has already printed the usage text, so the run ends like --help, with
      // status 0.
      if (!value(a.output_file, &a.has_output))
        return ParseResult::exit_ok;
    } else if (is("--include")) {
      if (!value(a.include_file, &a.has_include))
        return ParseResult::exit_ok;
    } else if (is("--target") || is("-t")) {
      // The name is only stored here; vektoc_main looks it up later, once the mode is final.
      if (!value(s.target, &s.has_target))
        return ParseResult::exit_ok;
    } else if (is("--inline")) {
      s.use_inline = true;
    } else if (is("--no-inline")) {
      s.use_inline = false;
    } else if (is("--internal")) {
      s.use_internal = true;
    } else if (is("--no-internal")) {
      s.use_internal = false;
    } else if (is("--init-function")) {
      if (!value(s.init_function, &s.has_init_function))
        return ParseResult::exit_ok;
    } else if (is("--decorator")) {
      if (!value(s.decorator, &s.has_decorator))
        return ParseResult::exit_ok;
    } else if (is("--compat")) {
      // No flag is needed, because compat_version starts with a usable default.
      if (!value(a.compat_version, nullptr))
        return ParseResult::exit_ok;
    } else if (is("--lazy-init")) {
      s.use_lazy_init = true;
    } else if (is("--no-backup")) {
      s.use_backup = false;
    } else if (is("--verbose") || is("-v")) {
      s.verbose = true;
    } else if (is("--help") || is("-h")) {
      help();
      return ParseResult::exit_ok;
    } else if (is("--version")) {
      fprintf(stderr, "Vekto Compiler %s\n", expected_version);
      return ParseResult::exit_ok;
    } else if (arg[0] == '-') {
      fprintf(stderr, "Unknown option: %s\n", arg);
      return ParseResult::exit_error;
    } else if (a.has_input) {
      fprintf(stderr, "More than one input file specified: %s\n", arg);
      return ParseResult::exit_error;
    } else {
      // has_input marks the file as given, not the string's content, so even an empty argument
      // counts as the one input file.
      a.input_file = arg;
      a.has_input = true;
    }
  }
  return ParseResult::go_on;
}

// "major.minor.micro[.nano]" as one number, or -1 with the message written.
int parse_compat(const std::string &version) {
  // Parts that are not given stay 0, so a version without a nano part counts as nano 0.
  int v[4] = {0, 0, 0, 0};
  // sscanf returns how many numbers it converted. Three are required, and text after them is
  // ignored, so "0.4.42-x" reads as 0.4.42.
  int n = sscanf(version.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
  if (n < 3) {
    fprintf(stderr, "Unknown version \"%s\"\n", version.c_str());
    return -1;
  }
  // "0.4.42" gives 4 * 10000 + 42 * 100 = 44200, and the minimum "0.4.5" gives 40500. The LL
  // constants keep the products from overflowing an int.
  long long compat = v[0] * 1000000LL + v[1] * 10000LL + v[2] * 100LL + v[3];
  if (compat < 40500) {
    fprintf(stderr, "Compatibility version \"%s\" not supported.  Minimum 0.4.5\n",
            version.c_str());
    return -1;
  }
  // Capped because the caller takes a negative result for an error: "3000.0.0" gives 3000000000,
  // which would turn negative in a 32-bit int.
  return compat > 0x7fffffff ? 0x7fffffff : (int)compat;
}

const char *base_name(const std::string &path) {
  // The result points into `path`, so it is valid only while that string lives unchanged.
  // "dir/k.vekto" gives "k.vekto"; a path without a slash comes back whole.
  const char *slash = strrchr(path.c_str(), '/');
  return slash ? slash + 1 : path.c_str();
}

} // namespace

// Appends to `out` and leaves freeing the programs to the caller. For assembly and binary the
// target must already be known to exist. When a generator throws, `out` holds a partial text that
// the caller has to drop.
void write_mode_body(VektocOutput &out, VektocSettings &s, const VektocArguments &a,
                     VektoProgram **programs, int n) {
  switch (s.mode) {
  case MODE_IMPL:
    out.put("#ifdef HAVE_CONFIG_H\n");
    out.put("#include \"config.h\"\n");
    out.put("#endif\n");
    if (a.has_include)
      out.putf("#include <%s>\n", a.include_file.c_str());
    out.put("\n");
    out.put(vekto_target_c_get_typedefs());
    out.put("\n");
    // The generated source can be built without the Vekto header by defining DISABLE_VEKTO.
    out.put("#ifndef DISABLE_VEKTO\n");
    out.put("#include <vekto/vekto.h>\n");
    out.put("#endif\n");
    // All prototypes come before the first definition, so they are in scope for every kernel's
    // code.
    for (int i = 0; i < n; i++)
      output_code_header(out, s, programs[i]);
    if (s.has_init_function) {
      out.put("\n");
      out.putf("void %s (void);\n", s.init_function.c_str());
    }
    out.put("\n");
    out.put(vekto_target_get_asm_preamble("c"));
    out.put("\n");
    for (int i = 0; i < n; i++)
      output_code(out, s, programs[i]);
    out.put("\n");
    // Declared near the top but defined last, after the code of all the kernels it is generated
    // from.
    if (s.has_init_function) {
      output_init_function(out, s, programs, n);
      out.put("\n");
    }
    break;
  case MODE_HEADER:
    out.put("#pragma once\n");
    out.put("\n");
    if (a.has_include)
      out.putf("#include <%s>\n", a.include_file.c_str());
    out.put("\n");
    // The user's include stays outside this block and keeps its own linkage. The block is closed
    // by the matching lines at the end of this case.
    out.put("#ifdef __cplusplus\n");
    out.put("extern \"C\" {\n");
    out.put("#endif\n");
    out.put("\n");
    if (s.has_init_function) {
      out.putf("void %s (void);\n", s.init_function.c_str());
      out.put("\n");
    }
    out.put("\n");
    // Inline mode puts whole function bodies in the header, which need the Vekto header; otherwise
    // typedefs and prototypes are enough.
    if (s.use_inline) {
      out.put("\n");
      out.put("#include <vekto/vekto.h>\n");
      out.put("\n");
      for (int i = 0; i < n; i++)
        output_code_execute(out, s, programs[i], true);
    } else {
      out.put("\n");
      out.put(vekto_target_c_get_typedefs());
      for (int i = 0; i < n; i++)
        output_code_header(out, s, programs[i]);
    }
    out.put("\n");
    out.put("#ifdef __cplusplus\n");
    out.put("}\n");
    out.put("#endif\n");
    out.put("\n");
    break;
  case MODE_TEST:
    out.put("#include <stdio.h>\n");
    out.put("#include <string.h>\n");
    out.put("#include <stdlib.h>\n");
    out.put("#include <math.h>\n");
    if (a.has_include)
      out.putf("#include <%s>\n", a.include_file.c_str());
    out.put("\n");
    out.put(vekto_target_c_get_typedefs());
    out.put("#include <vekto/vekto.h>\n");
    out.put("#include <vekto-test/vektotest.h>\n");
    out.put(vekto_target_get_asm_preamble("c"));
    out.put("\n");
    // The backups are defined ahead of the generated main, so the test code inside it can refer to
    // them.
    if (s.use_backup) {
      for (int i = 0; i < n; i++) {
        out.putf("/* %s */\n", programs[i]->name);
        output_code_backup(out, s, programs[i]);
      }
    }
    out.put("\n");
    out.put("static int quiet = 0;\n");
    out.put("static int benchmark = 0;\n");
    out.put("\n");
    out.put("static void help (const char *argv0)\n");
    out.put("{\n");
    out.put("  fprintf(stderr, \"Usage:\\n\");\n");
    // putf formats its text, so "%%s" is needed to leave "%s" in the generated source. The lines
    // written with put are copied unchanged.
    out.putf("  fprintf(stderr, \"  %%s [OPTION]\\n\", argv0);\n");
    out.put("  fprintf(stderr, \"Help Options:\\n\");\n");
    out.put("  fprintf(stderr, \"  -h, --help          Show help options\\n\");\n");
    out.put("  fprintf(stderr, \"Application Options:\\n\");\n");
    out.put("  fprintf(stderr, \"  -b, --benchmark     Run benchmark and show results\\n\");\n");
    out.put("  fprintf(stderr, \"  -q, --quiet         Don't output anything except on "
            "failures\\n\");\n");
    out.put("\n");
    out.put("  exit(0);\n");
    out.put("}\n");
    out.put("\n");
    out.put("int\n");
    out.put("main (int argc, char *argv[])\n");
    out.put("{\n");
    out.put("  int error = FALSE;\n");
    out.put("  int i;\n");
    out.put("\n");
    out.put("  vekto_test_init ();\n");
    out.put("\n");
    // In the generated program --quiet and --benchmark clear each other, so the later of the two
    // wins.
    out.put("  for(i=1;i<argc;i++) {\n");
    out.put("    if (strcmp(argv[i], \"--help\") == 0 ||\n");
    out.put("      strcmp(argv[i], \"-h\") == 0) {\n");
    out.put("      help(argv[0]);\n");
    out.put("    } else if (strcmp(argv[i], \"--quiet\") == 0 ||\n");
    out.put("      strcmp(argv[i], \"-q\") == 0) {\n");
    out.put("      quiet = 1;\n");
    out.put("      benchmark = 0;\n");
    out.put("    } else if (strcmp(argv[i], \"--benchmark\") == 0 ||\n");
    out.put("      strcmp(argv[i], \"-b\") == 0) {\n");
    out.put("      benchmark = 1;\n");
    out.put("      quiet = 0;\n");
    out.put("    }\n");
    out.put("  }\n");
    out.put("\n");
    // Each kernel's test lands inside the generated main, after option handling, where `error`,
    // `quiet` and `benchmark` are in scope. The lines after it turn `error` into the exit status.
    for (int i = 0; i < n; i++)
      output_code_test(out, s, programs[i]);
    out.put("\n");
    out.put("  if (error) {\n");
    out.put("    return 1;\n");
    out.put("  };\n");
    out.put("  return 0;\n");
    out.put("}\n");
    break;
  case MODE_ASSEMBLY:
  case MODE_BINARY:
    // A null name asks for the library's default target. vektoc_main has already rejected a name
    // that finds no target, so the lookup result is passed on unchecked.
    out.put(vekto_target_get_asm_preamble(vekto_target_get_name(
        vekto_target_get_by_name(s.has_target ? s.target.c_str() : nullptr))));
    for (int i = 0; i < n; i++)
      output_code_assembly(out, s, programs[i]);
    // Binary mode produces the assembly text as well; machine code is generated in a second pass,
    // after the assembly of all kernels.
    if (s.mode == MODE_BINARY)
      for (int i = 0; i < n; i++)
        output_machine_code(out, s, programs[i]);
    break;
  // vektoc_main returns before this call in parse mode, so there is nothing to write.
  case MODE_PARSE:
    break;
  }
}

namespace {

// Releases each program, then the array itself. A null array with n of 0 is fine: the loop does
// not run and free ignores null.
void free_programs(VektoProgram **programs, int n) {
  for (int i = 0; i < n; i++)
    vekto_program_free(programs[i]);
  free(programs);
}

// Writes the output file and, for --binary, the machine-code files. False when the output file
// itself could not be written.
bool write_outputs(AtomicFile &file, const std::string &output_file, const VektocOutput &out) {
  AtomicError err;
  // commit runs only if write succeeded, so incomplete text never replaces an older file.
  if (!file.write(out.text.data(), out.text.size(), &err) || !file.commit(&err)) {
    fprintf(stderr, "Could not write output file: %s\n", output_file.c_str());
    return false;
  }
  for (const BinaryFile &bin : out.binaries) {
    // One machine-code file that cannot be written ends the others; the run still succeeds.
    if (!atomic_file_write(bin.name, bin.bytes.data(), bin.bytes.size(), &err)) {
      fprintf(stderr, "Could not write output file: %s\n", bin.name.c_str());
      break;
    }
  }
  return true;
}

} // namespace

int vektoc_main(int argc, char **argv) {
  vekto_init();
  const char *version = vekto_version_string();
  // Only an exact match continues. This comes before the command line is read, so with another
  // library version even --help ends with status 1.
  if (strcmp(version, expected_version) != 0) {
    fprintf(stderr,
            "WARNING: unexpected libvekto library version %s is being picked up by %s, which is "
            "version %s. This might be because vekto was installed from source and is also "
            "installed via packages, and libvekto from the wrong prefix is used. Check your "
            "system setup.\n",
            version, argc > 0 ? argv[0] : "vektoc", expected_version);
    return 1;
  }

  VektocSettings s;
  VektocArguments a;
  switch (parse_command_line(argc, argv, s, a)) {
  case ParseResult::exit_ok:
    return 0;
  case ParseResult::exit_error:
    return 1;
  case ParseResult::go_on:
    break;
  }
  if (!a.has_input) {
    fprintf(stderr, "No input file specified\n");
    return 1;
  }
  // Checked before any file is touched, because write_mode_body relies on the target being found.
  if ((s.mode == MODE_ASSEMBLY || s.mode == MODE_BINARY) &&
      !vekto_target_get_by_name(s.has_target ? s.target.c_str() : nullptr)) {
    fprintf(stderr, "Unknown target \"%s\"\n", s.has_target ? s.target.c_str() : "(null)");
    return 1;
  }
  s.compat = parse_compat(a.compat_version);
  if (s.compat < 0)
    return 1;
  if (s.compat > 41100)
    s.use_code = true;
  if (!a.has_output) {
    // Indexed by VektoMode, so the order must follow the enum. Binary shares "out.s" with
    // assembly, and parse mode never opens its empty name.
    static const char *const defaults[] = {"out.c", "out.h", "out_test.c", "out.s", "out.s", ""};
    a.output_file = defaults[s.mode];
  }

  std::string text;
  if (!read_whole_file(a.input_file.c_str(), text)) {
    fprintf(stderr, "Could not read input file: %s\n", a.input_file.c_str());
    return 1;
  }
  VektoProgram **programs = nullptr;
  int n_programs = 0;
  VektoParseError **errors = nullptr;
  int n_errors = 0;
  vekto_parse_code(text.c_str(), &programs, &n_programs, &errors, &n_errors);
  // Swapping with an empty string gives the buffer back at once. The programs and errors are used
  // after this, so they must not point into `text`.
  std::string().swap(text);
  // The list ends with a null pointer. One error fails the whole input, even if other kernels were
  // parsed, so both the errors and the programs are released here.
  if (errors && errors[0]) {
    for (int i = 0; errors[i]; i++)
      fprintf(stderr, "%s @ %i: error: %s\n", errors[i]->source, errors[i]->line_number,
              errors[i]->text);
    vekto_parse_error_freev(errors);
    free_programs(programs, n_programs);
    return 1;
  }
  // A list without entries still has to be freed.
  if (errors)
    vekto_parse_error_freev(errors);
  if (!programs) {
    if (s.verbose)
      fprintf(stderr, "no programs found\n");
    return 1;
  }
  if (s.verbose)
    fprintf(stderr, "%i program%s parsed\n", n_programs, n_programs > 1 ? "s" : "");
  // Parse mode ends here, before an output file is opened, so it only validates the input.
  if (s.mode == MODE_PARSE) {
    free_programs(programs, n_programs);
    return 0;
  }
  // The command line takes precedence, then the name the input file gives. With neither, there is
  // no init function to compile the kernels up front, so they are compiled at execution.
  if (!s.has_init_function) {
    const char *name = n_programs > 0 ? vekto_parse_get_init_function(programs[0]) : nullptr;
    if (name) {
      // Copied into the settings, so the name stays valid after the programs are freed.
      s.init_function = name;
      s.has_init_function = true;
    } else {
      s.use_lazy_init = true;
    }
  }

  AtomicFile file;
  AtomicError err;
  // Opened before generating, so an output path that cannot be opened fails before that work is
  // done.
  if (!file.open(a.output_file, &err)) {
    fprintf(stderr, "Could not write output file: %s\n", a.output_file.c_str());
    free_programs(programs, n_programs);
    return 1;
  }
  VektocOutput out;
  out.put("\n");
  // Only the base name is written, so the output does not change with the directory the input was
  // named from.
  out.putf("/* autogenerated from %s */\n", base_name(a.input_file));
  out.put("\n");
  try {
    write_mode_body(out, s, a, programs, n_programs);
  } catch (const CompatFailure &failure) {
    fprintf(stderr, "Feature used that is incompatible with --compat in program %s\n",
            failure.program.c_str());
    // Drops the pending file, so an existing output file is kept as it was.
    file.abandon();
    free_programs(programs, n_programs);
    return 1;
  }
  // The generated text is complete in `out`, so the programs are no longer needed, whichever way
  // the run ends.
  free_programs(programs, n_programs);
  // Unlike CompatFailure, which stops at the first kernel concerned, this flag is looked at only
  // after the whole body has been generated.
  if (s.error) {
    file.abandon();
    return 1;
  }
  return write_outputs(file, a.output_file, out) ? 0 : 1;
}
