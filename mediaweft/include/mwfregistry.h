/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The registry: every plugin on the plugin path and the features they provide. */
#pragma once

#include <mediaweft/mwfplugin.h>

G_BEGIN_DECLS

#define MWF_TYPE_REGISTRY (mwf_registry_get_type())
MWF_API G_DECLARE_FINAL_TYPE(MwfRegistry, mwf_registry, MWF, REGISTRY, MwfObject);

/* The process's registry (borrowed), filled by mwf_init. */
MWF_API MwfRegistry *mwf_registry_get(void);

/* Lists of new references in registry order (plugin path order, files by name within a
 * directory, features in the order their plugin registered them); free them with
 * mwf_plugin_list_free / mwf_plugin_feature_list_free. */
MWF_API GList *mwf_registry_get_plugin_list(MwfRegistry *registry);
/* Features of that type (or of a subtype); G_TYPE_INVALID or MWF_TYPE_PLUGIN_FEATURE: all. */
MWF_API GList *mwf_registry_get_feature_list(MwfRegistry *registry, GType type);
MWF_API GList *mwf_registry_get_feature_list_by_plugin(MwfRegistry *registry,
                                                       const gchar *plugin_name);
/* New references, or NULL. */
MWF_API MwfPlugin *mwf_registry_find_plugin(MwfRegistry *registry, const gchar *name);
MWF_API MwfPluginFeature *mwf_registry_find_feature(MwfRegistry *registry, const gchar *name,
                                                    GType type);
MWF_API MwfPluginFeature *mwf_registry_lookup_feature(MwfRegistry *registry, const gchar *name);
MWF_API guint mwf_registry_get_plugin_count(MwfRegistry *registry);

/* How many plugin modules this process has opened (scans and loads); a start-up served by a
 * valid cache opens none. */
MWF_API guint mwf_registry_get_module_open_count(MwfRegistry *registry);
/* The cache file in use, or NULL when the cache is switched off. */
MWF_API const gchar *mwf_registry_get_cache_file(MwfRegistry *registry);
/* Whether this start-up read a valid cache / wrote a new one. */
MWF_API gboolean mwf_registry_cache_was_read(MwfRegistry *registry);
MWF_API gboolean mwf_registry_cache_was_written(MwfRegistry *registry);

G_END_DECLS
