// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/driver.h"

#include "common/platform.h"
#include "weftlens/config.h"
#include "weftlens/listing.h"
#include "weftlens/output.h"

#include <mediaweft/mediaweft.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The catalogue directory: fixed by the build, or share/locale beside the program's bin/.
std::string locale_dir() {
  if (WEFTLENS_LOCALEDIR[0] != '\0')
    return WEFTLENS_LOCALEDIR;
  // Without a build-time directory, the path is worked out from the running program, so the result
  // follows wherever the installed tree sits.
  std::string exe = kit_executable_path();
  if (exe.empty())
    return "/usr/share/locale";
  // Two steps up drop the program name and then its directory: /opt/w/bin/weftlens gives
  // /opt/w/bin, then /opt/w, and the result is /opt/w/share/locale. Both GLib strings are ours to
  // free, which must wait until dir holds its own copy.
  gchar *bindir = g_path_get_dirname(exe.c_str());
  gchar *prefix = g_path_get_dirname(bindir);
  std::string dir = std::string(prefix) + G_DIR_SEPARATOR_S "share" G_DIR_SEPARATOR_S "locale";
  g_free(prefix);
  g_free(bindir);
  return dir;
}

// Option callback for --sort that stores the choice in the global sort_output. A FALSE return with
// error set makes the whole parse fail, so real_main prints this message and returns -1.
gboolean _parse_sort_type(const gchar *, const gchar *value, gpointer, GError **error) {
  if (g_strcmp0(value, "name") == 0) {
    sort_output = 1;
    return TRUE;
  }
  if (g_strcmp0(value, "none") == 0) {
    sort_output = 0;
    return TRUE;
  }
  g_set_error(error, G_OPTION_ERROR, G_OPTION_ERROR_BAD_VALUE,
              _("Unknown sort key '%s'; the sorting keys are name and none"), value);
  return FALSE;
}

// The flags are gboolean because G_OPTION_ARG_NONE writes a full gboolean through the stored
// pointer; a one-byte bool would be overrun. The two strings are allocated by the option parser
// and belong to this struct, so each return from real_main frees them.
struct Options {
  gboolean print_all = FALSE;
  gboolean do_print_blacklist = FALSE;
  gboolean print_aii = FALSE;
  gboolean plugin_name = FALSE;
  gchar *types = nullptr;
  gboolean check_exists = FALSE;
  gchar *min_version = nullptr;
  gboolean uri_handlers = FALSE;
  gboolean color_always = FALSE;
  gboolean show_version = FALSE;
  ~Options() {
    g_free(types);
    g_free(min_version);
  }
};

// Gives the exit status for --exists: 1 when no feature has that name, 2 when it is found but
// fails the version check, 0 otherwise. The three numbers are ignored unless with_version is set.
int check_exists(const gchar *name, bool with_version, guint major, guint minor, guint micro) {
  MwfPluginFeature *feature = mwf_registry_lookup_feature(mwf_registry_get(), name);
  if (feature == nullptr)
    return 1;
  int status = 0;
  if (with_version && !mwf_plugin_feature_check_version(feature, major, minor, micro))
    status = 2;
  mwf_object_unref(feature);
  return status;
}

} // namespace

int real_main(int argc, char **argv) {
  // The locale has to be ready before option parsing, since help and error texts are translated
  // while the parser runs.
  kit_init_locale(GETTEXT_PACKAGE, locale_dir().c_str());
  textdomain(GETTEXT_PACKAGE);
  // FALSE keeps a value that is already in the user's environment.
  g_setenv("G_ENABLE_DIAGNOSTIC", "0", FALSE);
  g_set_prgname("weftlens");

  Options o;
  // The table points into o and at colored_output, so parsing writes straight to them. N_ only
  // marks the texts; they are translated later through the GETTEXT_PACKAGE domain. --no-colors is
  // reversed, so giving it stores FALSE.
  GOptionEntry options[] = {
      {"print-all", 'a', 0, G_OPTION_ARG_NONE, &o.print_all, N_("Print all elements"), nullptr},
      {"print-blacklist", 'b', 0, G_OPTION_ARG_NONE, &o.do_print_blacklist,
       N_("Print list of blacklisted files"), nullptr},
      {"print-plugin-auto-install-info", '\0', 0, G_OPTION_ARG_NONE, &o.print_aii,
       N_("Print a machine-parsable list of features the specified plugin or all plugins "
          "provide.\n                                       Useful in connection with external "
          "automatic plugin installation mechanisms"),
       nullptr},
      {"plugin", '\0', 0, G_OPTION_ARG_NONE, &o.plugin_name, N_("List the plugin contents"),
       nullptr},
      {"types", 't', 0, G_OPTION_ARG_STRING, &o.types,
       N_("A slashes ('/') separated list of types of elements (also known as klass) to list. "
          "(unordered)"),
       nullptr},
      {"exists", '\0', 0, G_OPTION_ARG_NONE, &o.check_exists,
       N_("Check if the specified element or plugin exists"), nullptr},
      {"atleast-version", '\0', 0, G_OPTION_ARG_STRING, &o.min_version,
       N_("When checking if an element or plugin exists, also check that its version is at "
          "least the version specified"),
       nullptr},
      {"uri-handlers", 'u', 0, G_OPTION_ARG_NONE, &o.uri_handlers,
       N_("Print supported URI schemes, with the elements that implement them"), nullptr},
      {"no-colors", '\0', G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &colored_output,
       N_("Disable colors in output. You can also achieve the same by setting "
          "'WEFTLENS_NO_COLORS' environment variable to any value."),
       nullptr},
      {"sort", '\0', 0, G_OPTION_ARG_CALLBACK, (gpointer)_parse_sort_type,
       N_("Sort plugins and features. Sorting keys: name (default), none."), "<sort-key>"},
      {"color", 'C', 0, G_OPTION_ARG_NONE, &o.color_always,
       N_("Color output, even when not sending to a tty."), nullptr},
      {"version", '\0', 0, G_OPTION_ARG_NONE, &o.show_version,
       N_("Print version information and exit"), nullptr},
      {nullptr, '\0', 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  GOptionContext *ctx = g_option_context_new("[ELEMENT-NAME | PLUGIN-NAME]");
  g_option_context_add_main_entries(ctx, options, GETTEXT_PACKAGE);
  g_option_context_add_group(ctx, mwf_init_get_option_group());
  GError *err = nullptr;
  // Recognised options are removed from argv and argc shrinks with them, so from here on argc == 1
  // means that no name was given.
  gboolean parsed = g_option_context_parse(ctx, &argc, &argv, &err);
  g_option_context_free(ctx);
  if (!parsed) {
    fprintf(stderr, "Error initializing: %s\n", err != nullptr ? err->message : "");
    g_clear_error(&err);
    return -1;
  }

  if (o.show_version) {
    printf("%s version %d.%d.%d\n", g_get_prgname(), MWF_VERSION_MAJOR, MWF_VERSION_MINOR,
           MWF_VERSION_MICRO);
    gchar *framework = mwf_version_string();
    printf("%s\n", framework);
    g_free(framework);
    printf("%s\n", "Unknown package origin");
    return 0;
  }

  if (o.print_all && argc > 1) {
    fprintf(stderr, "-a requires no extra arguments\n");
    return -1;
  }
  if (o.uri_handlers && argc > 1) {
    fprintf(stderr, "-u requires no extra arguments\n");
    return -1;
  }

  guint major = 1, minor = 28, micro = 0;
  if (o.min_version != nullptr) {
    // At least two numbers must be read: "1.20" is accepted and leaves micro at 0, while "1" alone
    // is refused. The starting values never decide anything by themselves, because check_exists
    // compares versions only when min_version was given.
    if (sscanf(o.min_version, "%u.%u.%u", &major, &minor, &micro) < 2) {
      fprintf(stderr, "Can't parse version '%s' passed to --atleast-version\n", o.min_version);
      return -1;
    }
    // Asking for a version implies the existence test, even without --exists.
    o.check_exists = TRUE;
  }

  if (o.check_exists) {
    if (argc == 1) {
      fprintf(stderr, "--exists requires an extra command line argument\n");
      return -1;
    }
    if (o.plugin_name) {
      fprintf(stderr, "Checking for plugins is not supported yet\n");
      return -1;
    }
    return check_exists(argv[1], o.min_version != nullptr, major, minor, micro);
  }

  // Forcing colour on is our reading of --color; the two switches off still win over it.
  if (!colored_output || g_getenv("WEFTLENS_NO_COLORS") != nullptr)
    colored_output = FALSE;
  else if (!o.color_always &&
           !(isatty(STDOUT_FILENO) && g_log_writer_supports_color(STDOUT_FILENO)))
    colored_output = FALSE;

  int status = 0;
  // The URI listing comes first, then the reports that need no name, then the one for a named
  // feature or plugin. Among the nameless ones the blacklist wins over the auto-install list,
  // which wins over the element list.
  if (o.uri_handlers) {
    print_all_uri_handlers();
  } else if (argc == 1 || o.print_all) {
    if (o.do_print_blacklist)
      print_blacklist();
    else if (o.print_aii)
      print_all_plugin_automatic_install_info();
    else
      print_element_list(o.print_all, o.types);
  } else {
    status = print_feature_or_plugin(argv[argc - 1], o.plugin_name, o.print_aii);
  }
  fflush(stdout);
  return status;
}
