// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kitpress/manifest.h"

#include "common/holders.h"
#include "common/markup.h"
#include "kitpress/bundle.h"
#include "kitpress/i18n.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace {

// Parses the XML manifest with GMarkup callbacks and fills a hash table that maps each resource
// path to its source file and, when asked, its stored bytes. parse_resource_file loads the text,
// calls parse_manifest_text and then has a tree built from the table. The callbacks share one
// ParseState: start_element opens a file record, text gathers its name, and end_element hands it
// to end_file, which locates the file, runs collect_file_data if bytes are wanted, and inserts the
// result. An error set in a callback ends the parse, and entries inserted before it stay in the
// caller's table.
struct ParseState {
  ManifestSettings *settings;
  GHashTable *table; // shared with the caller
  // When false, end_file records only the file names: nothing is read, and a file that cannot be
  // found is no error.
  gboolean collect_data;
  gchar *prefix;
  gchar *alias;
  gboolean compressed;
  gchar *preproc_options;
  GString *string; // non-null exactly while a <file> is open
};

// Can run repeatedly, as each pointer is null once freed. The compressed flag is left alone
// because start_element sets it anew for every file.
void parse_state_clear_file(ParseState *state) {
  g_clear_pointer(&state->alias, g_free);
  g_clear_pointer(&state->preproc_options, g_free);
  if (state->string != nullptr) {
    g_string_free(state->string, TRUE);
    state->string = nullptr;
  }
}

// Temporary files of one <file> element; every one is removed when the element is done.
struct TempFiles {
  std::deque<std::string> paths; // stable addresses for the c_str () handed out
  ~TempFiles() {
    for (const auto &path : paths)
      g_unlink(path.c_str());
  }
};

gchar *resolve_tool(const gchar *variable, const gchar *program) {
  // A variable that is set wins even when empty: MARKPROBE set to nothing gives an empty string,
  // not null, so the tool counts as present and run_tool then reports a failed start. Only an
  // unset variable leads to the PATH search, which gives null when it finds nothing.
  const gchar *value = g_getenv(variable);
  if (value != nullptr)
    return g_strdup(value);
  return g_find_program_in_path(program);
}

} // namespace

// The content pointer lies headroom bytes into its allocation, so freeing must step back by that
// amount: 8 bytes for a buffer from read_with_headroom, none for one from g_file_get_contents. A
// record that holds only a file name has null content, which is skipped.
void file_data_free(FileData *data) {
  if (data == nullptr)
    return;
  g_free(data->filename);
  if (data->content != nullptr)
    g_free(data->content - data->headroom);
  g_free(data);
}

GHashTable *file_table_new() {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                               reinterpret_cast<GDestroyNotify>(file_data_free));
}

void resolve_preprocess_tools(ManifestSettings *settings) {
  settings->markprobe = resolve_tool("MARKPROBE", "markprobe");
  settings->jsonformat = resolve_tool("JSON_GLIB_FORMAT", "json-glib-format");
  settings->gdk_pixbuf_pixdata = resolve_tool("GDK_PIXBUF_PIXDATA", "gdk-pixbuf-pixdata");
}

ManifestSettings::~ManifestSettings() {
  g_free(markprobe);
  g_free(jsonformat);
  g_free(gdk_pixbuf_pixdata);
}

static gchar *find_file(const gchar *filename, gboolean collect_data, gchar **sourcedirs,
                        GError **error) {
  // Without source directories the name is tried as given, relative to the current directory. A
  // missing file is an error only when its bytes are wanted; otherwise the bare name is returned,
  // so a dependency list can name a file that does not exist yet.
  if (sourcedirs == nullptr) {
    if (g_file_test(filename, G_FILE_TEST_EXISTS))
      return g_strdup(filename);
    if (collect_data) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                  _("Failed to locate “%s” in current directory"), filename);
      return nullptr;
    }
    return g_strdup(filename);
  }
  // An absolute name is returned without a check that it exists; when bytes are wanted, a missing
  // file shows up later, in the child or in the read.
  if (g_path_is_absolute(filename))
    return g_strdup(filename);
  for (gchar **dir = sourcedirs; *dir != nullptr; dir++) {
    // "/" on every platform, as the manifest's own names use it.
    gchar *candidate = g_build_path("/", *dir, filename, nullptr);
    if (g_file_test(candidate, G_FILE_TEST_EXISTS))
      return candidate;
    g_free(candidate);
  }
  if (collect_data) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                _("Failed to locate “%s” in any source directory"), filename);
    return nullptr;
  }
  return g_strdup(filename);
}

static void start_element(GMarkupParseContext *context, const gchar *element_name,
                          const gchar **attribute_names, const gchar **attribute_values,
                          gpointer user_data, GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  const GSList *stack = g_markup_parse_context_get_element_stack(context);
  // While this callback runs, GMarkup's stack already has the new element on top, so the second
  // entry is its parent, and a null container means the root element.
  const gchar *container =
      stack->next != nullptr ? static_cast<const gchar *>(stack->next->data) : nullptr;

  if (container == nullptr) {
    if (strcmp(element_name, "blobkits") == 0)
      return;
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                _("Element <%s> not allowed at toplevel"), element_name);
    return;
  }
  if (strcmp(container, "blobkits") == 0 && strcmp(element_name, "blobkit") == 0) {
    gchar *prefix = nullptr;
    // On failure GMarkup has set the error and freed the strings it copied, so returning at once
    // leaks nothing. An attribute not named here is such a failure.
    if (!g_markup_collect_attributes(
            element_name, attribute_names, attribute_values, error,
            static_cast<GMarkupCollectType>(G_MARKUP_COLLECT_STRDUP | G_MARKUP_COLLECT_OPTIONAL),
            "prefix", &prefix, G_MARKUP_COLLECT_INVALID))
      return;
    g_free(state->prefix);
    state->prefix = prefix;
    return;
  }
  if (strcmp(container, "blobkit") == 0 && strcmp(element_name, "file") == 0) {
    gchar *alias = nullptr, *preprocess = nullptr;
    gboolean compressed = FALSE;
    auto optional_string =
        static_cast<GMarkupCollectType>(G_MARKUP_COLLECT_STRDUP | G_MARKUP_COLLECT_OPTIONAL);
    auto optional_boolean =
        static_cast<GMarkupCollectType>(G_MARKUP_COLLECT_BOOLEAN | G_MARKUP_COLLECT_OPTIONAL);
    if (!g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                     optional_string, "alias", &alias, optional_boolean,
                                     "compressed", &compressed, optional_string, "preprocess",
                                     &preprocess, G_MARKUP_COLLECT_INVALID))
      return;
    parse_state_clear_file(state);
    state->alias = alias;
    state->compressed = compressed;
    state->preproc_options = preprocess;
    state->string = g_string_new(nullptr);
    return;
  }
  g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
              _("Element <%s> not allowed inside <%s>"), element_name, container);
}

static void text(GMarkupParseContext *context, const gchar *chunk, gsize length, gpointer user_data,
                 GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  gsize i = 0;
  // Indentation between elements arrives as chunks of white space alone and is dropped. A chunk
  // with any other character is kept whole, so blanks around a file name become part of the name.
  while (i < length && g_ascii_isspace(chunk[i]))
    i++;
  if (i == length)
    return;
  if (state->string == nullptr) {
    const gchar *element = g_markup_parse_context_get_element(context);
    g_set_error(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT,
                _("text may not appear inside <%s>"), element != nullptr ? element : "");
    return;
  }
  g_string_append_len(state->string, chunk, static_cast<gssize>(length));
}

// Runs one preprocessing child; its standard output is discarded, its standard error inherited.
static gboolean run_tool(const gchar *const *argv, GError **error) {
  // GIO refuses an empty program name outright; report it as the spawn failure it is.
  if (argv[0][0] == '\0') {
    g_set_error(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT,
                _("Failed to execute child process “%s” (%s)"), argv[0], g_strerror(ENOENT));
    return FALSE;
  }
  GObjectPtr<GSubprocess> process(
      g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, error));
  if (!process)
    return FALSE;
  // Waits for the child, so its output file is complete before the next step opens it; an exit
  // status other than zero or death by a signal sets the error.
  return g_subprocess_wait_check(process.get(), nullptr, error);
}

// A fresh temporary file, owned by `temps`; null on failure.
static const gchar *new_temp_file(TempFiles &temps, GError **error) {
  gchar *path = nullptr;
  gint fd = g_file_open_tmp("resource-XXXXXXXX", &path, error);
  if (fd < 0)
    return nullptr;
  g_close(fd, nullptr);
  temps.paths.emplace_back(path);
  g_free(path);
  return temps.paths.back().c_str();
}

// Replaces the plain bytes in data with 8 bytes of room followed by a zlib stream. Only size bytes
// go in, so the zero byte after the data is not compressed, and size keeps the uncompressed
// length. On failure data still holds its plain buffer, which end_file frees with the record.
static gboolean compress_content(FileData *data, const gchar *path, GError **error) {
  GObjectPtr<GZlibCompressor> compressor(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9));
  // Room for the worst case of deflate up front, so the stream never moves its buffer.
  gsize reserve = ENTRY_HEADER_SIZE + data->size + data->size / 1000 + 64;
  GObjectPtr<GOutputStream> memory(
      g_memory_output_stream_new(g_malloc(reserve), reserve, g_realloc, g_free));
  // The entry header's room goes first, outside the compressed stream.
  static const guint8 room[ENTRY_HEADER_SIZE] = {};
  gsize written = 0;
  gboolean ok =
      g_output_stream_write_all(memory.get(), room, sizeof room, &written, nullptr, nullptr);
  GObjectPtr<GOutputStream> stream(
      g_converter_output_stream_new(memory.get(), G_CONVERTER(compressor.get())));
  // Closing the converter stream flushes the last compressed bytes and also closes the memory
  // stream below it, which GIO requires before the buffer can be stolen. The detailed errors are
  // discarded in favour of one message that names the path.
  if (!ok ||
      !g_output_stream_write_all(stream.get(), data->content, data->size, &written, nullptr,
                                 nullptr) ||
      written != data->size || !g_output_stream_close(stream.get(), nullptr, nullptr)) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, _("Error compressing file %s"), path);
    return FALSE;
  }
  auto *out = G_MEMORY_OUTPUT_STREAM(memory.get());
  gsize total = g_memory_output_stream_get_data_size(out);
  g_free(data->content - data->headroom);
  // Give back what the worst-case reserve did not need.
  auto *stolen = static_cast<guint8 *>(g_realloc(g_memory_output_stream_steal_data(out), total));
  data->content = stolen + sizeof room;
  data->headroom = sizeof room;
  // With a zlib stream of 300 bytes, total is 308 and content_size becomes 300.
  data->content_size = total - sizeof room;
  data->flags |= 1;
  return TRUE;
}

// Reads a regular file whole into a buffer with the entry header's room in front and a zero
// byte after the data. Anything else (errors included) is left to g_file_get_contents, whose
// result and messages then apply unchanged.
static gboolean read_with_headroom(const gchar *path, FileData *data) {
  int fd = g_open(path, O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0)
    return FALSE;
  GStatBuf st;
  // The size limit keeps the sum of header, data and terminator from wrapping round. Pipes,
  // directories and other special files have no dependable size, so they go to the caller's
  // fallback.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<guint64>(st.st_size) > G_MAXSIZE - ENTRY_HEADER_SIZE - 1) {
    close(fd);
    return FALSE;
  }
  gsize want = static_cast<gsize>(st.st_size);
  // g_try_malloc returns null where g_malloc would abort, which keeps the fallback reachable. A
  // file of 5 bytes takes 14: 8 of room, the data and the zero byte; size becomes 5 and
  // content_size 6.
  auto *buffer = static_cast<guint8 *>(g_try_malloc(ENTRY_HEADER_SIZE + want + 1));
  if (buffer == nullptr) {
    close(fd);
    return FALSE;
  }
  guint8 *content = buffer + ENTRY_HEADER_SIZE;
  gsize have = 0;
  while (have < want) {
    ssize_t n = read(fd, content + have, want - have);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      g_free(buffer);
      close(fd);
      return FALSE;
    }
    if (n == 0)
      break; // the file shrank meanwhile: take what is there
    have += static_cast<gsize>(n);
  }
  close(fd);
  content[have] = '\0';
  data->content = content;
  data->headroom = ENTRY_HEADER_SIZE;
  data->size = have;
  data->content_size = have + 1;
  return TRUE;
}

// Runs the requested steps, reads the result and compresses it: fills `data`.
static gboolean collect_file_data(ParseState *state, FileData *data, TempFiles &temps,
                                  GError **error) {
  gboolean xml_stripblanks = FALSE, json_stripblanks = FALSE, to_pixdata = FALSE;
  if (state->preproc_options != nullptr) {
    GStrvPtr options(g_strsplit(state->preproc_options, ",", -1));
    // Options are matched exactly, with no trimming: a blank after a comma makes the option
    // unknown. Their order does not matter, since the steps below run in a fixed order, XML, JSON,
    // then image, each reading what the one before wrote.
    for (gchar **option = options.get(); *option != nullptr; option++) {
      if (strcmp(*option, "xml-stripblanks") == 0)
        xml_stripblanks = TRUE;
      else if (strcmp(*option, "json-stripblanks") == 0)
        json_stripblanks = TRUE;
      else if (strcmp(*option, "to-pixdata") == 0)
        to_pixdata = TRUE;
      else {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, _("Unknown processing option “%s”"),
                    *option);
        return FALSE;
      }
    }
  }

  // A relative name that starts with "-" would read as an option to the child: pass it as
  // "./-name", which is the same file.
  std::string input;
  auto child_input = [&input](const std::string &path) {
    input = path[0] == '-' ? "./" + path : path;
    return input.c_str();
  };

  const gchar *missing_tool =
      N_("%s preprocessing requested, but %s is not set, and %s is not in PATH");
  // Path of the newest form of the file: the source at first, then the output of each step that
  // ran. The record's filename keeps the source path, so dependency lists never show a temporary
  // file.
  std::string current = data->filename;

  ManifestSettings *settings = state->settings;
  if (xml_stripblanks) {
    // A missing XML or JSON tool only skips its step, with one warning per tool, and the file goes
    // on unchanged. A missing image tool fails the file instead.
    if (settings->markprobe == nullptr) {
      if (!settings->xml_tool_warned) {
        g_printerr(_(missing_tool), "xml-stripblanks", "MARKPROBE", "markprobe");
        g_printerr("\n");
        settings->xml_tool_warned = TRUE;
      }
    } else {
      const gchar *temp = new_temp_file(temps, error);
      if (temp == nullptr)
        return FALSE;
      const gchar *argv[] = {settings->markprobe,  "--nonet", "--noblanks", "--output", temp,
                             child_input(current), nullptr};
      if (!run_tool(argv, error))
        return FALSE;
      current = temp;
    }
  }
  if (json_stripblanks) {
    if (settings->jsonformat == nullptr) {
      if (!settings->json_tool_warned) {
        g_printerr(_(missing_tool), "json-stripblanks", "JSON_GLIB_FORMAT", "json-glib-format");
        g_printerr("\n");
        settings->json_tool_warned = TRUE;
      }
    } else {
      const gchar *temp = new_temp_file(temps, error);
      if (temp == nullptr)
        return FALSE;
      const gchar *argv[] = {settings->jsonformat, "--output", temp, child_input(current), nullptr};
      if (!run_tool(argv, error))
        return FALSE;
      current = temp;
    }
  }
  if (to_pixdata) {
    if (settings->gdk_pixbuf_pixdata == nullptr) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, _(missing_tool), "to-pixdata",
                  "GDK_PIXBUF_PIXDATA", "gdk-pixbuf-pixdata");
      return FALSE;
    }
    const gchar *temp = new_temp_file(temps, error);
    if (temp == nullptr)
      return FALSE;
    const gchar *argv[] = {settings->gdk_pixbuf_pixdata, child_input(current), temp, nullptr};
    if (!run_tool(argv, error))
      return FALSE;
    current = temp;
  }

  // The zero byte after the data is stored too, so readers may treat the data as a string.
  if (!read_with_headroom(current.c_str(), data)) {
    gchar *contents = nullptr;
    gsize size = 0;
    GError *read_error = nullptr;
    if (!g_file_get_contents(current.c_str(), &contents, &size, &read_error)) {
      g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, _("Error reading file %s: %s"),
                  current.c_str(), read_error->message);
      g_error_free(read_error);
      return FALSE;
    }
    // GLib's buffer has no room in front, so headroom is 0 and freeing starts at content itself.
    // It ends with a zero byte that size does not count, which makes size + 1 a valid length.
    data->content = reinterpret_cast<guint8 *>(contents);
    data->headroom = 0;
    data->size = size;
    data->content_size = size + 1;
  }

  if (state->compressed)
    return compress_content(data, current.c_str(), error);
  return TRUE;
}

static gboolean end_file(ParseState *state, GError **error) {
  const gchar *name = state->alias != nullptr ? state->alias : state->string->str;
  // g_build_path collapses the slashes where parts meet, and its first part makes the key
  // absolute: prefix /org/demo/ with name icons/a.png gives /org/demo/icons/a.png, and without a
  // prefix /icons/a.png. An alias changes only this key, not the file that is searched for.
  GCharPtr key(state->prefix != nullptr ? g_build_path("/", "/", state->prefix, name, nullptr)
                                        : g_build_path("/", "/", name, nullptr));
  // Checked before the file is searched for or any child runs; without this test the insertion
  // below would silently replace the earlier record.
  if (g_hash_table_contains(state->table, key.get())) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_EXISTS,
                _("File %s appears multiple times in the resource"), key.get());
    return FALSE;
  }

  gchar *filename =
      find_file(state->string->str, state->collect_data, state->settings->sourcedirs, error);
  if (filename == nullptr)
    return FALSE;
  auto *data = g_new0(FileData, 1);
  data->filename = filename;

  if (state->collect_data) {
    // This block ends the life of the temporary files once their bytes are in memory.
    TempFiles temps;
    if (!collect_file_data(state, data, temps, error)) {
      file_data_free(data);
      return FALSE;
    }
  }
  g_hash_table_insert(state->table, key.release(), data);
  return TRUE;
}

static void end_element(GMarkupParseContext *, const gchar *element_name, gpointer user_data,
                        GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  if (strcmp(element_name, "blobkit") == 0) {
    g_clear_pointer(&state->prefix, g_free);
  } else if (strcmp(element_name, "file") == 0 && state->string != nullptr) {
    // The result is not needed: a failure has set error, which stops GMarkup's parse. The file's
    // state is cleared either way.
    end_file(state, error);
    parse_state_clear_file(state);
  }
}

gboolean parse_manifest_text(const gchar *text_data, gssize length, gboolean collect_data,
                             ManifestSettings *settings, GHashTable *table, GError **error) {
  static const GMarkupParser parser = {start_element, end_element, text, nullptr, nullptr};
  ParseState state = {};
  state.settings = settings;
  state.table = table;
  state.collect_data = collect_data;
  GMarkupParseContextPtr context(g_markup_parse_context_new(
      &parser,
      static_cast<GMarkupParseFlags>(G_MARKUP_TREAT_CDATA_AS_TEXT | G_MARKUP_PREFIX_ERROR_POSITION),
      &state, nullptr));
  gboolean ok = kit_markup_parse_document(context.get(), text_data,
                                          length < 0 ? strlen(text_data) : gsize(length), error);
  context.reset();
  // A parse that fails inside an element gets no end callback for it, so what the open file and
  // blobkit elements left behind is freed here.
  parse_state_clear_file(&state);
  g_free(state.prefix);
  return ok;
}

GHashTable *parse_resource_file(const gchar *filename, gboolean collect_data,
                                ManifestSettings *settings, GHashTable *table) {
  gchar *contents = nullptr;
  gsize length = 0;
  GError *error = nullptr;
  if (!g_file_get_contents(filename, &contents, &length, &error)) {
    g_printerr("%s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  GCharPtr text_holder(contents);
  if (!parse_manifest_text(contents, static_cast<gssize>(length), collect_data, settings, table,
                           &error)) {
    g_printerr("%s: %s.\n", filename, error->message);
    g_error_free(error);
    return nullptr;
  }
  // The records hold their own copies, so the manifest text can go before the tree is built.
  text_holder.reset();
  GHashTable *tree = build_bundle_tree(table, &error);
  if (tree == nullptr) {
    g_printerr("%s: %s.\n", filename, error->message);
    g_error_free(error);
  }
  return tree;
}
