// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/driver.h"

#include "common/holders.h"
#include "common/output_check.h"
#include "flagvine/database.h"
#include "flagvine/flags.h"
#include "flagvine/options.h"
#include "flagvine/parse.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// These names carry the two leading dashes because GLib hands a callback the long option as
// "--name", while the option table below spells it without them. Their bits add up in
// package_flags, so any number of them may appear together, in any order.
const char *const flag_options[] = {
    "--libs",   "--libs-only-l",   "--libs-only-other",  "--libs-only-L",
    "--cflags", "--cflags-only-I", "--cflags-only-other"};

bool is_flag_option(const char *name) {
  for (const char *option : flag_options)
    if (strcmp(name, option) == 0)
      return true;
  return false;
}

// Each of these also sets want_exists and vercmp_opt_set, so the first one accepted shuts out the
// others: with --atleast-version=1.2 --exact-version=1.3 only the first counts.
bool is_version_option(const char *name) {
  return strcmp(name, "--atleast-version") == 0 || strcmp(name, "--exact-version") == 0 ||
         strcmp(name, "--max-version") == 0;
}

// Only one output mode: flag options combine, the two requirement listings combine, and
// --exists may be followed by one version option.
gboolean output_opt_cb(const gchar *option_name, const gchar *value, gpointer data, GError **) {
  QueryOptions &o = *static_cast<QueryOptions *>(data);
  // The first output mode wins. In "--modversion --libs" the second option finds package_flags
  // still 0, matches none of the four pairings and is reported and dropped. Returning TRUE then
  // lets GLib carry on parsing, so a dropped option does not change the exit status.
  if (o.output_opt_set) {
    const bool compatible =
        (o.package_flags != 0 && is_flag_option(option_name)) ||
        (o.want_requires && strcmp(option_name, "--print-requires-private") == 0) ||
        (o.want_requires_private && strcmp(option_name, "--print-requires") == 0) ||
        (o.want_exists && !o.vercmp_opt_set && is_version_option(option_name));
    if (!compatible) {
      fprintf(stderr, "Ignoring incompatible output option \"%s\"\n", option_name);
      fflush(stderr);
      return TRUE;
    }
  }
  const std::string name(option_name);
  if (name == "--version") {
    o.want_my_version = 1;
  } else if (name == "--modversion") {
    o.want_version = 1;
  } else if (name == "--libs") {
    o.package_flags |= LIBS_ANY;
  } else if (name == "--libs-only-l") {
    o.package_flags |= LIBS_l;
  } else if (name == "--libs-only-other") {
    o.package_flags |= LIBS_OTHER;
  } else if (name == "--libs-only-L") {
    o.package_flags |= LIBS_L;
  } else if (name == "--cflags") {
    o.package_flags |= CFLAGS_ANY;
  } else if (name == "--cflags-only-I") {
    o.package_flags |= CFLAGS_I;
  } else if (name == "--cflags-only-other") {
    o.package_flags |= CFLAGS_OTHER;
  } else if (name == "--variable") {
    o.variable_name = value;
  } else if (name == "--exists") {
    o.want_exists = 1;
  } else if (name == "--print-variables") {
    o.want_variable_list = 1;
  } else if (name == "--uninstalled") {
    o.want_uninstalled = 1;
  } else if (name == "--atleast-version") {
    o.required_atleast_version = value;
    // A version test is an existence test with a bound: run_query puts the bound on every
    // requested module and then answers through the exit status alone.
    o.want_exists = 1;
    o.vercmp_opt_set = 1;
  } else if (name == "--exact-version") {
    o.required_exact_version = value;
    o.want_exists = 1;
    o.vercmp_opt_set = 1;
  } else if (name == "--max-version") {
    o.required_max_version = value;
    o.want_exists = 1;
    o.vercmp_opt_set = 1;
  } else if (name == "--list-all") {
    o.want_list = 1;
  } else if (name == "--print-provides") {
    o.want_provides = 1;
  } else if (name == "--print-requires") {
    o.want_requires = 1;
  } else if (name == "--print-requires-private") {
    o.want_requires_private = 1;
  } else if (name == "--validate") {
    o.want_validate = 1;
  }
  // Set only once an option has been accepted. It guards the options that follow and later tells
  // decide_error_printing whether to fall back to --exists.
  o.output_opt_set = 1;
  return TRUE;
}

gboolean define_variable_cb(const gchar *, const gchar *value, gpointer, GError **) {
  // The text is split in place by writing NULs into it, hence a private copy that may be modified.
  // For "  prefix = /opt" the name becomes "prefix" and the value "/opt".
  std::string copy(value ? value : "");
  char *p = copy.data();
  while (*p && isspace(static_cast<unsigned char>(*p)))
    p++;
  char *name = p;
  while (*p && *p != ' ' && *p != '=')
    p++;
  char *val = p;
  // Overwriting the separators ends the name and moves val to the value in one pass. The whole run
  // of blanks and equals signs goes, so "a==b" gives "b", but later ones stay: "a=b=c" gives
  // "b=c".
  while (*val == '=' || *val == ' ')
    *val++ = '\0';
  // Only a missing value is an error; an empty name is defined like any other.
  if (*val == '\0') {
    fprintf(stderr, "--define-variable argument does not have a value for the variable\n");
    exit(1);
  }
  // vine_sysrootdir and vine_top_builddir are defined before the options are parsed, so trying to
  // define either of them here, or one name twice, ends the run.
  if (!define_global_variable(name, val))
    exit(1);
  return TRUE;
}

// These options leave output_opt_set alone, so they go with whichever output mode is chosen and do
// not count as one.
gboolean string_option_cb(const gchar *option_name, const gchar *value, gpointer data, GError **) {
  QueryOptions &o = *static_cast<QueryOptions *>(data);
  if (strcmp(option_name, "--atleast-flagvine-version") == 0)
    o.required_flagvine_version = value;
  else if (strcmp(option_name, "--prefix-variable") == 0)
    o.parse.prefix_variable = value;
  return TRUE;
}

// With G_OPTION_FLAG_NO_ARG GLib calls the callback with a null value, so the branches for these
// options must not read it. OUTPUT_ARG leaves the flag out, which makes the argument mandatory.
#define OUTPUT_NO_ARG(name, help)                                                                  \
  {                                                                                                \
    name, 0, G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,                                          \
        reinterpret_cast<gpointer>(output_opt_cb), help, nullptr                                   \
  }
#define OUTPUT_ARG(name, help, arg)                                                                \
  { name, 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(output_opt_cb), help, arg }

// The option table, its switches pointing into `o` (and into the printers' gates); the callbacks
// get `o` as the group's data.
std::vector<GOptionEntry> options_table(QueryOptions &o) {
  // The entries hold addresses of fields of `o`, so it must stay in place until parsing is over.
  // --define-prefix and --dont-define-prefix write the same field, the second with its sense
  // reversed, so the later one on the command line wins. GLib finds the end of the table by the
  // entry with a null name, which must stay last.
  return {
      OUTPUT_NO_ARG("version", "output version of flagvine"),
      OUTPUT_NO_ARG("modversion", "output version for package"),
      {"atleast-flagvine-version", 0, 0, G_OPTION_ARG_CALLBACK,
       reinterpret_cast<gpointer>(string_option_cb), "require given version of flagvine",
       "VERSION"},
      OUTPUT_NO_ARG("libs", "output all linker flags"),
      {"static", 0, 0, G_OPTION_ARG_NONE, &o.want_static_lib_list,
       "output linker flags for static linking", nullptr},
      {"short-errors", 0, 0, G_OPTION_ARG_NONE, &o.want_short_errors, "print short errors",
       nullptr},
      OUTPUT_NO_ARG("libs-only-l", "output -l flags"),
      OUTPUT_NO_ARG("libs-only-other", "output other libs (e.g. -pthread)"),
      OUTPUT_NO_ARG("libs-only-L", "output -L flags"),
      OUTPUT_NO_ARG("cflags", "output all pre-processor and compiler flags"),
      OUTPUT_NO_ARG("cflags-only-I", "output -I flags"),
      OUTPUT_NO_ARG("cflags-only-other", "output cflags not covered by the cflags-only-I option"),
      OUTPUT_ARG("variable", "get the value of variable named NAME", "NAME"),
      {"define-variable", 0, 0, G_OPTION_ARG_CALLBACK,
       reinterpret_cast<gpointer>(define_variable_cb), "set variable NAME to VALUE", "NAME=VALUE"},
      OUTPUT_NO_ARG("exists", "return 0 if the module(s) exist"),
      OUTPUT_NO_ARG("print-variables", "output list of variables defined by the module"),
      OUTPUT_NO_ARG("uninstalled", "return 0 if the uninstalled version of one or more module(s) "
                                   "or their dependencies will be used"),
      OUTPUT_ARG("atleast-version", "return 0 if the module is at least version VERSION",
                 "VERSION"),
      OUTPUT_ARG("exact-version", "return 0 if the module is at exactly version VERSION",
                 "VERSION"),
      OUTPUT_ARG("max-version", "return 0 if the module is at no newer than version VERSION",
                 "VERSION"),
      OUTPUT_NO_ARG("list-all", "list all known packages"),
      {"debug", 0, 0, G_OPTION_ARG_NONE, &want_debug_spew, "show verbose debug information",
       nullptr},
      {"print-errors", 0, 0, G_OPTION_ARG_NONE, &want_verbose_errors,
       "show verbose information about missing or conflicting packages (default unless --exists "
       "or --atleast/exact/max-version given on the command line)",
       nullptr},
      {"silence-errors", 0, 0, G_OPTION_ARG_NONE, &o.want_silence_errors,
       "be silent about errors (default when --exists or --atleast/exact/max-version given on the "
       "command line)",
       nullptr},
      {"errors-to-stdout", 0, 0, G_OPTION_ARG_NONE, &want_stdout_errors,
       "print errors from --print-errors to stdout not stderr", nullptr},
      OUTPUT_NO_ARG("print-provides", "print which packages the package provides"),
      OUTPUT_NO_ARG("print-requires", "print which packages the package requires"),
      OUTPUT_NO_ARG("print-requires-private",
                    "print which packages the package requires for static linking"),
      OUTPUT_NO_ARG("validate", "validate a package's .vine file"),
      {"define-prefix", 0, 0, G_OPTION_ARG_NONE, &o.parse.define_prefix,
       "try to override the value of prefix for each .vine file found with a guesstimated value "
       "based on the location of the .vine file",
       nullptr},
      {"dont-define-prefix", 0, G_OPTION_FLAG_REVERSE, G_OPTION_ARG_NONE, &o.parse.define_prefix,
       "don't try to override the value of prefix for each .vine file found with a guesstimated "
       "value based on the location of the .vine file",
       nullptr},
      {"prefix-variable", 0, 0, G_OPTION_ARG_CALLBACK, reinterpret_cast<gpointer>(string_option_cb),
       "set the name of the variable that flagvine automatically sets", "PREFIX"},
      {"msvc-syntax", 0, 0, G_OPTION_ARG_NONE, &o.parse.msvc_syntax,
       "output -l and -L flags for the Microsoft compiler (cl)", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
}

// Error printing follows the output mode unless --print-errors or --silence-errors says
// otherwise.
void decide_error_printing(QueryOptions &o, bool debug_spew_env) {
  // A command line that only names packages is treated as --exists: no output, just a status. This
  // has to wait until all options are parsed.
  if (!o.output_opt_set) {
    debug_spew("no output option set, defaulting to --exists\n");
    o.want_exists = 1;
  }
  if (!o.output_opt_set || o.want_exists || o.want_list) {
    debug_spew("Error printing disabled by default due to use of output options --exists, "
               "--atleast/exact/max-version, --list-all or no output option at all. Value of "
               "--print-errors: %d\n",
               want_verbose_errors);
  } else {
    debug_spew("Error printing enabled by default due to use of output options besides "
               "--exists, --atleast/exact/max-version or --list-all. Value of --silence-errors: "
               "%d\n",
               o.want_silence_errors);
    // Errors stay on unless --silence-errors was given, and even then when the debug variable was
    // in the environment. The quiet branch above leaves want_verbose_errors as it was, so there
    // --print-errors or the debug variable is what turns messages on.
    want_verbose_errors = !(o.want_silence_errors && !debug_spew_env);
  }
  debug_spew(want_verbose_errors ? "Error printing enabled\n" : "Error printing disabled\n");
}

void set_parse_switches(QueryOptions &o) {
  // Descriptors are parsed according to these switches, so they must be settled before
  // package_init.
  o.parse.ignore_private_libs = !o.want_static_lib_list;
  // Private requirements matter to compiler flags even without --static, because
  // packages_get_flags walks them for both cflags groups; for the linker groups it does so only
  // with --static. The last test goes the other way: a query such as --modversion needs nothing
  // but the named package, so its requirements are not read.
  if ((o.package_flags & CFLAGS_ANY) || o.want_requires_private || o.want_exists ||
      (o.want_static_lib_list && (o.package_flags & LIBS_ANY)))
    o.parse.ignore_requires_private = 0;
  // The uninstalled test looks through requirements, so it needs them read.
  if (o.package_flags == 0 && !o.want_requires && !o.want_exists && !o.want_uninstalled)
    o.parse.ignore_requires = 1;
}

void print_package_list() {
  GHashTable *table = package_table();
  // The first pass measures the longest key and the second pads to it. With a longest key of 8,
  // "zlib" gets 8 + 1 - 4 = 5 blanks, so the names after the keys line up. The count cannot drop
  // below 1, as both passes see the same table.
  size_t longest = 0;
  GHashTableIter iter;
  gpointer key;
  gpointer value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, nullptr))
    longest = std::max(longest, strlen(static_cast<const char *>(key)));
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    const char *k = static_cast<const char *>(key);
    const auto *pkg = static_cast<const PackageRecord *>(value);
    const std::string pad(longest + 1 - strlen(k), ' ');
    printf("%s%s%s - %s\n", k, pad.c_str(), pkg->name ? pkg->name->data() : "",
           pkg->description ? pkg->description->data() : "");
  }
}

// The list holds resolved packages, while the comparison and version come from the requirement
// entry looked up by key. `skip` leaves out records that another list holds too, so the private
// listing does not repeat public requirements.
void print_requires(PackageRecord *pkg, const ArenaList<PackageRecord *> &list,
                    const ArenaList<PackageRecord *> *skip) {
  for (PackageRecord *req : list) {
    if (skip && std::find(skip->begin(), skip->end(), req) != skip->end())
      continue;
    const VersionRequirement *entry = required_version(pkg, req->key);
    if (entry != nullptr && entry->comparison != CMP_ANY)
      printf("%s %s %s\n", req->key.c_str(), comparison_to_str(entry->comparison),
             entry->version ? entry->version->data() : "(null)");
    else
      printf("%s\n", req->key.c_str());
  }
}

} // namespace

namespace {

// Everything after the options: the lookups and the output. Descriptor errors that end the run
// arrive as FatalDescriptorError.
int run_query(QueryOptions &o, int argc, char **argv);

} // namespace

// Runs in a fixed order: environment, options, the settings derived from both, then the query.
// Search directories and the built-in variables are in place before an option callback can define
// variables, and the two version queries are answered before the database is started. Failure
// gives status 1, either returned or through exit(1) at the point of failure.
int flagvine_main(int argc, char **argv) {
  QueryOptions o;
  // Remembered separately because --silence-errors, parsed later, sets want_silence_errors again;
  // decide_error_printing uses this to let the environment win.
  const bool debug_spew_env = getenv("FLAGVINE_DEBUG_SPEW") != nullptr;
  if (debug_spew_env) {
    want_debug_spew = 1;
    want_verbose_errors = 1;
    o.want_silence_errors = 0;
    debug_spew("FLAGVINE_DEBUG_SPEW variable enabling debug spew\n");
  }

  default_search_path = compute_default_search_path();
  if (!default_search_path) {
    debug_spew("g_win32_get_package_installation_directory_of_module failed\n");
    verbose_error("Failed to get default search path\n");
    exit(1);
  }

  // FLAGVINE_PATH adds to the search path, whereas FLAGVINE_LIBDIR takes the place of the default
  // directories.
  if (const char *path = getenv("FLAGVINE_PATH"))
    add_search_dirs(path, ";");
  if (const char *libdir = getenv("FLAGVINE_LIBDIR"))
    add_search_dirs(libdir, ";");
  else
    add_search_dirs(default_search_path->c_str(), ";");

  const char *sysroot = getenv("FLAGVINE_SYSROOT_DIR");
  // The variable falls back to "/", but system_root stays unset without the environment variable,
  // and append_flag then leaves paths alone. With a root of /sr, it turns -I/usr/include into
  // -I/sr/usr/include.
  define_global_variable("vine_sysrootdir", sysroot ? sysroot : "/");
  if (sysroot)
    system_root = sysroot;
  const char *top_builddir = getenv("FLAGVINE_TOP_BUILD_DIR");
  // The fallback is the literal text of a make variable reference, not a path.
  define_global_variable("vine_top_builddir", top_builddir ? top_builddir : "$(top_builddir)");

  // Only the presence of the variable counts, so a value of 0 disables them as well.
  if (getenv("FLAGVINE_DISABLE_UNINSTALLED")) {
    debug_spew("disabling auto-preference for uninstalled packages\n");
    disable_uninstalled = true;
  }

  GOptionContextPtr context(g_option_context_new(nullptr));
  // The main group, as the parser would make it, but carrying the options for the callbacks.
  const std::vector<GOptionEntry> entries = options_table(o);
  GOptionGroup *main_group = g_option_group_new(nullptr, nullptr, nullptr, &o, nullptr);
  g_option_group_add_entries(main_group, entries.data());
  // The context takes ownership of the group, so freeing the context frees both and the group must
  // not be released separately.
  g_option_context_set_main_group(context.get(), main_group);
  GError *raw_error = nullptr;
  // GLib removes the options it recognises from argc and argv, which leaves run_query with the
  // program name and the module words.
  if (!g_option_context_parse(context.get(), &argc, &argv, &raw_error)) {
    GErrorPtr error(raw_error);
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }

  // This must come before set_parse_switches, which tests want_exists and would miss the --exists
  // default set here.
  decide_error_printing(o, debug_spew_env);
  set_parse_switches(o);
  // --list-all reads every search directory, not just the packages asked for, so strict parsing is
  // turned off for it.
  if (o.want_list)
    o.parse.parse_strict = 0;

  if (o.want_my_version) {
    printf("%s\n", FLAGVINE_VERSION);
    return 0;
  }
  // Status 1 means this program is older than requested: a program at 1.2 fails a request for 1.3
  // and passes 1.2 or 1.1. Module names on the command line are not looked at.
  if (o.required_flagvine_version)
    return compare_versions(FLAGVINE_VERSION, o.required_flagvine_version->c_str()) < 0 ? 1 : 0;

  try {
    return run_query(o, argc, argv);
  } catch (const FatalDescriptorError &) {
    return 1;
  }
}

namespace {

int run_query(QueryOptions &o, int argc, char **argv) {
  package_init(o);
  if (o.want_list) {
    print_package_list();
    return 0;
  }

  std::string joined;
  // Joining the words makes the shell's splitting irrelevant: foo ">=" 1.2 and "foo >= 1.2" both
  // give the same request text.
  for (int i = 1; i < argc; i++) {
    joined += argv[i];
    joined += ' ';
  }
  const std::string request = trim_string(joined);

  FILE *log = nullptr;
  std::string log_name;
  if (const char *log_path = getenv("FLAGVINE_LOG")) {
    log_name = std::string("log file ") + log_path;
    // Opened for appending, so entries from earlier runs are kept. Failing to open a log that was
    // asked for ends the run before any lookup.
    log = fopen(log_path, "a");
    if (log == nullptr) {
      fprintf(stderr, "Cannot open log file: %s\n", log_path);
      exit(1);
    }
  }

  // The requested names and versions, kept for the query.
  TextArena request_text;
  // The code below passes names and versions on through data() as C strings, which relies on the
  // parser ending each one with a NUL.
  ArenaList<VersionRequirement> wanted =
      parse_module_list(request_text, request.c_str(), "(command line arguments)", o.parse);
  if (wanted.empty()) {
    fprintf(stderr, "Must specify package names on the command line\n");
    fflush(stderr);
    exit(1);
  }

  std::vector<PackageRecord *> found;
  int failed = 0;
  for (VersionRequirement &ver : wanted) {
    // A version option replaces whatever was typed for every module: --exact-version=2.0 with "foo
    // >= 1.0" tests foo = 2.0.
    if (o.required_exact_version) {
      ver.comparison = CMP_EQUAL;
      ver.version = *o.required_exact_version;
    } else if (o.required_atleast_version) {
      ver.comparison = CMP_GREATER_EQUAL;
      ver.version = *o.required_atleast_version;
    } else if (o.required_max_version) {
      ver.comparison = CMP_LESS_EQUAL;
      ver.version = *o.required_max_version;
    }
    PackageRecord *pkg =
        o.want_short_errors ? get_package_quiet(ver.name.data()) : get_package(ver.name.data());
    // Logged before the version test, so a package that is found but has the wrong version is
    // still recorded with the comparison asked for.
    if (log != nullptr) {
      if (pkg == nullptr)
        fprintf(log, "%s NOT-FOUND\n", ver.name.data());
      else
        fprintf(log, "%s %s %s\n", ver.name.data(), comparison_to_str(ver.comparison),
                ver.version ? ver.version->data() : "(null)");
    }
    // Failures are counted instead of ending the loop, so one run reports every missing or
    // mismatched module.
    if (pkg == nullptr) {
      verbose_error("No package '%s' found\n", ver.name.data());
      failed++;
      continue;
    }
    if (!version_test(ver.comparison, pkg->version ? pkg->version->data() : nullptr,
                      ver.version ? ver.version->data() : nullptr)) {
      verbose_error("Requested '%s %s %s' but version of %s is %s\n", ver.name.data(),
                    comparison_to_str(ver.comparison), ver.version ? ver.version->data() : "(null)",
                    pkg->name ? pkg->name->data() : "", pkg->version ? pkg->version->data() : "");
      if (pkg->url)
        verbose_error("You may find new versions of %s at %s\n", pkg->name ? pkg->name->data() : "",
                      pkg->url->data());
      failed++;
      continue;
    }
    // Command-line order is kept, and a module named twice is listed twice: --modversion prints it
    // twice, while the flag walk enters it once through its VisitedSet.
    found.push_back(pkg);
  }
  // The log is closed before the failure exit below, so a write error surfaces whether or not the
  // lookups succeeded.
  if (log != nullptr && !kit_close_output(log, "flagvine", log_name.c_str()))
    exit(1);
  if (failed > 0)
    exit(1);

  // Reaching this point means every module was found with a fitting version, which is the whole
  // answer for these two modes.
  if (o.want_exists || o.want_validate)
    return 0;

  if (o.want_variable_list) {
    // Each line goes out at once, as it always has.
    auto print_line = [](const char *line) {
      printf("%s\n", line);
      kit_flush_now(stdout);
    };
    bool first = true;
    for (PackageRecord *pkg : found) {
      if (!first)
        print_line("");
      first = false;
      // The names are string views, which need not end in a NUL, so each is copied into a string
      // before being printed as a C string.
      for (const std::string_view name : pkg->vars.sorted_names())
        print_line(std::string(name).c_str());
    }
  }

  // The status is the answer: 0 as soon as one package or something it publicly requires is
  // uninstalled, 1 when none is.
  if (o.want_uninstalled) {
    for (PackageRecord *pkg : found)
      if (package_is_uninstalled_dependent(pkg))
        return 0;
    return 1;
  }

  // A package without a version still prints an empty line, so the lines match the modules one to
  // one.
  if (o.want_version)
    for (PackageRecord *pkg : found)
      printf("%s\n", pkg->version ? pkg->version->data() : "");

  if (o.want_provides)
    for (PackageRecord *pkg : found) {
      const char *key = pkg->key.c_str();
      // Leading slashes are dropped from the key, so "/foo" is shown as "foo"; a key of nothing
      // but slashes prints no line.
      while (*key == '/')
        key++;
      if (*key)
        printf("%s = %s\n", key, pkg->version ? pkg->version->data() : "");
    }

  if (o.want_requires)
    for (PackageRecord *pkg : found)
      print_requires(pkg, pkg->requires_list, nullptr);
  if (o.want_requires_private)
    for (PackageRecord *pkg : found)
      print_requires(pkg, pkg->requires_private, &pkg->requires_list);

  if (o.variable_name) {
    printf("%s", packages_get_var(found, o.variable_name->c_str()).c_str());
    if (!(o.package_flags & (LIBS_ANY | CFLAGS_ANY))) {
      printf("\n");
      return 0;
    }
  }

  // The order of options does not matter: packages_get_flags puts compiler flags before linker
  // flags, even for --libs --cflags. An empty result still prints its newline.
  if (o.package_flags & (LIBS_ANY | CFLAGS_ANY))
    printf("%s\n", packages_get_flags(found, o.package_flags, o.want_static_lib_list).c_str());

  return 0;
}

} // namespace
