// SPDX-License-Identifier: LGPL-2.1-or-later
// Data generators and baselines for the schema compiler benchmark.
//   prefcast_bench gen DIR FILES KEYS        FILES schema files of KEYS keys each, of five kinds
//                                            with ranges, choices, aliases, l10n, summaries (and
//                                            one enum file)
//   prefcast_bench gen-small DIR FILES KEYS  FILES small schema files of KEYS bare keys each (a
//                                            type and a default, nothing else)
//   prefcast_bench parse DIR                 GLib's markup parser over every schema file of DIR
//                                            with empty callbacks: merely parsing the bytes
//   prefcast_bench floor DIR                 the work the format itself demands: the markup
//                                            parse, and each key's default parsed with
//                                            g_variant_parse in the key's type, nothing else
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes synthetic schema files and, in separate modes, reads a directory of them as a baseline.
// The two generators build each schema file in a GString and write it whole. parse drives GLib's
// markup parser with either no callbacks or the three floor_ ones, which share a Floor through the
// user data pointer: floor_start notes the type and opens a default, floor_text gathers it,
// floor_end evaluates it. File name suffixes tie the halves together, since parse picks up only
// names ending in .gschema.xml or .enums.xml.
int generate(const char *dir, int files, int keys) {
  std::string enums = "<schemalist>\n  <enum id='bench.Mode'>\n"
                      "    <value nick='off' value='0'/><value nick='slow' value='1'/><value "
                      "nick='fast' value='2'/>\n"
                      "  </enum>\n  <flags id='bench.Opts'>\n"
                      "    <value nick='bold' value='1'/><value nick='italic' value='2'/><value "
                      "nick='under' value='4'/>\n"
                      "  </flags>\n</schemalist>\n";
  gchar *path = g_strdup_printf("%s/bench.enums.xml", dir);
  g_file_set_contents(path, enums.c_str(), enums.size(), nullptr);
  g_free(path);
  for (int f = 0; f < files; f++) {
    GString *xml = g_string_new("<schemalist gettext-domain='bench'>\n");
    g_string_append_printf(xml, "  <schema id='org.bench.s%d' path='/org/bench/s%d/'>\n", f, f);
    for (int k = 0; k < keys; k++) {
      // Each case leaves its key element open, and the shared tail after the switch adds summary
      // and description and closes it. Key 7 takes 7 % 5 = 2 and becomes mode-7.
      switch (k % 5) {
      case 0:
        g_string_append_printf(xml,
                               "    <key name='count-%d' type='i'>\n      <default>%d</default>\n"
                               "      <range min='0' max='1000'/>\n",
                               k, k);
        break;
      case 1:
        g_string_append_printf(xml,
                               "    <key name='title-%d' type='s'>\n"
                               "      <default l10n='messages'>'Title number %d'</default>\n",
                               k, k);
        break;
      case 2:
        g_string_append_printf(
            xml,
            "    <key name='mode-%d' enum='bench.Mode'>\n      <default>'slow'</default>\n"
            "      <aliases><alias value='quick' target='fast'/></aliases>\n",
            k);
        break;
      case 3:
        g_string_append_printf(xml,
                               "    <key name='opts-%d' flags='bench.Opts'>\n"
                               "      <default>['bold', 'under']</default>\n",
                               k);
        break;
      default:
        g_string_append_printf(
            xml,
            "    <key name='list-%d' type='as'>\n"
            "      <choices><choice value='a'/><choice value='b'/><choice value='c'/></choices>\n"
            "      <default>['a', 'c']</default>\n",
            k);
      }
      g_string_append_printf(
          xml,
          "      <summary>Key %d of schema %d</summary>\n"
          "      <description>A generated key that stands for an ordinary setting.</description>\n"
          "    </key>\n",
          k, f);
    }
    g_string_append(xml, "  </schema>\n</schemalist>\n");
    // Five padded digits make name order match number order up to 99999, which matters because
    // parse sorts by name.
    path = g_strdup_printf("%s/org.bench.s%05d.gschema.xml", dir, f);
    if (!g_file_set_contents(path, xml->str, xml->len, nullptr)) {
      fprintf(stderr, "cannot write %s\n", path);
      return 1;
    }
    g_free(path);
    g_string_free(xml, TRUE);
  }
  return 0;
}

int generate_small(const char *dir, int files, int keys) {
  // Type and default text sit in pairs because the default must be valid for its type; key 8 takes
  // pair 3, type as with ['a', 'b'].
  static const char *const kinds[][2] = {
      {"b", "true"}, {"i", "42"}, {"s", "'text'"}, {"as", "['a', 'b']"}, {"d", "1.5"}};
  for (int f = 0; f < files; f++) {
    GString *xml = g_string_new("<schemalist>\n");
    g_string_append_printf(xml, "<schema id='org.small.s%d' path='/org/small/s%d/'>\n", f, f);
    for (int k = 0; k < keys; k++)
      g_string_append_printf(xml, "<key name='k%d' type='%s'><default>%s</default></key>\n", k,
                             kinds[k % 5][0], kinds[k % 5][1]);
    g_string_append(xml, "</schema>\n</schemalist>\n");
    gchar *path = g_strdup_printf("%s/org.small.s%05d.gschema.xml", dir, f);
    // The result is kept so that the path and the buffer are released before a failure returns.
    gboolean ok = g_file_set_contents(path, xml->str, xml->len, nullptr);
    g_free(path);
    g_string_free(xml, TRUE);
    if (!ok)
      return 1;
  }
  return 0;
}

// The floor's parse state: the open key's type, and the text of an open default.
struct Floor {
  const gchar *type = nullptr;
  // Null unless a default is open; otherwise it points at buffer, so it doubles as the flag for
  // collecting text.
  GString *text = nullptr;
  // Allocated once and reused for each default, so the baseline doesn't pay for a new string per
  // key.
  GString *buffer = g_string_new(nullptr);
};

void floor_start(GMarkupParseContext *, const gchar *element, const gchar **names,
                 const gchar **values, gpointer data, GError **) {
  auto *floor = static_cast<Floor *>(data);
  if (strcmp(element, "key") == 0) {
    for (int i = 0; names[i] != nullptr; i++) {
      // A key names its type in one of three ways. Enum defaults are written as one nick string,
      // such as 'slow', and flags defaults as a list of nicks, hence s and as.
      if (strcmp(names[i], "type") == 0)
        floor->type = values[i];
      else if (strcmp(names[i], "enum") == 0)
        floor->type = "s";
      else if (strcmp(names[i], "flags") == 0)
        floor->type = "as";
    }
    // Attribute values live only as long as this callback, while floor_end needs the type later;
    // interning gives a copy that lasts for the process and is stored once per distinct type.
    floor->type = g_intern_string(floor->type);
  } else if (strcmp(element, "default") == 0) {
    g_string_truncate(floor->buffer, 0);
    floor->text = floor->buffer;
  }
}

// GLib may deliver one element's text in several pieces, so they are appended; text outside a
// default, such as summaries and the whitespace between tags, is skipped.
void floor_text(GMarkupParseContext *, const gchar *text, gsize length, gpointer data, GError **) {
  auto *floor = static_cast<Floor *>(data);
  if (floor->text != nullptr)
    g_string_append_len(floor->text, text, gssize(length));
}

void floor_end(GMarkupParseContext *, const gchar *element, gpointer data, GError **error) {
  auto *floor = static_cast<Floor *>(data);
  if (floor->text == nullptr || strcmp(element, "default") != 0)
    return;
  floor->text = nullptr;
  // A default that doesn't parse sets error, which makes the markup parser stop and parse return
  // 1.
  GVariant *value =
      g_variant_parse(G_VARIANT_TYPE(floor->type), floor->buffer->str, nullptr, nullptr, error);
  if (value != nullptr)
    g_variant_unref(value);
}

int parse(const char *dir, bool with_values) {
  GDir *d = g_dir_open(dir, 0, nullptr);
  if (d == nullptr)
    return 1;
  std::vector<std::string> files;
  while (const gchar *name = g_dir_read_name(d))
    if (g_str_has_suffix(name, ".gschema.xml") || g_str_has_suffix(name, ".enums.xml"))
      files.push_back(std::string(dir) + "/" + name);
  g_dir_close(d);
  // Directory order is unspecified; sorting makes runs read the files in the same order.
  std::sort(files.begin(), files.end());
  // All callbacks start null, which GLib takes as nothing to call, so plain parsing goes through
  // the same loop.
  GMarkupParser parser = {};
  Floor floor;
  if (with_values)
    parser = {floor_start, floor_end, floor_text, nullptr, nullptr};
  for (const auto &file : files) {
    gchar *contents;
    gsize length;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr))
      return 1;
    GMarkupParseContext *context = g_markup_parse_context_new(
        &parser,
        static_cast<GMarkupParseFlags>(G_MARKUP_TREAT_CDATA_AS_TEXT |
                                       G_MARKUP_PREFIX_ERROR_POSITION | G_MARKUP_IGNORE_QUALIFIED),
        &floor, nullptr);
    // The second call reports a document that ends with elements still open, which the first
    // accepts as input yet to continue.
    gboolean ok = g_markup_parse_context_parse(context, contents, length, nullptr) &&
                  g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    g_free(contents);
    if (!ok)
      return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "gen") == 0)
    return generate(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 5 && strcmp(argv[1], "gen-small") == 0)
    return generate_small(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 3 && strcmp(argv[1], "parse") == 0)
    return parse(argv[2], false);
  if (argc == 3 && strcmp(argv[1], "floor") == 0)
    return parse(argv[2], true);
  fprintf(stderr, "usage: %s gen|gen-small DIR FILES KEYS | parse|floor DIR\n", argv[0]);
  return 2;
}
