/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The registry-wide reports: the full listing, URI handlers, blacklisted plugins, installer
// hints; and the report for one name.
#pragma once

#include <glib.h>

void print_element_list(gboolean print_all, const gchar *ftypes);
void print_all_uri_handlers();
void print_blacklist();
void print_all_plugin_automatic_install_info();
// 0 when something of that name was shown, -1 otherwise (the message is on standard error).
int print_feature_or_plugin(const gchar *arg, gboolean plugin_only, gboolean print_aii);
