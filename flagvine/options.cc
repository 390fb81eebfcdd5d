#include "flagvine/options.h"

#include <cstdarg>
#include <cstdio>

const char *const FLAGVINE_VERSION = "0.29.2";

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
int want_debug_spew = 0;
int want_verbose_errors = 0;
int want_silence_errors = 0;
int want_stdout_errors = 0;
std::optional<std::string> required_flagvine_version;
int define_prefix = 0;
std::string prefix_variable = "prefix";
int msvc_syntax = 0;

int parse_strict = 1;
int ignore_requires = 0;
int ignore_requires_private = 1;
int ignore_private_libs = 1;

void enable_private_libs() {
  ignore_private_libs = 0;
}
void disable_private_libs() {
  ignore_private_libs = 1;
}
void enable_requires() {
  ignore_requires = 0;
}
void disable_requires() {
  ignore_requires = 1;
}
void enable_requires_private() {
  ignore_requires_private = 0;
}
void disable_requires_private() {
  ignore_requires_private = 1;
}

namespace {
void write_gated(const char *format, va_list args) {
  gchar *text = g_strdup_vprintf(format, args);
  FILE *stream = want_stdout_errors ? stdout : stderr;
  fputs(text, stream);
  fflush(stream);
  g_free(text);
}
} // namespace

void debug_spew(const char *format, ...) {
  g_return_if_fail(format != nullptr);
  if (!want_debug_spew)
    return;
  va_list args;
  va_start(args, format);
  write_gated(format, args);
  va_end(args);
}

void verbose_error(const char *format, ...) {
  g_return_if_fail(format != nullptr);
  if (!want_verbose_errors)
    return;
  va_list args;
  va_start(args, format);
  write_gated(format, args);
  va_end(args);
}
