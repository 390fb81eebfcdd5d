// Run-wide option state, set while the environment and the command line are read, and the two
// gated diagnostic printers every unit writes through.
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

extern int want_my_version;
extern int want_version;
extern unsigned package_flags;
extern std::optional<std::string> variable_name;
extern int want_exists;
extern int want_variable_list;
extern int want_uninstalled;
extern std::optional<std::string> required_atleast_version;
extern std::optional<std::string> required_exact_version;
extern std::optional<std::string> required_max_version;
extern int vercmp_opt_set;
extern int want_list;
extern int want_provides;
extern int want_requires;
extern int want_requires_private;
extern int want_validate;
extern int output_opt_set;
extern int want_static_lib_list;
extern int want_short_errors;
extern int want_debug_spew;
extern int want_verbose_errors;
extern int want_silence_errors;
extern int want_stdout_errors;
extern std::optional<std::string> required_flagvine_version;
extern int define_prefix;
extern std::string prefix_variable;
extern int msvc_syntax;

// Parse switches and strict mode, read each time a descriptor is parsed.
extern int parse_strict;
extern int ignore_requires;
extern int ignore_requires_private;
extern int ignore_private_libs;

void enable_private_libs();
void disable_private_libs();
void enable_requires();
void disable_requires();
void enable_requires_private();
void disable_requires_private();

// Debug trace, written only with --debug or FLAGVINE_DEBUG_SPEW.
void debug_spew(const char *format, ...) G_GNUC_PRINTF(1, 2);
// Error explanations, written only while error printing is on.
void verbose_error(const char *format, ...) G_GNUC_PRINTF(1, 2);
