// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prefcast/schema.h"

#include <glib/gi18n.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "common/holders.h"
#include "common/markup.h"
#include "prefcast/values.h"

namespace {

// Turns the markup of schema files into the tables of schemas, keys and enumerations in a
// ParseState. The parser's callbacks lead to handle_start and handle_end, which choose a step by
// the kinds of the element and its container; that step checks the declaration against what the
// state holds and then inserts it. What is open is kept in current_schema, current_key,
// current_enum and content, so that nested elements and text find their target. Extended schemas,
// list items and enumerations are looked up at once and must be declared earlier.
// parse_schema_contents resets the per-file state around each file and takes back the declarations
// of one that fails.
void set_error(GError **error, GMarkupError code, const gchar *format, ...) G_GNUC_PRINTF(3, 4);
void set_error(GError **error, GMarkupError code, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  GCharPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  // The literal form copies the message without formatting it again, so a percent sign that came
  // in with a name from the file does no harm. The holder then frees the formatted string.
  g_set_error_literal(error, G_MARKUP_ERROR, code, message.get());
}

#define invalid(error, ...) set_error(error, G_MARKUP_ERROR_INVALID_CONTENT, __VA_ARGS__)

// The cache stores these beside the keys of a schema, so no key may take their names.
gboolean is_reserved_name(const gchar *name) {
  if (name[0] != '.')
    return FALSE; // every key name but an --allow-any-name one
  static const char *const reserved[] = {".path", ".extends", ".list-of", ".gettext-domain"};
  for (const char *r : reserved)
    if (strcmp(name, r) == 0)
      return TRUE;
  // Other dotted names, such as “.foo”, are not in the list and pass.
  return FALSE;
}

// Keys are carved out of blocks of this size and their memory goes back when parse_state_free
// frees the blocks, not key by key.
constexpr gsize KEY_BLOCK_SIZE = 256 * 1024;

// A zeroed key (no string-info table until one is needed) carrying `name`, plus `suffix`,
// placed in the state's key store.
KeyState *key_state_new(ParseState *state, const gchar *name, const gchar *suffix = "") {
  // A record is the struct, then the name, the suffix and one terminating NUL, all in one piece.
  const gsize name_length = strlen(name), suffix_length = strlen(suffix);
  const gsize size = sizeof(KeyState) + name_length + suffix_length + 1;
  // Rounds up to the struct's alignment, a power of two, so that the next key in the block starts
  // aligned: with an alignment of 8, a size of 75 becomes (75 + 7) & ~7 = 80.
  const gsize aligned = (size + alignof(KeyState) - 1) & ~(alignof(KeyState) - 1);
  gchar *place;
  if (aligned > KEY_BLOCK_SIZE / 4) {
    // A very long name (--allow-any-name) gets a block of its own, before the current one.
    place = static_cast<gchar *>(g_malloc0(aligned));
    state->key_blocks.insert(state->key_blocks.end() - (state->key_blocks.empty() ? 0 : 1), place);
  } else {
    // A key that does not fit opens a new block and leaves the tail of the old one unused. Keys on
    // this path take at most 64 KiB, so that tail is shorter than a quarter of a block. Blocks are
    // not moved or resized, so pointers to earlier keys stay good.
    if (state->key_blocks.empty() || state->key_block_used + aligned > KEY_BLOCK_SIZE) {
      // The zeroed memory is what gives a new key its null pointers and false flags, which
      // key_state_free and key_state_strinfo test. Room given up by a freed key is not handed out
      // again.
      state->key_blocks.push_back(static_cast<gchar *>(g_malloc0(KEY_BLOCK_SIZE)));
      state->key_block_used = 0;
    }
    place = state->key_blocks.back() + state->key_block_used;
    state->key_block_used += aligned;
  }
  auto *key = reinterpret_cast<KeyState *>(place);
  auto *stored = reinterpret_cast<gchar *>(key + 1);
  memcpy(stored, name, name_length);
  // The extra byte copies the suffix's NUL, so the name “foo” with the suffix “/” is stored as
  // “foo/”.
  memcpy(stored + name_length, suffix, suffix_length + 1);
  return key;
}

// The name a key was made with.
gchar *key_state_name(KeyState *key) {
  // The string lives in the key's own record, so it can serve as the hash table's key without
  // being copied or freed separately.
  return reinterpret_cast<gchar *>(key + 1);
}

EnumState *enum_state_new(gboolean is_flags) {
  auto *state = g_new0(EnumState, 1);
  // The table starts empty; handle_end takes one that is still empty at the end tag for an
  // enumeration without values.
  state->strinfo = g_string_new(nullptr);
  state->is_flags = is_flags;
  return state;
}

// Starts collecting element text, into the one buffer that every default, summary and
// description reuses.
void parse_state_open_content(ParseState *state) {
  // Truncating keeps the allocation, so the buffer grows to the longest text and is then reused.
  // Text from an earlier element must be gone before new text is appended.
  g_string_truncate(state->text_buffer, 0);
  state->content = state->text_buffer;
}

// Checks everything before it allocates anything, so an error return leaves the tables and
// current_schema as they were. The schema becomes current only once it is in the table.
void parse_state_start_schema(ParseState *state, const gchar *id, const gchar *path,
                              const gchar *gettext_domain, const gchar *extends_name,
                              const gchar *list_of, GError **error) {
  // The cache's root table lists its schemas under the empty name.
  if (id[0] == '\0') {
    invalid(error, "Empty schema ids are not permitted");
    return;
  }
  // The table spans all files parsed into this state, so an id from an earlier file counts as a
  // duplicate too.
  if (g_hash_table_contains(state->schemas, id)) {
    invalid(error, _("<schema id='%s'> already specified"), id);
    return;
  }

  SchemaState *extends = nullptr;
  const gchar *effective_list_of = list_of;
  if (extends_name != nullptr) {
    // Because the extended schema must already be in the table, while this id is not yet, a chain
    // of extends cannot form a loop. The walks up the chain rely on that to end.
    extends = static_cast<SchemaState *>(g_hash_table_lookup(state->schemas, extends_name));
    if (extends == nullptr) {
      invalid(error, _("<schema id='%s'> extends not yet existing schema “%s”"), id, extends_name);
      return;
    }
  }
  if (extends != nullptr && list_of == nullptr) {
    if (extends->path != nullptr) {
      invalid(error, _("Cannot extend a schema with a path"));
      return;
    }
    // A schema that extends a list is itself a list of the same items even when it does not say
    // so. If A is a list of X and B extends A, B gets X here, and so refuses keys and needs a path
    // ending in “:/”.
    effective_list_of = extends->list_of;
  }
  if (list_of != nullptr) {
    auto *of = static_cast<SchemaState *>(g_hash_table_lookup(state->schemas, list_of));
    if (of == nullptr) {
      invalid(error, _("<schema id='%s'> is list of not yet existing schema “%s”"), id, list_of);
      return;
    }
    if (of->path != nullptr) {
      invalid(error, _("Cannot be a list of a schema with a path"));
      return;
    }
  }
  // The case with both attributes repeats the path check, since the branch above runs only without
  // list-of.
  if (list_of != nullptr && extends != nullptr) {
    if (extends->path != nullptr) {
      invalid(error, _("Cannot extend a schema with a path"));
      return;
    }
    if (extends->list_of == nullptr) {
      invalid(error,
              _("<schema id='%s'> is a list, extending <schema id='%s'> which is not a list"), id,
              extends_name);
      return;
    }
    // A list may narrow its item type but not change it: when the parent is a list of “base”, this
    // one may be a list of “base” or of a schema that extends it. list_of was found in the table
    // above, as is_subclass requires of its first argument.
    if (!is_subclass(list_of, extends->list_of, state->schemas)) {
      invalid(error,
              _("<schema id='%s' list-of='%s'> extends <schema id='%s' list-of='%s'> but “%s” does "
                "not extend “%s”"),
              id, list_of, extends_name, extends->list_of, list_of, extends->list_of);
      return;
    }
  }
  if (path != nullptr) {
    // A lone “/” meets both tests, as its one character is the first and the last; an empty path
    // meets neither.
    if (!g_str_has_prefix(path, "/") || !g_str_has_suffix(path, "/")) {
      invalid(error, _("A path, if given, must begin and end with a slash"));
      return;
    }
    // Uses the inherited list type as well, so “/items:/” passes for any kind of list and
    // “/items/” does not.
    if (effective_list_of != nullptr && !g_str_has_suffix(path, ":/")) {
      invalid(error, _("The path of a list must end with “:/”"));
      return;
    }
    // This is a warning and no error: the schema is still added with the path it gave.
    if (g_str_has_prefix(path, "/apps/") || g_str_has_prefix(path, "/desktop/") ||
        g_str_has_prefix(path, "/system/")) {
      g_printerr(_("Warning: Schema “%s” has path “%s”.  Paths starting with “/apps/”, “/desktop/” "
                   "or “/system/” are deprecated."),
                 id, path);
      g_printerr("\n");
    }
  }

  auto *schema = g_new0(SchemaState, 1);
  // A borrowed pointer. If this file fails, the schemas it declared are removed together, and no
  // earlier file can have referred to one of them.
  schema->extends = extends;
  schema->path = g_strdup(path);
  // The schema's own domain comes before the one on <schemalist>; with neither, the field stays
  // null.
  schema->gettext_domain = g_strdup(gettext_domain ? gettext_domain : state->list_domain);
  schema->extends_name = g_strdup(extends_name);
  schema->list_of = g_strdup(effective_list_of);
  // The table has no destructor for names because they lie inside the key records. key_state_free
  // releases what a key owns but not the record, which belongs to a block.
  schema->keys = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, key_state_free);
  gchar *owned_id = g_strdup(id);
  g_hash_table_insert(state->schemas, owned_id, schema);
  // The list borrows the id string that the table owns. It records which entries to remove if the
  // rest of the file fails.
  state->file_schema_ids = g_slist_prepend(state->file_schema_ids, owned_id);
  state->current_schema = schema;
}

// The type of a key, one shared copy per type string; nullptr (with the error) for a string
// that is not a type a key can have.
GVariantType *parse_state_intern_type(ParseState *state, const gchar *type, GError **error) {
  // Only accepted types are stored, so a bad string is checked and reported again each time it
  // appears.
  auto *interned = static_cast<GVariantType *>(g_hash_table_lookup(state->types, type));
  if (interned != nullptr)
    return interned;
  // This has to come first, since G_VARIANT_TYPE below expects a valid type string.
  if (!g_variant_type_string_is_valid(type)) {
    invalid(error, _("Invalid GVariant type string “%s”"), type);
    return nullptr;
  }
  // A value always has a definite type, and GLib's text parser, handed an indefinite one
  // ("ar", "a*"), can fail without saying why or abort the process.
  if (!g_variant_type_is_definite(G_VARIANT_TYPE(type))) {
    invalid(error, _("The type of a key must be definite, not “%s”"), type);
    return nullptr;
  }
  interned = g_variant_type_new(type);
  // The table owns the type and its own copy of the string; keys hold the plain pointer and must
  // not free it.
  g_hash_table_insert(state->types, g_strdup(type), interned);
  return interned;
}

// The shared copy of a string-info table (made now if there is none yet).
GString *parse_state_share_strinfo(ParseState *state, GString *strinfo) {
  // Tables are compared by content, so two enumerations with the same string info end up with one
  // copy. The caller keeps its own table, which is copied and not taken over.
  gpointer shared;
  if (g_hash_table_lookup_extended(state->strinfo_tables, strinfo, &shared, nullptr))
    return static_cast<GString *>(shared);
  GString *copy = g_string_new_len(strinfo->str, gssize(strinfo->len));
  // The copy is now hashed by its content and must not change any more, or later lookups would
  // miss it. A key that wants to change its table goes through key_state_strinfo, which copies it
  // first.
  g_hash_table_add(state->strinfo_tables, copy);
  return copy;
}

// A finished key gives its own table up for the shared copy.
void parse_state_share_key_strinfo(ParseState *state, KeyState *key) {
  // A key without ownership either has no table or already points to a shared one.
  if (!key->strinfo_owned)
    return;
  gpointer shared;
  if (g_hash_table_lookup_extended(state->strinfo_tables, key->strinfo, &shared, nullptr)) {
    // An equal table exists, so the key's own one is freed before the pointer is replaced.
    g_string_free(key->strinfo, TRUE);
    key->strinfo = static_cast<GString *>(shared);
  } else {
    // The first table of its content is not copied: ownership passes to the set, and the key keeps
    // the same pointer.
    g_hash_table_add(state->strinfo_tables, key->strinfo);
  }
  // Clearing the flag keeps key_state_free from freeing a table that the set now owns.
  key->strinfo_owned = false;
}

void parse_state_start_key(ParseState *state, const gchar *name, const gchar *type,
                           const gchar *enum_type, const gchar *flags_type, GError **error) {
  SchemaState *schema = state->current_schema;
  // list_of may also be inherited from the extended schema, so this covers lists that do not say
  // list-of themselves.
  if (schema->list_of != nullptr) {
    invalid(error, _("Cannot add keys to a “list-of” schema"));
    return;
  }
  if (!is_valid_keyname(name, state->allow_any_name, error))
    return;
  // Only --allow-any-name lets such a name through; child entries end in "/" and never clash.
  if (is_reserved_name(name)) {
    invalid(error, "Invalid name “%s”: the name is reserved for the schema’s own entries", name);
    return;
  }
  if (g_hash_table_contains(schema->keys, name)) {
    invalid(error, _("<key name='%s'> already specified"), name);
    return;
  }
  // A SchemaState does not hold its own id, so the id for the error message is carried along with
  // the walk: extends_name of one schema is the id of the next one up.
  const gchar *ancestor_id = schema->extends_name;
  for (SchemaState *s = schema->extends; s != nullptr; s = s->extends) {
    auto *k = static_cast<KeyState *>(g_hash_table_lookup(s->keys, name));
    // An override in an ancestor is passed over because it is not where the key was declared. The
    // walk goes on to the declaration further up, and the message names that schema.
    if (k != nullptr && !k->is_override) {
      invalid(error,
              _("<key name='%s'> shadows <key name='%s'> in <schema id='%s'>; use <override> to "
                "modify value"),
              name, name, ancestor_id);
      return;
    }
    ancestor_id = s->extends_name;
  }
  // Each comparison adds 0 or 1, so the sum counts the attributes given: none makes 0, and “type”
  // together with “enum” makes 2; both are refused.
  if ((type != nullptr) + (enum_type != nullptr) + (flags_type != nullptr) != 1) {
    set_error(
        error, G_MARKUP_ERROR_MISSING_ATTRIBUTE,
        _("Exactly one of “type”, “enum” or “flags” must be specified as an attribute to <key>"));
    return;
  }

  KeyState *key;
  if (type != nullptr) {
    GVariantType *interned = parse_state_intern_type(state, type, error);
    if (interned == nullptr)
      return;
    key = key_state_new(state, name);
    key->type = interned;
  } else {
    gboolean is_flags = flags_type != nullptr;
    const gchar *id = is_flags ? flags_type : enum_type;
    auto *e = static_cast<EnumState *>(
        g_hash_table_lookup(is_flags ? state->flags_types : state->enum_types, id));
    // The enumeration may come from this file or an earlier one, but a later declaration is not
    // seen.
    if (e == nullptr) {
      invalid(error, _("<%s id='%s'> not (yet) defined."), is_flags ? "flags" : "enum", id);
      return;
    }
    key = key_state_new(state, name);
    // An enum key holds one string and a flags key an array of strings. Both type strings are
    // valid and definite, so the result needs no null check here.
    key->type = parse_state_intern_type(state, is_flags ? "as" : "s", error);
    // The first key to use the enumeration makes the shared table and later keys take the pointer.
    // The state owns that table, so it does not depend on the EnumState staying alive.
    if (e->shared_strinfo == nullptr) // the type is complete: its table stays as it is
      e->shared_strinfo = parse_state_share_strinfo(state, e->strinfo);
    key->strinfo = e->shared_strinfo;
    key->is_enum = !is_flags;
    key->is_flags = is_flags;
  }
  key->has_domain = schema->gettext_domain != nullptr;
  // The key enters the schema before its default is known. handle_end insists on a default at the
  // end tag, and a failure there removes the whole schema with the rest of the file.
  g_hash_table_insert(schema->keys, key_state_name(key), key);
  state->current_key = key;
}

void parse_state_add_child(ParseState *state, const gchar *name, const gchar *child_schema,
                           GError **error) {
  if (!is_valid_keyname(name, state->allow_any_name, error))
    return;
  // The record is built before the duplicate check because the lookup needs the stored name with
  // its “/”. A child “foo” becomes “foo/” and can stand beside a key “foo”.
  KeyState *key = key_state_new(state, name, "/");
  if (g_hash_table_contains(state->current_schema->keys, key_state_name(key))) {
    invalid(error, _("<child name='%s'> already specified"), name);
    // The key is in no table yet, so its contents are released here; the record itself stays in
    // the block until the state is freed.
    key_state_free(key);
    return;
  }
  // The child's schema is not looked up here, unlike extends and list-of, so it may be declared
  // later or not at all.
  key_state_extras(key)->child_schema = g_strdup(child_schema);
  g_hash_table_insert(state->current_schema->keys, key_state_name(key), key);
  state->current_schema->has_children = TRUE;
}

// Makes a new key in the current schema that copies type, string info and range from the nearest
// ancestor entry of that name, and takes a value of its own from the element's text.
void parse_state_start_override(ParseState *state, const gchar *name, const gchar *l10n,
                                const gchar *context, GError **error) {
  SchemaState *schema = state->current_schema;
  if (schema->extends == nullptr) {
    invalid(error, _("<override> given but schema isn’t extending anything"));
    return;
  }
  KeyState *original = nullptr;
  // The nearest entry wins, and it may itself be an override. That works because each override
  // carries the type and limits on from the entry it was made from.
  for (SchemaState *s = schema->extends; s != nullptr && original == nullptr; s = s->extends) {
    original = static_cast<KeyState *>(g_hash_table_lookup(s->keys, name));
    // A child entry has no value to override.
    if (original != nullptr && key_state_child_schema(original) != nullptr)
      original = nullptr;
  }
  if (original == nullptr) {
    invalid(error, _("No <key name='%s'> to override"), name);
    return;
  }
  if (g_hash_table_contains(schema->keys, name)) {
    invalid(error, _("<override name='%s'> already specified"), name);
    return;
  }

  KeyState *key = key_state_new(state, name);
  key->type = original->type;
  // Sharing goes by content, so the new key does not depend on who owns the original's table.
  if (original->strinfo != nullptr)
    key->strinfo = parse_state_share_strinfo(state, original->strinfo);
  key->is_enum = original->is_enum;
  key->is_flags = original->is_flags;
  if (original->minimum != nullptr)
    key->minimum = g_variant_ref(original->minimum);
  if (original->maximum != nullptr)
    key->maximum = g_variant_ref(original->maximum);
  key->is_override = TRUE;
  key->has_domain = schema->gettext_domain != nullptr;
  // Until the insertion below nothing else owns the key, so a failure must release it here;
  // afterwards the schema's table does so.
  if (!key_state_start_default(key, l10n, context, error)) {
    key_state_free(key);
    return;
  }
  g_hash_table_insert(schema->keys, key_state_name(key), key);
  state->current_key = key;
  // An override holds its value directly, with no <default> inside, so text is collected from here
  // on.
  parse_state_open_content(state);
}

// The elements of the schema language. Every element start and end is classified once, with
// one or two string comparisons after a switch on the first letter.
enum ElementKind {
  // Stands for unknown names and for a missing container. handle_start has no branch for it, so
  // such an element ends in an error. The kinds are stored as guint8 in open_kinds, which limits
  // them to 256 values.
  ELEMENT_OTHER,
  ELEMENT_SCHEMALIST,
  ELEMENT_SCHEMA,
  ELEMENT_ENUM,
  ELEMENT_FLAGS,
  ELEMENT_VALUE,
  ELEMENT_KEY,
  ELEMENT_CHILD,
  ELEMENT_OVERRIDE,
  ELEMENT_DEFAULT,
  ELEMENT_SUMMARY,
  ELEMENT_DESCRIPTION,
  ELEMENT_RANGE,
  ELEMENT_CHOICES,
  ELEMENT_CHOICE,
  ELEMENT_ALIASES,
  ELEMENT_ALIAS,
};

ElementKind element_kind(const gchar *name) {
  switch (name[0]) {
  case 'a':
    if (strcmp(name, "aliases") == 0)
      return ELEMENT_ALIASES;
    if (strcmp(name, "alias") == 0)
      return ELEMENT_ALIAS;
    break;
  case 'c':
    if (strcmp(name, "child") == 0)
      return ELEMENT_CHILD;
    if (strcmp(name, "choices") == 0)
      return ELEMENT_CHOICES;
    if (strcmp(name, "choice") == 0)
      return ELEMENT_CHOICE;
    break;
  case 'd':
    if (strcmp(name, "default") == 0)
      return ELEMENT_DEFAULT;
    if (strcmp(name, "description") == 0)
      return ELEMENT_DESCRIPTION;
    break;
  case 'e':
    if (strcmp(name, "enum") == 0)
      return ELEMENT_ENUM;
    break;
  case 'f':
    if (strcmp(name, "flags") == 0)
      return ELEMENT_FLAGS;
    break;
  case 'k':
    if (strcmp(name, "key") == 0)
      return ELEMENT_KEY;
    break;
  case 'o':
    if (strcmp(name, "override") == 0)
      return ELEMENT_OVERRIDE;
    break;
  case 'r':
    if (strcmp(name, "range") == 0)
      return ELEMENT_RANGE;
    break;
  case 's':
    if (strcmp(name, "schemalist") == 0)
      return ELEMENT_SCHEMALIST;
    if (strcmp(name, "schema") == 0)
      return ELEMENT_SCHEMA;
    if (strcmp(name, "summary") == 0)
      return ELEMENT_SUMMARY;
    break;
  case 'v':
    if (strcmp(name, "value") == 0)
      return ELEMENT_VALUE;
    break;
  }
  // Also reached when the first letter fits but the whole name does not, as with “keys”.
  return ELEMENT_OTHER;
}

// The attributes of an element by one direct pass over the arrays, when every attribute is
// wanted, none is repeated and each required one is there; FALSE for anything else, which GLib's
// collector then reports in its own words.
struct Wanted {
  const char *name;
  // Where the result goes. It is set to null at the start, so it also tells whether the attribute
  // has been seen.
  const gchar **value;
  bool required;
};

// The results point to the parser's own strings, which last only for the callback, so handlers
// copy whatever they keep.
bool collect_plain(const gchar **names, const gchar **values,
                   std::initializer_list<Wanted> wanted) {
  for (const Wanted &w : wanted)
    *w.value = nullptr;
  for (gsize i = 0; names[i] != nullptr; i++) {
    const Wanted *match = nullptr;
    for (const Wanted &w : wanted)
      if (strcmp(names[i], w.name) == 0) {
        match = &w;
        break;
      }
    // A name nobody asked for, or one whose slot is already filled: with id='a' id='b' the second
    // finds the slot taken. GLib's collector then starts afresh.
    if (match == nullptr || *match->value != nullptr)
      return false;
    *match->value = values[i];
  }
  for (const Wanted &w : wanted)
    if (w.required && *w.value == nullptr)
      return false;
  return true;
}

// The handlers proper: `container` is the element the new one opens inside (nullptr at the top).
void handle_start(ParseState *state, const gchar *element_name, const gchar *container,
                  const gchar **attribute_names, const gchar **attribute_values, GError **error) {
  constexpr auto STRING = G_MARKUP_COLLECT_STRING;
  constexpr auto OPTIONAL =
      static_cast<GMarkupCollectType>(G_MARKUP_COLLECT_STRING | G_MARKUP_COLLECT_OPTIONAL);
  constexpr auto END = G_MARKUP_COLLECT_INVALID;
  const ElementKind kind = element_kind(element_name);
  // The kinds of the open elements are kept, so the container's is not worked out again.
  std::vector<guint8> &kinds = state->open_kinds;
  // Must be read before the push below, while the top of the stack is still the container.
  const ElementKind parent =
      container != nullptr && !kinds.empty() ? ElementKind(kinds.back()) : ELEMENT_OTHER;
  // Pushed before anything can fail, so that each end tag has its entry to pop. After an error
  // parse_state_reset_file clears the stack.
  kinds.push_back(guint8(kind));
  auto no_attributes = [&]() {
    // With attributes present, GLib's collector is asked for none, so that it returns FALSE with
    // its own error.
    return attribute_names[0] == nullptr ||
           g_markup_collect_attributes(element_name, attribute_names, attribute_values, error, END,
                                       nullptr);
  };

  if (container == nullptr) {
    if (kind == ELEMENT_SCHEMALIST) {
      const gchar *domain;
      // The pattern used for the elements below too: the quick pass first, and the collector only
      // if that declines. Both fill the same variables, so the step after them runs if either
      // succeeds.
      if (collect_plain(attribute_names, attribute_values, {{"gettext-domain", &domain, false}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      OPTIONAL, "gettext-domain", &domain, END)) {
        // The domain lasts until </schemalist> and is the fallback for schemas inside that give
        // none.
        g_free(state->list_domain);
        state->list_domain = g_strdup(domain);
      }
      return;
    }
    set_error(error, G_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed at the top level"),
              element_name);
    return;
  }

  // Each allowed pair of container and element returns from its own branch, even after an error.
  // The message at the end is thus reached only by pairs that are not allowed, and does not
  // overwrite an earlier error.
  if (parent == ELEMENT_SCHEMALIST) {
    if (kind == ELEMENT_SCHEMA) {
      const gchar *id, *path, *domain, *extends, *list_of;
      if (collect_plain(attribute_names, attribute_values,
                        {{"id", &id, true},
                         {"path", &path, false},
                         {"gettext-domain", &domain, false},
                         {"extends", &extends, false},
                         {"list-of", &list_of, false}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "id", &id, OPTIONAL, "path", &path, OPTIONAL,
                                      "gettext-domain", &domain, OPTIONAL, "extends", &extends,
                                      OPTIONAL, "list-of", &list_of, END))
        parse_state_start_schema(state, id, path, domain, extends, list_of, error);
      return;
    }
    if (kind == ELEMENT_ENUM || kind == ELEMENT_FLAGS) {
      const gchar *id;
      if (collect_plain(attribute_names, attribute_values, {{"id", &id, true}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "id", &id, END))
        parse_state_start_enum(state, id, kind == ELEMENT_FLAGS, error);
      return;
    }
  } else if (parent == ELEMENT_SCHEMA) {
    if (kind == ELEMENT_KEY) {
      const gchar *name, *type, *enum_type, *flags_type;
      if (collect_plain(attribute_names, attribute_values,
                        {{"name", &name, true},
                         {"type", &type, false},
                         {"enum", &enum_type, false},
                         {"flags", &flags_type, false}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "name", &name, OPTIONAL, "type", &type, OPTIONAL,
                                      "enum", &enum_type, OPTIONAL, "flags", &flags_type, END))
        parse_state_start_key(state, name, type, enum_type, flags_type, error);
      return;
    }
    if (kind == ELEMENT_CHILD) {
      const gchar *name, *schema;
      if (collect_plain(attribute_names, attribute_values,
                        {{"name", &name, true}, {"schema", &schema, true}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "name", &name, STRING, "schema", &schema, END))
        parse_state_add_child(state, name, schema, error);
      return;
    }
    if (kind == ELEMENT_OVERRIDE) {
      const gchar *name, *l10n, *context_attr;
      if (collect_plain(
              attribute_names, attribute_values,
              {{"name", &name, true}, {"l10n", &l10n, false}, {"context", &context_attr, false}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "name", &name, OPTIONAL, "l10n", &l10n, OPTIONAL,
                                      "context", &context_attr, END))
        parse_state_start_override(state, name, l10n, context_attr, error);
      return;
    }
  } else if (parent == ELEMENT_KEY) {
    KeyState *key = state->current_key;
    if (kind == ELEMENT_DEFAULT) {
      const gchar *l10n, *context_attr;
      // Text collection opens only once the attributes and the default itself are accepted.
      if ((collect_plain(attribute_names, attribute_values,
                         {{"l10n", &l10n, false}, {"context", &context_attr, false}}) ||
           g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                       OPTIONAL, "l10n", &l10n, OPTIONAL, "context", &context_attr,
                                       END)) &&
          key_state_start_default(key, l10n, context_attr, error))
        parse_state_open_content(state);
      return;
    }
    if (kind == ELEMENT_SUMMARY || kind == ELEMENT_DESCRIPTION) {
      if (!no_attributes())
        return;
      const bool seen = kind == ELEMENT_SUMMARY ? key->summary_seen : key->description_seen;
      // Without strict a repeated element is accepted and its text dropped like the first one's.
      if (state->strict && seen) {
        invalid(error, _("Only one <%s> element allowed inside <%s>"), element_name, "key");
        return;
      }
      if (kind == ELEMENT_SUMMARY)
        key->summary_seen = true;
      else
        key->description_seen = true;
      // A null content alone would make text() treat the words as stray and fail; this flag tells
      // it to skip them.
      state->text_dropped = TRUE; // allowed, and of no use to the cache
      return;
    }
    if (kind == ELEMENT_RANGE) {
      const gchar *min_str, *max_str;
      // Either bound may be left out and is then passed on as null.
      if (collect_plain(attribute_names, attribute_values,
                        {{"min", &min_str, false}, {"max", &max_str, false}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      OPTIONAL, "min", &min_str, OPTIONAL, "max", &max_str, END))
        key_state_set_range(key, state->parsed_values, min_str, max_str, error);
      return;
    }
    if (kind == ELEMENT_CHOICES) {
      if (no_attributes())
        key_state_start_choices(key, error);
      return;
    }
    if (kind == ELEMENT_ALIASES) {
      if (no_attributes())
        key_state_start_aliases(key, error);
      return;
    }
  } else if (parent == ELEMENT_CHOICES) {
    if (kind == ELEMENT_CHOICE) {
      const gchar *value;
      if (collect_plain(attribute_names, attribute_values, {{"value", &value, true}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "value", &value, END))
        key_state_add_choice(state->current_key, value, error);
      return;
    }
  } else if (parent == ELEMENT_ALIASES) {
    if (kind == ELEMENT_ALIAS) {
      const gchar *value, *target;
      if (collect_plain(attribute_names, attribute_values,
                        {{"value", &value, true}, {"target", &target, true}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "value", &value, STRING, "target", &target, END))
        key_state_add_alias(state->current_key, value, target, error);
      return;
    }
  } else if (parent == ELEMENT_ENUM || parent == ELEMENT_FLAGS) {
    if (kind == ELEMENT_VALUE) {
      const gchar *nick, *value;
      if (collect_plain(attribute_names, attribute_values,
                        {{"nick", &nick, true}, {"value", &value, true}}) ||
          g_markup_collect_attributes(element_name, attribute_names, attribute_values, error,
                                      STRING, "nick", &nick, STRING, "value", &value, END))
        enum_state_add_value(state->current_enum, nick, value, error);
      return;
    }
  }

  set_error(error, G_MARKUP_ERROR_UNKNOWN_ELEMENT, _("Element <%s> not allowed inside <%s>"),
            element_name, container);
}

void handle_end(ParseState *state, const gchar *element_name, GError **error) {
  // The kind was worked out at the start tag, and ends come in the reverse order of starts, so the
  // top entry belongs to this element.
  const ElementKind kind = ElementKind(state->open_kinds.back());
  state->open_kinds.pop_back();

  if (kind == ELEMENT_SCHEMALIST) {
    g_clear_pointer(&state->list_domain, g_free);
  } else if (kind == ELEMENT_ENUM || kind == ELEMENT_FLAGS) {
    EnumState *e = state->current_enum;
    state->current_enum = nullptr;
    if (e->strinfo->len == 0)
      invalid(error, _("<%s> must contain at least one <value>"), element_name);
  } else if (kind == ELEMENT_SCHEMA) {
    state->current_schema = nullptr;
  } else if (kind == ELEMENT_OVERRIDE) {
    // The schema's table owns the key by now, so clearing current_key first loses nothing.
    KeyState *key = state->current_key;
    state->current_key = nullptr;
    key_state_end_default(key, state->parsed_values, state->content, "override", error);
  } else if (kind == ELEMENT_KEY) {
    KeyState *key = state->current_key;
    state->current_key = nullptr;
    // No nested element can change the key's string info after this point, so its own table can be
    // exchanged for the shared copy.
    parse_state_share_key_strinfo(state, key);
    if (key->default_value == nullptr)
      invalid(error, _("Element <default> is required in <key>"));
  } else if (kind == ELEMENT_DEFAULT) {
    // current_key stays set, since other elements of the same key may still follow the default.
    key_state_end_default(state->current_key, state->parsed_values, state->content, "default",
                          error);
  } else if (kind == ELEMENT_CHOICES) {
    key_state_end_choices(state->current_key, error);
  } else if (kind == ELEMENT_ALIASES) {
    key_state_end_aliases(state->current_key, error);
  }

  // Whatever the text was for has been done with it.
  state->content = nullptr;
  // Clearing both after every end tag means that text following a nested element, such as the line
  // break after </summary>, is again held to blanks.
  state->text_dropped = FALSE;
}

// Text where none is taken: only blanks may stand there. The element is looked up only for
// the error.
void handle_stray_text(GMarkupParseContext *context, const gchar *text, gsize text_len,
                       GError **error) {
  // The text is not NUL-terminated, so the loop goes by length. Line breaks and indentation
  // between elements pass.
  for (gsize i = 0; i < text_len; i++) {
    if (!g_ascii_isspace(text[i])) {
      const gchar *element = g_markup_parse_context_get_element(context);
      invalid(error, _("Text may not appear inside <%s>"), element ? element : "");
      return;
    }
  }
}

// The parser's side of the handlers.
void start_element(GMarkupParseContext *context, const gchar *element_name,
                   const gchar **attribute_names, const gchar **attribute_values,
                   gpointer user_data, GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  // The head of the parser's stack is the element just opening, so its container is the next
  // entry; the root element has none.
  const GSList *stack = g_markup_parse_context_get_element_stack(context);
  const gchar *container =
      stack->next != nullptr ? static_cast<const gchar *>(stack->next->data) : nullptr;
  handle_start(state, element_name, container, attribute_names, attribute_values, error);
}

void end_element(GMarkupParseContext *, const gchar *element_name, gpointer user_data,
                 GError **error) {
  handle_end(static_cast<ParseState *>(user_data), element_name, error);
}

void text(GMarkupParseContext *context, const gchar *text, gsize text_len, gpointer user_data,
          GError **error) {
  auto *state = static_cast<ParseState *>(user_data);
  // Text can arrive in several pieces, so it is appended. The order matters: collect if a buffer
  // is open, skip if the text is dropped, and otherwise accept blanks only.
  if (state->content != nullptr)
    g_string_append_len(state->content, text, text_len);
  else if (!state->text_dropped)
    handle_stray_text(context, text, text_len, error);
}

const GMarkupParser schema_parser = {start_element, end_element, text, nullptr, nullptr};

// CDATA has to count as text because the passthrough callback is null and would lose it. Elements
// and attributes with a namespace prefix, such as “xml:lang”, are skipped by the parser and do not
// reach the handlers.
constexpr auto schema_parse_flags = static_cast<GMarkupParseFlags>(
    G_MARKUP_TREAT_CDATA_AS_TEXT | G_MARKUP_PREFIX_ERROR_POSITION | G_MARKUP_IGNORE_QUALIFIED);

// Back to the state between files: nothing open, nothing recorded for the file.
void parse_state_reset_file(ParseState *state) {
  state->open_kinds.clear();
  state->current_schema = nullptr;
  state->current_key = nullptr;
  state->current_enum = nullptr;
  state->content = nullptr;
  state->text_dropped = FALSE;
  g_clear_pointer(&state->list_domain, g_free);
  // Only the list nodes are freed, since the strings belong to the tables. Once these lists are
  // empty, the declarations of the last file can no longer be taken back.
  g_clear_pointer(&state->file_schema_ids, g_slist_free);
  g_clear_pointer(&state->file_flags_ids, g_slist_free);
  g_clear_pointer(&state->file_enum_ids, g_slist_free);
}

void remove_ids(GHashTable *table, GSList *ids) {
  // Removing an entry frees the id string that l->data points to, so the string must not be read
  // after the call.
  for (GSList *l = ids; l != nullptr; l = l->next)
    g_hash_table_remove(table, l->data);
}

// A file that fails contributes nothing: takes out what it declared before the error.
void parse_state_take_back_file(ParseState *state) {
  // The ids were prepended, so the newest schema goes first and one that extends another is
  // removed before it. Interned types, shared tables and room in the key blocks stay with the
  // state.
  remove_ids(state->schemas, state->file_schema_ids);
  remove_ids(state->flags_types, state->file_flags_ids);
  remove_ids(state->enum_types, state->file_enum_ids);
}

} // namespace

ParseState *parse_state_new(gboolean strict, gboolean allow_any_name) {
  // The state has C++ members, such as the vectors of blocks and open kinds, so it is made with
  // new and must be released with delete.
  auto *state = new ParseState();
  state->strict = strict;
  state->allow_any_name = allow_any_name;
  state->schemas = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, schema_state_free);
  state->flags_types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, enum_state_free);
  state->enum_types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, enum_state_free);
  state->parsed_values =
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_variant_unref);
  state->text_buffer = g_string_new(nullptr);
  state->types = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                       reinterpret_cast<GDestroyNotify>(g_variant_type_free));
  // Used as a set in which one pointer is both key and value, so only the key destructor is given;
  // a second one would free each table twice.
  state->strinfo_tables = g_hash_table_new_full(
      reinterpret_cast<GHashFunc>(g_string_hash), reinterpret_cast<GEqualFunc>(g_string_equal),
      [](gpointer table) { g_string_free(static_cast<GString *>(table), TRUE); }, nullptr);
  return state;
}

void parse_state_free(ParseState *state) {
  // Drops the per-file lists and pointers while the tables they borrow from still exist.
  parse_state_reset_file(state);
  if (state->schemas)
    g_hash_table_unref(state->schemas);
  if (state->flags_types)
    g_hash_table_unref(state->flags_types);
  if (state->enum_types)
    g_hash_table_unref(state->enum_types);
  g_hash_table_unref(state->parsed_values);
  g_hash_table_unref(state->types); // after the keys that share them
  g_hash_table_unref(state->strinfo_tables);
  for (gchar *block : state->key_blocks) // after every table that held keys
    g_free(block);
  g_string_free(state->text_buffer, TRUE);
  delete state;
}

// The extended schema is borrowed and left alone. Dropping the keys table runs key_state_free on
// its keys.
void schema_state_free(gpointer data) {
  auto *schema = static_cast<SchemaState *>(data);
  g_free(schema->path);
  g_free(schema->gettext_domain);
  g_free(schema->extends_name);
  g_free(schema->list_of);
  g_hash_table_unref(schema->keys);
  g_free(schema);
}

// Releases what the key refers to but not the key, whose memory is part of a block. The type is
// left too, as it belongs to the state's table of types.
void key_state_free(gpointer data) {
  auto *key = static_cast<KeyState *>(data);
  if (KeyExtras *extras = key->extras) {
    g_free(extras->child_schema);
    g_free(extras->l10n_context);
    g_free(extras->l10n_text);
    if (extras->desktop_defaults)
      g_variant_dict_unref(extras->desktop_defaults);
    g_free(extras);
  }
  if (key->default_value)
    g_variant_unref(key->default_value);
  // A shared table belongs to the state and may serve other keys, so only a private one is freed.
  if (key->strinfo_owned)
    g_string_free(key->strinfo, TRUE);
  if (key->minimum)
    g_variant_unref(key->minimum);
  if (key->maximum)
    g_variant_unref(key->maximum);
}

void enum_state_free(gpointer data) {
  auto *state = static_cast<EnumState *>(data);
  // shared_strinfo is not freed here, because the state's set owns it.
  g_string_free(state->strinfo, TRUE);
  g_free(state);
}

KeyExtras *key_state_extras(KeyState *key) {
  // Made on first request and zeroed, so unused fields read as null. Calling this merely to look
  // allocates the record, so a plain test should check key->extras first.
  if (key->extras == nullptr)
    key->extras = g_new0(KeyExtras, 1);
  return key->extras;
}

GString *key_state_strinfo(KeyState *key) {
  // Copies before the first change: a key on a shared enumeration table gets a private copy here,
  // and later calls return that same copy. The pointer must not be kept past the end of the key,
  // when parse_state_share_key_strinfo may free the table.
  if (!key->strinfo_owned) {
    key->strinfo = key->strinfo != nullptr ? g_string_new_len(key->strinfo->str, key->strinfo->len)
                                           : g_string_new(nullptr);
    key->strinfo_owned = true;
  }
  return key->strinfo;
}

gboolean key_state_has_strinfo(const KeyState *key) {
  // A missing table and an empty one count alike, and nothing is copied or created.
  return key->strinfo != nullptr && key->strinfo->len > 0;
}

gboolean is_valid_keyname(const gchar *key, gboolean allow_any_name, GError **error) {
  // Comes before the allow_any_name shortcut, so an empty name is refused in either mode.
  if (key[0] == '\0') {
    invalid(error, _("Empty names are not permitted"));
    return FALSE;
  }
  if (allow_any_name)
    return TRUE;
  if (!g_ascii_islower(key[0])) {
    invalid(error, _("Invalid name “%s”: names must begin with a lowercase letter"), key);
    return FALSE;
  }
  gsize i;
  // Starts at 1 because the first character is checked above, which also keeps key[i - 1] in
  // range. For “a--b” the test below fires at i = 2.
  for (i = 1; key[i] != '\0'; i++) {
    if (key[i] == '-' && key[i - 1] == '-') {
      invalid(error, _("Invalid name “%s”: two successive hyphens (“--”) are not permitted"), key);
      return FALSE;
    }
    if (key[i] != '-' && !g_ascii_islower(key[i]) && !g_ascii_isdigit(key[i])) {
      invalid(error,
              _("Invalid name “%s”: invalid character “%c”; only lowercase letters, numbers and "
                "hyphen (“-”) are permitted"),
              key, key[i]);
      return FALSE;
    }
  }
  // i is now the length of the name, so this looks at the last character. For a name of one letter
  // that is the first, already known to be a letter.
  if (key[i - 1] == '-') {
    invalid(error, _("Invalid name “%s”: the last character may not be a hyphen (“-”)"), key);
    return FALSE;
  }
  // A name of 1024 characters passes and one of 1025 does not.
  if (i > 1024) {
    invalid(error, _("Invalid name “%s”: maximum length is 1024"), key);
    return FALSE;
  }
  return TRUE;
}

gboolean is_subclass(const gchar *class_name, const gchar *possible_parent, GHashTable *schemas) {
  const gchar *name = class_name;
  while (name != nullptr) {
    // Tested before the lookup, so a schema counts as a subclass of itself.
    if (strcmp(name, possible_parent) == 0)
      return TRUE;
    auto *schema = static_cast<SchemaState *>(g_hash_table_lookup(schemas, name));
    // The caller must pass the id of a known schema, or the process aborts. Ids further up the
    // chain were checked when each schema was added.
    g_assert(schema != nullptr);
    name = schema->extends_name;
  }
  return FALSE;
}

gboolean parse_state_start_enum(ParseState *state, const gchar *id, gboolean is_flags,
                                GError **error) {
  // Enumerations and flags have separate tables, so one id may be used once in each.
  GHashTable *table = is_flags ? state->flags_types : state->enum_types;
  if (g_hash_table_contains(table, id)) {
    invalid(error, _("<%s id='%s'> already specified"), is_flags ? "flags" : "enum", id);
    return FALSE;
  }
  EnumState *e = enum_state_new(is_flags);
  gchar *owned_id = g_strdup(id);
  g_hash_table_insert(table, owned_id, e);
  // Noted in the list that matches the table, so that taking back a failed file removes the id
  // from the right one.
  GSList **ids = is_flags ? &state->file_flags_ids : &state->file_enum_ids;
  *ids = g_slist_prepend(*ids, owned_id);
  state->current_enum = e;
  return TRUE;
}

gboolean parse_schema_contents(ParseState *state, const gchar *contents, gssize length, gint *line,
                               gint *column, GError **error) {
  // Starts clean even if an earlier use left something open, and drops the ids of the previous
  // file so that a failure here cannot remove them.
  parse_state_reset_file(state);
  GMarkupParseContextPtr context(
      g_markup_parse_context_new(&schema_parser, schema_parse_flags, state, nullptr));
  // A negative length means that the contents end at a NUL.
  gboolean ok = kit_markup_parse_document(context.get(), contents,
                                          length < 0 ? strlen(contents) : gsize(length), error);
  if (!ok) {
    // line and column are written only on failure; after a success they hold whatever the caller
    // had in them.
    g_markup_parse_context_get_position(context.get(), line, column);
    // Must come before the reset below, which throws away the lists of ids this goes by.
    parse_state_take_back_file(state);
  }
  parse_state_reset_file(state);
  return ok;
}
