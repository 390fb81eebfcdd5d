// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prefcast/compiler.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/holders.h"
#include "common/versions.h"
#include "gvdb/gvdb-builder.h"
#include "prefcast/schema.h"
#include "prefcast/strinfo.h"
#include "prefcast/values.h"

namespace {

// Compiles GSettings schema files and their overrides into a gvdb cache, on disk or in memory.
// prefcast_main takes the paths from options or a directory scan, reads the schema files one after
// another and parses them into one shared ParseState. set_overrides then changes defaults inside
// the finished schema table, so it has to run after the last parse and before the cache is
// written. write_cache and serialise_cache both go through CacheTables, which borrows from that
// table and builds a schema's entries only when the writer asks for them. A parse error or a
// refused override is printed and passed over, or ends the run with status 1 under --strict.
constexpr const char *PREFCAST_VERSION = KIT_GLIB_VERSION;

// A table's entries, last name first: each child then goes to the front of its parent's sorted
// list without walking it.
std::vector<std::pair<const gchar *, gpointer>> entries_descending(GHashTable *table) {
  // The pairs borrow the table's own name and value pointers, so the table must outlive the vector
  // and keep its entries meanwhile.
  std::vector<std::pair<const gchar *, gpointer>> entries;
  entries.reserve(g_hash_table_size(table));
  GHashTableIter iter;
  gpointer name, value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &name, &value))
    entries.emplace_back(static_cast<const gchar *>(name), value);
  // Byte order, reversed: "alpha", "size" and "zoom" come out as "zoom", "size", "alpha". It also
  // makes the result independent of hash order.
  std::sort(entries.begin(), entries.end(),
            [](const auto &a, const auto &b) { return strcmp(a.first, b.first) > 0; });
  return entries;
}

// The cache's tables, handed to the writer as it reaches them: the root lists every schema,
// each schema's table its keys (in one list under "") and the schema's own entries.
class CacheTables {
public:
  // The sorted list is taken once, here. A schema added to the table afterwards would not be
  // written, and one removed would leave a dangling pointer.
  explicit CacheTables(GHashTable *schemas)
      : schemas_(schemas), schema_ids_(entries_descending(schemas)) {}

  // Warns of child entries naming a schema that is not there, schema by schema as the entries
  // are listed.
  void warn_undefined_children() const {
    for (const auto &[id, data] : schema_ids_) {
      auto *schema = static_cast<SchemaState *>(data);
      // Saves sorting the keys of a schema that has no child entries.
      if (!schema->has_children)
        continue;
      for (const auto &[name, key_data] : entries_descending(schema->keys)) {
        auto *key = static_cast<KeyState *>(key_data);
        const gchar *child_schema = key_state_child_schema(key);
        // A missing child is only reported: nothing is returned, and the entry still goes into the
        // cache.
        if (child_schema != nullptr && !g_hash_table_contains(schemas_, child_schema)) {
          g_printerr(_("Warning: undefined reference to <schema id='%s'/>"), child_schema);
          g_printerr("\n");
        }
      }
    }
  }

  void root_entries(std::vector<GvdbEntry> *entries) const {
    entries->reserve(schema_ids_.size() + 1);
    // This entry lands at index 0, and the 0 in the entries below is that index as their parent.
    // Schemas "a" and "b" give the list "", "b", "a", hence the extra slot reserved above.
    entries->push_back({"", GVDB_ENTRY_NO_PARENT, nullptr, nullptr});
    for (const auto &[id, schema] : schema_ids_)
      entries->push_back({id, 0, nullptr, schema});
  }

  // Runs once the writer reaches a schema's table; data is the SchemaState pointer that
  // root_entries stored in the schema's entry. The vector must arrive empty, because the keys name
  // their parent by index 0, the "" entry pushed first.
  void schema_entries(gpointer data, std::vector<GvdbEntry> *entries) {
    auto *schema = static_cast<SchemaState *>(data);
    entries->push_back({"", GVDB_ENTRY_NO_PARENT, nullptr, nullptr});
    gboolean has_l10n = FALSE;
    for (const auto &[name, key_data] : entries_descending(schema->keys)) {
      auto *key = static_cast<KeyState *>(key_data);
      // The same shared_ goes to every key of every schema, so it must live until the whole cache
      // is written.
      entries->push_back({name, 0, key_state_serialise(key, &shared_), nullptr});
      if (key->l10n_category != 0)
        has_l10n = TRUE;
    }
    // These entries have no parent, which keeps them out of the key list under "": a reader
    // listing the keys does not meet ".path", but can still look it up by name.
    const auto add_string = [&](const gchar *name, const gchar *value) {
      entries->push_back({name, GVDB_ENTRY_NO_PARENT, g_variant_new_string(value), nullptr});
    };
    if (schema->path)
      add_string(".path", schema->path);
    if (schema->extends_name)
      add_string(".extends", schema->extends_name);
    if (schema->list_of)
      add_string(".list-of", schema->list_of);
    // One localized key is enough to need the domain; a schema without any gets no such entry,
    // even if it names a domain.
    if (has_l10n)
      add_string(".gettext-domain", schema->gettext_domain);
  }

private:
  GHashTable *schemas_;
  std::vector<std::pair<const gchar *, gpointer>> schema_ids_;
  // Filled while keys are serialised, which is why schema_entries is not const while the other
  // methods are.
  SharedMembers shared_;
};

// Prints one override diagnostic with its own line end.
void override_message(const gchar *format, const gchar *key, const gchar *group,
                      const gchar *filename, const gchar *detail = nullptr) {
  // Formats with three placeholders leave detail unused, as printf-style calls ignore surplus
  // arguments. A format with a fourth %s needs a non-null detail.
  g_printerr(format, key, group, filename, detail);
  g_printerr("\n");
}

// Applies one key of an override group; FALSE when --strict ends the run.
gboolean set_override(SchemaState *schema, GKeyFile *key_file, const gchar *group,
                      const gchar *desktop, const gchar *key_name, const gchar *filename,
                      gboolean strict) {
  auto *key = static_cast<KeyState *>(g_hash_table_lookup(schema->keys, key_name));
  // Child entries carry no type, range or choices to test a value against.
  if (key == nullptr || key_state_child_schema(key) != nullptr) {
    override_message(strict ? _("No such key “%s” in schema “%s” as specified in override file "
                                "“%s” and --strict was specified; exiting.")
                            : _("No such key “%s” in schema “%s” as specified in override file "
                                "“%s”; ignoring override for this key."),
                     key_name, group, filename);
    // Every refusal in this function returns this way: TRUE tells set_overrides to go on with the
    // next key, FALSE to stop. The key has not been touched at that point, so it keeps its earlier
    // default.
    return !strict;
  }
  // A localized key can still be overridden for all desktops; only the group form with a desktop
  // name is refused.
  if (desktop != nullptr && key->l10n_category != 0) {
    override_message(
        strict ? _("Cannot provide per-desktop overrides for localized key “%s” in schema “%s” "
                   "(override file “%s”) and --strict was specified; exiting.")
               : _("Cannot provide per-desktop overrides for localized key “%s” in schema “%s” "
                   "(override file “%s”); ignoring override for this key."),
        key_name, group, filename);
    return !strict;
  }
  // Fetches the raw text, not the unescaped string: quotes and backslashes belong to the GVariant
  // text format and must reach parse_value as written.
  GCharPtr text(g_key_file_get_value(key_file, group, key_name, nullptr));
  GError *parse_error = nullptr;
  GVariantPtr value(parse_value(key->type, text.get(), &parse_error));
  if (!value) {
    GErrorPtr owned(parse_error);
    override_message(strict ? _("Error parsing key “%s” in schema “%s” as specified in override "
                                "file “%s”: %s. --strict was specified; exiting.")
                            : _("Error parsing key “%s” in schema “%s” as specified in override "
                                "file “%s”: %s. Ignoring override for this key."),
                     key_name, group, filename, owned->message);
    return !strict;
  }
  // A key with a minimum is tested against its range alone, and the choices are looked at only
  // when there is none. With a range of 1 to 10, an override of 20 is refused here.
  if (key->minimum != nullptr) {
    if (!key_state_value_in_range(key, value.get())) {
      override_message(
          strict ? _("Override for key “%s” in schema “%s” in override file “%s” is outside the "
                     "range given in the schema and --strict was specified; exiting.")
                 : _("Override for key “%s” in schema “%s” in override file “%s” is outside the "
                     "range given in the schema; ignoring override for this key."),
          key_name, group, filename);
      return !strict;
    }
  } else if (key_state_has_strinfo(key) && !is_valid_choices(value.get(), key->strinfo)) {
    override_message(strict ? _("Override for key “%s” in schema “%s” in override file “%s” is not "
                                "in the list of valid choices and --strict was specified; exiting.")
                            : _("Override for key “%s” in schema “%s” in override file “%s” is not "
                                "in the list of valid choices; ignoring override for this key."),
                     key_name, group, filename);
    return !strict;
  }

  if (desktop != nullptr) {
    KeyExtras *extras = key_state_extras(key);
    // The dictionary is created by the first per-desktop override, so a null one means the key has
    // none. Inserting replaces an earlier value for the same desktop, so the last file read wins.
    if (extras->desktop_defaults == nullptr)
      extras->desktop_defaults = g_variant_dict_new(nullptr);
    g_variant_dict_insert_value(extras->desktop_defaults, desktop, value.get());
  } else {
    // The key owns its default: the old reference is dropped and the holder's is handed over by
    // release(). With 10_a.gschema.override and 20_b.gschema.override both setting a key, the
    // second replaces the first's value.
    if (key->default_value)
      g_variant_unref(key->default_value);
    key->default_value = value.release();
  }
  return TRUE;
}

} // namespace

// Replaces contents with the whole file and keeps its capacity for the next call. After FALSE,
// error is set and contents holds leftovers that must not be parsed. An empty file succeeds with
// an empty string.
gboolean read_schema_file(const gchar *filename, std::string *contents, GError **error) {
  // Takes the error number as an argument because the calls made to build the message may
  // overwrite errno. The format must take the display name first and the reason second.
  const auto fail = [&](const gchar *format, int saved_errno) {
    GCharPtr display(g_filename_display_name(filename));
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno), format, display.get(),
                g_strerror(saved_errno));
    return FALSE;
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. A directory opens without
  // error and is turned down by read() instead.
  int fd = g_open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0)
    return fail(_("Failed to open file “%s”: %s"), errno);
  struct stat st;
  // The size is only a first guess, and a failed fstat just means starting at 4096 bytes. The loop
  // reads to the real end, even if the file grows meanwhile.
  const gboolean regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // One byte more than the file holds, so the read that finds its end needs no growing.
  contents->resize(regular ? gsize(st.st_size) + 1 : 4096);
  gsize length = 0;
  for (;;) {
    // Also ensures read() is never asked for zero bytes, which would return 0 and look like the
    // end. The starting size is at least 1, so doubling always grows it: a 10000-byte pipe takes
    // 4096, 8192, then 16384.
    if (length == contents->size())
      contents->resize(length * 2);
    // For a regular file of 100 bytes the buffer is 101: the first read can fill 100, and the
    // second asks for the one left and gets 0.
    ssize_t n = read(fd, contents->data() + length, contents->size() - length);
    if (n > 0) {
      length += gsize(n);
    } else if (n == 0 || errno == EAGAIN) {
      break; // a FIFO or device with nothing to give ends here
    } else if (errno != EINTR) {
      // Saved before close(), which may set errno itself. An interrupted read (EINTR) matches no
      // branch and is simply tried again.
      int saved_errno = errno;
      close(fd);
      return fail(_("Error reading file “%s”: %s"), saved_errno);
    }
  }
  close(fd);
  // Cuts off the unused tail, so that size() is the number of bytes read.
  contents->resize(length);
  return TRUE;
}

// A GPtrArray sort passes pointers to the elements, hence the double indirection. Enum files go
// first, so "z.enums.xml" precedes "a.gschema.xml" and its types are known before a schema refers
// to them. Override names never have that suffix and sort by bytes alone.
gint compare_strings(gconstpointer a, gconstpointer b) {
  const gchar *one = *static_cast<const gchar *const *>(a);
  const gchar *two = *static_cast<const gchar *const *>(b);
  gboolean one_enums = g_str_has_suffix(one, ".enums.xml");
  gboolean two_enums = g_str_has_suffix(two, ".enums.xml");
  if (one_enums != two_enums)
    return one_enums ? -1 : 1;
  return strcmp(one, two);
}

// Applies the files in the order given, later ones replacing earlier values. A null list counts as
// empty. FALSE comes back only under strict, and overrides applied before the stop stay in the
// table, so the caller must then give up the write.
gboolean set_overrides(GHashTable *schemas, gchar **override_files, gboolean strict) {
  for (gchar **file = override_files; file && *file; file++) {
    const gchar *filename = *file;
    g_debug("Processing override file '%s'", filename);
    GKeyFilePtr key_file(g_key_file_new());
    GError *error = nullptr;
    if (!g_key_file_load_from_file(key_file.get(), filename, G_KEY_FILE_NONE, &error)) {
      GErrorPtr owned(error);
      g_printerr("%s: %s.  ", filename, owned->message);
      if (strict) {
        g_printerr("%s\n", _("--strict was specified; exiting."));
        return FALSE;
      }
      g_printerr("%s\n", _("Ignoring this file."));
      continue;
    }

    GStrvPtr groups(g_key_file_get_groups(key_file.get(), nullptr));
    for (gchar **group = groups.get(); *group; group++) {
      // Splits a copy, because the full group name is still needed to look up keys in the file.
      // "org.example.app:Kiosk" becomes schema "org.example.app" and desktop "Kiosk"; without a
      // colon, desktop stays null and the override holds for all.
      GCharPtr schema_name(g_strdup(*group));
      gchar *desktop = strchr(schema_name.get(), ':');
      if (desktop != nullptr)
        *desktop++ = '\0';
      g_debug("Processing group '%s' (schema '%s', %s)", *group, schema_name.get(),
              desktop ? desktop : "all desktops");
      auto *schema = static_cast<SchemaState *>(g_hash_table_lookup(schemas, schema_name.get()));
      // A group for a schema that is not in the table is skipped without a message, under strict
      // too.
      if (schema == nullptr)
        continue;

      GStrvPtr keys(g_key_file_get_keys(key_file.get(), *group, nullptr, nullptr));
      for (gchar **key = keys.get(); key && *key; key++)
        if (!set_override(schema, key_file.get(), *group, desktop, *key, filename, strict))
          return FALSE;
    }
  }
  return TRUE;
}

// Builds the same cache as write_cache, but in memory and without the warnings about undefined
// children. tables is used by reference from the callback, so it has to live until the writer
// returns.
GBytes *serialise_cache(GHashTable *schemas, GError **error) {
  CacheTables tables(schemas);
  std::vector<GvdbEntry> root;
  tables.root_entries(&root);
  return gvdb_entries_serialise(
      &root,
      [&](gpointer schema, std::vector<GvdbEntry> *entries) {
        tables.schema_entries(schema, entries);
      },
      FALSE, error);
}

gboolean write_cache(GHashTable *schemas, const gchar *filename, GError **error) {
  CacheTables tables(schemas);
  // Printed before the write, so the warnings appear even if writing fails, and they do not affect
  // the result.
  tables.warn_undefined_children();
  std::vector<GvdbEntry> root;
  tables.root_entries(&root);
  return gvdb_entries_write_contents(
      &root,
      [&](gpointer schema, std::vector<GvdbEntry> *entries) {
        tables.schema_entries(schema, entries);
      },
      filename, FALSE, error);
}

// Returns the process exit status. keep may be null; if it is not, the caller takes over the parse
// state.
int prefcast_main(int argc, char **argv, PrefcastLeftovers *keep) {
  gboolean show_version = FALSE, strict = FALSE, dry_run = FALSE, allow_any_name = FALSE;
  // The option parser stores allocated strings through these plain pointers. They move into
  // holders right after parsing, before its result is tested, so each return below frees them.
  gchar *targetdir_raw = nullptr;
  gchar **schema_files_raw = nullptr, **override_files_raw = nullptr, **args_raw = nullptr;
  const GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &show_version, N_("Show program version and exit"),
       nullptr},
      {"targetdir", 0, 0, G_OPTION_ARG_FILENAME, &targetdir_raw,
       N_("Where to store the gschemas.compiled file"), N_("DIRECTORY")},
      {"strict", 0, 0, G_OPTION_ARG_NONE, &strict, N_("Abort on any errors in schemas"), nullptr},
      {"dry-run", 0, 0, G_OPTION_ARG_NONE, &dry_run, N_("Do not write the gschema.compiled file"),
       nullptr},
      {"allow-any-name", 0, 0, G_OPTION_ARG_NONE, &allow_any_name,
       N_("Do not enforce key name restrictions"), nullptr},
      {"schema-file", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME_ARRAY, &schema_files_raw,
       nullptr, nullptr},
      {"override-file", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_FILENAME_ARRAY, &override_files_raw,
       nullptr, nullptr},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &args_raw, nullptr, nullptr},
      {},
  };

  GOptionContextPtr context(g_option_context_new(N_("DIRECTORY")));
  g_option_context_set_translation_domain(context.get(), "glib20");
  g_option_context_set_summary(context.get(),
                               N_("Compile all GSettings schema files into a schema cache.\n"
                                  "Schema files are required to have the extension .gschema.xml,\n"
                                  "and the cache file is called gschemas.compiled."));
  g_option_context_add_main_entries(context.get(), entries, "glib20");

  GError *error = nullptr;
  gboolean parsed = g_option_context_parse(context.get(), &argc, &argv, &error);
  GCharPtr targetdir(targetdir_raw);
  GStrvPtr schema_files(schema_files_raw), override_files(override_files_raw), args(args_raw);
  if (!parsed) {
    GErrorPtr owned(error);
    g_printerr("%s\n", owned->message);
    return 1;
  }

  // Comes before the argument check, so --version works without a directory.
  if (show_version) {
    g_print("%s\n", PREFCAST_VERSION);
    return 0;
  }

  guint n_args = args ? g_strv_length(args.get()) : 0;
  // Without --schema-file exactly one directory is needed. With it, none or one will do, and that
  // one then serves only as the output place.
  if ((schema_files == nullptr && n_args != 1) || n_args > 1) {
    g_printerr("%s\n", _("You should give exactly one directory name"));
    return 1;
  }
  const gchar *srcdir = n_args == 1 ? args.get()[0] : nullptr;
  const gchar *outdir = targetdir ? targetdir.get() : srcdir;
  // Without any directory the write below fails and says why.
  GCharPtr target(outdir ? g_build_filename(outdir, "gschemas.compiled", nullptr) : g_strdup(""));

  if (schema_files == nullptr) {
    GError *dir_error = nullptr;
    GDirPtr dir(g_dir_open(srcdir, 0, &dir_error));
    if (!dir) {
      GErrorPtr owned(dir_error);
      g_printerr("%s\n", owned->message);
      return 1;
    }
    GPtrArrayPtr found_schemas(g_ptr_array_new_with_free_func(g_free));
    GPtrArrayPtr found_overrides(g_ptr_array_new_with_free_func(g_free));
    // The directory's order is unspecified, hence the sorting below. The name belongs to the GDir
    // and changes with the next read; g_build_filename makes a copy to keep.
    while (const gchar *name = g_dir_read_name(dir.get())) {
      if (g_str_has_suffix(name, ".gschema.xml") || g_str_has_suffix(name, ".enums.xml"))
        g_ptr_array_add(found_schemas.get(), g_build_filename(srcdir, name, nullptr));
      else if (g_str_has_suffix(name, ".gschema.override"))
        g_ptr_array_add(found_overrides.get(), g_build_filename(srcdir, name, nullptr));
    }

    // Override files alone do not count: with no schema an old cache is removed, and the run still
    // succeeds.
    if (found_schemas->len == 0) {
      // A dry run changes nothing, not even an old cache.
      if (!dry_run && g_unlink(target.get()) == 0)
        g_print("%s\n", _("No schema files found: removed existing output file."));
      else
        g_print("%s\n", _("No schema files found: doing nothing."));
      return 0;
    }

    g_ptr_array_sort(found_schemas.get(), compare_strings);
    g_ptr_array_sort(found_overrides.get(), compare_strings);
    // The terminating null goes in after the sort, as compare_strings dereferences every element.
    g_ptr_array_add(found_schemas.get(), nullptr);
    g_ptr_array_add(found_overrides.get(), nullptr);
    // The strings now pass to the GStrvPtr holders, so the arrays give up their claim to free
    // them.
    g_ptr_array_set_free_func(found_schemas.get(), nullptr);
    g_ptr_array_set_free_func(found_overrides.get(), nullptr);
    // Freeing with FALSE returns the element block itself, which the null added above makes a
    // valid string vector.
    schema_files.reset(
        reinterpret_cast<gchar **>(g_ptr_array_free(found_schemas.release(), FALSE)));
    override_files.reset(
        reinterpret_cast<gchar **>(g_ptr_array_free(found_overrides.release(), FALSE)));
  }

  ParseState *state = parse_state_new(strict, allow_any_name);
  // A caller that keeps what the run built gets it; otherwise it is freed on every way out.
  std::unique_ptr<ParseState, void (*)(ParseState *)> state_holder(keep ? nullptr : state,
                                                                   parse_state_free);
  // Set before any file is read, so the caller also owns the state when a later step returns 1.
  // The earlier returns leave keep untouched.
  if (keep != nullptr)
    keep->state = state;
  std::string contents; // one buffer for every file
  for (gchar **file = schema_files.get(); *file != nullptr; file++) {
    const gchar *filename = *file;
    GError *read_error = nullptr;
    // An unreadable file is reported and skipped with or without strict, which acts on parse
    // errors.
    if (!read_schema_file(filename, &contents, &read_error)) {
      GErrorPtr owned(read_error);
      g_printerr("%s\n", owned->message);
      continue;
    }
    gint line = 0, column = 0;
    GError *parse_error = nullptr;
    if (!parse_schema_contents(state, contents.data(), gssize(contents.size()), &line, &column,
                               &parse_error)) {
      GErrorPtr owned(parse_error);
      g_printerr("%s:%d:%d  %s.  ", filename, line, column, owned->message);
      if (strict) {
        g_printerr("%s\n", _("--strict was specified; exiting."));
        return 1;
      }
      g_printerr("%s\n", _("This entire file has been ignored."));
    }
  }
  // Types are only needed while parsing; keys hold copies of their members.
  g_clear_pointer(&state->flags_types, g_hash_table_unref);
  // Both pointers end up null, so a state kept by the caller holds no freed tables.
  g_clear_pointer(&state->enum_types, g_hash_table_unref);

  // Waits for all schema files, since an override can name a schema from any of them. Stopping
  // here leaves an existing cache file as it was.
  if (!set_overrides(state->schemas, override_files.get(), strict))
    return 1;

  // A dry run has parsed and checked everything by now; it skips the write and, with it, the
  // warnings about undefined children.
  if (!dry_run) {
    GError *write_error = nullptr;
    if (!write_cache(state->schemas, target.get(), &write_error)) {
      GErrorPtr owned(write_error);
      g_printerr("%s\n", owned->message);
      return 1;
    }
  }
  // Also reached when files or overrides were ignored along the way without strict.
  return 0;
}
