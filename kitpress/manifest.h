/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Reading a resource manifest into one record per resource, with optional preprocessing
// through child processes and zlib compression.
#pragma once

#include <glib.h>

// One resource: its resolved source file and the bytes the bundle stores for it.
struct FileData {
  gchar *filename; // resolved source path (before preprocessing)
  guint8 *content; // stored bytes: the data plus a zero byte, or the compressed stream
  gsize content_size;
  gsize size;    // uncompressed length, without the terminator
  guint32 flags; // bit 0: content is zlib-compressed
  // Bytes reserved in front of `content` within its allocation (0 or ENTRY_HEADER_SIZE), so
  // that the bundle entry can be laid out around the data without copying it.
  gsize headroom;
};

// The serialised "(uuay)" entry: two 32-bit words in front of the data.
constexpr gsize ENTRY_HEADER_SIZE = 8;

void file_data_free(FileData *data);

// A result table: key (owned string) -> FileData, freed with the table.
GHashTable *file_table_new();

// What the manifest parser takes from the command line and the environment, set up once by the
// driver: where files are looked for and the three preprocessing tools; and which missing tools
// have been reported (each once per run).
struct ManifestSettings {
  gchar **sourcedirs = nullptr;        // --sourcedir values in order, or null (not owned)
  gchar *markprobe = nullptr;          // XML checker for xml-stripblanks, or null
  gchar *jsonformat = nullptr;         // JSON formatter for json-stripblanks, or null
  gchar *gdk_pixbuf_pixdata = nullptr; // image converter for to-pixdata, or null
  gboolean xml_tool_warned = FALSE;
  gboolean json_tool_warned = FALSE;
  ~ManifestSettings();
};

// Resolves the three preprocessing tools from the environment and PATH.
void resolve_preprocess_tools(ManifestSettings *settings);

// Parses manifest text into `table`. With collect_data false only file names are resolved.
gboolean parse_manifest_text(const gchar *text, gssize length, gboolean collect_data,
                             ManifestSettings *settings, GHashTable *table, GError **error);

// Reads and parses the manifest at `filename`, then builds the bundle tree from `table`.
// Returns the tree (release with g_hash_table_unref), or null after printing a message.
GHashTable *parse_resource_file(const gchar *filename, gboolean collect_data,
                                ManifestSettings *settings, GHashTable *table);
