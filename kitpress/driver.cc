// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kitpress/driver.h"

#include "common/atomic_file_glib.h"
#include "common/holders.h"
#include "common/platform.h"
#include "common/versions.h"
#include "gvdb/gvdb-builder.h"
#include "kitpress/i18n.h"
#include "kitpress/manifest.h"
#include "kitpress/outputs.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs the command line tool: it parses the options, loads the manifest into a table of records
// and a gvdb tree, and then writes one kind of result. That result is a dependency listing, a
// bundle, a C source or a header. Control runs straight through kitpress_main(), and each stage
// returns early on failure. Options holds the parsed values for the whole run, with null strings
// standing for options not given. The source case goes through a temporary bundle, which is
// written, read back into memory and removed before the C file is produced.
struct Options {
  // The flags are gboolean and not bool because GLib's parser stores a full gboolean through the
  // address given in the option table.
  gboolean show_version = FALSE;
  gchar *target = nullptr;
  gchar **sourcedirs = nullptr;
  gboolean generate_automatic = FALSE;
  gboolean generate_header = FALSE;
  gboolean generate_source = FALSE;
  gboolean generate_dependencies = FALSE;
  gchar *dependency_file = nullptr;
  gboolean generate_phony_targets = FALSE;
  gboolean manual_register = FALSE;
  gboolean internal = FALSE;
  gboolean external_data = FALSE;
  gchar *c_name = nullptr;
  gchar *compiler = nullptr;

  // Frees strings made by the option parser, and a target made by default_target(), so whatever is
  // stored here must come from the GLib allocator. Both free functions accept null, which covers
  // options that were not given.
  ~Options() {
    g_free(target);
    g_strfreev(sourcedirs);
    g_free(dependency_file);
    g_free(c_name);
    g_free(compiler);
  }
};

// The target named after the manifest when --target is absent.
gchar *default_target(const gchar *manifest, const Options &options) {
  // A manifest without a directory part yields ".", so "app.xml" ends up as "./app.blobkit".
  GCharPtr dir(g_path_get_dirname(manifest));
  GCharPtr base(g_path_get_basename(manifest));
  std::string name = base.get();
  auto strip = [&name](const char *suffix) {
    size_t len = strlen(suffix);
    // The length test comes first because the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    if (name.size() >= len && name.compare(name.size() - len, len, suffix) == 0)
      name.resize(name.size() - len);
  };
  auto ends_with = [&name](const char *suffix) {
    size_t len = strlen(suffix);
    return name.size() >= len && name.compare(name.size() - len, len, suffix) == 0;
  };
  // This has to go first, since ".blobkit" is at the end only once ".xml" is gone.
  // "data/app.blobkit.xml" becomes "data/app.blobkit" for a bundle, "data/app.c" for source and
  // "data/app.h" for a header.
  strip(".xml");
  if (options.generate_source) {
    strip(".blobkit");
    name += ".c";
  } else if (options.generate_header) {
    strip(".blobkit");
    name += ".h";
  } else if (!ends_with(".blobkit")) {
    // Added only when absent, so "app.blobkit.xml" does not turn into "app.blobkit.blobkit".
    name += ".blobkit";
  }
  // The caller owns the result and releases it with g_free().
  return g_build_filename(dir.get(), name.c_str(), nullptr);
}

// Compares device and inode instead of the names, so different spellings, symbolic links and hard
// links to one file all match. If either file cannot be examined the answer is false, which is the
// usual case for a target that does not exist yet.
bool same_file(const gchar *a, const gchar *b) {
  GStatBuf sa, sb;
  return g_stat(a, &sa) == 0 && g_stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Removes the temporary bundle of the source case on every way out.
struct TempBundle {
  // Owned; null means there is nothing to remove.
  gchar *path = nullptr;
  ~TempBundle() {
    if (path != nullptr) {
      g_unlink(path);
      g_free(path);
    }
  }
};

} // namespace

namespace {
// The bundle tree and the records of a run that has written its bundle, left to the process
// exit; reachable from here, so a leak checker sees no leak.
struct {
  GHashTable *tree;
  GHashTable *files;
} kept_until_exit;
} // namespace

// Returns 0 on success, including the version and dependency listings, and 1 on failure.
int kitpress_main(int argc, char **argv) {
  // Comes before option parsing so that help and error texts can already be translated.
  kit_init_locale("glib20", KIT_GLIB_LOCALEDIR);

  // Declared ahead of everything that points into it, so it is destroyed last.
  Options options;
  const GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &options.show_version,
       N_("Show program version and exit"), nullptr},
      {"target", 0, 0, G_OPTION_ARG_FILENAME, &options.target, N_("Name of the output file"),
       N_("FILE")},
      {"sourcedir", 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &options.sourcedirs,
       N_("The directories to load files referenced in FILE from (default: current directory)"),
       N_("DIRECTORY")},
      {"generate", 0, 0, G_OPTION_ARG_NONE, &options.generate_automatic,
       N_("Generate output in the format selected for by the target filename extension"), nullptr},
      {"generate-header", 0, 0, G_OPTION_ARG_NONE, &options.generate_header,
       N_("Generate source header"), nullptr},
      {"generate-source", 0, 0, G_OPTION_ARG_NONE, &options.generate_source,
       N_("Generate source code used to link in the resource file into your code"), nullptr},
      {"generate-dependencies", 0, 0, G_OPTION_ARG_NONE, &options.generate_dependencies,
       N_("Generate dependency list"), nullptr},
      {"dependency-file", 0, 0, G_OPTION_ARG_FILENAME, &options.dependency_file,
       N_("Name of the dependency file to generate"), N_("FILE")},
      {"generate-phony-targets", 0, 0, G_OPTION_ARG_NONE, &options.generate_phony_targets,
       N_("Include phony targets in the generated dependency file"), nullptr},
      {"manual-register", 0, 0, G_OPTION_ARG_NONE, &options.manual_register,
       N_("Don’t automatically create and register resource"), nullptr},
      {"internal", 0, 0, G_OPTION_ARG_NONE, &options.internal,
       N_("Don’t export functions; declare them G_GNUC_INTERNAL"), nullptr},
      {"external-data", 0, 0, G_OPTION_ARG_NONE, &options.external_data,
       N_("Don’t embed resource data in the C file; assume it's linked externally instead"),
       nullptr},
      {"c-name", 0, 0, G_OPTION_ARG_STRING, &options.c_name,
       N_("C identifier name used for the generated source code"), N_("IDENTIFIER")},
      {"compiler", 'C', 0, G_OPTION_ARG_STRING, &options.compiler,
       N_("The target C compiler (default: the CC environment variable)"), N_("COMMAND")},
      {}};

  GOptionContextPtr context(g_option_context_new(N_("FILE")));
  // N_() only marks strings for extraction. The lookup happens when help is printed, through this
  // domain for the context's own texts and through the one passed with the entries for theirs.
  g_option_context_set_translation_domain(context.get(), GETTEXT_PACKAGE);
  g_option_context_set_summary(context.get(),
                               N_("Compile a resource specification into a resource file.\n"
                                  "Resource specification files have the extension .blobkit.xml,\n"
                                  "and the resource file have the extension called .blobkit."));
  g_option_context_add_main_entries(context.get(), entries, GETTEXT_PACKAGE);

  GError *error = nullptr;
  // Parsing removes the recognised options from argc and argv, leaving the program name and the
  // file names for the count below.
  if (!g_option_context_parse(context.get(), &argc, &argv, &error)) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 1;
  }
  context.reset();

  // Handled before the file name check, so --version works without a manifest.
  if (options.show_version) {
    printf("%s\n", KIT_GLIB_VERSION);
    return 0;
  }
  // The option parser keeps a "--" that comes before a name starting with "-"; it only ends
  // the options and is no file name.
  int first = argc > 1 && strcmp(argv[1], "--") == 0 ? 2 : 1;
  // "app.xml" alone gives 2 - 1, and "-- -app.xml" gives 3 - 2; both leave exactly one name.
  if (argc - first != 1) {
    g_printerr(_("You should give exactly one file name\n"));
    return 1;
  }
  const gchar *manifest = argv[first];

  CompilerType compiler = get_compiler_id(options.compiler);
  ManifestSettings settings;
  // Borrowed: Options still owns the array and frees it.
  settings.sourcedirs = options.sourcedirs;
  resolve_preprocess_tools(&settings);

  if (options.target != nullptr) {
    // The extension matters only together with an explicit --target. One found in neither list
    // sets no flag, so the run goes on to write a plain bundle.
    if (options.generate_automatic) {
      static const gchar *const source_extensions[] = {"c", "cc", "cpp", "cxx", "c++", nullptr};
      static const gchar *const header_extensions[] = {"h", "hh", "hpp", "hxx", "h++", nullptr};
      if (extension_in_set(options.target, source_extensions))
        options.generate_source = TRUE;
      else if (extension_in_set(options.target, header_extensions))
        options.generate_header = TRUE;
    }
  } else {
    options.target = default_target(manifest, options);
    // A manifest named like a bundle ("app.blobkit") would be overwritten by its own output;
    // a dependency listing writes no target, so it may go ahead.
    if (!options.generate_dependencies && same_file(options.target, manifest)) {
      g_printerr(_("The output file %s would replace the manifest; name another with --target\n"),
                 options.target);
      return 1;
    }
  }

  GHashTablePtr files(file_table_new());
  GHashTablePtr tree(
      parse_resource_file(manifest, !options.generate_dependencies, &settings, files.get()));
  if (!tree)
    return 1;

  // Written in addition to the normal output, so the run continues afterwards. "-" selects
  // standard output.
  if (options.dependency_file != nullptr) {
    GStringPtr rule(
        dependency_rule(options.target, manifest, files.get(), options.generate_phony_targets));
    if (strcmp(options.dependency_file, "-") == 0) {
      fwrite(rule->str, 1, rule->len, stdout);
      fputc('\n', stdout);
    } else if (!kit_file_set_contents(options.dependency_file, rule->str,
                                      static_cast<gssize>(rule->len), &error)) {
      g_printerr(_("Error writing dependency file: %s\n"), error->message);
      g_error_free(error);
      return 1;
    }
  }

  if (options.generate_dependencies) {
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init(&iter, files.get());
    // Hash table order is unspecified, so the lines come in no fixed order, and a file used by
    // several records is printed once for each.
    while (g_hash_table_iter_next(&iter, nullptr, &value)) {
      const gchar *filename = static_cast<FileData *>(value)->filename;
      fputs(filename, stdout);
      fputc('\n', stdout);
    }
    return 0;
  }

  TempBundle temp_bundle;
  const gchar *bundle_path = nullptr;
  if (options.generate_source) {
    // On failure the path stays null and TempBundle has nothing to remove.
    gint fd = g_file_open_tmp(nullptr, &temp_bundle.path, nullptr);
    if (fd < 0) {
      g_printerr(_("Can't open temp file\n"));
      return 1;
    }
    // The writer takes a path, so only the reserved name is needed from here on.
    g_close(fd, nullptr);
    bundle_path = temp_bundle.path;
  } else if (!options.generate_header) {
    bundle_path = options.target;
  }

  // A header alone leaves the path null and writes no bundle. FALSE asks for no byte swapping, in
  // keeping with the native order in which take_entry() stores size and flags.
  if (bundle_path != nullptr &&
      !gvdb_table_write_contents(tree.get(), bundle_path, FALSE, &error)) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 1;
  }
  // Done with: the process exit reclaims them far faster than freeing entry by entry.
  kept_until_exit.tree = tree.release();
  // Both holders are empty from here on, so later steps must not use the tree or the records.
  kept_until_exit.files = files.release();

  // Stays null for a plain bundle. The option's string is duplicated because Options frees its own
  // copy. The holder must outlive source_options, which only borrows the pointer.
  GCharPtr c_name;
  if (options.c_name != nullptr)
    c_name.reset(g_strdup(options.c_name));
  else if (options.generate_source || options.generate_header)
    c_name.reset(c_name_from_manifest(manifest));
  SourceOptions source_options = {c_name.get(), options.manual_register, options.internal,
                                  options.external_data, compiler};

  if (options.generate_header) {
    // With --generate-source too, only the header is wanted; the temporary bundle goes with
    // temp_bundle.
    if (!write_header(options.target, source_options)) {
      g_printerr(_("can't write to file %s"), options.target);
      return 1;
    }
  } else if (options.generate_source) {
    gchar *data = nullptr;
    gsize data_size = 0;
    if (!g_file_get_contents(temp_bundle.path, &data, &data_size, nullptr)) {
      g_printerr(_("can't read back temporary file"));
      return 1;
    }
    GCharPtr data_holder(data);
    // The bytes are in memory now, so the file can go. Clearing the path keeps the destructor from
    // unlinking the same name a second time.
    g_unlink(temp_bundle.path);
    g_clear_pointer(&temp_bundle.path, g_free);
    // The size is passed along because a bundle is binary and may contain zero bytes.
    if (!write_source(options.target, source_options, reinterpret_cast<const guint8 *>(data),
                      data_size)) {
      g_printerr(_("can't write to file %s"), options.target);
      return 1;
    }
  }
  return 0;
}
