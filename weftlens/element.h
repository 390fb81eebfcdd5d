/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Element details: factory details, hierarchy, interfaces, pad templates, clocking, URI handling,
// pads, properties, signals and actions, children and presets.
#pragma once

#include <mediaweft/mediaweft.h>

// 0 on success, -1 when the factory cannot be loaded or no element can be created.
int print_element_info(MwfElementFactory *factory, gboolean print_names);
void print_hierarchy(GType type, gint level, gint *maxlevel);
void print_interfaces(GType type);
void print_caps(const MwfCaps *caps, const gchar *pfx, const gchar *label);
