/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Plugins, plugin features and the factories a plugin provides; the descriptor a plugin
 * module exports and the calls its registration function makes. */
#pragma once

#include <mediaweft/mwfelement.h>
#include <mediaweft/mwfinterfaces.h>

G_BEGIN_DECLS

typedef enum {
  MWF_RANK_NONE = 0,
  MWF_RANK_MARGINAL = 64,
  MWF_RANK_SECONDARY = 128,
  MWF_RANK_PRIMARY = 256,
} MwfRank;

/* ---- plugins ---- */

#define MWF_TYPE_PLUGIN (mwf_plugin_get_type())
MWF_API G_DECLARE_FINAL_TYPE(MwfPlugin, mwf_plugin, MWF, PLUGIN, MwfObject);

typedef enum {
  MWF_PLUGIN_FLAG_BLACKLISTED = (MWF_OBJECT_FLAG_LAST << 1), /* 0x20: unusable, see errors */
} MwfPluginFlags;

#define MWF_PLUGIN_ERROR (mwf_plugin_error_quark())
typedef enum {
  MWF_PLUGIN_ERROR_MODULE = 1,       /* the file is not a loadable module */
  MWF_PLUGIN_ERROR_DESCRIPTOR = 2,   /* no usable mwf_plugin_desc */
  MWF_PLUGIN_ERROR_REGISTRATION = 3, /* the registration function failed */
  MWF_PLUGIN_ERROR_NAME_MISMATCH = 4,
} MwfPluginError;
MWF_API GQuark mwf_plugin_error_quark(void);

/* All strings are owned by the plugin and may be NULL (a blacklisted entry knows only its
 * name, taken from the file name, and its file name). */
MWF_API const gchar *mwf_plugin_get_name(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_description(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_filename(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_version(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_license(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_source(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_package(MwfPlugin *plugin);
MWF_API const gchar *mwf_plugin_get_origin(MwfPlugin *plugin);
/* "YYYY-MM-DD" or "YYYY-MM-DDTHH:MMZ", or NULL. */
MWF_API const gchar *mwf_plugin_get_release_date_string(MwfPlugin *plugin);
/* Newly allocated NULL-terminated messages, or NULL when there are none. Errors say why a
 * plugin is blacklisted; warnings say what of its registration was refused. */
MWF_API gchar **mwf_plugin_get_status_infos(MwfPlugin *plugin);
MWF_API gchar **mwf_plugin_get_status_warnings(MwfPlugin *plugin);
MWF_API gchar **mwf_plugin_get_status_errors(MwfPlugin *plugin);
MWF_API void mwf_plugin_add_status_info(MwfPlugin *plugin, const gchar *message);
MWF_API void mwf_plugin_add_status_warning(MwfPlugin *plugin, const gchar *message);
MWF_API void mwf_plugin_add_status_error(MwfPlugin *plugin, const gchar *message);
MWF_API gboolean mwf_plugin_is_loaded(MwfPlugin *plugin);
MWF_API gboolean mwf_plugin_is_blacklisted(MwfPlugin *plugin);
/* Opens the module (kept open for good) and makes its feature types; a new reference to the
 * loaded plugin, or NULL. */
MWF_API MwfPlugin *mwf_plugin_load(MwfPlugin *plugin);
/* Opens the modules of a list of plugins one after another, registering nothing yet; loading
 * one of them later uses its open module. For a program about to load many plugins: the
 * dynamic loader walks its records of every open module at each open, and that walk stays
 * fast while those records lie together in memory, not strewn among what loading each plugin
 * makes. A module that does not open is left to mwf_plugin_load, which says why. */
MWF_API void mwf_plugin_list_open_modules(GList *plugins);
/* Loads one plugin file and adds it to the registry (or returns the plugin already
 * registered from that file); a new reference, or NULL with the reason. */
MWF_API MwfPlugin *mwf_plugin_load_file(const gchar *filename, GError **error);
MWF_API MwfPlugin *mwf_plugin_load_by_name(const gchar *name);
MWF_API void mwf_plugin_list_free(GList *list);
MWF_API gint mwf_plugin_name_compare_func(gconstpointer a, gconstpointer b);

/* ---- plugin features ---- */

#define MWF_TYPE_PLUGIN_FEATURE (mwf_plugin_feature_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfPluginFeature, mwf_plugin_feature, MWF, PLUGIN_FEATURE,
                                 MwfObject);
struct _MwfPluginFeatureClass {
  MwfObjectClass parent_class;
  gpointer _mwf_reserved[4];
};
/* The feature's name is its object name (mwf_object_get_name). */
MWF_API guint mwf_plugin_feature_get_rank(MwfPluginFeature *feature);
MWF_API void mwf_plugin_feature_set_rank(MwfPluginFeature *feature, guint rank);
MWF_API const gchar *mwf_plugin_feature_get_plugin_name(MwfPluginFeature *feature);
/* A new reference, or NULL. */
MWF_API MwfPlugin *mwf_plugin_feature_get_plugin(MwfPluginFeature *feature);
/* TRUE when the feature's plugin has at least version major.minor.micro. */
MWF_API gboolean mwf_plugin_feature_check_version(MwfPluginFeature *feature, guint min_major,
                                                  guint min_minor, guint min_micro);
/* Loads the plugin and makes the feature's type: a new reference to the loaded feature
 * (usable for creating elements, tracers, ...), or NULL when that fails. */
MWF_API MwfPluginFeature *mwf_plugin_feature_load(MwfPluginFeature *feature);
MWF_API gboolean mwf_plugin_feature_is_loaded(MwfPluginFeature *feature);
MWF_API void mwf_plugin_feature_list_free(GList *list);
MWF_API gint mwf_plugin_feature_name_compare_func(gconstpointer a, gconstpointer b);
MWF_API gint mwf_plugin_feature_rank_compare_func(gconstpointer a, gconstpointer b);
MWF_API gint mwf_static_pad_compare_func(gconstpointer a, gconstpointer b);

/* What a listing shows of a feature, read without making its object. */
typedef struct {
  const gchar *name;
  GType type; /* MWF_TYPE_ELEMENT_FACTORY, MWF_TYPE_TYPE_FIND_FACTORY, ... */
  guint rank;
  const gchar *long_name; /* elements' "long-name" metadata, or NULL */
  const gchar *klass;     /* elements' "klass" metadata, or NULL */
  gpointer _mwf_reserved[4];
} MwfPluginFeatureSummary;
/* The plugin's features as mwf_registry_get_feature_list_by_plugin lists them (same features,
 * same order), as *n_features summaries: listing thousands of features this way makes no
 * objects. Free the array with g_free; its strings belong to the plugin. */
MWF_API MwfPluginFeatureSummary *mwf_plugin_get_feature_summaries(MwfPlugin *plugin,
                                                                  guint *n_features);

/* ---- element factories ---- */

#define MWF_ELEMENT_METADATA_LONGNAME "long-name"
#define MWF_ELEMENT_METADATA_KLASS "klass"
#define MWF_ELEMENT_METADATA_DESCRIPTION "description"
#define MWF_ELEMENT_METADATA_AUTHOR "author"
#define MWF_ELEMENT_METADATA_DOC_URI "doc-uri"
#define MWF_ELEMENT_METADATA_ICON_NAME "icon-name"

#define MWF_TYPE_ELEMENT_FACTORY (mwf_element_factory_get_type())
MWF_API GType mwf_element_factory_get_type(void);
#define MWF_ELEMENT_FACTORY(o)                                                                     \
  (G_TYPE_CHECK_INSTANCE_CAST((o), MWF_TYPE_ELEMENT_FACTORY, MwfElementFactory))
#define MWF_IS_ELEMENT_FACTORY(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), MWF_TYPE_ELEMENT_FACTORY))

/* A new reference to a loaded factory of that name, or NULL. */
MWF_API MwfElementFactory *mwf_element_factory_find(const gchar *name);
/* A new element (floating), or NULL when the factory cannot be loaded. name may be NULL:
 * the element is then named after the factory and a counter ("factory0"). */
MWF_API MwfElement *mwf_element_factory_create(MwfElementFactory *factory, const gchar *name);
MWF_API MwfElement *mwf_element_factory_make(const gchar *factory_name, const gchar *name);
/* Owned by the factory, or NULL. */
MWF_API const gchar *mwf_element_factory_get_metadata(MwfElementFactory *factory, const gchar *key);
/* Newly allocated keys in the order the plugin gave them. */
MWF_API gchar **mwf_element_factory_get_metadata_keys(MwfElementFactory *factory);
MWF_API const gchar *mwf_element_factory_get_longname(MwfElementFactory *factory);
MWF_API const gchar *mwf_element_factory_get_klass(MwfElementFactory *factory);
/* Borrowed list of MwfStaticPadTemplate (static_caps.string may be NULL). */
MWF_API const GList *mwf_element_factory_get_static_pad_templates(MwfElementFactory *factory);
MWF_API guint mwf_element_factory_get_num_pad_templates(MwfElementFactory *factory);
MWF_API MwfURIType mwf_element_factory_get_uri_type(MwfElementFactory *factory);
/* NULL-terminated, owned by the factory; NULL when it handles no URIs. */
MWF_API const gchar *const *mwf_element_factory_get_uri_protocols(MwfElementFactory *factory);
MWF_API gboolean mwf_element_factory_get_skip_documentation(MwfElementFactory *factory);
/* G_TYPE_INVALID until loaded. */
MWF_API GType mwf_element_factory_get_element_type(MwfElementFactory *factory);

/* ---- type finders ---- */

/* What a type-find function looks at and reports to. */
typedef struct {
  /* bytes [offset, offset + size) or NULL when there are not that many */
  const guint8 *(*peek)(gpointer data, gint64 offset, guint size);
  void (*suggest)(gpointer data, guint probability, MwfCaps *caps);
  gpointer data;
} MwfTypeFind;
typedef void (*MwfTypeFindFunction)(MwfTypeFind *find, gpointer user_data);
enum {
  MWF_TYPE_FIND_NONE = 0,
  MWF_TYPE_FIND_MINIMUM = 1,
  MWF_TYPE_FIND_POSSIBLE = 50,
  MWF_TYPE_FIND_LIKELY = 80,
  MWF_TYPE_FIND_NEARLY_CERTAIN = 99,
  MWF_TYPE_FIND_MAXIMUM = 100,
};
MWF_API const guint8 *mwf_type_find_peek(MwfTypeFind *find, gint64 offset, guint size);
MWF_API void mwf_type_find_suggest(MwfTypeFind *find, guint probability, MwfCaps *caps);

#define MWF_TYPE_TYPE_FIND_FACTORY (mwf_type_find_factory_get_type())
MWF_API GType mwf_type_find_factory_get_type(void);
typedef struct _MwfTypeFindFactory MwfTypeFindFactory;
#define MWF_TYPE_FIND_FACTORY(o)                                                                   \
  (G_TYPE_CHECK_INSTANCE_CAST((o), MWF_TYPE_TYPE_FIND_FACTORY, MwfTypeFindFactory))
#define MWF_IS_TYPE_FIND_FACTORY(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), MWF_TYPE_TYPE_FIND_FACTORY))
/* Borrowed; NULL when the factory names no caps. */
MWF_API MwfCaps *mwf_type_find_factory_get_caps(MwfTypeFindFactory *factory);
/* NULL-terminated, owned by the factory; NULL when it names no extensions. */
MWF_API const gchar *const *mwf_type_find_factory_get_extensions(MwfTypeFindFactory *factory);
MWF_API gboolean mwf_type_find_factory_has_function(MwfTypeFindFactory *factory);
/* On a loaded factory. */
MWF_API void mwf_type_find_factory_call_function(MwfTypeFindFactory *factory, MwfTypeFind *find);
/* Runs every type finder (highest rank first) on the bytes; the caps of the most probable
 * suggestion (a new reference) or NULL; probability (if given) receives its probability. */
MWF_API MwfCaps *mwf_type_find_helper_for_data(const guint8 *data, gsize size, guint *probability);

/* ---- device providers ---- */

#define MWF_TYPE_DEVICE (mwf_device_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfDevice, mwf_device, MWF, DEVICE, MwfObject);
struct _MwfDeviceClass {
  MwfObjectClass parent_class;
  gpointer _mwf_reserved[4];
};
/* Properties "display-name", "device-class" (strings) and "caps" (MwfCaps), construct-only. */
MWF_API const gchar *mwf_device_get_display_name(MwfDevice *device);
MWF_API const gchar *mwf_device_get_device_class(MwfDevice *device);
/* A new reference, or NULL. */
MWF_API MwfCaps *mwf_device_get_caps(MwfDevice *device);

#define MWF_TYPE_DEVICE_PROVIDER (mwf_device_provider_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfDeviceProvider, mwf_device_provider, MWF, DEVICE_PROVIDER,
                                 MwfObject);
struct _MwfDeviceProviderClass {
  MwfObjectClass parent_class;
  /* A new list of new (floating) devices. */
  GList *(*probe)(MwfDeviceProvider *provider);
  gpointer _mwf_reserved[4];
};
/* A list of new references; free with g_list_free_full (list, g_object_unref). */
MWF_API GList *mwf_device_provider_get_devices(MwfDeviceProvider *provider);

#define MWF_TYPE_DEVICE_PROVIDER_FACTORY (mwf_device_provider_factory_get_type())
MWF_API GType mwf_device_provider_factory_get_type(void);
typedef struct _MwfDeviceProviderFactory MwfDeviceProviderFactory;
#define MWF_DEVICE_PROVIDER_FACTORY(o)                                                             \
  (G_TYPE_CHECK_INSTANCE_CAST((o), MWF_TYPE_DEVICE_PROVIDER_FACTORY, MwfDeviceProviderFactory))
#define MWF_IS_DEVICE_PROVIDER_FACTORY(o)                                                          \
  (G_TYPE_CHECK_INSTANCE_TYPE((o), MWF_TYPE_DEVICE_PROVIDER_FACTORY))
MWF_API const gchar *mwf_device_provider_factory_get_metadata(MwfDeviceProviderFactory *factory,
                                                              const gchar *key);
MWF_API gchar **mwf_device_provider_factory_get_metadata_keys(MwfDeviceProviderFactory *factory);
/* A new provider, or NULL when the factory cannot be loaded. */
MWF_API MwfDeviceProvider *mwf_device_provider_factory_get(MwfDeviceProviderFactory *factory);

/* ---- tracers ---- */

#define MWF_TYPE_TRACER (mwf_tracer_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfTracer, mwf_tracer, MWF, TRACER, MwfObject);
struct _MwfTracerClass {
  MwfObjectClass parent_class;
  /* Hooks around every mwf_pad_push; either may be NULL. */
  void (*pad_push_pre)(MwfTracer *tracer, MwfPad *pad, MwfBuffer *buffer);
  void (*pad_push_post)(MwfTracer *tracer, MwfPad *pad, MwfFlowReturn ret);
  gpointer _mwf_reserved[4];
};
/* A tracer's "params" property (string, construct-only) holds the text between the
 * parentheses of its MWF_TRACERS entry; the framework sets the properties it names. */
/* A list of new references to the tracers switched on by MWF_TRACERS, in its order. */
MWF_API GList *mwf_tracing_get_active_tracers(void);

#define MWF_TYPE_TRACER_FACTORY (mwf_tracer_factory_get_type())
MWF_API GType mwf_tracer_factory_get_type(void);
typedef struct _MwfTracerFactory MwfTracerFactory;
#define MWF_TRACER_FACTORY(o)                                                                      \
  (G_TYPE_CHECK_INSTANCE_CAST((o), MWF_TYPE_TRACER_FACTORY, MwfTracerFactory))
#define MWF_IS_TRACER_FACTORY(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), MWF_TYPE_TRACER_FACTORY))
/* The tracer's object type; G_TYPE_INVALID until loaded. */
MWF_API GType mwf_tracer_factory_get_tracer_type(MwfTracerFactory *factory);

/* ---- what a plugin module provides ---- */

/* Features as a plugin writes them down: static data the framework copies. Function pointers
 * (get_type, function) are used only when the feature is loaded. */
typedef struct {
  const gchar *name;
  guint rank;
  GType (*get_type)(void);
  const gchar *const *metadata; /* "key", "value", ..., NULL: long-name, klass, description
                                   and author are expected; doc-uri and others optional */
  MwfStaticPadTemplate *const *pad_templates; /* NULL-terminated, or NULL */
  MwfURIType uri_type;
  const gchar *const *uri_protocols; /* NULL-terminated, or NULL */
  gboolean skip_documentation;
} MwfElementInfo;

typedef struct {
  const gchar *name;
  guint rank;
  MwfTypeFindFunction function;
  const gchar *caps;              /* or NULL */
  const gchar *const *extensions; /* NULL-terminated, or NULL */
  gpointer user_data;
} MwfTypeFindInfo;

typedef struct {
  const gchar *name;
  guint rank;
  GType (*get_type)(void);
  const gchar *const *metadata; /* as for elements */
} MwfDeviceProviderInfo;

typedef struct {
  const gchar *name;
  guint rank;
  GType (*get_type)(void);
} MwfTracerInfo;

/* Called from the registration function. A feature without a name, or with a name the
 * plugin (or the registry) has already, is refused with a status warning and FALSE. */
MWF_API gboolean mwf_plugin_add_element(MwfPlugin *plugin, const MwfElementInfo *info);
MWF_API gboolean mwf_plugin_add_type_find(MwfPlugin *plugin, const MwfTypeFindInfo *info);
MWF_API gboolean mwf_plugin_add_device_provider(MwfPlugin *plugin,
                                                const MwfDeviceProviderInfo *info);
MWF_API gboolean mwf_plugin_add_tracer(MwfPlugin *plugin, const MwfTracerInfo *info);

/* The registration function says what the plugin provides through mwf_plugin_add_*; it runs
 * when the registry scans the module (which is closed again afterwards) and when the module
 * is loaded for good. It must not register GTypes itself: the get_type functions do that
 * when a feature is loaded. FALSE blacklists the plugin. */
typedef gboolean (*MwfPluginRegisterFunc)(MwfPlugin *plugin);

#define MWF_PLUGIN_ABI_VERSION 1
typedef struct {
  gint abi_version;   /* MWF_PLUGIN_ABI_VERSION */
  gint major_version; /* framework version the plugin was built against */
  gint minor_version;
  const gchar *name;
  const gchar *description;
  MwfPluginRegisterFunc register_func;
  const gchar *version;
  const gchar *license;
  const gchar *source;
  const gchar *package;
  const gchar *origin;
  const gchar *release_datetime; /* "YYYY-MM-DD" or "YYYY-MM-DDTHH:MMZ", or NULL */
  gpointer _mwf_reserved[4];
} MwfPluginDesc;

/* The symbol every plugin module exports. */
#define MWF_PLUGIN_DESC_SYMBOL "mwf_plugin_desc"
#ifdef __cplusplus
#define MWF_PLUGIN_EXTERN_C extern "C"
#else
#define MWF_PLUGIN_EXTERN_C extern
#endif
/* In one source file of the plugin:
 *   MWF_PLUGIN_DEFINE ("myplugin", "What it does", register_func, "1.0.0", "LGPL",
 *                      "my-source-module", "My package", "https://example.org/", NULL)
 * (the last argument is the release date, or NULL). */
#define MWF_PLUGIN_DEFINE(name, description, register_func, version, license, source, package,     \
                          origin, release_datetime)                                                \
  MWF_PLUGIN_EXTERN_C MWF_API const MwfPluginDesc mwf_plugin_desc;                                 \
  const MwfPluginDesc mwf_plugin_desc = {MWF_PLUGIN_ABI_VERSION,                                   \
                                         MWF_VERSION_MAJOR,                                        \
                                         MWF_VERSION_MINOR,                                        \
                                         name,                                                     \
                                         description,                                              \
                                         register_func,                                            \
                                         version,                                                  \
                                         license,                                                  \
                                         source,                                                   \
                                         package,                                                  \
                                         origin,                                                   \
                                         release_datetime,                                         \
                                         {NULL, NULL, NULL, NULL}};

G_END_DECLS
