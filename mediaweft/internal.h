/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the library's units share and plugins never see.
#pragma once

#include <mediaweft/mediaweft.h>

#include <string>
#include <vector>

// ---- values and text (values.cc, caps.cc) ----

// Parses one value at *p (skipping blanks first); type (or 0: inferred from the text) decides
// how. Advances *p past the value.
bool mwf_parse_value(const char **p, GValue *out, GType type);
// The text of a value inside a container: with a "(type)" prefix where needed.
gchar *mwf_serialize_member(const GValue *value);
// A structure field's text: "(type)value", with one member type for plain containers.
gchar *mwf_serialize_field(const GValue *value);
// The short name used in "(type)" prefixes.
const char *mwf_type_short_name(GType type);
GType mwf_type_from_short_name(const char *name);
// Structure text at *p up to (not including) a ';' or the end; features after the name are
// parsed into *features when features is given, refused otherwise.
MwfStructure *mwf_parse_structure(const char **p, MwfCapsFeatures **features);
void mwf_skip_blanks(const char **p);
// A string written bare or quoted, whichever reads back as this string.
void mwf_append_string_text(GString *out, const char *s);

// ---- objects (object.cc) ----

void mwf_object_class_install_base(void);

// ---- pads and templates (element.cc) ----

MwfPadTemplate *mwf_pad_template_new_from_static(MwfStaticPadTemplate *templ, GType pad_type);

// ---- plugins and features (plugin.cc) ----

enum MwfFeatureKind : guint {
  MWF_KIND_ELEMENT = 1,
  MWF_KIND_TYPE_FIND,
  MWF_KIND_DEVICE_PROVIDER,
  MWF_KIND_TRACER
};

struct MwfStaticPadTemplateCopy {
  MwfStaticPadTemplate templ; // strings owned here
};

// Everything the registry (and its cache) knows of a feature without loading it.
struct MwfFeatureRecord {
  MwfFeatureKind kind = MWF_KIND_ELEMENT;
  std::string name;
  guint rank = 0;
  std::vector<std::pair<std::string, std::string>> metadata; // elements, device providers
  struct Template {
    std::string name;
    guint direction = 0, presence = 0;
    bool has_caps = false;
    std::string caps;
  };
  std::vector<Template> templates; // elements
  guint uri_type = 0;
  std::vector<std::string> protocols; // elements
  bool has_protocols = false;
  bool skip_documentation = false;
  bool has_caps = false;
  std::string caps; // type finders
  bool has_extensions = false;
  std::vector<std::string> extensions; // type finders
};

// A plugin's descriptor strings, in the order records and the cache keep them.
enum {
  MWF_STR_DESCRIPTION,
  MWF_STR_VERSION,
  MWF_STR_LICENSE,
  MWF_STR_SOURCE,
  MWF_STR_PACKAGE,
  MWF_STR_ORIGIN,
  MWF_STR_RELEASE,
  MWF_N_STRS
};
// Status kinds: infos, warnings, errors.
constexpr int MWF_N_STATUS_KINDS = 3;

// Everything a scan learns of a plugin file (the registration pass fills it).
struct MwfPluginRecord {
  std::string filename;
  guint64 size = 0;
  gint64 mtime = 0; // microseconds
  std::string name;
  bool blacklisted = false;
  bool transient = false; // an unreadable path-entry notice, never cached
  std::string strs[MWF_N_STRS];
  bool has[MWF_N_STRS] = {};
  std::vector<std::string> infos, warnings, errors;
  std::vector<std::string> feature_names; // registration order
  std::vector<MwfFeatureRecord> features;
};

// A C string the registry reads in place (in the mapped cache or a plugin's own bytes).
struct MwfText {
  const char *text = nullptr;
  MwfText() = default;
  MwfText(const char *t) : text(t) {}
  const char *c_str() const { return text ? text : ""; }
  bool empty() const { return !text || !*text; }
  bool operator==(const char *other) const { return g_strcmp0(c_str(), other) == 0; }
  bool operator==(const std::string &other) const { return other == c_str(); }
};

// A serialized list of strings (a count, then each string) inside bytes already checked.
struct MwfTextList {
  const guint8 *bytes = nullptr;
  guint32 count = 0;
};

// What the registry keeps of a plugin file: fields read in place from the cache's bytes (or
// from the plugin's own bytes after a scan), nothing copied. Its feature names and details
// are blocks of those bytes, read when first needed.
struct MwfPluginEntry {
  MwfText filename, name;
  guint64 size = 0;
  gint64 mtime = 0;
  bool blacklisted = false;
  bool transient = false;
  bool scanned = false; // the bytes are the plugin's own, from a scan (not a file)
  // The descriptor's strings and the statuses, as they lie in the checked bytes: read when
  // asked for (a start-up from the cache needs none of them).
  const guint8 *info = nullptr;
  guint32 info_size = 0;
  const guint8 *names = nullptr, *details = nullptr;
  gsize names_size = 0, details_size = 0;
  guint64 names_checksum = 0, details_checksum = 0;
};

// One feature read in place from its plugin's details: small, as a registry has thousands.
// The rest (metadata first) stays serialized at details and is read when asked for.
struct MwfFeatureView {
  const guint8 *details;
  MwfText name;
  guint rank;
  MwfFeatureKind kind;
};
// A feature's details as read from its bytes; the lists stay serialized.
struct MwfFeatureDetails {
  guint32 n_metadata; // pairs
  const guint8 *metadata;
  guint32 n_templates;
  const guint8 *templates;
  guint uri_type;
  bool skip_documentation;
  MwfText caps;                      // type finders; null text if none
  MwfTextList protocols, extensions; // null bytes: not given
};
MwfFeatureDetails mwf_feature_view_details(const MwfFeatureView &view);
// One of an entry's descriptor strings (MWF_STR_*; null if not given), and its statuses of
// one kind (0 infos, 1 warnings, 2 errors).
const char *mwf_entry_str(const MwfPluginEntry &entry, int which);
MwfTextList mwf_entry_statuses(const MwfPluginEntry &entry, int kind);
// The strings of a list, in order.
std::vector<const char *> mwf_text_list_get(const MwfTextList &list);
// The n-th template of a feature: name, caps (or null), direction, presence.
struct MwfTemplateView {
  const char *name, *caps;
  guint direction, presence;
};
std::vector<MwfTemplateView> mwf_feature_view_templates(const MwfFeatureView &view);
const char *mwf_feature_view_metadata(const MwfFeatureView &view, const char *key);
std::vector<const char *> mwf_feature_view_metadata_keys(const MwfFeatureView &view);
// An element's "long-name" and "klass" (null if not given) in one pass over its metadata.
void mwf_feature_view_long_name_klass(const MwfFeatureView &view, const char **long_name,
                                      const char **klass);

// Reads a module's descriptor and runs its registration pass, filling record; the module is
// closed again. Returns false (record blacklisted, with the reason) on failure.
bool mwf_plugin_scan_file(const char *filename, MwfPluginRecord *record);
// The plugin object of a scanned record (kept as bytes of its own, read like the cache's);
// its feature objects are made when first asked for.
MwfPlugin *mwf_plugin_new_from_record(MwfPluginRecord &&record);
// The plugin object of a cache entry: it reads the cache's bytes in place, which must stay.
MwfPlugin *mwf_plugin_new_from_entry(const MwfPluginEntry &entry);
// The plugin's feature objects (made now if need be), registration order, owned by the plugin.
GList *mwf_plugin_get_features_internal(MwfPlugin *plugin);
// Leaves out a feature the registry refused before its object is made.
void mwf_plugin_refuse_feature(MwfPlugin *plugin, const char *name);
const MwfPluginEntry &mwf_plugin_get_entry(MwfPlugin *plugin);
// The plugin's feature names, registration order (read now if need be; damaged names make
// the module be read again). The strings stay as long as the plugin's bytes.
const std::vector<const char *> &mwf_plugin_get_feature_names(MwfPlugin *plugin);
void mwf_note_module_opened(void);
guint mwf_module_open_count(void);

// ---- registry (registry.cc) and its cache (cache.cc) ----

// Adds a plugin with its features; a plugin of a name already there is refused (warning on
// the one kept) and false returned.
bool mwf_registry_add_plugin(MwfRegistry *registry, MwfPlugin *plugin);
// Indexes every plugin's feature names (once): lookups, lists and statuses need it, a bare
// start-up does not.
void mwf_registry_ensure_index(MwfRegistry *registry);
// Indexes one plugin's feature names (when it joins an indexed registry, or is read again).
void mwf_registry_index_plugin(MwfRegistry *registry, MwfPlugin *plugin);
void mwf_registry_unindex_plugin(MwfRegistry *registry, MwfPlugin *plugin);
// Writes the cache again from the registry's plugins (after damage was found in it).
void mwf_registry_rewrite_cache(MwfRegistry *registry);
void mwf_registry_scan_path(MwfRegistry *registry, const std::vector<std::string> &extra_paths,
                            bool cache_allowed);

// A directory of the plugin path as the listings file beside the cache remembers it: its
// identity and time stamps (nanoseconds) when it was read, the names of its listing worth a
// look, in name order, when (by this machine's clock) that listing was first read with those
// stamps, and whether a later read, more than a few seconds on, found the same listing under
// the same stamps. Only such a settled listing is used instead of reading the directory: any
// change made after it shows in the stamps, however coarse the file system's (or its server's
// clock) may be.
struct MwfDirEntry {
  MwfText path;
  guint64 dev = 0, ino = 0;
  gint64 mtime = 0, ctime = 0;
  gint64 read_at = 0;
  bool settled = false;
  MwfTextList names;
};
// The same for writing.
struct MwfDirRecord {
  std::string path;
  guint64 dev = 0, ino = 0;
  gint64 mtime = 0, ctime = 0;
  gint64 read_at = 0;
  bool settled = false;
  std::vector<std::string> names;
};
MwfDirRecord mwf_dir_record_of(const MwfDirEntry &dir);

// The cache file's bytes as entries; false for anything but a complete, intact cache of this
// format. Entries point into data, which must outlive them.
bool mwf_cache_parse(const guint8 *data, gsize size, std::vector<MwfPluginEntry> *entries);
// The listings file's bytes as directories (pointing into data); false unless complete and
// intact.
bool mwf_listings_parse(const guint8 *data, gsize size, std::vector<MwfDirEntry> *dirs);
// The payload alone (what follows the header).
bool mwf_listings_parse_payload(const guint8 *data, gsize size, std::vector<MwfDirEntry> *dirs);
std::string mwf_listings_serialize(const std::vector<MwfDirRecord> &dirs);
// The payload alone (a plugin's own bytes are one: scanned); index_size (if given) receives
// the size of its index part.
bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginEntry> *entries,
                             gsize *index_size, bool scanned);
// An entry's feature names; false (and none) if they are damaged.
bool mwf_cache_parse_names(const MwfPluginEntry &entry, std::vector<const char *> *names);
// An entry's features, checked against its names; false (and none) if they are damaged.
bool mwf_cache_parse_features(const MwfPluginEntry &entry, const std::vector<const char *> &names,
                              std::vector<MwfFeatureView> *features);
std::string mwf_cache_serialize(const std::vector<const MwfPluginEntry *> &entries);
// A scanned record as a payload of one entry.
std::string mwf_cache_serialize_record(const MwfPluginRecord &record);
bool mwf_cache_write_file(const char *path, const std::string &bytes, GError **error);

// ---- start-up ----

void mwf_init_types(void);
void mwf_tracing_init(void);
void mwf_tracing_pad_push_pre(MwfPad *pad, MwfBuffer *buffer);
void mwf_tracing_pad_push_post(MwfPad *pad, MwfFlowReturn ret);
bool mwf_tracing_active(void);
