#include "blobkit/commands.h"

#include "common/holders.h"
#include "common/platform.h"
#include "gvdb/gvdb-reader.h"

#define GETTEXT_PACKAGE "glib20"
#include <gio/gio.h>
#include <glib/gi18n-lib.h>
#include <unistd.h>

#include <cstring>

namespace {} // namespace

// GIO unpacks every entry as "(uuay)" without looking at its type first, so a damaged entry
// would crash it: a file with such an entry is not taken for a bundle.
static bool entries_are_resources(GBytes *bytes) {
  GvdbTable *table = gvdb_table_new_from_bytes(bytes, TRUE, nullptr);
  if (table == nullptr)
    return false;
  bool ok = true;
  GStrvPtr names(gvdb_table_get_names(table, nullptr));
  for (gchar **name = names.get(); ok && *name != nullptr; name++) {
    GVariant *value = gvdb_table_get_raw_value(table, *name);
    if (value != nullptr) {
      ok = g_variant_is_of_type(value, G_VARIANT_TYPE("(uuay)"));
      if (ok) {
        // GIO allocates a compressed entry's stated size before inflating it; deflate cannot
        // expand data more than 1032-fold, so a larger size only comes from damage.
        guint32 entry_size = 0, flags = 0;
        GVariant *content = nullptr;
        g_variant_get(value, "(uu@ay)", &entry_size, &flags, &content);
        gsize stored = g_variant_get_size(content);
        if ((flags & G_RESOURCE_FLAGS_COMPRESSED) && entry_size / 1032 > stored + 1)
          ok = false;
        // Uncompressed data ends in a zero byte that GIO strips; without it, it would take the
        // data to be (gsize) -1 bytes long. An empty entry's data is never looked at.
        if (!(flags & G_RESOURCE_FLAGS_COMPRESSED) && stored == 0 && entry_size != 0)
          ok = false;
        g_variant_unref(content);
      }
      g_variant_unref(value);
    }
  }
  gvdb_table_free(table);
  return ok;
}

GResource *resource_from_bytes(GBytes *bytes) {
  if (!entries_are_resources(bytes))
    return nullptr;
  return g_resource_new_from_data(bytes, nullptr);
}

namespace {

GResource *get_resource(const gchar *file) {
  gchar *contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, nullptr))
    return nullptr;
  GBytesPtr bytes(g_bytes_new_take(contents, size));
  return resource_from_bytes(bytes.get());
}

void report_unhandled(const gchar *file) {
  g_printerr(_("Don't know how to handle %s\n"), file);
  g_printerr(_("blobkit is built without elf support\n"));
}

void list_resource(GResource *resource, const gchar *path, gboolean details, const gchar *filter) {
  GError *error = nullptr;
  GStrvPtr children(
      g_resource_enumerate_children(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, &error));
  if (!children) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return;
  }
  size_t filter_len = strlen(filter);
  for (gchar **child = children.get(); *child != nullptr; child++) {
    // A damaged bundle can list an entry with no name; its path would be this directory
    // again and the walk would never end.
    if (**child == '\0')
      continue;
    GCharPtr full(g_strconcat(path, *child, nullptr));
    size_t len = MIN(strlen(full.get()), filter_len);
    if (strncmp(full.get(), filter, len) != 0)
      continue;
    gsize size = 0;
    guint32 flags = 0;
    if (g_resource_get_info(resource, full.get(), G_RESOURCE_LOOKUP_FLAGS_NONE, &size, &flags,
                            nullptr)) {
      if (details)
        g_print("%s%s%6u %s %s\n", "", "", static_cast<unsigned>(size),
                (flags & G_RESOURCE_FLAGS_COMPRESSED) ? "c" : "u", full.get());
      else
        g_print("%s\n", full.get());
    } else {
      list_resource(resource, full.get(), details, filter);
    }
  }
}

void cmd_list(const gchar *file, const gchar *path, gboolean details) {
  GResource *resource = get_resource(file);
  if (resource == nullptr) {
    report_unhandled(file);
    return;
  }
  list_resource(resource, "/", details, path != nullptr ? path : "");
  g_resource_unref(resource);
}

void cmd_extract(const gchar *file, const gchar *path) {
  GResource *resource = get_resource(file);
  if (resource == nullptr) {
    report_unhandled(file);
    return;
  }
  GBytes *data = g_resource_lookup_data(resource, path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (data != nullptr) {
    gsize size = 0;
    const void *bytes = g_bytes_get_data(data, &size);
    ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written < 0 || static_cast<gsize>(written) < size)
      g_printerr(_("Data truncated\n"));
    g_bytes_unref(data);
  }
  g_resource_unref(resource);
}

void cmd_sections(const gchar *file) {
  GResource *resource = get_resource(file);
  if (resource == nullptr) {
    report_unhandled(file);
    return;
  }
  // A bundle file has no sections; only executables and libraries have.
  g_resource_unref(resource);
}

struct Command {
  const char *name;
  bool section;
  const char *synopsis;
  const char *description;
};

const Command commands[] = {
    {"help", false, N_("[COMMAND]"), N_("Print help")},
    {"sections", false, N_("FILE"), N_("List sections containing resources in an elf FILE")},
    {"list", true, N_("FILE [PATH]"),
     N_("List resources\nIf SECTION is given, only list resources in this section\nIf PATH is "
        "given, only list matching resources")},
    {"details", true, N_("FILE [PATH]"),
     N_("List resources with details\nIf SECTION is given, only list resources in this "
        "section\nIf PATH is given, only list matching resources\nDetails include the section, "
        "size and compression")},
    {"extract", true, N_("FILE PATH"), N_("Extract a resource file to stdout")},
};

const char *general_usage() {
  return _("Usage:\n"
           "  blobkit [--section SECTION] COMMAND [ARGS…]\n"
           "\n"
           "Commands:\n"
           "  help                      Show this information\n"
           "  sections                  List resource sections\n"
           "  list                      List resources\n"
           "  details                   List resources with details\n"
           "  extract                   Extract a resource\n"
           "\n"
           "Use “blobkit help COMMAND” to get detailed help.\n"
           "\n");
}

} // namespace

int cmd_help(gboolean requested, const gchar *command) {
  GStringPtr text(g_string_new(nullptr));
  if (command == nullptr) {
    g_string_append(text.get(), general_usage());
  } else {
    const Command *known = nullptr;
    for (const auto &entry : commands)
      if (strcmp(entry.name, command) == 0)
        known = &entry;
    if (known == nullptr) {
      g_string_printf(text.get(), _("Unknown command %s\n\n"), command);
      g_string_append(text.get(), general_usage());
      requested = FALSE;
    } else {
      GCharPtr option(known->section ? g_strdup_printf("[--section %s]", _("SECTION"))
                                     : g_strdup(""));
      const char *synopsis = _(known->synopsis);
      g_string_append_printf(text.get(), _("Usage:\n  blobkit %s%s%s %s\n\n%s\n\n"), option.get(),
                             known->section ? " " : "", known->name, synopsis,
                             _(known->description));
      g_string_append(text.get(), _("Arguments:\n"));
      if (known->section)
        g_string_append(text.get(), _("  SECTION   An (optional) elf section name\n"));
      if (strstr(known->synopsis, "[COMMAND]") != nullptr)
        g_string_append(text.get(), _("  COMMAND   The (optional) command to explain\n"));
      if (strstr(known->synopsis, "FILE") != nullptr) {
        if (strcmp(known->name, "sections") == 0)
          g_string_append(text.get(),
                          _("  FILE      An elf file (a binary or a shared library)\n"));
        else
          g_string_append(text.get(), _("  FILE      An elf file (a binary or a shared library)\n"
                                        "            or a compiled resource file\n"));
      }
      if (strstr(known->synopsis, "[PATH]") != nullptr)
        g_string_append(text.get(),
                        _("  PATH      An (optional) resource path (may be partial)\n"));
      else if (strstr(known->synopsis, "PATH") != nullptr)
        g_string_append(text.get(), _("  PATH      A resource path\n"));
      g_string_append(text.get(), "\n");
    }
  }
  if (requested) {
    g_print("%s", text->str);
    return 0;
  }
  g_printerr("%s\n", text->str);
  return 1;
}

int blobkit_main(int argc, char **argv) {
  kit_init_locale("glib20", KIT_GLIB_LOCALEDIR);
  if (argc < 2)
    return cmd_help(FALSE, nullptr);

  // A section name selects among the sections of an executable; bundle files have none.
  if (strcmp(argv[1], "--section") == 0 && argc >= 4) {
    argv += 2;
    argc -= 2;
  }
  const gchar *command = argv[1];
  int n = argc - 2; // arguments after the command word

  if (strcmp(command, "help") == 0)
    return cmd_help(TRUE, n >= 1 ? argv[2] : nullptr);
  if (strcmp(command, "sections") == 0 && n == 1) {
    cmd_sections(argv[2]);
    return 0;
  }
  if ((strcmp(command, "list") == 0 || strcmp(command, "details") == 0) && (n == 1 || n == 2)) {
    cmd_list(argv[2], n == 2 ? argv[3] : nullptr, strcmp(command, "details") == 0);
    return 0;
  }
  if (strcmp(command, "extract") == 0 && n == 2) {
    cmd_extract(argv[2], argv[3]);
    return 0;
  }
  return cmd_help(FALSE, command);
}
