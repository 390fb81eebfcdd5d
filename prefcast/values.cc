// SPDX-License-Identifier: LGPL-2.1-or-later
#include "prefcast/values.h"

#include <glib/gi18n.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/holders.h"
#include "prefcast/strinfo.h"

namespace {

// Turns the text of key and enumeration elements into checked values and finally into the variant
// that the cache stores. Calls on a KeyState follow the markup: the default is parsed, and a
// range, choices or aliases are added. The default is tested when it, a range or the choices are
// complete, so either side may come first. Failures return FALSE or null with an error set, mostly
// through the helper declared here. key_state_serialise then builds the value, and SharedMembers
// lets keys with equal parts share them.
void invalid(GError **error, const gchar *format, ...) G_GNUC_PRINTF(2, 3);
void invalid(GError **error, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  GCharPtr message(g_strdup_vprintf(format, args));
  va_end(args);
  g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, message.get());
}

// Strings longer than this cannot be encoded in a string unit that GIO's reader looks up.
gboolean check_strinfo_length(const gchar *string, GError **error) {
  // The limit counts bytes, not characters, and a string of exactly that length still passes.
  if (strlen(string) <= STRINFO_MAX_STRING)
    return TRUE;
  invalid(error, "“%s” is longer than %u bytes, the most a nick, choice or alias may have", string,
          static_cast<guint>(STRINFO_MAX_STRING));
  return FALSE;
}

// The widest bounds of each type that may have a range, kept as GVariant text so that a bound left
// out is parsed and cached just like a given one. A y key with only a minimum of 10 gets 255 as
// its maximum. A type without a row here cannot have a range.
struct RangeRow {
  char type;
  const char *min;
  const char *max;
};

const RangeRow range_rows[] = {
    {'y', "0", "255"},
    {'n', "-32768", "32767"},
    {'q', "0", "65535"},
    {'i', "-2147483648", "2147483647"},
    {'u', "0", "4294967295"},
    {'x', "-9223372036854775808", "9223372036854775807"},
    {'t', "0", "18446744073709551615"},
    {'d', "-inf", "inf"},
};

// The order of two integers of one type, read with that type's getter.
template <typename T, T (*get)(GVariant *)> int integer_order(GVariant *a, GVariant *b) {
  const T x = get(a), y = get(b);
  // Two comparisons instead of a subtraction, which would wrap for unsigned types: 1 and 2 give 0
  // - 1 = -1, whereas 1 - 2 in guint32 is 4294967295.
  return (x > y) - (x < y);
}

struct IntegerOrder {
  char type;
  int (*compare)(GVariant *, GVariant *);
};

const IntegerOrder integer_orders[] = {
    {'y', integer_order<guint8, g_variant_get_byte>},
    {'n', integer_order<gint16, g_variant_get_int16>},
    {'q', integer_order<guint16, g_variant_get_uint16>},
    {'i', integer_order<gint32, g_variant_get_int32>},
    {'u', integer_order<guint32, g_variant_get_uint32>},
    {'x', integer_order<gint64, g_variant_get_int64>},
    {'t', integer_order<guint64, g_variant_get_uint64>},
};

// The order of two values of one of the types a range may have, as g_variant_compare gives it:
// integers read directly, without the comparison's own checks and dispatch.
int compare_numbers(GVariant *a, GVariant *b) {
  // Only the type of the first value is read, so both must have the same one. One character is
  // enough because the types with a range are all basic types.
  const char type = g_variant_get_type_string(a)[0];
  for (const IntegerOrder &order : integer_orders)
    if (order.type == type)
      return order.compare(a, b);
  return g_variant_compare(a, b); // doubles, whose NaNs GLib orders its own way
}

// The tag bytes of the compiled values, one shared instance each: a fresh byte value costs
// several allocations, and every key needs one or more. Reachable until exit.
GVariant *tag_byte(guchar tag) {
  static GVariant *tags[256];
  // Sunk so that the table owns a reference. Callers get it borrowed, and a tuple built from it
  // takes its own.
  if (tags[tag] == nullptr)
    tags[tag] = g_variant_ref_sink(g_variant_new_byte(tag));
  return tags[tag];
}

} // namespace

// Returns a full reference, or null with the error set. No end pointer is passed to GLib, so
// anything but blanks left after the value is a failure too.
GVariant *parse_value(const GVariantType *type, const gchar *text, GError **error) {
  GError *local_error = nullptr;
  GVariant *value = g_variant_parse(type, text, nullptr, nullptr, &local_error);
  if (value != nullptr)
    return value;
  // The message starts with the byte positions of the fault: "A:", "A-B:" or "A-B,C-D:".
  const gsize length = strlen(text);
  gchar *p = local_error->message;
  gboolean garbage = FALSE;
  while (g_ascii_isdigit(*p)) {
    gchar *end;
    // A position past the end of the text cannot help the user, so the prefix is then cut off. For
    // the text 12, of length 2, a message "7-9:bad" becomes "bad", while "0-2:bad" stays whole
    // because 2 is not greater than 2.
    if (g_ascii_strtoull(p, &end, 10) > length)
      garbage = TRUE;
    p = end;
    if (*p != '-' && *p != ',')
      break;
    p++;
  }
  if (garbage && *p == ':') {
    // Copied before the old message is freed, since p points into it. The error frees its message
    // with g_free, so the replacement must be a separate allocation.
    gchar *rest = g_strdup(p + 1);
    g_free(local_error->message);
    local_error->message = rest;
  }
  g_propagate_error(error, local_error);
  return nullptr;
}

// The type is part of the cache key, so 5 as an i and 5 as a u stay apart ("i 5" and "u 5"). Equal
// type and text give the same instance, and SharedMembers depends on that, since it recognises
// values by address.
GVariant *parse_value_cached(GHashTable *cache, const GVariantType *type, const gchar *text,
                             GError **error) {
  // A type string holds no blank, so the first one ends it.
  std::string cache_key(g_variant_type_peek_string(type), g_variant_type_get_string_length(type));
  cache_key += ' ';
  cache_key += text;
  auto *value = static_cast<GVariant *>(g_hash_table_lookup(cache, cache_key.c_str()));
  if (value != nullptr)
    return g_variant_ref(value);
  value = parse_value(type, text, error);
  // The table gets a reference of its own beside the caller's. Failures are not stored, so the
  // same bad text is parsed again and reports its error each time.
  if (value != nullptr)
    g_hash_table_insert(cache, g_strdup(cache_key.c_str()), g_variant_ref(value));
  return value;
}

// Runs at the opening tag, before the text is known. The category byte recorded here makes
// key_state_end_default keep the text for translators and key_state_serialise store both.
gboolean key_state_start_default(KeyState *key, const gchar *l10n, const gchar *context,
                                 GError **error) {
  if (l10n != nullptr) {
    if (strcmp(l10n, "messages") == 0)
      key->l10n_category = 'm';
    else if (strcmp(l10n, "time") == 0)
      key->l10n_category = 't';
    else {
      invalid(error, _("unsupported l10n category: %s"), l10n);
      return FALSE;
    }
    if (!key->has_domain) {
      invalid(error, _("l10n requested, but no gettext domain given"));
      return FALSE;
    }
    KeyExtras *extras = key_state_extras(key);
    // Frees what an earlier call left. A null context is copied as null, and that later means the
    // text is stored without a context.
    g_free(extras->l10n_context);
    extras->l10n_context = g_strdup(context);
  } else if (context != nullptr) {
    invalid(error, _("translation context given for value without l10n enabled"));
    return FALSE;
  }
  return TRUE;
}

gboolean key_state_end_default(KeyState *key, GHashTable *cache, const GString *text,
                               const gchar *tag, GError **error) {
  // Only a localised default needs its text again: the compiled value carries what translators
  // see, the text without surrounding blanks, after the context.
  if (key->l10n_category != 0) {
    // Set up by the opening of a localised default.
    KeyExtras *extras = key->extras;
    g_free(extras->l10n_text);
    // g_strstrip works in place, so it gets a copy; the parse below still sees the text as
    // written.
    GCharPtr stripped(g_strstrip(g_strdup(text->str)));
    // Byte 004 is what gettext puts between a context and its message: context menu and text '
    // Open ' with blanks around the quotes give menu, that byte, then the quoted text. Without a
    // context the stripped copy itself is handed over, so the holder must release it.
    extras->l10n_text = extras->l10n_context
                            ? g_strconcat(extras->l10n_context, "\004", stripped.get(), nullptr)
                            : stripped.release();
  }
  // Drops the value of an earlier call, whose reference would be lost when the pointer is
  // overwritten.
  g_clear_pointer(&key->default_value, g_variant_unref);

  GError *parse_error = nullptr;
  key->default_value = parse_value_cached(cache, key->type, text->str, &parse_error);
  if (key->default_value == nullptr) {
    GCharPtr type(g_variant_type_dup_string(key->type));
    g_propagate_prefixed_error(error, parse_error,
                               _("Failed to parse <default> value of type “%s”: "), type.get());
    return FALSE;
  }
  return key_state_check_range(key, tag, error);
}

// Both bounds belong to the range. They must already be set, and the value must be of the key's
// type.
gboolean key_state_value_in_range(KeyState *key, GVariant *value) {
  // GVariant's ordering puts a NaN below everything; it is outside every range.
  if (g_variant_get_type_string(value)[0] == 'd' && std::isnan(g_variant_get_double(value)))
    return FALSE;
  return compare_numbers(key->minimum, value) <= 0 && compare_numbers(value, key->maximum) <= 0;
}

gboolean key_state_check_range(KeyState *key, const gchar *tag, GError **error) {
  // A range or choices may be complete before the default is known; key_state_end_default then
  // makes this check.
  if (key->default_value == nullptr)
    return TRUE;
  if (key->minimum != nullptr) {
    // The range and the string list are alternatives: ranges are for numbers, while choices,
    // enumerations and flags are for strings.
    if (!key_state_value_in_range(key, key->default_value)) {
      invalid(error, _("<%s> is not contained in the specified range"), tag);
      return FALSE;
    }
  } else if (key_state_has_strinfo(key) && !is_valid_choices(key->default_value, key->strinfo)) {
    if (key->is_enum)
      invalid(error, _("<%s> is not a valid member of the specified enumerated type"), tag);
    else if (key->is_flags)
      invalid(error, _("<%s> contains string not in the specified flags type"), tag);
    else
      invalid(error, _("<%s> contains a string not in <choices>"), tag);
    return FALSE;
  }
  return TRUE;
}

gboolean key_state_set_range(KeyState *key, GHashTable *cache, const gchar *min_str,
                             const gchar *max_str, GError **error) {
  // The minimum doubles as the mark that a range was given, because both bounds are always stored
  // together, defaults included.
  if (key->minimum != nullptr) {
    invalid(error, _("<range/> already specified for this key"));
    return FALSE;
  }
  // The peeked string is not terminated at the end of the type, so only its first character is
  // compared. That suffices: ai starts with a, which has no row.
  const gchar *type = g_variant_type_peek_string(key->type);
  const RangeRow *row = nullptr;
  for (const auto &r : range_rows)
    if (r.type == type[0])
      row = &r;
  if (row == nullptr) {
    GCharPtr type_string(g_variant_type_dup_string(key->type));
    invalid(error, _("<range> not allowed for keys of type “%s”"), type_string.get());
    return FALSE;
  }

  // Both bounds stay in holders until they have parsed and been compared, so a failure frees them
  // and leaves the key without half a range.
  GVariantPtr minimum(parse_value_cached(cache, key->type, min_str ? min_str : row->min, error));
  if (!minimum)
    return FALSE;
  GVariantPtr maximum(parse_value_cached(cache, key->type, max_str ? max_str : row->max, error));
  if (!maximum)
    return FALSE;
  // Equal bounds are allowed and leave a single valid value.
  if (compare_numbers(minimum.get(), maximum.get()) > 0) {
    invalid(error, _("<range> specified minimum is greater than maximum"));
    return FALSE;
  }
  // Parsed values come as full references, not floating ones.
  key->minimum = minimum.release();
  key->maximum = maximum.release();
  // A default that came earlier has not been tested against this range yet.
  return key_state_check_range(key, "default", error);
}

gboolean key_state_start_choices(KeyState *key, GError **error) {
  if (key->is_enum) {
    invalid(error, _("<choices> cannot be specified for keys tagged as having an enumerated type"));
    return FALSE;
  }
  if (key->has_choices) {
    invalid(error, _("<choices> already specified for this key"));
    return FALSE;
  }
  const GVariantType *type = key->type;
  // Peels off containers down to the innermost element: as and mas end at s and are accepted. The
  // element of a{ss} is a dictionary entry, not a string, so that type is refused.
  while (g_variant_type_is_array(type) || g_variant_type_is_maybe(type))
    type = g_variant_type_element(type);
  if (!g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
    GCharPtr type_string(g_variant_type_dup_string(key->type));
    invalid(error, _("<choices> not allowed for keys of type “%s”"), type_string.get());
    return FALSE;
  }
  return TRUE;
}

gboolean key_state_add_choice(KeyState *key, const gchar *choice, GError **error) {
  // The first access goes through key_state_strinfo, and the field is read directly only after it;
  // keep that order.
  if (strinfo_builder_contains(key_state_strinfo(key), choice)) {
    invalid(error, _("<choice value='%s'/> already given"), choice);
    return FALSE;
  }
  if (!check_strinfo_length(choice, error))
    return FALSE;
  // A choice has no number, so each is stored with 0. Only the strings must differ here, unlike in
  // enum_state_add_value.
  strinfo_builder_append_item(key->strinfo, choice, 0);
  // Set by the first choice that is accepted, not by the opening tag, which is how
  // key_state_end_choices notices an empty element.
  key->has_choices = TRUE;
  return TRUE;
}

gboolean key_state_end_choices(KeyState *key, GError **error) {
  if (!key->has_choices) {
    invalid(error, _("<choices> must contain at least one <choice>"));
    return FALSE;
  }
  // Tests a default that was given before the choices; without one this passes, and the default is
  // tested when it ends.
  return key_state_check_range(key, "default", error);
}

gboolean key_state_start_aliases(KeyState *key, GError **error) {
  if (key->has_aliases) {
    invalid(error, _("<aliases> already specified for this key"));
    return FALSE;
  }
  // Aliases need members to point at, so choices must have been added before this element opens.
  if (!key->is_enum && !key->is_flags && !key->has_choices) {
    invalid(error, _("<aliases> can only be specified for keys with enumerated or flags types or "
                     "after <choices>"));
    return FALSE;
  }
  return TRUE;
}

gboolean key_state_add_alias(KeyState *key, const gchar *alias, const gchar *target,
                             GError **error) {
  // The name is looked up twice, first as a member and then as an alias, so that each clash gets
  // its own message.
  if (strinfo_builder_find(key_state_strinfo(key), alias, FALSE) != -1) {
    if (key->is_enum)
      invalid(error,
              _("<alias value='%s'/> given when “%s” is already a member of the enumerated type"),
              alias, alias);
    else
      invalid(error, _("<alias value='%s'/> given when <choice value='%s'/> was already given"),
              alias, alias);
    return FALSE;
  }
  if (strinfo_builder_find(key->strinfo, alias, TRUE) != -1) {
    invalid(error, _("<alias value='%s'/> already specified"), alias);
    return FALSE;
  }
  if (!check_strinfo_length(alias, error))
    return FALSE;
  // Fails when the target is not in the list, so a target has to be added before its alias.
  if (!strinfo_builder_append_alias(key->strinfo, alias, target)) {
    if (key->is_enum)
      invalid(error, _("alias target “%s” is not in enumerated type"), target);
    else
      invalid(error, _("alias target “%s” is not in <choices>"), target);
    return FALSE;
  }
  key->has_aliases = TRUE;
  return TRUE;
}

gboolean key_state_end_aliases(KeyState *key, GError **error) {
  if (!key->has_aliases) {
    invalid(error, _("<aliases> must contain at least one <alias>"));
    return FALSE;
  }
  return TRUE;
}

gboolean enum_state_add_value(EnumState *state, const gchar *nick, const gchar *valuestr,
                              GError **error) {
  if (strlen(nick) < 2) {
    invalid(error, _("nick must be a minimum of 2 characters"));
    return FALSE;
  }
  gchar *end;
  // Base 0 accepts the C notations: 0x10 is 16 and 010 is 8. A number too large for 64 bits is
  // clamped to the largest gint64, which the range test below refuses.
  gint64 value = g_ascii_strtoll(valuestr, &end, 0);
  // Flags use all 32 bits unsigned, enumerations are signed 32-bit numbers.
  gboolean in_range = state->is_flags ? (value >= 0 && value <= G_MAXUINT32)
                                      : (value >= G_MININT32 && value <= G_MAXINT32);
  // The first test refuses trailing characters, as in 5x.
  if (*end != '\0' || !in_range) {
    invalid(error, _("Invalid numeric value"));
    return FALSE;
  }
  if (strinfo_builder_contains(state->strinfo, nick)) {
    invalid(error, _("<value nick='%s'/> already specified"), nick);
    return FALSE;
  }
  // Keeps the bit pattern, so -1 becomes 4294967295. Each accepted range has 2^32 values at most,
  // so two different numbers never turn into the same word.
  guint32 word = static_cast<guint32>(value);
  if (strinfo_builder_contains_value(state->strinfo, word)) {
    invalid(error, _("value='%s' already specified"), valuestr);
    return FALSE;
  }
  if (state->is_flags) {
    // A zero flag can never be tested for, so it is not recorded.
    if (word == 0)
      return TRUE;
    // Clearing the lowest set bit leaves zero only for a single bit: 4 & 3 is 0 and passes, 6 & 5
    // is 4 and is refused.
    if (word & (word - 1)) {
      invalid(error, _("flags values must have at most 1 bit set"));
      return FALSE;
    }
  }
  if (!check_strinfo_length(nick, error))
    return FALSE;
  strinfo_builder_append_item(state->strinfo, nick, word);
  return TRUE;
}

// Each map owns one reference to each variant stored in it. The pointers in the map keys are
// identities only and are not released.
SharedMembers::~SharedMembers() {
  for (auto &[identity, member] : compiled_values_)
    g_variant_unref(member);
  for (auto &[table, member] : strinfo_members_)
    g_variant_unref(member);
  for (auto &[identity, member] : plain_values_)
    g_variant_unref(member);
  for (auto &[bounds, member] : range_members_)
    g_variant_unref(member);
}

// The list is recognised by address and its variant is kept from the first call on, so it must be
// complete by then and outlive this object. The result is borrowed: the caller does not unref it.
GVariant *SharedMembers::strinfo_member(guchar tag, GString *strinfo) {
  GVariant *&member = strinfo_members_[{tag, strinfo}];
  if (member == nullptr) {
    GVariant *members[] = {tag_byte(tag), strinfo_to_variant(strinfo)};
    member = g_variant_ref_sink(g_variant_new_tuple(members, 2));
    // Serialised now, so each key's value copies the bytes instead of serialising it again.
    g_variant_get_data(member);
  }
  return member;
}

// Recognises bounds by address, not by value, so 5 and 05 merely share less. The bounds must stay
// alive as long as this object, or a new value at a reused address would get the wrong range.
GVariant *SharedMembers::range_member(GVariant *minimum, GVariant *maximum) {
  GVariant *&member = range_members_[{minimum, maximum}];
  if (member == nullptr) {
    GVariant *range[] = {minimum, maximum};
    GVariant *members[] = {tag_byte('r'), g_variant_new_tuple(range, 2)};
    member = g_variant_ref_sink(g_variant_new_tuple(members, 2));
    g_variant_get_data(member);
  }
  return member;
}

// Gives the place for a finished value, null on first use. The caller must fill an empty one,
// since the destructor unrefs whatever the maps hold.
GVariant *&SharedMembers::compiled_value(GVariant *default_value, guchar l10n_category,
                                         const gchar *l10n_text, GVariant *strinfo_member,
                                         GVariant *range_member) {
  if (l10n_category == 0)
    return plain_values_[{default_value, strinfo_member, range_member}];
  // The three pointers come first at a fixed width, null for an absent member, then one category
  // byte and the text. Only the last part varies in length, so two different keys cannot yield the
  // same string. The text must not be null here.
  std::string identity;
  for (GVariant *member : {default_value, strinfo_member, range_member})
    identity.append(reinterpret_cast<const char *>(&member), sizeof member);
  identity += char(l10n_category);
  identity += l10n_text;
  return compiled_values_[identity];
}

// Returns a full reference that the caller must drop, whether the value is new or shared. A null
// shared is allowed and builds each part anew.
GVariant *key_state_serialise(KeyState *key, SharedMembers *shared) {
  // A key with a child schema is stored as that bare string, with no tuple and no constraints.
  if (const gchar *child_schema = key_state_child_schema(key))
    return g_variant_ref_sink(g_variant_new_string(child_schema));

  // Built from child values directly: format strings cost a parse per key.
  auto pair = [](guchar tag, GVariant *value) {
    GVariant *members[] = {tag_byte(tag), value};
    return g_variant_new_tuple(members, 2);
  };
  const gchar *l10n_text = key->l10n_category != 0 ? key->extras->l10n_text : nullptr;
  GVariant *strinfo_member = nullptr;
  if (key_state_has_strinfo(key)) {
    guchar tag = key->is_flags ? 'f' : key->is_enum ? 'e' : 'c';
    // Borrowed from the shared object, or floating when made here. The final tuple handles both:
    // it sinks a floating child and adds a reference to another.
    strinfo_member = shared != nullptr ? shared->strinfo_member(tag, key->strinfo)
                                       : pair(tag, strinfo_to_variant(key->strinfo));
  }
  GVariant *range_member = nullptr;
  if (key->minimum != nullptr || key->maximum != nullptr) {
    GVariant *range[] = {key->minimum, key->maximum};
    range_member = shared != nullptr ? shared->range_member(key->minimum, key->maximum)
                                     : pair('r', g_variant_new_tuple(range, 2));
  }

  // Keys with the same default and constraints (and no per-desktop defaults) have one value.
  GVariant **slot = nullptr;
  GVariantDict *desktop_defaults = key_state_desktop_defaults(key);
  // The early return below is possible only with shared members, which are borrowed, so no
  // floating part is lost by it.
  if (shared != nullptr && desktop_defaults == nullptr) {
    slot = &shared->compiled_value(key->default_value, key->l10n_category, l10n_text,
                                   strinfo_member, range_member);
    if (*slot != nullptr)
      return g_variant_ref(*slot);
  }

  // Room for the most there can be: the default, the translation, the string list, the range and
  // the desktop defaults.
  GVariant *members[5];
  gsize n = 0;
  members[n++] = key->default_value;
  if (l10n_text != nullptr)
    members[n++] = pair('l', pair(key->l10n_category, g_variant_new_string(l10n_text)));
  if (strinfo_member != nullptr)
    members[n++] = strinfo_member;
  if (range_member != nullptr)
    members[n++] = range_member;
  if (desktop_defaults != nullptr) {
    // Ending the dictionary empties it: it is made again from its value, for a later call.
    GVariantPtr desktops(g_variant_ref_sink(g_variant_dict_end(desktop_defaults)));
    g_variant_dict_unref(desktop_defaults);
    key->extras->desktop_defaults = g_variant_dict_new(desktops.get());
    // The pair takes its own reference, so the holder may drop its one at the end of this block.
    members[n++] = pair('d', desktops.get());
  }
  // The default is first and each constraint follows as a tagged pair: a default of 5 with a range
  // from 0 to 10 gives (5, ('r', (0, 10))), and a key without constraints a tuple of one.
  GVariant *value = g_variant_ref_sink(g_variant_new_tuple(members, n));

  if (slot != nullptr) {
    // Serialised once here; the cache then copies the bytes for every key that has the value.
    g_variant_get_data(value);
    *slot = g_variant_ref(value);
  }
  return value;
}
