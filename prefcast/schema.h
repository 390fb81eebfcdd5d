/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The schema document model and the markup parser that fills it from schema files.
#pragma once

#include <glib.h>

#include <vector>

// An enumerated or flags type.
struct EnumState {
  GString *strinfo; // its members as value entries
  gboolean is_flags;
};

// A key, a child entry or an override. Its name (the table's key) is stored right after the
// record, in the same allocation: a large tree has hundreds of thousands of keys.
struct KeyState {
  gchar *child_schema; // set only for child entries
  GVariantType *type;  // shared, owned by the ParseState's `types`
  gchar *l10n_context;
  gchar *l10n_text; // a localised default's text as translators see it (context first)
  GVariant *default_value;
  GVariantDict *desktop_defaults; // from override files
  GString *strinfo; // nullptr until the key has members, choices or aliases; one of the
                    // ParseState's shared tables unless `strinfo_owned`
  GVariant *minimum;
  GVariant *maximum;
  gchar l10n_category;    // 'm', 't', or 0
  bool strinfo_owned : 1; // the key's own table, still growing (choices, aliases)
  bool has_domain : 1;
  bool is_enum : 1;
  bool is_flags : 1;
  bool has_choices : 1;
  bool has_aliases : 1;
  bool is_override : 1;
  bool summary_seen : 1;
  bool description_seen : 1;
};

struct SchemaState {
  SchemaState *extends; // a reference into ParseState::schemas
  gchar *path;
  gchar *gettext_domain;
  gchar *extends_name;
  gchar *list_of;
  GHashTable *keys; // name -> KeyState, which owns the name; child entries under "name/"
  gboolean has_children;
};

struct ParseState {
  gboolean strict;
  gboolean allow_any_name; // --allow-any-name: every non-empty key name is accepted
  GHashTable *schemas;     // id -> SchemaState
  GHashTable *flags_types; // id -> EnumState
  GHashTable *enum_types;  // id -> EnumState
  // What the file being parsed has added (ids owned by the tables).
  GSList *file_schema_ids;
  GSList *file_flags_ids;
  GSList *file_enum_ids;
  gchar *list_domain;
  SchemaState *current_schema;
  KeyState *current_key;
  EnumState *current_enum;
  GString *content;               // text_buffer while a default, summary or description is open
  GString *text_buffer;           // reused by every such element
  gboolean text_dropped;          // inside a summary or description: text allowed, not kept
  std::vector<guint8> open_kinds; // the kind of each open element, innermost last
  GHashTable *parsed_values;      // "type text" -> value, shared by every key with that default
  GHashTable *types;              // type string -> GVariantType, shared by every key of that type
  // The string-info tables of finished keys, one copy of each: keys of one enumeration, or with
  // the same choices, share theirs (a set of GStrings).
  GHashTable *strinfo_tables;
};

// With `allow_any_name` (--allow-any-name) every non-empty key name is accepted.
ParseState *parse_state_new(gboolean strict, gboolean allow_any_name = FALSE);
void parse_state_free(ParseState *state);
void schema_state_free(gpointer data);
void key_state_free(gpointer data);
void enum_state_free(gpointer data);

// The key's string-info table, to add to: its own copy, created (empty, or from the shared
// table it had) on first use. Most keys never have one.
GString *key_state_strinfo(KeyState *key);
// Whether the key's string-info table has any entry.
gboolean key_state_has_strinfo(const KeyState *key);

gboolean is_valid_keyname(const gchar *key, gboolean allow_any_name, GError **error);
gboolean is_subclass(const gchar *class_name, const gchar *possible_parent, GHashTable *schemas);
gboolean parse_state_start_enum(ParseState *state, const gchar *id, gboolean is_flags,
                                GError **error);

// Parses one schema file into `state`. On failure everything the file declared is taken back
// out, and `line`/`column` give the position of the error.
gboolean parse_schema_contents(ParseState *state, const gchar *contents, gssize length, gint *line,
                               gint *column, GError **error);
