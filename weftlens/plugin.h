/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Plugin printing: details, status, features and installer hints; and the sort order of lists.
#pragma once

#include <mediaweft/mediaweft.h>

// The registry's lists, sorted by name when sort_output is 1.
GList *get_plugin_list();
GList *get_feature_list_by_plugin(const gchar *plugin_name);
// A plugin's feature summaries in the same order as its list.
void sort_summaries_if_asked(MwfPluginFeatureSummary *features, guint n);

// Opens, together and ahead, the modules of the listed plugins that have an element factory:
// for -a, which loads every one of them.
void open_element_plugin_modules(GList *plugins);

// Whether the plugin's source module or origin makes it one of the documented plugins.
gboolean plugin_has_documentation(MwfPlugin *plugin);

void print_plugin_info(MwfPlugin *plugin);
void print_plugin_status(MwfPlugin *plugin);
void print_plugin_features(MwfPlugin *plugin);
void print_plugin_automatic_install_info(MwfPlugin *plugin);
