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

// Everything the registry (and its cache) knows of a plugin file.
struct MwfPluginRecord {
  std::string filename;
  guint64 size = 0;
  gint64 mtime = 0; // microseconds
  std::string name;
  bool blacklisted = false;
  bool transient = false; // an unreadable path-entry notice, never cached
  // description, version, license, source, package, origin, release date
  std::string strs[7];
  bool has[7] = {};
  std::vector<std::string> infos, warnings, errors;
  // Feature names in registration order; the details are in features once parsed. A record
  // read from the cache keeps its features' bytes (in the mapped cache) until first needed.
  std::vector<std::string> feature_names;
  const guint8 *lazy_names = nullptr; // the names' bytes in the cache, until first needed
  gsize lazy_names_size = 0;
  std::vector<MwfFeatureRecord> features;
  const guint8 *lazy_features = nullptr;
  gsize lazy_size = 0;
  guint64 lazy_checksum = 0;
};
enum {
  MWF_STR_DESCRIPTION,
  MWF_STR_VERSION,
  MWF_STR_LICENSE,
  MWF_STR_SOURCE,
  MWF_STR_PACKAGE,
  MWF_STR_ORIGIN,
  MWF_STR_RELEASE
};

// Reads a module's descriptor and runs its registration pass, filling record; the module is
// closed again. Returns false (record blacklisted, with the reason) on failure.
bool mwf_plugin_scan_file(const char *filename, MwfPluginRecord *record);
// The plugin object of a record; its feature objects are made when first asked for.
MwfPlugin *mwf_plugin_new_from_record(MwfPluginRecord &&record);
// The plugin's feature objects (made now if need be), registration order, owned by the plugin.
GList *mwf_plugin_get_features_internal(MwfPlugin *plugin);
// Leaves out a feature the registry refused before its object is made.
void mwf_plugin_refuse_feature(MwfPlugin *plugin, const std::string &name);
const MwfPluginRecord &mwf_plugin_get_record(MwfPlugin *plugin);
MwfPluginRecord &mwf_plugin_get_record_mutable(MwfPlugin *plugin);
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

// The cache file's bytes as records; false for anything but a complete, intact cache of
// this format.
// Records keep pointers into data for their features' details: data must outlive them.
bool mwf_cache_parse(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records);
// Reads a record's features from its cache bytes; false if they are damaged (the record is
// then left without features).
bool mwf_cache_parse_features(MwfPluginRecord *record);
// Reads a record's feature names from its cache bytes; false if they are damaged.
bool mwf_cache_parse_names(MwfPluginRecord *record);
std::string mwf_cache_serialize(const std::vector<const MwfPluginRecord *> &records);
bool mwf_cache_write_file(const char *path, const std::string &bytes, GError **error);

// ---- start-up ----

void mwf_init_types(void);
void mwf_tracing_init(void);
void mwf_tracing_pad_push_pre(MwfPad *pad, MwfBuffer *buffer);
void mwf_tracing_pad_push_post(MwfPad *pad, MwfFlowReturn ret);
bool mwf_tracing_active(void);
