// SPDX-License-Identifier: LGPL-2.1-or-later
// Structures, caps features and caps, with their text form.
#include "internal.h"

#include <gobject/gvaluecollector.h>

#include <cstring>

namespace {
// Field has no destructor, so nothing unsets its GValue by itself: mwf_structure_free,
// mwf_structure_take_value and mwf_structure_remove_field do it by hand. That lets the vector copy
// a Field as plain bits when it grows, with ownership passing along. A destructor that unsets the
// value would free contents another copy still uses.
struct Field {
  std::string name;
  GValue value = G_VALUE_INIT;
};
bool name_start(char c) {
  return g_ascii_isalpha(c);
}
bool name_char(char c) {
  // strchr also matches the NUL that ends its search string. Without the first test '\0' would
  // count as a name character and read_name would run past the end of the text.
  return c != '\0' && (g_ascii_isalnum(c) || strchr("/-_.:+", c) != nullptr);
}
bool valid_name(const char *s) {
  if (!s || !name_start(*s))
    return false;
  for (const char *c = s + 1; *c; c++)
    if (!name_char(*c))
      return false;
  return true;
}
// Takes the longest run of name characters and moves *p past it: "width=320" gives "width" and
// leaves *p at '='. If the first character is not a letter the result is empty and *p stays put,
// which the parsers treat as a syntax error.
std::string read_name(const char **p) {
  const char *s = *p;
  if (!name_start(*s))
    return {};
  while (name_char(**p))
    (*p)++;
  return std::string(s, *p - s);
}
} // namespace

struct _MwfStructure {
  std::string name;
  // New fields go to the end, and setting an existing name replaces its value in place, so names
  // stay unique. mwf_structure_is_equal depends on that.
  std::vector<Field> fields;
};

struct _MwfCapsFeatures {
  // Set by mwf_caps_features_new_any, after which mwf_caps_features_add refuses names, so an ANY
  // set has an empty list and a size of 0.
  bool any = false;
  std::vector<std::string> names;
};

// The caps own both pointers and free them on the last unref. Missing features count as system
// memory in comparisons, while a set given with no names prints as "()" and does not equal system
// memory.
struct CapsEntry {
  MwfStructure *structure;
  MwfCapsFeatures *features; // nullptr: none given
};

struct _MwfCaps {
  gint refcount = 1;
  bool any = false;
  std::vector<CapsEntry> entries;
};

// ---- structures ----

G_DEFINE_BOXED_TYPE(MwfStructure, mwf_structure, mwf_structure_copy, mwf_structure_free)

MwfStructure *mwf_structure_new_empty(const gchar *name) {
  g_return_val_if_fail(valid_name(name), nullptr);
  auto *s = new _MwfStructure;
  s->name = name;
  return s;
}

// Arguments come in groups of name, GType and value, ended by a null name. The first name is a
// parameter of its own because va_start in the callers needs a named one. With "width",
// G_TYPE_INT, 320, nullptr one field is set, then the null name ends the loop.
static void structure_set_valist(MwfStructure *s, const gchar *field, va_list args) {
  while (field) {
    GType type = va_arg(args, GType);
    GValue v = G_VALUE_INIT;
    gchar *err = nullptr;
    G_VALUE_COLLECT_INIT(&v, type, args, 0, &err);
    // After a collect error the position in the argument list is unknown, so reading on could take
    // a value for a name. Fields set earlier in the same call stay.
    if (err) {
      g_critical("mwf_structure_set: %s", err);
      g_free(err);
      return;
    }
    mwf_structure_take_value(s, field, &v);
    field = va_arg(args, const gchar *);
  }
}

MwfStructure *mwf_structure_new(const gchar *name, const gchar *first_field, ...) {
  MwfStructure *s = mwf_structure_new_empty(name);
  if (!s)
    return nullptr;
  va_list args;
  va_start(args, first_field);
  structure_set_valist(s, first_field, args);
  va_end(args);
  return s;
}

void mwf_structure_set(MwfStructure *structure, const gchar *first_field, ...) {
  g_return_if_fail(structure != nullptr);
  va_list args;
  va_start(args, first_field);
  structure_set_valist(structure, first_field, args);
  va_end(args);
}

MwfStructure *mwf_structure_copy(const MwfStructure *structure) {
  g_return_val_if_fail(structure != nullptr, nullptr);
  auto *s = new _MwfStructure;
  s->name = structure->name;
  for (const Field &f : structure->fields)
    mwf_structure_set_value(s, f.name.c_str(), &f.value);
  return s;
}

void mwf_structure_free(MwfStructure *structure) {
  if (!structure)
    return;
  for (Field &f : structure->fields)
    g_value_unset(&f.value);
  delete structure;
}

const gchar *mwf_structure_get_name(const MwfStructure *structure) {
  g_return_val_if_fail(structure != nullptr, nullptr);
  return structure->name.c_str();
}
gboolean mwf_structure_has_name(const MwfStructure *structure, const gchar *name) {
  g_return_val_if_fail(structure != nullptr && name != nullptr, FALSE);
  return structure->name == name;
}
guint mwf_structure_n_fields(const MwfStructure *structure) {
  g_return_val_if_fail(structure != nullptr, 0);
  return guint(structure->fields.size());
}
const gchar *mwf_structure_nth_field_name(const MwfStructure *structure, guint index) {
  g_return_val_if_fail(structure != nullptr && index < structure->fields.size(), nullptr);
  return structure->fields[index].name.c_str();
}
// The result points into the vector, so it and the GValue that mwf_structure_get_value hands out
// go stale once a field is added or removed.
static const Field *find_field(const MwfStructure *s, const gchar *field) {
  for (const Field &f : s->fields)
    if (f.name == field)
      return &f;
  return nullptr;
}
gboolean mwf_structure_has_field(const MwfStructure *structure, const gchar *field) {
  g_return_val_if_fail(structure != nullptr && field != nullptr, FALSE);
  return find_field(structure, field) != nullptr;
}
const GValue *mwf_structure_get_value(const MwfStructure *structure, const gchar *field) {
  g_return_val_if_fail(structure != nullptr && field != nullptr, nullptr);
  const Field *f = find_field(structure, field);
  return f ? &f->value : nullptr;
}
// Moves the value in: the structure takes over the contents and the caller's GValue is reset,
// which leaves one owner. If a check fails the value is untouched and still belongs to the caller.
void mwf_structure_take_value(MwfStructure *structure, const gchar *field, GValue *value) {
  g_return_if_fail(structure != nullptr && G_IS_VALUE(value));
  g_return_if_fail(valid_name(field));
  for (Field &f : structure->fields)
    if (f.name == field) {
      // The whole GValue is replaced, so the new value may have another type than the old one,
      // whose contents must be released first.
      g_value_unset(&f.value);
      f.value = *value;
      *value = G_VALUE_INIT;
      return;
    }
  Field f;
  f.name = field;
  f.value = *value;
  *value = G_VALUE_INIT;
  structure->fields.push_back(f);
}
void mwf_structure_set_value(MwfStructure *structure, const gchar *field, const GValue *value) {
  g_return_if_fail(G_IS_VALUE(value));
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_VALUE_TYPE(value));
  g_value_copy(value, &v);
  mwf_structure_take_value(structure, field, &v);
  // An accepted value leaves v reset. If the structure or the field name was refused, v still
  // holds the copy and is released here.
  if (G_IS_VALUE(&v))
    g_value_unset(&v);
}
void mwf_structure_remove_field(MwfStructure *structure, const gchar *field) {
  g_return_if_fail(structure != nullptr && field != nullptr);
  for (auto it = structure->fields.begin(); it != structure->fields.end(); ++it)
    if (it->name == field) {
      // erase would drop the GValue without releasing its contents. It also invalidates the
      // iterator, so the loop has to end right after it.
      g_value_unset(&it->value);
      structure->fields.erase(it);
      return;
    }
}
// Stops at the first FALSE from func and passes it on; a structure without fields gives TRUE. func
// must not add or remove fields, because that would invalidate the loop over the vector.
gboolean mwf_structure_foreach(const MwfStructure *structure, MwfStructureForeachFunc func,
                               gpointer user_data) {
  g_return_val_if_fail(structure != nullptr && func != nullptr, FALSE);
  for (const Field &f : structure->fields)
    if (!func(f.name.c_str(), &f.value, user_data))
      return FALSE;
  return TRUE;
}
gboolean mwf_structure_is_equal(const MwfStructure *a, const MwfStructure *b) {
  g_return_val_if_fail(a != nullptr && b != nullptr, FALSE);
  // Field names are unique, so with equal counts it is enough to find each field of a in b. The
  // order of the fields does not matter.
  if (a->name != b->name || a->fields.size() != b->fields.size())
    return FALSE;
  for (const Field &f : a->fields) {
    const Field *g = find_field(b, f.name.c_str());
    if (!g || !mwf_value_is_equal(&f.value, &g->value))
      return FALSE;
  }
  return TRUE;
}
// There is no conversion: a field that holds the string "320" gives FALSE. On failure *value is
// left alone, and value may be null to test for an int field.
gboolean mwf_structure_get_int(const MwfStructure *structure, const gchar *field, gint *value) {
  const GValue *v = mwf_structure_get_value(structure, field);
  if (!v || !G_VALUE_HOLDS_INT(v))
    return FALSE;
  if (value)
    *value = g_value_get_int(v);
  return TRUE;
}
// nullptr stands for a missing field, a field of another type or a string field that holds NULL.
// The text is borrowed from the structure.
const gchar *mwf_structure_get_string(const MwfStructure *structure, const gchar *field) {
  const GValue *v = mwf_structure_get_value(structure, field);
  return v && G_VALUE_HOLDS_STRING(v) ? g_value_get_string(v) : nullptr;
}

// Each field brings its own leading comma, so the text can follow a structure name or the closing
// bracket of a feature list.
static bool append_fields(GString *out, const MwfStructure *s) {
  for (const Field &f : s->fields) {
    gchar *text = mwf_serialize_field(&f.value);
    if (!text)
      continue; // objects and pointers have no text
    g_string_append_printf(out, ", %s=%s", f.name.c_str(), text);
    g_free(text);
  }
  return true;
}

gchar *mwf_structure_to_string(const MwfStructure *structure) {
  g_return_val_if_fail(structure != nullptr, nullptr);
  GString *out = g_string_new(structure->name.c_str());
  append_fields(out, structure);
  return g_string_free(out, FALSE);
}

// Reads one structure and on success leaves *p at the ';' or at the end. If features is given,
// *features must be nullptr on entry, since the failure path frees what it points to. On success
// the caller owns the structure and the features.
MwfStructure *mwf_parse_structure(const char **p, MwfCapsFeatures **features) {
  mwf_skip_blanks(p);
  std::string name = read_name(p);
  if (name.empty())
    return nullptr;
  // The bracket must touch the name. In "a/b (x)" the loop below skips the blank, meets '(' where
  // it wants a comma and fails.
  if (**p == '(') {
    if (!features)
      return nullptr;
    const char *close = strchr(*p, ')');
    if (!close)
      return nullptr;
    std::string text(*p + 1, close - *p - 1);
    *features = mwf_caps_features_from_string(text.c_str());
    if (!*features)
      return nullptr;
    *p = close + 1;
  }
  MwfStructure *s = mwf_structure_new_empty(name.c_str());
  for (;;) {
    mwf_skip_blanks(p);
    // The ';' is left for mwf_caps_from_string to step over. A comma has to be followed by a
    // field, so "a/b," fails on the empty field name.
    if (**p == '\0' || **p == ';')
      return s;
    if (**p != ',')
      break;
    (*p)++;
    mwf_skip_blanks(p);
    std::string field = read_name(p);
    mwf_skip_blanks(p);
    if (field.empty() || **p != '=')
      break;
    (*p)++;
    GValue v = G_VALUE_INIT;
    if (!mwf_parse_value(p, &v, 0))
      break;
    mwf_structure_take_value(s, field.c_str(), &v);
  }
  mwf_structure_free(s);
  // A feature list may have been read before a field failed. mwf_caps_from_string does not free
  // features when it gets no structure, so they are released and cleared here.
  if (features && *features) {
    mwf_caps_features_free(*features);
    *features = nullptr;
  }
  return nullptr;
}

// Passes no place for features, so a bracketed list makes it fail. Text after a ';' is not read;
// *end shows where parsing stopped, on failure too.
MwfStructure *mwf_structure_from_string(const gchar *text, const gchar **end) {
  g_return_val_if_fail(text != nullptr, nullptr);
  const char *p = text;
  MwfStructure *s = mwf_parse_structure(&p, nullptr);
  if (end)
    *end = p;
  return s;
}

void mwf_value_set_structure(GValue *value, const MwfStructure *structure) {
  g_return_if_fail(MWF_VALUE_HOLDS_STRUCTURE(value));
  // The boxed copy function is mwf_structure_copy, so the value gets a deep copy and the caller
  // keeps its structure.
  g_value_set_boxed(value, structure);
}
const MwfStructure *mwf_value_get_structure(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_STRUCTURE(value), nullptr);
  return static_cast<const MwfStructure *>(g_value_get_boxed(value));
}

// ---- caps features ----

G_DEFINE_BOXED_TYPE(MwfCapsFeatures, mwf_caps_features, mwf_caps_features_copy,
                    mwf_caps_features_free)

const MwfCapsFeatures *mwf_caps_features_get_system_memory(void) {
  // One shared set, built on the first call and kept for the whole run. mwf_caps_features_add
  // refuses to change it and mwf_caps_features_free ignores it, so callers may pass it around like
  // a set of their own.
  static MwfCapsFeatures *system = [] {
    auto *f = new _MwfCapsFeatures;
    f->names.push_back(MWF_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY);
    return f;
  }();
  return system;
}
MwfCapsFeatures *mwf_caps_features_new_empty(void) {
  return new _MwfCapsFeatures;
}
MwfCapsFeatures *mwf_caps_features_new_any(void) {
  auto *f = new _MwfCapsFeatures;
  f->any = true;
  return f;
}
MwfCapsFeatures *mwf_caps_features_new(const gchar *first_feature, ...) {
  auto *f = new _MwfCapsFeatures;
  va_list args;
  va_start(args, first_feature);
  for (const gchar *name = first_feature; name; name = va_arg(args, const gchar *))
    mwf_caps_features_add(f, name);
  va_end(args);
  return f;
}
MwfCapsFeatures *mwf_caps_features_copy(const MwfCapsFeatures *features) {
  g_return_val_if_fail(features != nullptr, nullptr);
  return new _MwfCapsFeatures(*features);
}
void mwf_caps_features_free(MwfCapsFeatures *features) {
  if (features && features != mwf_caps_features_get_system_memory())
    delete features;
}
void mwf_caps_features_add(MwfCapsFeatures *features, const gchar *feature) {
  g_return_if_fail(features != nullptr && !features->any);
  g_return_if_fail(features != mwf_caps_features_get_system_memory());
  g_return_if_fail(valid_name(feature));
  if (!mwf_caps_features_contains(features, feature))
    features->names.push_back(feature);
}
gboolean mwf_caps_features_contains(const MwfCapsFeatures *features, const gchar *feature) {
  g_return_val_if_fail(features != nullptr && feature != nullptr, FALSE);
  if (features->any)
    return TRUE;
  for (const std::string &n : features->names)
    if (n == feature)
      return TRUE;
  return FALSE;
}
guint mwf_caps_features_get_size(const MwfCapsFeatures *features) {
  g_return_val_if_fail(features != nullptr, 0);
  return guint(features->names.size());
}
const gchar *mwf_caps_features_get_nth(const MwfCapsFeatures *features, guint i) {
  g_return_val_if_fail(features != nullptr && i < features->names.size(), nullptr);
  return features->names[i].c_str();
}
gboolean mwf_caps_features_is_any(const MwfCapsFeatures *features) {
  g_return_val_if_fail(features != nullptr, FALSE);
  return features->any;
}
gboolean mwf_caps_features_is_equal(const MwfCapsFeatures *a, const MwfCapsFeatures *b) {
  g_return_val_if_fail(a != nullptr && b != nullptr, FALSE);
  // ANY equals only ANY. This has to be settled first, because mwf_caps_features_contains answers
  // TRUE for whatever name is asked of an ANY set.
  if (a->any || b->any)
    return a->any && b->any;
  if (a->names.size() != b->names.size())
    return FALSE;
  // Names are kept unique when a set is filled, so equal sizes and a one-way search are enough, in
  // whatever order they were added.
  for (const std::string &n : a->names)
    if (!mwf_caps_features_contains(b, n.c_str()))
      return FALSE;
  return TRUE;
}
gchar *mwf_caps_features_to_string(const MwfCapsFeatures *features) {
  g_return_val_if_fail(features != nullptr, nullptr);
  if (features->any)
    return g_strdup("ANY");
  GString *out = g_string_new(nullptr);
  for (size_t i = 0; i < features->names.size(); i++)
    g_string_append_printf(out, "%s%s", i ? ", " : "", features->names[i].c_str());
  return g_string_free(out, FALSE);
}
MwfCapsFeatures *mwf_caps_features_from_string(const gchar *text) {
  g_return_val_if_fail(text != nullptr, nullptr);
  const char *p = text;
  mwf_skip_blanks(&p);
  if (strncmp(p, "ANY", 3) == 0) {
    p += 3;
    mwf_skip_blanks(&p);
    return *p ? nullptr : mwf_caps_features_new_any();
  }
  auto *f = new _MwfCapsFeatures;
  while (*p) {
    std::string name = read_name(&p);
    mwf_skip_blanks(&p);
    // After a name only a comma or the end may follow, so "a b" fails. A trailing comma passes,
    // because the loop then finds the end, and empty text gives a set without names.
    if (name.empty() || (*p && *p != ',')) {
      delete f;
      return nullptr;
    }
    if (!mwf_caps_features_contains(f, name.c_str()))
      f->names.push_back(name);
    if (*p == ',')
      p++;
    mwf_skip_blanks(&p);
  }
  return f;
}

// ---- caps ----

G_DEFINE_BOXED_TYPE(MwfCaps, mwf_caps, mwf_caps_ref, mwf_caps_unref)

MwfCaps *mwf_caps_new_any(void) {
  auto *c = new _MwfCaps;
  c->any = true;
  return c;
}
MwfCaps *mwf_caps_new_empty(void) {
  return new _MwfCaps;
}
MwfCaps *mwf_caps_new_empty_simple(const gchar *media_type) {
  MwfCaps *c = mwf_caps_new_empty();
  MwfStructure *s = mwf_structure_new_empty(media_type);
  // A media type that is not a valid name leaves the caps empty; the function does not return
  // nullptr for it.
  if (s)
    mwf_caps_append_structure(c, s);
  return c;
}
MwfCaps *mwf_caps_ref(MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, nullptr);
  g_atomic_int_inc(&caps->refcount);
  return caps;
}
void mwf_caps_unref(MwfCaps *caps) {
  g_return_if_fail(caps != nullptr);
  if (!g_atomic_int_dec_and_test(&caps->refcount))
    return;
  for (CapsEntry &e : caps->entries) {
    mwf_structure_free(e.structure);
    mwf_caps_features_free(e.features);
  }
  delete caps;
}
MwfCaps *mwf_caps_copy(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, nullptr);
  auto *c = new _MwfCaps;
  c->any = caps->any;
  for (const CapsEntry &e : caps->entries)
    c->entries.push_back({mwf_structure_copy(e.structure),
                          e.features ? mwf_caps_features_copy(e.features) : nullptr});
  return c;
}
gboolean mwf_caps_is_writable(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, FALSE);
  return g_atomic_int_get(&caps->refcount) == 1;
}
// Takes over the caller's reference. Either the same caps come back, or that reference is dropped
// and a deep copy with a count of 1 is returned, so callers must go on with the returned pointer.
MwfCaps *mwf_caps_make_writable(MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, nullptr);
  if (mwf_caps_is_writable(caps))
    return caps;
  MwfCaps *copy = mwf_caps_copy(caps);
  mwf_caps_unref(caps);
  return copy;
}
gboolean mwf_caps_is_any(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, FALSE);
  return caps->any;
}
gboolean mwf_caps_is_empty(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, FALSE);
  return !caps->any && caps->entries.empty();
}
guint mwf_caps_get_size(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, 0);
  return guint(caps->entries.size());
}
MwfStructure *mwf_caps_get_structure(const MwfCaps *caps, guint index) {
  g_return_val_if_fail(caps != nullptr && index < caps->entries.size(), nullptr);
  return caps->entries[index].structure;
}
MwfCapsFeatures *mwf_caps_get_features(const MwfCaps *caps, guint index) {
  g_return_val_if_fail(caps != nullptr && index < caps->entries.size(), nullptr);
  return caps->entries[index].features;
}
void mwf_caps_append_structure_full(MwfCaps *caps, MwfStructure *structure,
                                    MwfCapsFeatures *features) {
  g_return_if_fail(caps != nullptr && structure != nullptr);
  g_return_if_fail(mwf_caps_is_writable(caps));
  // The caps own structure and features from here on, so when there is nothing to add they are
  // freed.
  if (caps->any) { // ANY already holds everything
    mwf_structure_free(structure);
    mwf_caps_features_free(features);
    return;
  }
  // The shared set cannot be changed through mwf_caps_features_add. A private copy lets the
  // features of this entry be extended later.
  if (features == mwf_caps_features_get_system_memory())
    features = mwf_caps_features_copy(features);
  caps->entries.push_back({structure, features});
}
void mwf_caps_append_structure(MwfCaps *caps, MwfStructure *structure) {
  mwf_caps_append_structure_full(caps, structure, nullptr);
}
static bool features_equal(const MwfCapsFeatures *a, const MwfCapsFeatures *b) {
  // An entry without features therefore equals one that names system memory and nothing else.
  const MwfCapsFeatures *sys = mwf_caps_features_get_system_memory();
  return mwf_caps_features_is_equal(a ? a : sys, b ? b : sys);
}
gboolean mwf_caps_is_equal(const MwfCaps *a, const MwfCaps *b) {
  if (a == b)
    return TRUE;
  if (!a || !b || a->any != b->any || a->entries.size() != b->entries.size())
    return FALSE;
  // Entries are compared by position, so the same structures in another order make different caps,
  // unlike the fields within a structure.
  for (size_t i = 0; i < a->entries.size(); i++)
    if (!mwf_structure_is_equal(a->entries[i].structure, b->entries[i].structure) ||
        !features_equal(a->entries[i].features, b->entries[i].features))
      return FALSE;
  return TRUE;
}
gchar *mwf_caps_to_string(const MwfCaps *caps) {
  g_return_val_if_fail(caps != nullptr, nullptr);
  if (caps->any)
    return g_strdup("ANY");
  if (caps->entries.empty())
    return g_strdup("EMPTY");
  GString *out = g_string_new(nullptr);
  for (size_t i = 0; i < caps->entries.size(); i++) {
    const CapsEntry &e = caps->entries[i];
    if (i)
      g_string_append(out, "; ");
    g_string_append(out, e.structure->name.c_str());
    if (e.features) {
      gchar *f = mwf_caps_features_to_string(e.features);
      g_string_append_printf(out, "(%s)", f);
      g_free(f);
    }
    append_fields(out, e.structure);
  }
  return g_string_free(out, FALSE);
}
MwfCaps *mwf_caps_from_string(const gchar *text) {
  g_return_val_if_fail(text != nullptr, nullptr);
  const char *p = text;
  mwf_skip_blanks(&p);
  // This trimmed copy serves only to recognise ANY, EMPTY and blank text, which gives empty caps.
  // The parsing below goes on from p.
  std::string whole = p;
  while (!whole.empty() && g_ascii_isspace(whole.back()))
    whole.pop_back();
  if (whole == "ANY")
    return mwf_caps_new_any();
  MwfCaps *caps = mwf_caps_new_empty();
  if (whole == "EMPTY" || whole.empty())
    return caps;
  for (;;) {
    MwfCapsFeatures *features = nullptr;
    MwfStructure *s = mwf_parse_structure(&p, &features);
    // ANY and EMPTY are the caps' own words, not media types.
    if (s && (s->name == "ANY" || s->name == "EMPTY")) {
      // A lone ANY or EMPTY was handled above, so this catches one among other entries, as in
      // "ANY; a/b".
      mwf_structure_free(s);
      mwf_caps_features_free(features);
      s = nullptr;
    }
    if (!s) {
      mwf_caps_unref(caps);
      return nullptr;
    }
    mwf_caps_append_structure_full(caps, s, features);
    mwf_skip_blanks(&p);
    if (*p == '\0')
      return caps;
    // The parser succeeds only at a ';' or the end, so this must be the ';'. One at the end is
    // accepted: "a/b;" gives one entry, while "a/b;;" fails for want of a name.
    p++; // the ';'
    mwf_skip_blanks(&p);
    if (*p == '\0')
      return caps;
  }
}

void mwf_value_set_caps(GValue *value, const MwfCaps *caps) {
  g_return_if_fail(MWF_VALUE_HOLDS_CAPS(value));
  // The boxed copy function is mwf_caps_ref, so the value shares the caps. The extra reference
  // makes them read-only for the append functions.
  g_value_set_boxed(value, caps);
}
const MwfCaps *mwf_value_get_caps(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_CAPS(value), nullptr);
  return static_cast<const MwfCaps *>(g_value_get_boxed(value));
}

MwfCaps *mwf_static_caps_get(MwfStaticCaps *static_caps) {
  g_return_val_if_fail(static_caps != nullptr, nullptr);
  if (!static_caps->string)
    return nullptr;
  MwfCaps *caps = static_cast<MwfCaps *>(g_atomic_pointer_get(&static_caps->caps));
  if (!caps) {
    // The text is parsed on first use. If that fails nothing is stored, and the next call parses
    // it again.
    MwfCaps *made = mwf_caps_from_string(static_caps->string);
    if (!made)
      return nullptr;
    // Two threads may parse at the same time. One stores its caps, the other drops its own, and
    // both then read the stored pointer.
    if (!g_atomic_pointer_compare_and_exchange(&static_caps->caps, nullptr, made))
      mwf_caps_unref(made);
    caps = static_cast<MwfCaps *>(g_atomic_pointer_get(&static_caps->caps));
  }
  // The static caps keep their reference and the caller gets another. The count is then above 1,
  // so a caller must use mwf_caps_make_writable before appending.
  return mwf_caps_ref(caps);
}
