/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The string-info table: nicks, choices and aliases of a key packed as 32-bit words, in the
// layout that GIO's settings reader searches without decoding any string.
#pragma once

#include <glib.h>

// Longest string (in bytes) that one string unit can hold.
constexpr gsize STRINFO_MAX_STRING = 65;

// Appends a value entry: the value word, then the string's words with the value marker.
void strinfo_builder_append_item(GString *builder, const gchar *string, guint32 value);

// Appends an alias entry pointing at the value entry of `target`; FALSE when target is absent.
gboolean strinfo_builder_append_alias(GString *builder, const gchar *alias, const gchar *target);

// Whether `string` is present as a value entry or as an alias.
gboolean strinfo_builder_contains(GString *builder, const gchar *string);

// Whether `value` is present as the value word of an entry.
gboolean strinfo_builder_contains_value(GString *builder, guint32 value);

// Position of the entry's value word, or -1.
gint strinfo_find_string(const guint32 *strinfo, guint length, const gchar *string, gboolean alias);

// Convenience over a builder buffer.
gint strinfo_builder_find(GString *builder, const gchar *string, gboolean alias);

// A string, or an array or maybe of such, whose every string is a value entry.
gboolean is_valid_choices(GVariant *value, GString *strinfo);

// The table's words in host order, as the GVariant array type "au".
GVariant *strinfo_to_variant(GString *strinfo);
