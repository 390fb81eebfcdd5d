/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Key values: defaults and their localisation, ranges, choices, aliases, enumeration and flags
// members, and the compiled value that the cache holds for each key.
#pragma once

#include <glib.h>

#include <array>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "prefcast/schema.h"

// GLib's value parser over `text`; on failure its error, without the byte positions at the front
// of the message when they are garbage (as GLib gives them for values nested too deeply).
GVariant *parse_value(const GVariantType *type, const gchar *text, GError **error);

// Parses `text` (GVariant text format) as a value of `type`, through `cache`, which maps the
// type and the text to the value: schema files repeat the same defaults and range bounds many
// times over, and a lookup costs a small part of a parse. Returns a full reference, or nullptr
// with the parser's error (failures are not kept).
GVariant *parse_value_cached(GHashTable *cache, const GVariantType *type, const gchar *text,
                             GError **error);

// Opens a default (of a <default> or an <override>); FALSE on error.
gboolean key_state_start_default(KeyState *key, const gchar *l10n, const gchar *context,
                                 GError **error);
// Parses the text of a default and checks it; `tag` names the element. `cache` is as for
// parse_value_cached. A localised default keeps the text that translators see in `l10n_text`.
gboolean key_state_end_default(KeyState *key, GHashTable *cache, const GString *text,
                               const gchar *tag, GError **error);
// Checks a parsed default against the key's range or string-info table.
gboolean key_state_check_range(KeyState *key, const gchar *tag, GError **error);

gboolean key_state_set_range(KeyState *key, GHashTable *cache, const gchar *min_str,
                             const gchar *max_str, GError **error);
gboolean key_state_start_choices(KeyState *key, GError **error);
gboolean key_state_add_choice(KeyState *key, const gchar *choice, GError **error);
gboolean key_state_end_choices(KeyState *key, GError **error);
gboolean key_state_start_aliases(KeyState *key, GError **error);
gboolean key_state_add_alias(KeyState *key, const gchar *alias, const gchar *target,
                             GError **error);
gboolean key_state_end_aliases(KeyState *key, GError **error);

// Adds a <value nick= value=> member to an enumerated or flags type.
gboolean enum_state_add_value(EnumState *state, const gchar *nick, const gchar *valuestr,
                              GError **error);

// Compiled values, and members of them, that many keys share, built once per cache write: every
// key of one enumeration carries the same string-info member, every key with the same bounds the
// same range member, and keys with the same default and constraints the same value (booleans
// that default to false, say). Members are told apart by identity: defaults and bounds come from
// the parse cache, string-info tables are shared by the parse, the other members come from this
// object, and all of them outlive it. Holds a reference to everything it hands out.
class SharedMembers {
public:
  SharedMembers() = default;
  SharedMembers(const SharedMembers &) = delete;
  SharedMembers &operator=(const SharedMembers &) = delete;
  ~SharedMembers();
  // The pair (tag, table) of type (yau).
  GVariant *strinfo_member(guchar tag, GString *strinfo);
  // The pair ('r', (minimum, maximum)).
  GVariant *range_member(GVariant *minimum, GVariant *maximum);
  // The slot of the compiled value with these members (none yet: nullptr, for the caller to set
  // to a reference of its own).
  GVariant *&compiled_value(GVariant *default_value, guchar l10n_category, const gchar *l10n_text,
                            GVariant *strinfo_member, GVariant *range_member);

private:
  // The members of a value without localisation: default, string-info and range member.
  using Members = std::array<GVariant *, 3>;
  struct MembersHash {
    size_t operator()(const Members &m) const {
      std::hash<const void *> h;
      return h(m[0]) ^ (h(m[1]) * 31) ^ (h(m[2]) * 961);
    }
  };

  std::map<std::pair<guchar, GString *>, GVariant *> strinfo_members_;
  std::map<std::pair<GVariant *, GVariant *>, GVariant *> range_members_;
  std::unordered_map<Members, GVariant *, MembersHash> plain_values_;
  std::unordered_map<std::string, GVariant *> compiled_values_; // member identities + l10n text
};

// The compiled value of a key or child entry, a full reference; with `shared`, members that
// other keys have too (and whole values) are taken from there.
GVariant *key_state_serialise(KeyState *key, SharedMembers *shared = nullptr);

// Whether a value (of the key's type) lies within the key's range.
gboolean key_state_value_in_range(KeyState *key, GVariant *value);
