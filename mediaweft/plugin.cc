// SPDX-License-Identifier: LGPL-2.1-or-later
// Plugins and their features: reading a module's descriptor (scan), loading it for good,
// and the factories made from what a plugin registered.
#include "internal.h"

#include <glib/gstdio.h>
#include <gmodule.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <memory>
#include <new>
#include <utility>

// Turns module files into plugin objects and feature factories, and loads modules when a feature
// is first used. A scan opens a module, checks its descriptor and has its registration function
// fill a record, which is serialized and read back in the same form as a cache entry. Names,
// views, factories and templates are made from those bytes on demand and point into them. Loading
// runs the registration function again, now just to attach type getters and functions to the
// existing factories. The scan_target and loading fields tell the mwf_plugin_add functions which
// pass is running.
void mwf_element_set_factory_internal(MwfElement *element, MwfElementFactory *factory);

G_DEFINE_QUARK(mwf - plugin - error - quark, mwf_plugin_error)

namespace {
// Counts attempts to open a module, failed ones included, since it is raised before g_module_open
// is called.
guint modules_opened = 0;
MwfDebugCategory *cat() {
  return mwf_debug_category_get_default();
}
} // namespace

void mwf_note_module_opened(void) {
  modules_opened++;
}
guint mwf_module_open_count(void) {
  return modules_opened;
}

// ---- features ----

// Registries hold thousands of features: fields in an order that leaves no holes.
struct MwfPluginFeaturePrivate {
  MwfPlugin *plugin;          // plugins live as long as the registry
  const MwfFeatureView *view; // in the plugin's list of them, which no longer changes
  // Starts as the view's rank and can be changed on its own. Feature summaries read the view, so
  // they keep showing the registered rank.
  guint rank;
  // Set once mwf_plugin_feature_load has found what this feature needs; a loaded plugin may still
  // have features where it is FALSE.
  bool loaded;
};

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE(MwfPluginFeature, mwf_plugin_feature, MWF_TYPE_OBJECT)
static void mwf_plugin_feature_class_init(MwfPluginFeatureClass *) {}
static void mwf_plugin_feature_init(MwfPluginFeature *) {}
static MwfPluginFeaturePrivate *feat_priv(MwfPluginFeature *f) {
  return static_cast<MwfPluginFeaturePrivate *>(mwf_plugin_feature_get_instance_private(f));
}

struct _MwfElementFactory {
  MwfPluginFeature parent_instance;
  // Zero until mwf_plugin_feature_load has called get_type and checked the answer.
  GType type;
  // Null until the plugin is loaded: the registration pass of a load fills it in, as a scan keeps
  // no pointers into the module.
  GType (*get_type)(void);
  GList *templates;  // MwfStaticPadTemplate*, strings in the plugin's bytes; made when asked
  gchar **protocols; // made when asked, likewise
  // Number for the next element created without a name.
  guint counter;
  // Needed beside the list because an element without templates has a null list, which would
  // otherwise be read from the details again on each call.
  bool templates_made;
};
struct _MwfTypeFindFactory {
  MwfPluginFeature parent_instance;
  MwfCaps *caps;
  gchar **extensions;
  // Like the other factories' get_type, set by the registration pass of a load together with
  // user_data.
  MwfTypeFindFunction function;
  gpointer user_data;
};
struct _MwfDeviceProviderFactory {
  MwfPluginFeature parent_instance;
  GType type;
  GType (*get_type)(void);
};
struct _MwfTracerFactory {
  MwfPluginFeature parent_instance;
  GType type;
  GType (*get_type)(void);
};
typedef struct {
  MwfPluginFeatureClass parent_class;
} MwfElementFactoryClass, MwfTypeFindFactoryClass, MwfDeviceProviderFactoryClass,
    MwfTracerFactoryClass;

G_DEFINE_TYPE(MwfElementFactory, mwf_element_factory, MWF_TYPE_PLUGIN_FEATURE)
G_DEFINE_TYPE(MwfTypeFindFactory, mwf_type_find_factory, MWF_TYPE_PLUGIN_FEATURE)
G_DEFINE_TYPE(MwfDeviceProviderFactory, mwf_device_provider_factory, MWF_TYPE_PLUGIN_FEATURE)
G_DEFINE_TYPE(MwfTracerFactory, mwf_tracer_factory, MWF_TYPE_PLUGIN_FEATURE)

static void element_factory_finalize(GObject *object) {
  auto *f = MWF_ELEMENT_FACTORY(object);
  // A template owns its block and any caps stored in it. Its name and caps string lie in the
  // plugin's bytes and must not be freed.
  for (GList *l = f->templates; l; l = l->next) {
    auto *t = static_cast<MwfStaticPadTemplate *>(l->data);
    if (t->static_caps.caps)
      mwf_caps_unref(t->static_caps.caps);
    g_free(t);
  }
  g_list_free(f->templates);
  g_free(f->protocols); // the strings belong to the plugin
  G_OBJECT_CLASS(mwf_element_factory_parent_class)->finalize(object);
}
static void mwf_element_factory_class_init(MwfElementFactoryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = element_factory_finalize;
}
static void mwf_element_factory_init(MwfElementFactory *) {}
static void type_find_factory_finalize(GObject *object) {
  auto *f = MWF_TYPE_FIND_FACTORY(object);
  if (f->caps)
    mwf_caps_unref(f->caps);
  // Frees the array alone, as string_views fills it with pointers into the plugin's bytes.
  g_free(f->extensions);
  G_OBJECT_CLASS(mwf_type_find_factory_parent_class)->finalize(object);
}
static void mwf_type_find_factory_class_init(MwfTypeFindFactoryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = type_find_factory_finalize;
}
static void mwf_type_find_factory_init(MwfTypeFindFactory *) {}
static void mwf_device_provider_factory_class_init(MwfDeviceProviderFactoryClass *) {}
static void mwf_device_provider_factory_init(MwfDeviceProviderFactory *) {}
static void mwf_tracer_factory_class_init(MwfTracerFactoryClass *) {}
static void mwf_tracer_factory_init(MwfTracerFactory *) {}

// NULL-terminated views of a list's strings, or null for a list not given.
static gchar **string_views(const MwfTextList &list) {
  // Keeps "not given" apart from "given but empty": the latter yields an array holding just the
  // terminating null. Release the array with g_free, never g_strfreev, since the strings are
  // borrowed.
  if (!list.bytes)
    return nullptr;
  std::vector<const char *> strings = mwf_text_list_get(list);
  auto **v = g_new0(gchar *, strings.size() + 1);
  for (size_t i = 0; i < strings.size(); i++)
    v[i] = const_cast<gchar *>(strings[i]);
  return v;
}

// Anything that is not one of the first three kinds ends up as a tracer, so a new kind needs its
// own case here.
static GType type_of_kind(MwfFeatureKind kind) {
  return kind == MWF_KIND_ELEMENT           ? MWF_TYPE_ELEMENT_FACTORY
         : kind == MWF_KIND_TYPE_FIND       ? MWF_TYPE_TYPE_FIND_FACTORY
         : kind == MWF_KIND_DEVICE_PROVIDER ? MWF_TYPE_DEVICE_PROVIDER_FACTORY
                                            : MWF_TYPE_TRACER_FACTORY;
}

static MwfPluginFeature *feature_new(MwfPlugin *plugin, const MwfFeatureView &view) {
  GType type = type_of_kind(view.kind);
  // No construct properties: registries make thousands of these at start-up. Templates and
  // protocols are made when asked for.
  auto *f = MWF_PLUGIN_FEATURE(g_object_new(type, nullptr));
  // Takes over the floating reference; the plugin drops it in its finalizer.
  g_object_ref_sink(f);
  // Set explicitly, or the first read would generate a name from the type. load_find matches
  // factories by this name.
  mwf_object_set_name(MWF_OBJECT(f), view.name.c_str());
  MwfPluginFeaturePrivate *p = feat_priv(f);
  p->rank = view.rank;
  p->plugin = plugin;
  // Stores the address of an element of the plugin's vector, so the vector must not grow or be
  // cleared once factories exist.
  p->view = &view;
  // Type finders get their caps and extensions at once, because their getters return the fields as
  // they are. Caps stay null when none were recorded.
  if (view.kind == MWF_KIND_TYPE_FIND) {
    auto *tf = MWF_TYPE_FIND_FACTORY(f);
    MwfFeatureDetails details = mwf_feature_view_details(view);
    if (details.caps.text)
      tf->caps = mwf_caps_from_string(details.caps.text);
    tf->extensions = string_views(details.extensions);
  }
  return f;
}

guint mwf_plugin_feature_get_rank(MwfPluginFeature *feature) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), 0);
  return feat_priv(feature)->rank;
}
void mwf_plugin_feature_set_rank(MwfPluginFeature *feature, guint rank) {
  g_return_if_fail(MWF_IS_PLUGIN_FEATURE(feature));
  feat_priv(feature)->rank = rank;
}
const gchar *mwf_plugin_feature_get_plugin_name(MwfPluginFeature *feature) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), nullptr);
  MwfPlugin *plugin = feat_priv(feature)->plugin;
  // The name is borrowed from the plugin, whereas mwf_plugin_feature_get_plugin returns a
  // reference the caller must drop.
  return plugin ? mwf_plugin_get_name(plugin) : nullptr;
}
MwfPlugin *mwf_plugin_feature_get_plugin(MwfPluginFeature *feature) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), nullptr);
  MwfPlugin *plugin = feat_priv(feature)->plugin;
  return plugin ? MWF_PLUGIN(g_object_ref(plugin)) : nullptr;
}
gboolean mwf_plugin_feature_is_loaded(MwfPluginFeature *feature) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), FALSE);
  return feat_priv(feature)->loaded;
}

gboolean mwf_plugin_feature_check_version(MwfPluginFeature *feature, guint min_major,
                                          guint min_minor, guint min_micro) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), FALSE);
  MwfPlugin *plugin = feat_priv(feature)->plugin;
  const gchar *version = plugin ? mwf_plugin_get_version(plugin) : nullptr;
  guint major = 0, minor = 0, micro = 0;
  // At least major and minor must parse; a missing micro counts as 0. Version "1.4" satisfies
  // 1.3.9, as minor 4 exceeds 3, but not 1.4.1, as micro 0 is below 1.
  if (!version || sscanf(version, "%u.%u.%u", &major, &minor, &micro) < 2)
    return FALSE;
  if (major != min_major)
    return major > min_major;
  if (minor != min_minor)
    return minor > min_minor;
  return micro >= min_micro;
}

// Drops one reference per feature and frees the nodes. The list from
// mwf_plugin_get_features_internal must not come here: its nodes are parts of a single block owned
// by the plugin.
void mwf_plugin_feature_list_free(GList *list) {
  g_list_free_full(list, g_object_unref);
}
void mwf_plugin_list_free(GList *list) {
  g_list_free_full(list, g_object_unref);
}

// Sorting calls these thousands of times: the getters check the types already, so the casts
// here are plain ones.
gint mwf_plugin_feature_name_compare_func(gconstpointer a, gconstpointer b) {
  return g_strcmp0(mwf_object_get_name(static_cast<MwfObject *>(const_cast<gpointer>(a))),
                   mwf_object_get_name(static_cast<MwfObject *>(const_cast<gpointer>(b))));
}
gint mwf_plugin_feature_rank_compare_func(gconstpointer a, gconstpointer b) {
  guint ra = mwf_plugin_feature_get_rank(static_cast<MwfPluginFeature *>(const_cast<gpointer>(a)));
  guint rb = mwf_plugin_feature_get_rank(static_cast<MwfPluginFeature *>(const_cast<gpointer>(b)));
  // Higher ranks sort first, and equal ranks fall back to the name so that the order is stable
  // between runs. Ranks are compared rather than subtracted, since an unsigned difference would
  // wrap.
  if (ra != rb)
    return ra > rb ? -1 : 1;
  return mwf_plugin_feature_name_compare_func(a, b);
}
gint mwf_plugin_name_compare_func(gconstpointer a, gconstpointer b) {
  return g_strcmp0(mwf_plugin_get_name(static_cast<MwfPlugin *>(const_cast<gpointer>(a))),
                   mwf_plugin_get_name(static_cast<MwfPlugin *>(const_cast<gpointer>(b))));
}
gint mwf_static_pad_compare_func(gconstpointer a, gconstpointer b) {
  return g_strcmp0(static_cast<const MwfStaticPadTemplate *>(a)->name_template,
                   static_cast<const MwfStaticPadTemplate *>(b)->name_template);
}

// ---- plugins ----

// What a plugin object keeps in C++ containers: made in place inside the instance, so a
// start-up from the cache allocates none of it apart from the object.
struct MwfPluginState {
  // The plugin's record pointer refers to this member. Taking a new record overwrites it in place,
  // so the pointer stays good.
  MwfPluginEntry entry;
  // A scanned plugin's own bytes, which its entry reads; the front ones are current. Bytes
  // once read stay (a module read again after damage is rare): the registry's index may
  // still point into them.
  std::forward_list<std::string> bytes;
  // The strings are pointers into the entry's bytes, not copies.
  std::vector<const char *> names;   // its feature names, once read
  std::vector<MwfFeatureView> views; // its features' details, once read
  std::vector<std::string> runtime_infos, runtime_warnings, runtime_errors, refused;
};

struct _MwfPlugin {
  MwfObject parent_instance;
  // GObject allocates instances as raw memory and runs no C++ constructors, so the containers live
  // in this buffer. mwf_plugin_init constructs them and mwf_plugin_finalize destroys them by hand.
  alignas(MwfPluginState) unsigned char state[sizeof(MwfPluginState)];
  MwfPluginEntry *record;
  std::vector<std::string> *runtime_warnings; // registry refusals: not cached
  std::vector<std::string> *runtime_errors;   // load failures: not cached
  GList *features;      // MwfPluginFeature, registration order, made on first use
  GList *feature_nodes; // the list's nodes, one block: the list is the plugin's own
  // Each is raised before the work it stands for, so a call that comes back in the middle returns
  // what is there instead of starting over.
  bool features_made, names_read, views_read;
  std::vector<std::string> *refused; // feature names the registry gave to other plugins
  // Set at the very end of a successful load; mwf_plugin_is_loaded tests just this.
  GModule *module;
  GModule *opened;                  // opened ahead by mwf_plugin_list_open_modules, not loaded
  const MwfPluginDesc *opened_desc; // its descriptor
  MwfPluginRecord *scan_target;     // set during a registration pass at scan time
  bool loading;                     // set during the registration pass of a load
};
G_DEFINE_TYPE(MwfPlugin, mwf_plugin, MWF_TYPE_OBJECT)

static MwfPluginState *state_of(MwfPlugin *p) {
  return reinterpret_cast<MwfPluginState *>(p->state);
}
// The loaded module is not closed here, because mwf_plugin_load made it resident.
static void mwf_plugin_finalize(GObject *object) {
  MwfPlugin *p = MWF_PLUGIN(object);
  if (p->opened) // nothing of it was registered: it may go
    g_module_close(p->opened);
  // Factories are released before the state, as they point at its views and bytes. The nodes were
  // allocated as one block, so g_list_free must not be used on them.
  for (GList *l = p->features; l; l = l->next)
    g_object_unref(l->data);
  g_free(p->feature_nodes);
  // Counterpart of the placement new in mwf_plugin_init; without it the vectors and byte strings
  // would leak.
  state_of(p)->~MwfPluginState();
  G_OBJECT_CLASS(mwf_plugin_parent_class)->finalize(object);
}
static void mwf_plugin_class_init(MwfPluginClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = mwf_plugin_finalize;
}
static void mwf_plugin_init(MwfPlugin *p) {
  // Has to come first: the pointers set below lead into this object, and the accessors go through
  // them.
  auto *state = new (p->state) MwfPluginState;
  p->record = &state->entry;
  p->runtime_warnings = &state->runtime_warnings;
  p->runtime_errors = &state->runtime_errors;
  p->refused = &state->refused;
}

static const gchar *str_of(MwfPlugin *plugin, int which) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  return mwf_entry_str(*plugin->record, which);
}
const gchar *mwf_plugin_get_name(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  // Gives an empty string rather than null when there is no name, unlike the filename getter,
  // which turns empty into null.
  return plugin->record->name.c_str();
}
const gchar *mwf_plugin_get_filename(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  return plugin->record->filename.empty() ? nullptr : plugin->record->filename.c_str();
}
const gchar *mwf_plugin_get_description(MwfPlugin *p) {
  return str_of(p, MWF_STR_DESCRIPTION);
}
const gchar *mwf_plugin_get_version(MwfPlugin *p) {
  return str_of(p, MWF_STR_VERSION);
}
const gchar *mwf_plugin_get_license(MwfPlugin *p) {
  return str_of(p, MWF_STR_LICENSE);
}
const gchar *mwf_plugin_get_source(MwfPlugin *p) {
  return str_of(p, MWF_STR_SOURCE);
}
const gchar *mwf_plugin_get_package(MwfPlugin *p) {
  return str_of(p, MWF_STR_PACKAGE);
}
const gchar *mwf_plugin_get_origin(MwfPlugin *p) {
  return str_of(p, MWF_STR_ORIGIN);
}
const gchar *mwf_plugin_get_release_date_string(MwfPlugin *p) {
  return str_of(p, MWF_STR_RELEASE);
}

// The recorded statuses of one kind, then this run's own.
static gchar **strv_of(const MwfTextList &recorded, const std::vector<std::string> &runtime) {
  std::vector<const char *> a = mwf_text_list_get(recorded);
  size_t n = a.size() + runtime.size();
  // No statuses gives null, so an array that is returned holds at least one string.
  // mwf_plugin_load_file counts on this when it takes the last error.
  if (n == 0)
    return nullptr;
  auto **v = g_new0(gchar *, n + 1);
  size_t i = 0;
  // Copies throughout, so the caller frees the result with g_strfreev.
  for (const char *s : a)
    v[i++] = g_strdup(s);
  for (const std::string &s : runtime)
    v[i++] = g_strdup(s.c_str());
  return v;
}
gchar **mwf_plugin_get_status_infos(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  return strv_of(mwf_entry_statuses(*plugin->record, 0), state_of(plugin)->runtime_infos);
}
gchar **mwf_plugin_get_status_warnings(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  mwf_registry_ensure_index(mwf_registry_get()); // refused features are warned about
  return strv_of(mwf_entry_statuses(*plugin->record, 1), *plugin->runtime_warnings);
}
gchar **mwf_plugin_get_status_errors(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  return strv_of(mwf_entry_statuses(*plugin->record, 2), *plugin->runtime_errors);
}

// During a scan, statuses go to the record (and so to the cache); later they are the
// plugin's own for this run.
static std::vector<std::string> &status_list(MwfPlugin *plugin, int kind) {
  static std::vector<std::string> ignored;
  if (plugin->loading) { // the scan recorded these already
    // Emptied on each use, so messages from repeated loads do not pile up in the shared list.
    ignored.clear();
    return ignored;
  }
  MwfPluginRecord *r = plugin->scan_target ? plugin->scan_target : nullptr;
  if (kind == 0)
    return r ? r->infos : state_of(plugin)->runtime_infos;
  if (kind == 1)
    return r ? r->warnings : *plugin->runtime_warnings;
  return r ? r->errors : *plugin->runtime_errors;
}
void mwf_plugin_add_status_info(MwfPlugin *plugin, const gchar *message) {
  g_return_if_fail(MWF_IS_PLUGIN(plugin) && message != nullptr);
  // The list stores a copy; the caller keeps its message and may free it, as add_warning_printf
  // does.
  status_list(plugin, 0).push_back(message);
}
void mwf_plugin_add_status_warning(MwfPlugin *plugin, const gchar *message) {
  g_return_if_fail(MWF_IS_PLUGIN(plugin) && message != nullptr);
  status_list(plugin, 1).push_back(message);
}
void mwf_plugin_add_status_error(MwfPlugin *plugin, const gchar *message) {
  g_return_if_fail(MWF_IS_PLUGIN(plugin) && message != nullptr);
  status_list(plugin, 2).push_back(message);
}
static void add_warning_printf(MwfPlugin *plugin, const char *format, ...) G_GNUC_PRINTF(2, 3);
static void add_warning_printf(MwfPlugin *plugin, const char *format, ...) {
  va_list args;
  va_start(args, format);
  gchar *message = g_strdup_vprintf(format, args);
  va_end(args);
  mwf_plugin_add_status_warning(plugin, message);
  g_free(message);
}

gboolean mwf_plugin_is_loaded(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  return plugin->module != nullptr;
}
gboolean mwf_plugin_is_blacklisted(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  return MWF_OBJECT_FLAG_IS_SET(plugin, MWF_PLUGIN_FLAG_BLACKLISTED);
}

// A scanned record becomes bytes of the plugin's own, in the cache's form, read in place
// like the cache's: one form for both. False if they do not read back (they always should).
static bool take_record(MwfPlugin *plugin, const MwfPluginRecord &record) {
  MwfPluginState *state = state_of(plugin);
  // List nodes do not move, so pointers into older bytes stay good when a new string is put in
  // front. In a vector, growth could move a short string whose characters lie inside the string
  // object itself.
  state->bytes.push_front(mwf_cache_serialize_record(record));
  const std::string &bytes = state->bytes.front();
  std::vector<MwfPluginEntry> entries;
  // A record must read back as exactly one entry. Otherwise the new bytes are dropped and the
  // entry goes on reading the previous ones.
  if (!mwf_cache_parse_payload(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size(),
                               &entries, nullptr, true) ||
      entries.size() != 1) {
    state->bytes.pop_front();
    return false;
  }
  // The entry points into the bytes at the front of the list, which is why they were stored before
  // being parsed.
  state->entry = entries[0];
  // Taken straight from the record, so it does not depend on what the parsed entry says.
  state->entry.transient = record.transient;
  return true;
}

// Callers give either an entry, whose bytes are used where they are, or a record, which is turned
// into bytes first. A record that does not read back ends the process through g_error.
static MwfPlugin *plugin_new(const MwfPluginEntry *entry, const MwfPluginRecord *record) {
  auto *plugin = MWF_PLUGIN(g_object_new(MWF_TYPE_PLUGIN, nullptr));
  g_object_ref_sink(plugin);
  if (entry)
    *plugin->record = *entry;
  else if (!take_record(plugin, *record))
    g_error("mediaweft: a scanned plugin record does not read back");
  mwf_object_set_name(MWF_OBJECT(plugin), plugin->record->name.c_str());
  // The flag is copied from the entry here, and mwf_plugin_is_blacklisted looks at the flag alone.
  if (plugin->record->blacklisted)
    mwf_object_set_flags(MWF_OBJECT(plugin), MWF_PLUGIN_FLAG_BLACKLISTED);
  return plugin;
}
MwfPlugin *mwf_plugin_new_from_record(MwfPluginRecord &&record) {
  return plugin_new(nullptr, &record);
}
MwfPlugin *mwf_plugin_new_from_entry(const MwfPluginEntry &entry) {
  return plugin_new(&entry, nullptr);
}

// The cache's names or details of this plugin are damaged: read its module again (the
// registry's index and cache follow). False if the module no longer gives them.
static bool read_module_again(MwfPlugin *plugin) {
  MwfPluginState *state = state_of(plugin);
  MwfPluginRecord fresh;
  // mwf_plugin_scan_file does not fill in size and time, so the known ones are carried over to the
  // new entry.
  fresh.size = plugin->record->size;
  fresh.mtime = plugin->record->mtime;
  // The name must be unchanged, as the new entry takes the place of the old one inside the same
  // plugin object.
  bool ok = mwf_plugin_scan_file(plugin->record->filename.c_str(), &fresh) &&
            fresh.name == plugin->record->name;
  // The registry's index holds the old names' strings: out with them first.
  mwf_registry_unindex_plugin(mwf_registry_get(), plugin);
  // Emptied whatever the scan gave: on failure the plugin is left without features rather than
  // with half-read ones.
  state->names.clear();
  state->views.clear();
  plugin->names_read = true;
  // The order matters: the record is taken after a good scan, and the names are parsed from the
  // entry that take_record has just replaced.
  ok = ok && take_record(plugin, fresh) && mwf_cache_parse_names(*plugin->record, &state->names);
  if (ok)
    mwf_registry_index_plugin(mwf_registry_get(), plugin);
  if (!ok)
    plugin->runtime_errors->push_back("The registry cache's entry for this plugin is damaged "
                                      "and its module no longer gives its features");
  // Done on failure as well, so the damaged entry is replaced in either case.
  mwf_registry_rewrite_cache(mwf_registry_get());
  return ok;
}

const std::vector<const char *> &mwf_plugin_get_feature_names(MwfPlugin *plugin) {
  if (!plugin->names_read) {
    // Marked before parsing, because reading the module again goes through the registry, which may
    // ask for the names; it then gets the list as it stands.
    plugin->names_read = true;
    if (!mwf_cache_parse_names(*plugin->record, &state_of(plugin)->names))
      read_module_again(plugin);
  }
  return state_of(plugin)->names;
}

// The plugin's feature views, read once; which of them the registry refused is known then.
static const std::vector<MwfFeatureView> &feature_views(MwfPlugin *plugin) {
  MwfPluginState *state = state_of(plugin);
  if (plugin->views_read)
    return state->views;
  // Must precede the parse: the details are checked against state->names, and is_refused needs the
  // refusals that indexing records.
  mwf_registry_ensure_index(mwf_registry_get());
  plugin->views_read = true;
  // A second attempt is made after the module has been read again, with the fresh names and bytes.
  // If that fails too, the plugin simply shows no features.
  if (!mwf_cache_parse_features(*plugin->record, state->names, &state->views) &&
      !(read_module_again(plugin) &&
        mwf_cache_parse_features(*plugin->record, state->names, &state->views)))
    state->views.clear();
  return state->views;
}

// Refusal goes by name alone, whatever the kind of the feature.
static bool is_refused(MwfPlugin *plugin, const MwfFeatureView &view) {
  return std::find(plugin->refused->begin(), plugin->refused->end(), view.name.c_str()) !=
         plugin->refused->end();
}

MwfPluginFeatureSummary *mwf_plugin_get_feature_summaries(MwfPlugin *plugin, guint *n_features) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin) && n_features != nullptr, nullptr);
  const std::vector<MwfFeatureView> &views = feature_views(plugin);
  // One spare element keeps the array non-null and zero-terminated even without features. With
  // three views of which one is refused, n_features is 2 and the last two elements stay zero.
  auto *summaries = g_new0(MwfPluginFeatureSummary, views.size() + 1);
  guint n = 0;
  for (const MwfFeatureView &view : views) {
    if (is_refused(plugin, view))
      continue;
    MwfPluginFeatureSummary &s = summaries[n++];
    // Names, long names and classes are borrowed from the plugin's bytes; only the array itself is
    // the caller's to free.
    s.name = view.name.c_str();
    s.type = type_of_kind(view.kind);
    s.rank = view.rank;
    // For the other kinds long_name and klass remain null.
    if (view.kind == MWF_KIND_ELEMENT)
      mwf_feature_view_long_name_klass(view, &s.long_name, &s.klass);
  }
  *n_features = n;
  return summaries;
}

GList *mwf_plugin_get_features_internal(MwfPlugin *plugin) {
  // The same list is handed out on later calls. It belongs to the plugin, and callers neither free
  // nor change it.
  if (plugin->features_made)
    return plugin->features;
  plugin->features_made = true;
  const std::vector<MwfFeatureView> &views = feature_views(plugin);
  // The features point into the plugin's list of views, which no longer changes.
  plugin->feature_nodes = g_new0(GList, views.size() + 1);
  GList *last = nullptr;
  for (const MwfFeatureView &f : views) {
    if (is_refused(plugin, f))
      continue;
    // Nodes are taken in sequence from the block, so a refused feature leaves no gap. With the
    // second of three views refused, the first and third use nodes 0 and 1 and node 2 is spare.
    GList *node = last ? last + 1 : plugin->feature_nodes;
    node->data = feature_new(plugin, f);
    node->prev = last;
    if (last)
      last->next = node;
    last = node;
  }
  // An empty list has to be null, although the block was allocated; the finalizer frees the block
  // through feature_nodes.
  plugin->features = last ? plugin->feature_nodes : nullptr;
  return plugin->features;
}

void mwf_plugin_refuse_feature(MwfPlugin *plugin, const char *name) {
  // Takes effect when the factories are made. A factory that already exists is not removed.
  plugin->refused->push_back(name);
}

const MwfPluginEntry &mwf_plugin_get_entry(MwfPlugin *plugin) {
  return *plugin->record;
}

// ---- what a registration function calls ----

static bool check_name(MwfPlugin *plugin, const gchar *name, const char *kind) {
  if (!name || !*name) {
    add_warning_printf(plugin, "A %s without a name was registered; it was ignored", kind);
    return false;
  }
  return true;
}

static MwfFeatureRecord *scan_add(MwfPlugin *plugin, MwfFeatureKind kind, const gchar *name,
                                  guint rank, const char *kind_text) {
  if (!check_name(plugin, name, kind_text))
    return nullptr;
  // Names are unique within a plugin across kinds: a type finder called like an element registered
  // earlier is ignored.
  for (const MwfFeatureRecord &f : plugin->scan_target->features)
    if (f.name == name) {
      add_warning_printf(plugin, "Feature '%s' was registered twice; the second was ignored", name);
      return nullptr;
    }
  plugin->scan_target->features.emplace_back();
  // Names and features are added together, keeping both lists equally long and in the same order.
  plugin->scan_target->feature_names.push_back(name);
  // Points into the vector and is good until the next feature is added; the callers finish filling
  // it before they return.
  MwfFeatureRecord *r = &plugin->scan_target->features.back();
  r->kind = kind;
  r->name = name;
  r->rank = rank;
  return r;
}

// At load time: the feature of that name and kind this plugin registered at scan time.
static MwfPluginFeature *load_find(MwfPlugin *plugin, const gchar *name, GType type) {
  if (!name)
    return nullptr;
  // A feature the registry refused has no factory, and one that was not registered at scan time
  // has none either. For both the result is null, and the registration call returns FALSE.
  for (GList *l = mwf_plugin_get_features_internal(plugin); l; l = l->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) &&
        g_strcmp0(mwf_object_get_name(MWF_OBJECT(l->data)), name) == 0)
      return MWF_PLUGIN_FEATURE(l->data);
  return nullptr;
}

static void copy_metadata(MwfFeatureRecord *r, const gchar *const *metadata) {
  // Walks key and value pairs up to a null key. The key is tested before the value is read, so the
  // walk stops at the terminator; a key with a null value ends it as well.
  for (const gchar *const *kv = metadata; kv && kv[0]; kv += 2) {
    if (!kv[1])
      break;
    r->metadata.emplace_back(kv[0], kv[1]);
  }
}
// The flag records whether a list was given, which an empty vector alone could not tell.
static void copy_strings(std::vector<std::string> *into, bool *has, const gchar *const *v) {
  *has = v != nullptr;
  for (; v && *v; v++)
    into->push_back(*v);
}

// Past this check, a call that is not part of a load has a scan_target, which scan_add uses
// without testing it.
static bool registering(MwfPlugin *plugin) {
  if (plugin->scan_target || plugin->loading)
    return true;
  g_critical("mwf_plugin_add_*: plugin '%s' is not registering its features now",
             mwf_plugin_get_name(plugin));
  return false;
}

gboolean mwf_plugin_add_element(MwfPlugin *plugin, const MwfElementInfo *info) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  if (!registering(plugin))
    return FALSE;
  if (!info) {
    mwf_plugin_add_status_warning(plugin,
                                  "An element without details was registered; it was ignored");
    return FALSE;
  }
  // In a load just the type getter is taken from info. Metadata, templates and rank stay as the
  // scan recorded them.
  if (plugin->loading) {
    auto *f = load_find(plugin, info->name, MWF_TYPE_ELEMENT_FACTORY);
    if (f)
      MWF_ELEMENT_FACTORY(f)->get_type = info->get_type;
    return f != nullptr;
  }
  MwfFeatureRecord *r = scan_add(plugin, MWF_KIND_ELEMENT, info->name, info->rank, "element");
  if (!r)
    return FALSE;
  copy_metadata(r, info->metadata);
  for (MwfStaticPadTemplate *const *t = info->pad_templates; t && *t; t++) {
    if (!(*t)->name_template) {
      add_warning_printf(plugin, "Element '%s' has a pad template without a name; it was ignored",
                         info->name);
      continue;
    }
    MwfFeatureRecord::Template tr;
    tr.name = (*t)->name_template;
    tr.direction = (*t)->direction;
    tr.presence = (*t)->presence;
    // Remembers a null caps string separately, since std::string cannot hold one.
    tr.has_caps = (*t)->static_caps.string != nullptr;
    if (tr.has_caps)
      tr.caps = (*t)->static_caps.string;
    r->templates.push_back(tr);
  }
  r->uri_type = info->uri_type;
  copy_strings(&r->protocols, &r->has_protocols, info->uri_protocols);
  r->skip_documentation = info->skip_documentation;
  return TRUE;
}

gboolean mwf_plugin_add_type_find(MwfPlugin *plugin, const MwfTypeFindInfo *info) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  if (!registering(plugin))
    return FALSE;
  if (!info) {
    mwf_plugin_add_status_warning(plugin,
                                  "A type finder without details was registered; it was ignored");
    return FALSE;
  }
  if (plugin->loading) {
    auto *f = load_find(plugin, info->name, MWF_TYPE_TYPE_FIND_FACTORY);
    if (f) {
      // Both point into the module, which stays mapped because a successful load makes it
      // resident.
      MWF_TYPE_FIND_FACTORY(f)->function = info->function;
      MWF_TYPE_FIND_FACTORY(f)->user_data = info->user_data;
    }
    return f != nullptr;
  }
  MwfFeatureRecord *r = scan_add(plugin, MWF_KIND_TYPE_FIND, info->name, info->rank, "type finder");
  if (!r)
    return FALSE;
  r->has_caps = info->caps != nullptr;
  if (info->caps) {
    // Parsed merely as a test: the record keeps the text, and feature_new parses it again. A
    // finder whose caps do not parse is still registered, without caps.
    MwfCaps *caps = mwf_caps_from_string(info->caps);
    if (!caps) {
      add_warning_printf(plugin, "Type finder '%s' has caps that do not parse: %s", info->name,
                         info->caps);
      r->has_caps = false;
    } else {
      mwf_caps_unref(caps);
      r->caps = info->caps;
    }
  }
  copy_strings(&r->extensions, &r->has_extensions, info->extensions);
  return TRUE;
}

gboolean mwf_plugin_add_device_provider(MwfPlugin *plugin, const MwfDeviceProviderInfo *info) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  if (!registering(plugin))
    return FALSE;
  if (!info) {
    mwf_plugin_add_status_warning(
        plugin, "A device provider without details was registered; it was ignored");
    return FALSE;
  }
  if (plugin->loading) {
    auto *f = load_find(plugin, info->name, MWF_TYPE_DEVICE_PROVIDER_FACTORY);
    if (f)
      MWF_DEVICE_PROVIDER_FACTORY(f)->get_type = info->get_type;
    return f != nullptr;
  }
  MwfFeatureRecord *r =
      scan_add(plugin, MWF_KIND_DEVICE_PROVIDER, info->name, info->rank, "device provider");
  if (!r)
    return FALSE;
  // Besides name and rank, metadata is what a provider's record holds; its type getter has to wait
  // for a load.
  copy_metadata(r, info->metadata);
  return TRUE;
}

gboolean mwf_plugin_add_tracer(MwfPlugin *plugin, const MwfTracerInfo *info) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), FALSE);
  if (!registering(plugin))
    return FALSE;
  if (!info) {
    mwf_plugin_add_status_warning(plugin,
                                  "A tracer without details was registered; it was ignored");
    return FALSE;
  }
  if (plugin->loading) {
    auto *f = load_find(plugin, info->name, MWF_TYPE_TRACER_FACTORY);
    if (f)
      MWF_TRACER_FACTORY(f)->get_type = info->get_type;
    return f != nullptr;
  }
  // A tracer's record consists of name and rank, so nothing is left to fill in.
  return scan_add(plugin, MWF_KIND_TRACER, info->name, info->rank, "tracer") != nullptr;
}

// ---- reading a module ----

namespace {
// Lets the failure returns below close the module on their own. Where a module is to stay open,
// release() hands it on.
struct ModuleCloser {
  void operator()(GModule *m) const { g_module_close(m); }
};
using ModulePtr = std::unique_ptr<GModule, ModuleCloser>;

// Opens the module and checks its descriptor; the reason in error on failure.
ModulePtr open_plugin_module(const char *filename, const MwfPluginDesc **desc, GError **error) {
  mwf_note_module_opened();
  // Lazy binding puts off resolving functions until they are called. Local binding keeps a
  // module's symbols to itself, which matters as plugins export their descriptor under the same
  // symbol name.
  ModulePtr module(g_module_open(filename, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL)));
  if (!module) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_MODULE, "Could not open the module: %s",
                g_module_error());
    return nullptr;
  }
  gpointer symbol = nullptr;
  // A symbol can exist and still have a null address, so both are checked.
  if (!g_module_symbol(module.get(), MWF_PLUGIN_DESC_SYMBOL, &symbol) || !symbol) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_DESCRIPTOR,
                "The module is not a Mediaweft plugin: it has no %s", MWF_PLUGIN_DESC_SYMBOL);
    return nullptr;
  }
  auto *d = static_cast<const MwfPluginDesc *>(symbol);
  // Checked before the other fields are read, as their meaning depends on the interface version.
  if (d->abi_version != MWF_PLUGIN_ABI_VERSION) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_DESCRIPTOR,
                "The plugin was built for plugin interface %d; this library has %d", d->abi_version,
                MWF_PLUGIN_ABI_VERSION);
    return nullptr;
  }
  // The major version must match and the plugin's minor may not be newer than the library's. A 1.4
  // library takes plugins built for 1.2 or 1.4, but not for 1.5 or 2.0.
  if (d->major_version != MWF_VERSION_MAJOR || d->minor_version > MWF_VERSION_MINOR) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_DESCRIPTOR,
                "The plugin was built against Mediaweft %d.%d, which is not compatible with "
                "%d.%d",
                d->major_version, d->minor_version, MWF_VERSION_MAJOR, MWF_VERSION_MINOR);
    return nullptr;
  }
  if (!d->name || !*d->name || !g_utf8_validate(d->name, -1, nullptr)) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_DESCRIPTOR,
                "The plugin's descriptor has no name");
    return nullptr;
  }
  if (!d->register_func) {
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_DESCRIPTOR,
                "The plugin's descriptor has no registration function");
    return nullptr;
  }
  *desc = d;
  // The descriptor lies inside the module, so desc may be used only while the module stays open.
  return module;
}

void set_str(MwfPluginRecord *r, int which, const char *value) {
  // Text that is not valid UTF-8 is recorded as not given.
  r->has[which] = value != nullptr && g_utf8_validate(value, -1, nullptr);
  r->strs[which] = r->has[which] ? value : "";
}
} // namespace

bool mwf_plugin_scan_file(const char *filename, MwfPluginRecord *record) {
  record->filename = filename;
  const MwfPluginDesc *desc = nullptr;
  GError *error = nullptr;
  ModulePtr module = open_plugin_module(filename, &desc, &error);
  if (!module) {
    // Without a descriptor there is no plugin name, so the file's base name is used:
    // "/x/libfoo.so" is recorded as "libfoo.so".
    gchar *base = g_path_get_basename(filename);
    record->name = base;
    g_free(base);
    record->blacklisted = true;
    record->errors.push_back(error->message);
    MWF_CAT_INFO(cat(), "blacklisted %s: %s", filename, error->message);
    g_error_free(error);
    return false;
  }
  // The record keeps copies, because the module and its descriptor are gone once this function
  // returns.
  record->name = desc->name;
  set_str(record, MWF_STR_DESCRIPTION, desc->description);
  set_str(record, MWF_STR_VERSION, desc->version);
  set_str(record, MWF_STR_LICENSE, desc->license);
  set_str(record, MWF_STR_SOURCE, desc->source);
  set_str(record, MWF_STR_PACKAGE, desc->package);
  set_str(record, MWF_STR_ORIGIN, desc->origin);
  set_str(record, MWF_STR_RELEASE, desc->release_datetime);
  // A throw-away plugin object collects the registration into the record.
  auto *plugin = MWF_PLUGIN(g_object_new(MWF_TYPE_PLUGIN, "name", desc->name, nullptr));
  g_object_ref_sink(plugin);
  // Borrowed from the descriptor, which is fine for this object: it is released below, before the
  // module is closed.
  plugin->record->name = desc->name;
  plugin->scan_target = record;
  // With scan_target set, the mwf_plugin_add calls made in here append features and statuses to
  // the record.
  bool ok = desc->register_func(plugin);
  plugin->scan_target = nullptr;
  g_object_unref(plugin);
  if (!ok) {
    record->blacklisted = true;
    // Features registered before the failure are dropped, names and records together. Statuses are
    // kept, as they may explain it.
    record->features.clear();
    record->feature_names.clear();
    record->errors.push_back("The plugin's registration function failed");
    MWF_CAT_INFO(cat(), "blacklisted %s: registration failed", filename);
    return false;
  }
  return true;
}

MwfPlugin *mwf_plugin_load(MwfPlugin *plugin) {
  g_return_val_if_fail(MWF_IS_PLUGIN(plugin), nullptr);
  // Loading twice is harmless: the caller gets another reference to the same plugin. A non-null
  // result must be unreferenced.
  if (plugin->module)
    return MWF_PLUGIN(g_object_ref(plugin));
  if (mwf_plugin_is_blacklisted(plugin) || plugin->record->filename.empty())
    return nullptr;
  const MwfPluginDesc *desc = plugin->opened_desc;
  // Takes over a module opened ahead, if there is one, and clears the field so that the finalizer
  // does not close it as well. From here the module is closed on any failure.
  ModulePtr module(std::exchange(plugin->opened, nullptr));
  if (!module) {
    GError *error = nullptr;
    module = open_plugin_module(plugin->record->filename.c_str(), &desc, &error);
    if (!module) {
      plugin->runtime_errors->push_back(error->message);
      g_error_free(error);
      return nullptr;
    }
  }
  // The file may have been replaced since it was scanned. Registering another plugin's features on
  // this object would mix the two.
  if (plugin->record->name != desc->name) {
    plugin->runtime_errors->push_back("The module's file has changed: it is now plugin '" +
                                      std::string(desc->name) + "'");
    return nullptr;
  }
  // Makes the mwf_plugin_add functions look up existing factories instead of recording new ones,
  // and discards statuses the scan has stored already.
  plugin->loading = true;
  bool ok = desc->register_func(plugin);
  plugin->loading = false;
  if (!ok) {
    plugin->runtime_errors->push_back("The plugin's registration function failed");
    return nullptr;
  }
  // Types from the module are registered from now on: it must never be unmapped.
  g_module_make_resident(module.get());
  // Gives up ownership, so leaving the function does not close the module, and marks the plugin as
  // loaded.
  plugin->module = module.release();
  MWF_CAT_DEBUG(cat(), "loaded plugin %s", plugin->record->name.c_str());
  return MWF_PLUGIN(g_object_ref(plugin));
}

// Does the opening ahead of time without running any registration function. mwf_plugin_load later
// picks up the module and its descriptor from the plugin and does not open the file again.
void mwf_plugin_list_open_modules(GList *plugins) {
  for (GList *l = plugins; l; l = l->next) {
    g_return_if_fail(MWF_IS_PLUGIN(l->data));
    MwfPlugin *plugin = MWF_PLUGIN(l->data);
    if (plugin->module || plugin->opened || mwf_plugin_is_blacklisted(plugin) ||
        plugin->record->filename.empty())
      continue;
    // A module that does not open is left to mwf_plugin_load, which says why.
    GError *error = nullptr;
    plugin->opened =
        open_plugin_module(plugin->record->filename.c_str(), &plugin->opened_desc, &error)
            .release();
    g_clear_error(&error);
  }
}

MwfPlugin *mwf_plugin_load_by_name(const gchar *name) {
  MwfPlugin *plugin = mwf_registry_find_plugin(mwf_registry_get(), name);
  if (!plugin)
    return nullptr;
  MwfPlugin *loaded = mwf_plugin_load(plugin);
  // Drops the reference from the lookup; the one returned by mwf_plugin_load goes to the caller.
  g_object_unref(plugin);
  return loaded;
}

MwfPlugin *mwf_plugin_load_file(const gchar *filename, GError **error) {
  g_return_val_if_fail(filename != nullptr, nullptr);
  MwfRegistry *registry = mwf_registry_get();
  GList *plugins = mwf_registry_get_plugin_list(registry);
  MwfPlugin *found = nullptr;
  // Names are compared as text, so a relative and an absolute path to one file do not match. The
  // match takes its own reference because freeing the list drops the list's.
  for (GList *l = plugins; l && !found; l = l->next)
    if (g_strcmp0(mwf_plugin_get_filename(MWF_PLUGIN(l->data)), filename) == 0)
      found = MWF_PLUGIN(g_object_ref(l->data));
  mwf_plugin_list_free(plugins);
  if (!found) {
    MwfPluginRecord record;
    GStatBuf st;
    // If this fails, size and time stay 0 and the scan goes ahead and reports why the file cannot
    // be opened.
    if (g_stat(filename, &st) == 0) {
      record.size = st.st_size;
      // Seconds and nanoseconds joined as microseconds: 2 s and 3,500,000 ns give 2,003,500.
      record.mtime = gint64(st.st_mtim.tv_sec) * G_USEC_PER_SEC + st.st_mtim.tv_nsec / 1000;
    }
    if (!mwf_plugin_scan_file(filename, &record)) {
      g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_MODULE, "Opening module failed: %s",
                  record.errors.empty() ? "unknown reason" : record.errors.back().c_str());
      return nullptr;
    }
    // Kept aside for the error message below, as the record is given away in the next step.
    std::string name = record.name;
    found = mwf_plugin_new_from_record(std::move(record));
    if (!mwf_registry_add_plugin(registry, found)) {
      g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_NAME_MISMATCH,
                  "A plugin named '%s' is already registered from another file", name.c_str());
      g_object_unref(found);
      return nullptr;
    }
  }
  MwfPlugin *loaded = mwf_plugin_load(found);
  if (!loaded) {
    gchar **errors = mwf_plugin_get_status_errors(found);
    // This run's errors come after the recorded ones, so the last string is the most recent,
    // normally the reason the load above failed.
    g_set_error(error, MWF_PLUGIN_ERROR, MWF_PLUGIN_ERROR_MODULE, "Opening module failed: %s",
                errors ? errors[g_strv_length(errors) - 1] : "unknown reason");
    g_strfreev(errors);
  }
  g_object_unref(found);
  return loaded;
}

// ---- loading features ----

MwfPluginFeature *mwf_plugin_feature_load(MwfPluginFeature *feature) {
  g_return_val_if_fail(MWF_IS_PLUGIN_FEATURE(feature), nullptr);
  MwfPluginFeaturePrivate *p = feat_priv(feature);
  if (p->loaded)
    return MWF_PLUGIN_FEATURE(g_object_ref(feature));
  if (!p->plugin)
    return nullptr;
  // Comes before get_type or function is read, because the registration pass run by the load is
  // what sets them.
  MwfPlugin *plugin = mwf_plugin_load(p->plugin);
  if (!plugin)
    return nullptr;
  // The extra reference is not needed: plugins live as long as the registry.
  g_object_unref(plugin);
  const char *name = mwf_object_get_name(MWF_OBJECT(feature));
  auto fail = [&](const char *why) -> MwfPluginFeature * {
    std::string message = std::string("Feature '") + name + "' could not be loaded: " + why;
    // The message is added once, so repeated attempts to use a broken feature do not fill the
    // list.
    if (std::find(p->plugin->runtime_errors->begin(), p->plugin->runtime_errors->end(), message) ==
        p->plugin->runtime_errors->end())
      p->plugin->runtime_errors->push_back(message);
    return nullptr;
  };
  GType (*get_type)(void) = nullptr;
  GType base = G_TYPE_INVALID;
  // Where the checked type goes. It stays null for type finders, which need a function and have no
  // type of their own.
  GType *store = nullptr;
  if (MWF_IS_ELEMENT_FACTORY(feature)) {
    get_type = MWF_ELEMENT_FACTORY(feature)->get_type;
    store = &MWF_ELEMENT_FACTORY(feature)->type;
    base = MWF_TYPE_ELEMENT;
  } else if (MWF_IS_DEVICE_PROVIDER_FACTORY(feature)) {
    get_type = MWF_DEVICE_PROVIDER_FACTORY(feature)->get_type;
    store = &MWF_DEVICE_PROVIDER_FACTORY(feature)->type;
    base = MWF_TYPE_DEVICE_PROVIDER;
  } else if (MWF_IS_TRACER_FACTORY(feature)) {
    get_type = MWF_TRACER_FACTORY(feature)->get_type;
    store = &MWF_TRACER_FACTORY(feature)->type;
    base = MWF_TYPE_TRACER;
  } else if (MWF_IS_TYPE_FIND_FACTORY(feature)) {
    if (!MWF_TYPE_FIND_FACTORY(feature)->function)
      return fail("the plugin gave no type-find function");
  }
  if (store) {
    if (!get_type)
      return fail("the plugin gave no type for it");
    // The type is stored only after the subtype check, so a factory whose check failed keeps its
    // previous value, zero at first.
    GType type = get_type();
    if (!g_type_is_a(type, base))
      return fail("its type is not a subtype of the feature's base type");
    *store = type;
  }
  p->loaded = true;
  return MWF_PLUGIN_FEATURE(g_object_ref(feature));
}

// ---- element factories ----

static const MwfFeatureView &rec_of(gpointer factory) {
  // The view belongs to the plugin; strings read through it are borrowed from the plugin's bytes.
  return *feat_priv(MWF_PLUGIN_FEATURE(factory))->view;
}

MwfElementFactory *mwf_element_factory_find(const gchar *name) {
  g_return_val_if_fail(name != nullptr, nullptr);
  MwfPluginFeature *f =
      mwf_registry_find_feature(mwf_registry_get(), name, MWF_TYPE_ELEMENT_FACTORY);
  return f ? MWF_ELEMENT_FACTORY(f) : nullptr;
}
MwfElement *mwf_element_factory_create(MwfElementFactory *factory, const gchar *name) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), nullptr);
  MwfPluginFeature *loaded = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(factory));
  if (!loaded)
    return nullptr;
  // The caller's own reference keeps the factory alive; this one came from the load.
  g_object_unref(loaded);
  // GObject aborts the process on an abstract type; a factory that cannot make one answers null.
  if (G_TYPE_IS_ABSTRACT(factory->type) || !g_type_is_a(factory->type, MWF_TYPE_ELEMENT))
    return nullptr;
  gchar *made = nullptr;
  // Numbered per factory: one called "foo" makes "foo0", then "foo1". Elements given a name do not
  // advance the counter.
  if (!name)
    name = made =
        g_strdup_printf("%s%u", mwf_object_get_name(MWF_OBJECT(factory)), factory->counter++);
  auto *element = MWF_ELEMENT(g_object_new(factory->type, "name", name, nullptr));
  g_free(made);
  if (element)
    mwf_element_set_factory_internal(element, factory);
  return element;
}
MwfElement *mwf_element_factory_make(const gchar *factory_name, const gchar *name) {
  MwfElementFactory *factory = mwf_element_factory_find(factory_name);
  if (!factory)
    return nullptr;
  MwfElement *element = mwf_element_factory_create(factory, name);
  g_object_unref(factory);
  return element;
}
static const gchar *metadata_of(const MwfFeatureView &r, const gchar *key) {
  return mwf_feature_view_metadata(r, key);
}
static gchar **metadata_keys_of(const MwfFeatureView &r) {
  std::vector<const char *> names = mwf_feature_view_metadata_keys(r);
  auto **keys = g_new0(gchar *, names.size() + 1);
  // Keys are copied, unlike metadata values, so the result is freed with g_strfreev.
  for (size_t i = 0; i < names.size(); i++)
    keys[i] = g_strdup(names[i]);
  return keys;
}
// The factory's static pad templates, made from its details when first asked for.
static GList *templates_of(MwfElementFactory *factory) {
  if (factory->templates_made)
    return factory->templates;
  factory->templates_made = true;
  for (const MwfTemplateView &t : mwf_feature_view_templates(rec_of(factory))) {
    auto *st = g_new0(MwfStaticPadTemplate, 1);
    // Name and caps text are borrowed from the plugin's bytes, which is why the finalizer frees
    // just the block and any caps.
    st->name_template = t.name;
    st->direction = MwfPadDirection(t.direction);
    st->presence = MwfPadPresence(t.presence);
    st->static_caps.string = t.caps;
    factory->templates = g_list_prepend(factory->templates, st);
  }
  // Prepending avoids walking the list for each template; reversing restores the recorded order.
  // Recorded as sink, src, the list is src, sink before this line.
  factory->templates = g_list_reverse(factory->templates);
  return factory->templates;
}
const gchar *mwf_element_factory_get_metadata(MwfElementFactory *factory, const gchar *key) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory) && key != nullptr, nullptr);
  return metadata_of(rec_of(factory), key);
}
gchar **mwf_element_factory_get_metadata_keys(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), nullptr);
  return metadata_keys_of(rec_of(factory));
}
const gchar *mwf_element_factory_get_longname(MwfElementFactory *factory) {
  return mwf_element_factory_get_metadata(factory, MWF_ELEMENT_METADATA_LONGNAME);
}
const gchar *mwf_element_factory_get_klass(MwfElementFactory *factory) {
  return mwf_element_factory_get_metadata(factory, MWF_ELEMENT_METADATA_KLASS);
}
const GList *mwf_element_factory_get_static_pad_templates(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), nullptr);
  // The list remains the factory's, and later calls return the same one.
  return templates_of(factory);
}
guint mwf_element_factory_get_num_pad_templates(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), 0);
  return g_list_length(templates_of(factory));
}
MwfURIType mwf_element_factory_get_uri_type(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), MWF_URI_UNKNOWN);
  // Read from the serialized details on each call; nothing is kept in the factory.
  return MwfURIType(mwf_feature_view_details(rec_of(factory)).uri_type);
}
const gchar *const *mwf_element_factory_get_uri_protocols(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), nullptr);
  // An empty list gives a non-null array and is kept. A list that was not given stays null, so the
  // details are looked at again next time.
  if (!factory->protocols)
    factory->protocols = string_views(mwf_feature_view_details(rec_of(factory)).protocols);
  return factory->protocols;
}
gboolean mwf_element_factory_get_skip_documentation(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), FALSE);
  return mwf_feature_view_details(rec_of(factory)).skip_documentation;
}
GType mwf_element_factory_get_element_type(MwfElementFactory *factory) {
  g_return_val_if_fail(MWF_IS_ELEMENT_FACTORY(factory), G_TYPE_INVALID);
  // G_TYPE_INVALID until the factory has been loaded; asking does not load it.
  return factory->type;
}

// ---- type-find, device-provider and tracer factories ----

MwfCaps *mwf_type_find_factory_get_caps(MwfTypeFindFactory *factory) {
  g_return_val_if_fail(MWF_IS_TYPE_FIND_FACTORY(factory), nullptr);
  // Borrowed from the factory, with no reference added; null if the finder has no caps.
  return factory->caps;
}
const gchar *const *mwf_type_find_factory_get_extensions(MwfTypeFindFactory *factory) {
  g_return_val_if_fail(MWF_IS_TYPE_FIND_FACTORY(factory), nullptr);
  return factory->extensions;
}
gboolean mwf_type_find_factory_has_function(MwfTypeFindFactory *factory) {
  g_return_val_if_fail(MWF_IS_TYPE_FIND_FACTORY(factory), FALSE);
  // FALSE before the plugin is loaded, even for a finder that will have one, since the function is
  // attached during the load.
  return factory->function != nullptr;
}
void mwf_type_find_factory_call_function(MwfTypeFindFactory *factory, MwfTypeFind *find) {
  g_return_if_fail(MWF_IS_TYPE_FIND_FACTORY(factory) && find != nullptr);
  MwfPluginFeature *loaded = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(factory));
  if (!loaded)
    return;
  // A loaded type finder has a function, as mwf_plugin_feature_load refuses one without. The
  // reference in loaded is held until the call is over, so the factory outlives it.
  factory->function(find, factory->user_data);
  g_object_unref(loaded);
}
const gchar *mwf_device_provider_factory_get_metadata(MwfDeviceProviderFactory *factory,
                                                      const gchar *key) {
  g_return_val_if_fail(MWF_IS_DEVICE_PROVIDER_FACTORY(factory) && key, nullptr);
  return metadata_of(rec_of(factory), key);
}
gchar **mwf_device_provider_factory_get_metadata_keys(MwfDeviceProviderFactory *factory) {
  g_return_val_if_fail(MWF_IS_DEVICE_PROVIDER_FACTORY(factory), nullptr);
  return metadata_keys_of(rec_of(factory));
}
MwfDeviceProvider *mwf_device_provider_factory_get(MwfDeviceProviderFactory *factory) {
  g_return_val_if_fail(MWF_IS_DEVICE_PROVIDER_FACTORY(factory), nullptr);
  MwfPluginFeature *loaded = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(factory));
  if (!loaded)
    return nullptr;
  g_object_unref(loaded);
  // Makes a new provider on each call, named after its factory; none is kept for reuse.
  return MWF_DEVICE_PROVIDER(
      g_object_new(factory->type, "name", mwf_object_get_name(MWF_OBJECT(factory)), nullptr));
}
GType mwf_tracer_factory_get_tracer_type(MwfTracerFactory *factory) {
  g_return_val_if_fail(MWF_IS_TRACER_FACTORY(factory), G_TYPE_INVALID);
  // As for elements, G_TYPE_INVALID until the feature has been loaded.
  return factory->type;
}
