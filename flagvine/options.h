/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The query options, one record that the driver fills from the environment and the command line
// and passes to the units that read them; and the two gated diagnostic printers every unit
// writes through.
#pragma once

#include <glib.h>

#include <optional>
#include <string>

// Flag classes, one bit each; a FlagItem carries exactly one.
enum FlagClass : unsigned char {
  LIBS_l = 1,
  LIBS_L = 2,
  LIBS_OTHER = 4,
  CFLAGS_I = 8,
  CFLAGS_OTHER = 16,
};
constexpr unsigned LIBS_ANY = LIBS_l | LIBS_L | LIBS_OTHER;
constexpr unsigned CFLAGS_ANY = CFLAGS_I | CFLAGS_OTHER;

extern const char *const FLAGVINE_VERSION;

// How descriptors are read: strict mode, the parse switches (which lines are read) and the
// options that change what a line means.
struct ParseOptions {
  int parse_strict = 1;
  int ignore_requires = 0;
  int ignore_requires_private = 1;
  int ignore_private_libs = 1;
  int define_prefix = 0;
  std::string prefix_variable = "prefix";
  int msvc_syntax = 0;
};

struct QueryOptions {
  int want_my_version = 0;
  int want_version = 0;
  unsigned package_flags = 0;
  std::optional<std::string> variable_name;
  int want_exists = 0;
  int want_variable_list = 0;
  int want_uninstalled = 0;
  std::optional<std::string> required_atleast_version;
  std::optional<std::string> required_exact_version;
  std::optional<std::string> required_max_version;
  int vercmp_opt_set = 0;
  int want_list = 0;
  int want_provides = 0;
  int want_requires = 0;
  int want_requires_private = 0;
  int want_validate = 0;
  int output_opt_set = 0;
  int want_static_lib_list = 0;
  int want_short_errors = 0;
  int want_silence_errors = 0;
  std::optional<std::string> required_flagvine_version;
  ParseOptions parse;
};

// An error that ends the run with status 1, its message already printed: the units throw it and
// the driver, which alone ends the process, catches it.
struct FatalDescriptorError {};

// The printers' gates, set while the environment and the options are read. Every unit prints,
// so they stay with the printers rather than travel with the query.
extern int want_debug_spew;
extern int want_verbose_errors;
extern int want_stdout_errors;

// Debug trace, written only with --debug or FLAGVINE_DEBUG_SPEW. The switch is tested in line,
// so that a run without the trace neither calls the printer nor builds its arguments.
void debug_spew_print(const char *format, ...) G_GNUC_PRINTF(1, 2);
#define debug_spew(...) (want_debug_spew ? debug_spew_print(__VA_ARGS__) : void())
// Error explanations, written only while error printing is on.
void verbose_error(const char *format, ...) G_GNUC_PRINTF(1, 2);
