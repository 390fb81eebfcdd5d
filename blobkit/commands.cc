// SPDX-License-Identifier: LGPL-2.1-or-later
#include "blobkit/commands.h"

#include "blobkit/bundle.h"
#include "blobkit/elf.h"
#include "common/holders.h"
#include "common/output_check.h"
#include "common/platform.h"

#define GETTEXT_PACKAGE "glib20"
#include <gio/gio.h>
#include <glib/gi18n-lib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints as g_print does. Where the console takes UTF-8, g_print would write the text
// unchanged and flush after every call; here it goes through stdio's buffer instead, as one
// write per buffer rather than one per line. A write error stays on the stream, for
// kit_finish_stdout to report.
G_GNUC_PRINTF(1, 2) void out_print(const gchar *format, ...) {
  static const gchar *charset = nullptr;
  static const bool utf8_console = g_get_console_charset(&charset);
  va_list args;
  va_start(args, format);
  if (utf8_console) {
    vfprintf(stdout, format, args);
  } else {
    // Converted as g_print converts for another charset (what cannot be converted becomes
    // "?"); text that is no UTF-8 at all gets g_print's own escaping.
    GCharPtr text(g_strdup_vprintf(format, args));
    GCharPtr local(g_utf8_validate(text.get(), -1, nullptr)
                       ? g_convert_with_fallback(text.get(), -1, charset, "UTF-8", "?", nullptr,
                                                 nullptr, nullptr)
                       : nullptr);
    if (local)
      fputs(local.get(), stdout);
    else
      g_print("%s", text.get());
  }
  va_end(args);
}

// Messages on standard error come after the output printed before them.
G_GNUC_PRINTF(1, 2) void err_print(const gchar *format, ...) {
  kit_flush_now(stdout);
  va_list args;
  va_start(args, format);
  GCharPtr text(g_strdup_vprintf(format, args));
  va_end(args);
  g_printerr("%s", text.get());
}

// One bundle to read: the whole file, or one resource section of an ELF file.
struct Source {
  std::string section; // empty for a bundle file
  std::unique_ptr<Bundle> bundle;
};

void report_unhandled(const gchar *file, const gchar *reason) {
  g_printerr(_("Don't know how to handle %s\n"), file);
  g_printerr("%s\n", reason);
}

// Opens FILE: a bundle file, or an ELF file whose resource sections (only `section` when one is
// named) hold bundles. Says what is wrong on standard error; returns the status so far, and
// leaves `sources` empty when there is nothing to read.
int open_sources(const gchar *file, const gchar *section, std::vector<Source> &sources) {
  gchar *contents = nullptr;
  gsize size = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(file, &contents, &size, &error)) {
    report_unhandled(file, error->message);
    g_error_free(error);
    return 1;
  }
  GBytesPtr bytes(g_bytes_new_take(contents, size));
  if (std::unique_ptr<Bundle> bundle = Bundle::open(bytes.get())) {
    // A bundle file has no sections: a section name is ignored.
    sources.push_back(Source{"", std::move(bundle)});
    return 0;
  }
  if (!is_elf_file(bytes.get())) {
    GCharPtr reason(g_strdup_printf("%s is neither a resource bundle nor an elf file", file));
    report_unhandled(file, reason.get());
    return 1;
  }
  std::vector<ElfSection> sections;
  if (!elf_resource_sections(bytes.get(), sections, &error)) {
    GCharPtr reason(g_strdup_printf("%s: %s", file, error->message));
    report_unhandled(file, reason.get());
    g_error_free(error);
    return 1;
  }
  int status = 0;
  bool named_found = false;
  for (ElfSection &elf_section : sections) {
    if (section != nullptr && elf_section.name != section)
      continue;
    named_found = true;
    std::unique_ptr<Bundle> bundle = Bundle::open(elf_section.bytes.get());
    if (!bundle) {
      g_printerr("Section %s of %s holds no resource bundle\n", elf_section.name.c_str(), file);
      status = 1;
      continue;
    }
    sources.push_back(Source{elf_section.name, std::move(bundle)});
  }
  if (section != nullptr && !named_found)
    g_printerr("%s has no resource section %s\n", file, section);
  else if (sections.empty())
    g_printerr("%s has no resource sections\n", file);
  return sources.empty() ? 1 : status;
}

int cmd_list(const gchar *file, const gchar *section, const gchar *path, gboolean details) {
  std::vector<Source> sources;
  int status = open_sources(file, section, sources);
  for (const Source &source : sources) {
    // details fills its two leading places with the section's name and a colon.
    const char *name = source.section.c_str();
    const char *colon = source.section.empty() ? "" : ":";
    bool ok = source.bundle->walk(
        path != nullptr ? path : "", details,
        [&](const std::string &full, gsize size, guint32 flags) {
          if (details)
            out_print("%s%s%6u %s %s\n", name, colon, static_cast<unsigned>(size),
                      (flags & G_RESOURCE_FLAGS_COMPRESSED) ? "c" : "u", full.c_str());
          else
            out_print("%s\n", full.c_str());
        },
        [](const gchar *message) { err_print("%s\n", message); });
    if (!ok)
      status = 1;
  }
  return kit_finish_stdout("blobkit", status);
}

int cmd_extract(const gchar *file, const gchar *section, const gchar *path) {
  std::vector<Source> sources;
  int status = open_sources(file, section, sources);
  if (sources.empty())
    return status;
  // The first section that holds the path answers.
  GError *error = nullptr;
  GBytesPtr data;
  for (const Source &source : sources) {
    g_clear_error(&error);
    data.reset(source.bundle->extract(path, &error));
    if (data || !g_error_matches(error, G_RESOURCE_ERROR, G_RESOURCE_ERROR_NOT_FOUND))
      break;
  }
  if (!data) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return 1;
  }
  gsize size = 0;
  const void *bytes = g_bytes_get_data(data.get(), &size);
  ssize_t written = write(STDOUT_FILENO, bytes, size);
  if (written < 0 || static_cast<gsize>(written) < size) {
    g_printerr(_("Data truncated\n"));
    return 1;
  }
  return status;
}

int cmd_sections(const gchar *file) {
  std::vector<Source> sources;
  int status = open_sources(file, nullptr, sources);
  for (const Source &source : sources)
    if (!source.section.empty())
      out_print("%s\n", source.section.c_str());
  return kit_finish_stdout("blobkit", status);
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
    out_print("%s", text->str);
    return kit_finish_stdout("blobkit", 0);
  }
  g_printerr("%s\n", text->str);
  return 1;
}

int blobkit_main(int argc, char **argv) {
  kit_init_locale("glib20", KIT_GLIB_LOCALEDIR);
  if (argc < 2)
    return cmd_help(FALSE, nullptr);

  // A section name selects among the sections of an ELF file; bundle files have none.
  const gchar *section = nullptr;
  if (strcmp(argv[1], "--section") == 0 && argc >= 4) {
    section = argv[2];
    argv += 2;
    argc -= 2;
  }
  const gchar *command = argv[1];
  int n = argc - 2; // arguments after the command word

  if (strcmp(command, "help") == 0)
    return cmd_help(TRUE, n >= 1 ? argv[2] : nullptr);
  if (strcmp(command, "sections") == 0 && n == 1)
    return cmd_sections(argv[2]);
  if ((strcmp(command, "list") == 0 || strcmp(command, "details") == 0) && (n == 1 || n == 2))
    return cmd_list(argv[2], section, n == 2 ? argv[3] : nullptr, strcmp(command, "details") == 0);
  if (strcmp(command, "extract") == 0 && n == 2)
    return cmd_extract(argv[2], section, argv[3]);
  return cmd_help(FALSE, command);
}
