/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The schema document model and the markup parser that fills it from schema files.
#pragma once

#include <glib.h>

#include <vector>

// An enumerated or flags type.
struct EnumState {
  GString *strinfo;        // its members as value entries
  GString *shared_strinfo; // the ParseState's copy, once a key has used the type
  gboolean is_flags;
};

// What few keys have: kept apart, so that the many keys without stay small.
struct KeyExtras {
  gchar *child_schema; // set only for child entries
  gchar *l10n_context;
  gchar *l10n_text; // a localised default's text as translators see it (context first)
  GVariantDict *desktop_defaults; // from override files
};

// A key, a child entry or an override. Its name (the table's key) is stored right after the
// record, in the same block of the ParseState's key store: a large tree has hundreds of
// thousands of keys.
struct KeyState {
  GVariantType *type; // shared, owned by the ParseState's `types`
  GVariant *default_value;
  GString *strinfo; // nullptr until the key has members, choices or aliases; one of the
                    // ParseState's shared tables unless `strinfo_owned`
  GVariant *minimum;
  GVariant *maximum;
  KeyExtras *extras;      // nullptr until needed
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

// The key's extras, created empty on first use.
KeyExtras *key_state_extras(KeyState *key);
inline const gchar *key_state_child_schema(const KeyState *key) {
  return key->extras != nullptr ? key->extras->child_schema : nullptr;
}
inline GVariantDict *key_state_desktop_defaults(const KeyState *key) {
  return key->extras != nullptr ? key->extras->desktop_defaults : nullptr;
}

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
  // Where keys are stored: blocks that are only ever added to, freed with the state (a key
  // taken out with a failed file leaves its place unused).
  std::vector<gchar *> key_blocks;
  gsize key_block_used;
};

// With `allow_any_name` (--allow-any-name) every non-empty key name is accepted.
ParseState *parse_state_new(gboolean strict, gboolean allow_any_name = FALSE);
void parse_state_free(ParseState *state);
void schema_state_free(gpointer data);
// Frees what the key holds; its own memory goes with the ParseState's key store.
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
