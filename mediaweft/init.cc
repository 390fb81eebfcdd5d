// SPDX-License-Identifier: LGPL-2.1-or-later
// Start-up of the framework: its options, then types, debug settings, the registry and the
// tracers, in that order.
#include "internal.h"

#include <cstdio>
#include <cstdlib>

// Brings the framework up once per process, either through option parsing or directly when no
// arguments are given. With arguments, GLib runs init_pre, then the option callbacks, then
// init_post, which calls do_init; without them mwf_init_check calls init_pre and do_init itself.
// Debug options act at once, while plugin and cache options wait in settings until do_init uses
// them. The initialized flag is raised last and turns later calls into successful no-ops.
G_DEFINE_QUARK(mwf - core - error - quark, mwf_core_error)

gboolean mwf_debug_parse_level(const gchar *text, MwfDebugLevel *level);

namespace {
// Raised only when every step of do_init has succeeded, so after a failure the next call goes
// through the steps again.
bool initialized = false;
// What the options asked for; applied when parsing ends.
struct Settings {
  // Directories in the order given; a repeated option adds to the list and does not replace it.
  std::vector<std::string> plugin_paths;
  std::vector<std::string> plugin_files;
  bool cache_disabled = false;
};
Settings settings;

// Takes effect during parsing, so the level already holds when do_init scans for plugins.
gboolean parse_debug_level(const gchar *, const gchar *value, gpointer, GError **error) {
  MwfDebugLevel level;
  if (!mwf_debug_parse_level(value, &level)) {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                "Invalid debug level '%s': give 0 to 7 or a level name such as WARN", value);
    return FALSE;
  }
  mwf_debug_set_default_threshold(level);
  return TRUE;
}
gboolean parse_debug_list(const gchar *, const gchar *value, gpointer, GError **error) {
  // No reset is asked for, so the pairs add to the levels set by MWF_DEBUG or by earlier options.
  if (!mwf_debug_set_threshold_from_string(value, FALSE)) {
    g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
                "Invalid debug list '%s': give category:level pairs separated by commas", value);
    return FALSE;
  }
  return TRUE;
}
// Empty parts are dropped: where the separator is a colon, "/a::/b" adds just "/a" and "/b". The
// separator is GLib's search path separator for the platform.
gboolean parse_plugin_path(const gchar *, const gchar *value, gpointer, GError **) {
  gchar **parts = g_strsplit(value, G_SEARCHPATH_SEPARATOR_S, -1);
  for (gchar **p = parts; *p; p++)
    if (**p)
      settings.plugin_paths.push_back(*p);
  g_strfreev(parts);
  return TRUE;
}
gboolean parse_plugin_load(const gchar *, const gchar *value, gpointer, GError **) {
  gchar **parts = g_strsplit(value, ",", -1);
  for (gchar **p = parts; *p; p++)
    if (**p)
      settings.plugin_files.push_back(*p);
  g_strfreev(parts);
  return TRUE;
}
// The option is flagged as taking no argument, so its mere presence switches the cache off.
gboolean disable_cache(const gchar *, const gchar *, gpointer, GError **) {
  settings.cache_disabled = true;
  return TRUE;
}

gboolean init_pre(GOptionContext *, GOptionGroup *, gpointer, GError **) {
  // The environment first, so that options given on the command line win.
  const char *debug = g_getenv("MWF_DEBUG");
  // The result is not checked: a malformed MWF_DEBUG changes no level and does not stop the
  // start-up, unlike a malformed option, which fails the parse.
  if (debug && *debug)
    mwf_debug_set_threshold_from_string(debug, FALSE);
  return TRUE;
}

bool do_init(GError **error) {
  if (initialized)
    return true;
  // Types go first because the registry and plugin code that follows works with them.
  mwf_init_types();
  mwf_registry_scan_path(mwf_registry_get(), settings.plugin_paths, !settings.cache_disabled);
  // Files named explicitly are loaded after the path scan, and the first that fails ends the
  // start-up with an error naming the file and the cause.
  for (const std::string &file : settings.plugin_files) {
    GError *e = nullptr;
    MwfPlugin *plugin = mwf_plugin_load_file(file.c_str(), &e);
    if (!plugin) {
      g_set_error(error, MWF_CORE_ERROR, MWF_CORE_ERROR_FAILED,
                  "Could not load plugin file '%s': %s", file.c_str(), e->message);
      g_error_free(e);
      return false;
    }
    // Only the success of the load matters here, so the reference it returned is given back.
    g_object_unref(plugin);
  }
  mwf_tracing_init();
  initialized = true;
  return true;
}

// GLib calls this after the arguments have been parsed, when settings is complete. An error set
// here makes the whole parse fail and reaches whoever started it.
gboolean init_post(GOptionContext *, GOptionGroup *, gpointer, GError **error) {
  return do_init(error);
}

// The option group gets no user data, so the callbacks pass their results through settings or the
// debug calls. The entry of nulls ends the table.
const GOptionEntry entries[] = {
    {"mwf-debug-level", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer)parse_debug_level,
     "Default debug level from 0 (nothing) to 7 (everything)", "LEVEL"},
    {"mwf-debug", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer)parse_debug_list,
     "Comma-separated list of category:level pairs to set specific levels for categories", "LIST"},
    {"mwf-plugin-path", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer)parse_plugin_path,
     "Colon-separated list of directories searched for plugins before MWF_PLUGIN_PATH", "PATHS"},
    {"mwf-plugin-load", 0, 0, G_OPTION_ARG_CALLBACK, (gpointer)parse_plugin_load,
     "Comma-separated list of plugin files to load as well", "PLUGINS"},
    {"mwf-disable-registry-cache", 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
     (gpointer)disable_cache, "Neither read nor write the registry cache", nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
} // namespace

void mwf_init_types(void) {
  // Evaluating each macro calls its get_type function, which registers the type. GLib finds a type
  // by name only once it is registered, so a type missing here stays unknown by name until
  // something else uses it. The array is static, so the initialiser runs once and later calls do
  // nothing.
  static const GType types[] = {MWF_TYPE_OBJECT,
                                MWF_TYPE_PAD,
                                MWF_TYPE_PAD_TEMPLATE,
                                MWF_TYPE_ELEMENT,
                                MWF_TYPE_BIN,
                                MWF_TYPE_PLUGIN,
                                MWF_TYPE_PLUGIN_FEATURE,
                                MWF_TYPE_ELEMENT_FACTORY,
                                MWF_TYPE_TYPE_FIND_FACTORY,
                                MWF_TYPE_DEVICE_PROVIDER_FACTORY,
                                MWF_TYPE_TRACER_FACTORY,
                                MWF_TYPE_REGISTRY,
                                MWF_TYPE_TRACER,
                                MWF_TYPE_DEVICE,
                                MWF_TYPE_DEVICE_PROVIDER,
                                MWF_TYPE_CAPS,
                                MWF_TYPE_STRUCTURE,
                                MWF_TYPE_CAPS_FEATURES,
                                MWF_TYPE_BUFFER,
                                MWF_TYPE_FRACTION,
                                MWF_TYPE_INT_RANGE,
                                MWF_TYPE_INT64_RANGE,
                                MWF_TYPE_DOUBLE_RANGE,
                                MWF_TYPE_FRACTION_RANGE,
                                MWF_TYPE_LIST,
                                MWF_TYPE_UNIQUE_LIST,
                                MWF_TYPE_ARRAY,
                                MWF_TYPE_PARAM_FRACTION,
                                MWF_TYPE_PARAM_ARRAY_LIST,
                                MWF_TYPE_URI_HANDLER,
                                MWF_TYPE_PRESET,
                                MWF_TYPE_URI_TYPE,
                                MWF_TYPE_PAD_DIRECTION,
                                MWF_TYPE_PAD_PRESENCE};
  (void)types;
}

// For programs that parse their own options: adding the group to a context hands it over to that
// context, and a successful parse then initialises the framework as well, with no separate
// mwf_init needed.
GOptionGroup *mwf_init_get_option_group(void) {
  GOptionGroup *group =
      g_option_group_new("mwf", "Mediaweft Options", "Show Mediaweft Options", nullptr, nullptr);
  g_option_group_add_entries(group, entries);
  g_option_group_set_parse_hooks(group, init_pre, init_post);
  return group;
}

gboolean mwf_init_check(int *argc, char ***argv, GError **error) {
  // Returns before any parsing, so on a repeated call the arguments are neither read nor removed.
  if (initialized)
    return TRUE;
  if (argc && argv) {
    GOptionContext *ctx = g_option_context_new(nullptr);
    // Options meant for the program are left in argv for its own parser; those recognised here are
    // taken out.
    g_option_context_set_ignore_unknown_options(ctx, TRUE);
    // Leaves --help to the program; otherwise GLib would print this group's help and exit.
    g_option_context_set_help_enabled(ctx, FALSE);
    // The context takes ownership of the group, so freeing the context below frees both.
    g_option_context_set_main_group(ctx, mwf_init_get_option_group());
    gboolean ok = g_option_context_parse(ctx, argc, argv, error);
    g_option_context_free(ctx);
    return ok;
  }
  // With no arguments to parse no hooks run, so the environment is read by hand.
  init_pre(nullptr, nullptr, nullptr, nullptr);
  return do_init(error);
}

// For programs that cannot go on without the framework: failure prints the reason and ends the
// process with status 1. Use mwf_init_check to handle the error instead.
void mwf_init(int *argc, char ***argv) {
  GError *error = nullptr;
  if (!mwf_init_check(argc, argv, &error)) {
    g_printerr("Could not initialise Mediaweft: %s\n", error ? error->message : "unknown error");
    exit(1);
  }
}

gboolean mwf_is_initialized(void) {
  return initialized;
}

// Newly allocated, to be freed with g_free; the nano number is left out.
gchar *mwf_version_string(void) {
  return g_strdup_printf("Mediaweft %d.%d.%d", MWF_VERSION_MAJOR, MWF_VERSION_MINOR,
                         MWF_VERSION_MICRO);
}

// Any of the pointers may be NULL when that number is not wanted.
void mwf_version(guint *major, guint *minor, guint *micro, guint *nano) {
  if (major)
    *major = MWF_VERSION_MAJOR;
  if (minor)
    *minor = MWF_VERSION_MINOR;
  if (micro)
    *micro = MWF_VERSION_MICRO;
  if (nano)
    *nano = MWF_VERSION_NANO;
}
