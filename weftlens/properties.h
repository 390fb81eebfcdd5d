/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Property and value printing: the property listings of elements, pad types and tracers, and the
// fields of caps structures and structure-valued properties.
#pragma once

#include <glib-object.h>

void print_object_properties_info(GObject *obj, GObjectClass *obj_class, const gchar *desc);
gboolean print_field(const gchar *field, const GValue *value, gpointer pfx);
gint sort_gparamspecs(GParamSpec **a, GParamSpec **b);
// The nicks of a flags value joined by "+", or "(none)"; the caller frees it.
gchar *flags_to_string(GFlagsValue *vals, guint flags);
