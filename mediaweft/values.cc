// SPDX-License-Identifier: LGPL-2.1-or-later
// The framework's value types and the text form of values: one parser and one writer, so
// that whatever mwf_value_serialize writes, mwf_value_deserialize reads back.
#include "internal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct Fraction {
  gint num, den;
};
struct IntRange {
  gint min, max, step;
};
struct Int64Range {
  gint64 min, max;
};
struct DoubleRange {
  gdouble min, max;
};
// Each end is a GValue holding a fraction, so the getters can hand out a pointer to it directly.
// It owns boxed memory, which is why this type needs its own copy and free functions.
struct FractionRange {
  GValue min, max;
};
// Lists, unique lists and arrays share one representation.
struct ValueList {
  GArray *values;
};

// A bytewise copy is enough because the types it is used for hold only numbers. The copy comes
// from GLib's allocator, which matches g_free as the free function.
template <typename T> gpointer copy_plain(gpointer p) {
  return g_memdup2(p, sizeof(T));
}

// Copying the bytes would leave two ranges owning the same boxed fractions and freeing them twice,
// so each end is initialised and copied as a value.
gpointer fraction_range_copy(gpointer p) {
  auto *src = static_cast<FractionRange *>(p);
  auto *r = g_new0(FractionRange, 1);
  g_value_init(&r->min, MWF_TYPE_FRACTION);
  g_value_init(&r->max, MWF_TYPE_FRACTION);
  g_value_copy(&src->min, &r->min);
  g_value_copy(&src->max, &r->max);
  return r;
}
void fraction_range_free(gpointer p) {
  auto *r = static_cast<FractionRange *>(p);
  g_value_unset(&r->min);
  g_value_unset(&r->max);
  g_free(r);
}

// The clear function makes the array the owner of its members: dropping the last reference unsets
// them one by one. A value appended with g_array_append_val is therefore moved in, and the local
// variable it came from must not be unset afterwards.
GArray *new_value_array() {
  GArray *a = g_array_new(FALSE, TRUE, sizeof(GValue));
  g_array_set_clear_func(a, reinterpret_cast<GDestroyNotify>(g_value_unset));
  return a;
}
// A deep copy: the members are duplicated into a new array, so appending to the copy leaves the
// source as it was.
gpointer list_copy(gpointer p) {
  auto *src = static_cast<ValueList *>(p);
  auto *l = g_new0(ValueList, 1);
  l->values = new_value_array();
  for (guint i = 0; i < src->values->len; i++) {
    GValue v = G_VALUE_INIT;
    const GValue *s = &g_array_index(src->values, GValue, i);
    g_value_init(&v, G_VALUE_TYPE(s));
    g_value_copy(s, &v);
    g_array_append_val(l->values, v);
  }
  return l;
}
void list_free(gpointer p) {
  auto *l = static_cast<ValueList *>(p);
  g_array_unref(l->values);
  g_free(l);
}

} // namespace

// Registers the type on the first call. g_once_init_enter lets one thread do the work while others
// wait, so the name is registered once even when several threads ask at the same time.
#define MWF_DEFINE_PLAIN_BOXED(func, Name, T)                                                      \
  GType func(void) {                                                                               \
    static GType type = 0;                                                                         \
    if (g_once_init_enter(&type)) {                                                                \
      GType t = g_boxed_type_register_static(Name, copy_plain<T>, g_free);                         \
      g_once_init_leave(&type, t);                                                                 \
    }                                                                                              \
    return type;                                                                                   \
  }
MWF_DEFINE_PLAIN_BOXED(mwf_fraction_get_type, "MwfFraction", Fraction)
MWF_DEFINE_PLAIN_BOXED(mwf_int_range_get_type, "MwfIntRange", IntRange)
MWF_DEFINE_PLAIN_BOXED(mwf_int64_range_get_type, "MwfInt64Range", Int64Range)
MWF_DEFINE_PLAIN_BOXED(mwf_double_range_get_type, "MwfDoubleRange", DoubleRange)

#define MWF_DEFINE_BOXED(func, Name, copy, free_func)                                              \
  GType func(void) {                                                                               \
    static GType type = 0;                                                                         \
    if (g_once_init_enter(&type)) {                                                                \
      GType t = g_boxed_type_register_static(Name, copy, free_func);                               \
      g_once_init_leave(&type, t);                                                                 \
    }                                                                                              \
    return type;                                                                                   \
  }
MWF_DEFINE_BOXED(mwf_fraction_range_get_type, "MwfFractionRange", fraction_range_copy,
                 fraction_range_free)
MWF_DEFINE_BOXED(mwf_value_list_get_type, "MwfValueList", list_copy, list_free)
MWF_DEFINE_BOXED(mwf_value_unique_list_get_type, "MwfUniqueList", list_copy, list_free)
MWF_DEFINE_BOXED(mwf_value_array_get_type, "MwfValueArray", list_copy, list_free)

// ---- fractions and ranges ----

void mwf_value_set_fraction(GValue *value, gint numerator, gint denominator) {
  g_return_if_fail(MWF_VALUE_HOLDS_FRACTION(value));
  g_return_if_fail(denominator != 0);
  // G_MININT is left out because its negation does not fit in a gint.
  if (denominator < 0 && numerator != G_MININT && denominator != G_MININT) {
    numerator = -numerator;
    denominator = -denominator;
  }
  // Euclid's algorithm in 64 bits, where the magnitude of G_MININT can be represented. For 4 and 6
  // the pair goes 4,6 then 6,4 then 4,2 then 2,0, leaving a = 2.
  gint64 a = std::llabs(numerator), b = std::llabs(denominator);
  while (b) {
    gint64 t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    numerator = gint(numerator / a);
    denominator = gint(denominator / a);
  }
  Fraction f = {numerator, denominator};
  // The value takes ownership of the new block and frees what it held before.
  g_value_take_boxed(value, g_memdup2(&f, sizeof f));
}

// Null for a value that has been initialised but never set; the two getters below then answer 0
// and 1, so that it reads as 0/1.
static const Fraction *fraction_of(const GValue *value) {
  return static_cast<const Fraction *>(g_value_get_boxed(value));
}
gint mwf_value_get_fraction_numerator(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_FRACTION(value), 0);
  const Fraction *f = fraction_of(value);
  return f ? f->num : 0;
}
gint mwf_value_get_fraction_denominator(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_FRACTION(value), 1);
  const Fraction *f = fraction_of(value);
  return f ? f->den : 1;
}

// The ends must differ: a range from 5 to 5 is refused and leaves the value as it was. Whoever
// builds ranges from outside input has to test the order first, as parse_range does.
void mwf_value_set_int_range_step(GValue *value, gint start, gint end, gint step) {
  g_return_if_fail(MWF_VALUE_HOLDS_INT_RANGE(value));
  g_return_if_fail(start < end && step > 0);
  IntRange r = {start, end, step};
  g_value_take_boxed(value, g_memdup2(&r, sizeof r));
}
void mwf_value_set_int_range(GValue *value, gint start, gint end) {
  mwf_value_set_int_range_step(value, start, end, 1);
}
static const IntRange *int_range_of(const GValue *v) {
  return static_cast<const IntRange *>(g_value_get_boxed(v));
}
gint mwf_value_get_int_range_min(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_INT_RANGE(value), 0);
  return int_range_of(value) ? int_range_of(value)->min : 0;
}
gint mwf_value_get_int_range_max(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_INT_RANGE(value), 0);
  return int_range_of(value) ? int_range_of(value)->max : 0;
}
// Falls back to 1 for an unset range, the step that append_value leaves out of the text.
gint mwf_value_get_int_range_step(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_INT_RANGE(value), 1);
  return int_range_of(value) ? int_range_of(value)->step : 1;
}

// There is no step here, and the lower end must be strictly below the upper one.
void mwf_value_set_int64_range(GValue *value, gint64 start, gint64 end) {
  g_return_if_fail(MWF_VALUE_HOLDS_INT64_RANGE(value));
  g_return_if_fail(start < end);
  Int64Range r = {start, end};
  g_value_take_boxed(value, g_memdup2(&r, sizeof r));
}
gint64 mwf_value_get_int64_range_min(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_INT64_RANGE(value), 0);
  auto *r = static_cast<const Int64Range *>(g_value_get_boxed(value));
  return r ? r->min : 0;
}
gint64 mwf_value_get_int64_range_max(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_INT64_RANGE(value), 0);
  auto *r = static_cast<const Int64Range *>(g_value_get_boxed(value));
  return r ? r->max : 0;
}

// The strict comparison also refuses NaN at either end, since every comparison with NaN is false.
void mwf_value_set_double_range(GValue *value, gdouble start, gdouble end) {
  g_return_if_fail(MWF_VALUE_HOLDS_DOUBLE_RANGE(value));
  g_return_if_fail(start < end);
  DoubleRange r = {start, end};
  g_value_take_boxed(value, g_memdup2(&r, sizeof r));
}
gdouble mwf_value_get_double_range_min(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_DOUBLE_RANGE(value), 0);
  auto *r = static_cast<const DoubleRange *>(g_value_get_boxed(value));
  return r ? r->min : 0;
}
gdouble mwf_value_get_double_range_max(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_DOUBLE_RANGE(value), 0);
  auto *r = static_cast<const DoubleRange *>(g_value_get_boxed(value));
  return r ? r->max : 0;
}

// Both ends pass through mwf_value_set_fraction and are stored reduced, so 2/4 to 6/4 is kept as
// 1/2 to 3/2. The denominators are tested before anything is allocated, so a refusal leaves
// nothing to free.
void mwf_value_set_fraction_range_full(GValue *value, gint ns, gint ds, gint ne, gint de) {
  g_return_if_fail(MWF_VALUE_HOLDS_FRACTION_RANGE(value));
  g_return_if_fail(ds != 0 && de != 0);
  auto *r = g_new0(FractionRange, 1);
  g_value_init(&r->min, MWF_TYPE_FRACTION);
  g_value_init(&r->max, MWF_TYPE_FRACTION);
  mwf_value_set_fraction(&r->min, ns, ds);
  mwf_value_set_fraction(&r->max, ne, de);
  g_value_take_boxed(value, r);
}
// The pointer leads into the range itself: it is valid until the value is set again or unset, and
// must not be freed. An unset range gives null.
const GValue *mwf_value_get_fraction_range_min(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_FRACTION_RANGE(value), nullptr);
  auto *r = static_cast<FractionRange *>(g_value_get_boxed(value));
  return r ? &r->min : nullptr;
}
const GValue *mwf_value_get_fraction_range_max(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_FRACTION_RANGE(value), nullptr);
  auto *r = static_cast<FractionRange *>(g_value_get_boxed(value));
  return r ? &r->max : nullptr;
}

// ---- lists, unique lists, arrays ----

static bool holds_any_list(const GValue *v) {
  return v &&
         (MWF_VALUE_HOLDS_LIST(v) || MWF_VALUE_HOLDS_UNIQUE_LIST(v) || MWF_VALUE_HOLDS_ARRAY(v));
}
// A freshly initialised value holds no list at all, so the storage is created on the first append.
// The readers below treat that null as an empty list.
static ValueList *list_of(GValue *value) {
  auto *l = static_cast<ValueList *>(g_value_get_boxed(value));
  if (!l) {
    l = g_new0(ValueList, 1);
    l->values = new_value_array();
    g_value_take_boxed(value, l);
  }
  return l;
}
// Appends a copy, so the caller keeps its own value. The copy is moved into the array and is not
// unset here.
static void list_append(GValue *value, const GValue *append) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_VALUE_TYPE(append));
  g_value_copy(append, &v);
  g_array_append_val(list_of(value)->values, v);
}
static guint list_size(const GValue *value) {
  auto *l = static_cast<const ValueList *>(g_value_get_boxed(value));
  return l ? l->values->len : 0;
}
// Returns a pointer into the array, which a later append may move, so it must not be held across
// one.
static const GValue *list_get(const GValue *value, guint index) {
  auto *l = static_cast<const ValueList *>(g_value_get_boxed(value));
  g_return_val_if_fail(l && index < l->values->len, nullptr);
  return &g_array_index(l->values, GValue, index);
}

void mwf_value_list_append_value(GValue *value, const GValue *append) {
  g_return_if_fail(MWF_VALUE_HOLDS_LIST(value) && G_IS_VALUE(append));
  list_append(value, append);
}
guint mwf_value_list_get_size(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_LIST(value), 0);
  return list_size(value);
}
const GValue *mwf_value_list_get_value(const GValue *value, guint index) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_LIST(value), nullptr);
  return list_get(value, index);
}
// Compares with each member already present, so filling a list of n members takes on the order of
// n squared comparisons. Equality needs the same type, so an int 1 and an int64 1 can stand side
// by side, while 2/4 after 1/2 is refused. FALSE means nothing was appended.
gboolean mwf_value_unique_list_append_value(GValue *value, const GValue *append) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_UNIQUE_LIST(value) && G_IS_VALUE(append), FALSE);
  for (guint i = 0; i < list_size(value); i++)
    if (mwf_value_is_equal(list_get(value, i), append))
      return FALSE;
  list_append(value, append);
  return TRUE;
}
guint mwf_value_unique_list_get_size(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_UNIQUE_LIST(value), 0);
  return list_size(value);
}
const GValue *mwf_value_unique_list_get_value(const GValue *value, guint index) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_UNIQUE_LIST(value), nullptr);
  return list_get(value, index);
}
void mwf_value_array_append_value(GValue *value, const GValue *append) {
  g_return_if_fail(MWF_VALUE_HOLDS_ARRAY(value) && G_IS_VALUE(append));
  list_append(value, append);
}
guint mwf_value_array_get_size(const GValue *value) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_ARRAY(value), 0);
  return list_size(value);
}
const GValue *mwf_value_array_get_value(const GValue *value, guint index) {
  g_return_val_if_fail(MWF_VALUE_HOLDS_ARRAY(value), nullptr);
  return list_get(value, index);
}

// ---- equality ----

gboolean mwf_value_is_equal(const GValue *a, const GValue *b) {
  g_return_val_if_fail(G_IS_VALUE(a) && G_IS_VALUE(b), FALSE);
  GType t = G_VALUE_TYPE(a);
  if (t != G_VALUE_TYPE(b))
    return FALSE;
  switch (G_TYPE_FUNDAMENTAL(t)) {
  case G_TYPE_BOOLEAN:
    // The negations bring both sides to 0 or 1, so two different non-zero numbers still count as
    // the same truth.
    return !g_value_get_boolean(a) == !g_value_get_boolean(b);
  case G_TYPE_CHAR:
    return g_value_get_schar(a) == g_value_get_schar(b);
  case G_TYPE_UCHAR:
    return g_value_get_uchar(a) == g_value_get_uchar(b);
  case G_TYPE_INT:
    return g_value_get_int(a) == g_value_get_int(b);
  case G_TYPE_UINT:
    return g_value_get_uint(a) == g_value_get_uint(b);
  case G_TYPE_LONG:
    return g_value_get_long(a) == g_value_get_long(b);
  case G_TYPE_ULONG:
    return g_value_get_ulong(a) == g_value_get_ulong(b);
  case G_TYPE_INT64:
    return g_value_get_int64(a) == g_value_get_int64(b);
  case G_TYPE_UINT64:
    return g_value_get_uint64(a) == g_value_get_uint64(b);
  case G_TYPE_FLOAT: // a NaN is the same value as another NaN here
    return g_value_get_float(a) == g_value_get_float(b) ||
           (std::isnan(g_value_get_float(a)) && std::isnan(g_value_get_float(b)));
  case G_TYPE_DOUBLE:
    return g_value_get_double(a) == g_value_get_double(b) ||
           (std::isnan(g_value_get_double(a)) && std::isnan(g_value_get_double(b)));
  case G_TYPE_STRING:
    // g_strcmp0 takes null, and two null strings are equal while null and an empty string are not.
    return g_strcmp0(g_value_get_string(a), g_value_get_string(b)) == 0;
  case G_TYPE_ENUM:
    return g_value_get_enum(a) == g_value_get_enum(b);
  case G_TYPE_FLAGS:
    return g_value_get_flags(a) == g_value_get_flags(b);
  case G_TYPE_OBJECT:
    return g_value_get_object(a) == g_value_get_object(b);
  case G_TYPE_POINTER:
    return g_value_get_pointer(a) == g_value_get_pointer(b);
  default:
    break;
  }
  if (t == G_TYPE_GTYPE)
    return g_value_get_gtype(a) == g_value_get_gtype(b);
  if (t == MWF_TYPE_CAPS)
    return mwf_caps_is_equal(mwf_value_get_caps(a), mwf_value_get_caps(b));
  if (t == MWF_TYPE_STRUCTURE) {
    const MwfStructure *sa = mwf_value_get_structure(a), *sb = mwf_value_get_structure(b);
    return sa == sb || (sa && sb && mwf_structure_is_equal(sa, sb));
  }
  // Members are compared in order, for unique lists too: { 1, 2 } and { 2, 1 } differ. The sizes
  // are tested first, so the loop never asks b for a member it does not have.
  if (holds_any_list(a)) {
    if (list_size(a) != list_size(b))
      return FALSE;
    for (guint i = 0; i < list_size(a); i++)
      if (!mwf_value_is_equal(list_get(a, i), list_get(b, i)))
        return FALSE;
    return TRUE;
  }
  if (t == MWF_TYPE_FRACTION_RANGE)
    return mwf_value_is_equal(mwf_value_get_fraction_range_min(a),
                              mwf_value_get_fraction_range_min(b)) &&
           mwf_value_is_equal(mwf_value_get_fraction_range_max(a),
                              mwf_value_get_fraction_range_max(b));
  if (t == MWF_TYPE_FRACTION || t == MWF_TYPE_INT_RANGE || t == MWF_TYPE_INT64_RANGE ||
      t == MWF_TYPE_DOUBLE_RANGE) {
    gsize n = t == MWF_TYPE_FRACTION      ? sizeof(Fraction)
              : t == MWF_TYPE_INT_RANGE   ? sizeof(IntRange)
              : t == MWF_TYPE_INT64_RANGE ? sizeof(Int64Range)
                                          : sizeof(DoubleRange);
    gconstpointer pa = g_value_get_boxed(a), pb = g_value_get_boxed(b);
    // Two unset values are equal because both pointers are null, whereas one unset value differs
    // from any set one. Comparing bytes works for fractions because they are stored reduced.
    return pa == pb || (pa && pb && memcmp(pa, pb, n) == 0);
  }
  // A boxed type not treated above has no known contents to compare, so only the same pointer
  // counts as equal.
  if (G_TYPE_FUNDAMENTAL(t) == G_TYPE_BOXED)
    return g_value_get_boxed(a) == g_value_get_boxed(b);
  return FALSE;
}

// Ranges count as containers because a type prefix in front of brackets names the members: "(int)[
// 1, 5 ]" is an int range. The reader and mwf_serialize_field both depend on this split.
static bool is_container_type(GType t) {
  return t == MWF_TYPE_LIST || t == MWF_TYPE_UNIQUE_LIST || t == MWF_TYPE_ARRAY ||
         t == MWF_TYPE_INT_RANGE || t == MWF_TYPE_INT64_RANGE || t == MWF_TYPE_DOUBLE_RANGE ||
         t == MWF_TYPE_FRACTION_RANGE;
}

// ---- writing ----

namespace {

// Holds a function instead of the type number because the boxed types get theirs at run time, on
// the first call. Calling it also makes sure the type is registered.
struct ShortName {
  const char *name;
  GType (*type)();
};
GType t_int() {
  return G_TYPE_INT;
}
GType t_uint() {
  return G_TYPE_UINT;
}
GType t_long() {
  return G_TYPE_LONG;
}
GType t_ulong() {
  return G_TYPE_ULONG;
}
GType t_int64() {
  return G_TYPE_INT64;
}
GType t_uint64() {
  return G_TYPE_UINT64;
}
GType t_float() {
  return G_TYPE_FLOAT;
}
GType t_double() {
  return G_TYPE_DOUBLE;
}
GType t_boolean() {
  return G_TYPE_BOOLEAN;
}
GType t_string() {
  return G_TYPE_STRING;
}
GType t_char() {
  return G_TYPE_CHAR;
}
GType t_uchar() {
  return G_TYPE_UCHAR;
}
GType t_gtype() {
  return G_TYPE_GTYPE;
}
const ShortName short_names[] = {
    {"int", t_int},
    {"uint", t_uint},
    {"long", t_long},
    {"ulong", t_ulong},
    {"int64", t_int64},
    {"uint64", t_uint64},
    {"float", t_float},
    {"double", t_double},
    {"boolean", t_boolean},
    {"string", t_string},
    {"char", t_char},
    {"uchar", t_uchar},
    {"gtype", t_gtype},
    {"fraction", mwf_fraction_get_type},
    {"caps", mwf_caps_get_type},
    {"structure", mwf_structure_get_type},
};

// Decides where an unquoted word ends. Blanks, commas, brackets, quotes and parentheses are left
// out because they give the text its structure. The slash is in, so "30/1" is one word. NUL is
// tested first because strchr would find the terminator of its own list.
bool bare_char(char c) {
  return c != '\0' && (g_ascii_isalnum(c) || strchr("_-+/:.*", c) != nullptr || (guchar)c >= 0x80);
}

// Doubles with the fewest digits that read back exactly, always showing they are not
// integers.
void append_double(GString *out, double d, int max_digits) {
  if (std::isnan(d)) {
    g_string_append(out, "nan");
    return;
  }
  if (std::isinf(d)) {
    g_string_append(out, d < 0 ? "-inf" : "inf");
    return;
  }
  char buf[G_ASCII_DTOSTR_BUF_SIZE];
  // Tries 15, 16 and 17 digits for a double (7, 8 and 9 for a float) and stops at the first text
  // that gives the same number back. 0.1 is done at 15 digits and comes out as "0.1", since %g
  // drops trailing zeros.
  for (int digits = max_digits - 2; digits <= max_digits; digits++) {
    char fmt[8];
    g_snprintf(fmt, sizeof fmt, "%%.%dg", digits);
    // The ASCII functions always use a point as the decimal mark, so the text does not depend on
    // the locale.
    g_ascii_formatd(buf, sizeof buf, fmt, d);
    double back = g_ascii_strtod(buf, nullptr);
    if (max_digits == 9 ? float(back) == float(d) : back == d)
      break;
  }
  g_string_append(out, buf);
  // 1.0 is printed as "1", which would be read back as an int; the added ".0" keeps it a double. A
  // text with an exponent, such as "1e+300", needs nothing more.
  if (!strpbrk(buf, ".eE"))
    g_string_append(out, ".0");
}

// Writes nicks joined by '+', the form parse_flags splits again. With a=1, b=2 and c=4, the value
// 11 matches none exactly; a leaves 10, b leaves 8, c does not fit, and the result is "a+b+0x8".
void append_flags(GString *out, GType type, guint value) {
  auto *klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
  guint rest = value;
  bool first = true;
  for (guint i = 0; i < klass->n_values; i++) {
    const GFlagsValue &fv = klass->values[i];
    // An exact match comes first, so a nick for a combination wins over its parts and a nick for
    // zero can be used at all.
    if (fv.value == value) {
      g_string_append(out, fv.value_nick);
      g_type_class_unref(klass);
      return;
    }
  }
  for (guint i = 0; i < klass->n_values && rest; i++) {
    const GFlagsValue &fv = klass->values[i];
    // The flag must lie wholly within the bits still left, so no bit is written under two names.
    // Zero-valued flags are passed over because they would match every time.
    if (fv.value && (fv.value & rest) == fv.value) {
      if (!first)
        g_string_append_c(out, '+');
      g_string_append(out, fv.value_nick);
      rest &= ~fv.value;
      first = false;
    }
  }
  // Bits without a name are added in hexadecimal. If nothing was written, as for 0 with no nick of
  // its own, this gives "0x0" and not an empty text, which parse_flags would refuse.
  if (first || rest) {
    if (!first)
      g_string_append_c(out, '+');
    g_string_append_printf(out, "0x%x", rest);
  }
  g_type_class_unref(klass);
}

bool append_value(GString *out, const GValue *value);

// Writes "{ 1, 2 }", or "{ }" for an empty list. Members go through mwf_serialize_member, which
// adds a type prefix where needed. On failure the partial text stays in out, and
// mwf_value_serialize throws it away.
bool append_members(GString *out, const GValue *value, char open, char close) {
  g_string_append_c(out, open);
  guint n = list_size(value);
  for (guint i = 0; i < n; i++) {
    gchar *m = mwf_serialize_member(list_get(value, i));
    if (!m)
      return false;
    g_string_append(out, i ? ", " : " ");
    g_string_append(out, m);
    g_free(m);
  }
  g_string_append_c(out, ' ');
  g_string_append_c(out, close);
  return true;
}

// Writes the value without a type prefix, so a char 5 and an int 5 look alike here;
// mwf_serialize_field and mwf_serialize_member add the prefix. Returns false for a type with no
// text form.
bool append_value(GString *out, const GValue *value) {
  GType t = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(t)) {
  case G_TYPE_BOOLEAN:
    g_string_append(out, g_value_get_boolean(value) ? "true" : "false");
    return true;
  case G_TYPE_CHAR:
    g_string_append_printf(out, "%d", g_value_get_schar(value));
    return true;
  case G_TYPE_UCHAR:
    g_string_append_printf(out, "%u", g_value_get_uchar(value));
    return true;
  case G_TYPE_INT:
    g_string_append_printf(out, "%d", g_value_get_int(value));
    return true;
  case G_TYPE_UINT:
    g_string_append_printf(out, "%u", g_value_get_uint(value));
    return true;
  case G_TYPE_LONG:
    g_string_append_printf(out, "%ld", g_value_get_long(value));
    return true;
  case G_TYPE_ULONG:
    g_string_append_printf(out, "%lu", g_value_get_ulong(value));
    return true;
  case G_TYPE_INT64:
    g_string_append_printf(out, "%" G_GINT64_FORMAT, g_value_get_int64(value));
    return true;
  case G_TYPE_UINT64:
    g_string_append_printf(out, "%" G_GUINT64_FORMAT, g_value_get_uint64(value));
    return true;
  case G_TYPE_FLOAT:
    // A float gets its own digit limit; written as a double, 0.1f would show the digits of its
    // rounding error.
    append_double(out, g_value_get_float(value), 9);
    return true;
  case G_TYPE_DOUBLE:
    append_double(out, g_value_get_double(value), 17);
    return true;
  case G_TYPE_STRING: {
    const char *s = g_value_get_string(value);
    // Null is the bare word NULL. A string with those four letters is quoted by
    // mwf_append_string_text, so the two stay distinct.
    if (!s)
      g_string_append(out, "NULL");
    else
      mwf_append_string_text(out, s);
    return true;
  }
  case G_TYPE_ENUM: {
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(t));
    GEnumValue *ev = g_enum_get_value(klass, g_value_get_enum(value));
    if (ev)
      mwf_append_string_text(out, ev->value_nick);
    else
      g_string_append_printf(out, "%d", g_value_get_enum(value));
    g_type_class_unref(klass);
    return true;
  }
  case G_TYPE_FLAGS:
    append_flags(out, t, g_value_get_flags(value));
    return true;
  default:
    break;
  }
  if (t == G_TYPE_GTYPE) {
    g_string_append(out, g_type_name(g_value_get_gtype(value)) ?: "invalid");
    return true;
  }
  if (t == MWF_TYPE_FRACTION) {
    g_string_append_printf(out, "%d/%d", mwf_value_get_fraction_numerator(value),
                           mwf_value_get_fraction_denominator(value));
    return true;
  }
  if (t == MWF_TYPE_INT_RANGE) {
    g_string_append_printf(out, "[ %d, %d", mwf_value_get_int_range_min(value),
                           mwf_value_get_int_range_max(value));
    // A step of 1 is left out, and parse_range fills it in again when it finds two members.
    if (mwf_value_get_int_range_step(value) != 1)
      g_string_append_printf(out, ", %d", mwf_value_get_int_range_step(value));
    g_string_append(out, " ]");
    return true;
  }
  if (t == MWF_TYPE_INT64_RANGE) {
    g_string_append_printf(out, "[ %" G_GINT64_FORMAT ", %" G_GINT64_FORMAT " ]",
                           mwf_value_get_int64_range_min(value),
                           mwf_value_get_int64_range_max(value));
    return true;
  }
  if (t == MWF_TYPE_DOUBLE_RANGE) {
    g_string_append(out, "[ ");
    append_double(out, mwf_value_get_double_range_min(value), 17);
    g_string_append(out, ", ");
    append_double(out, mwf_value_get_double_range_max(value), 17);
    g_string_append(out, " ]");
    return true;
  }
  if (t == MWF_TYPE_FRACTION_RANGE) {
    const GValue *lo = mwf_value_get_fraction_range_min(value);
    const GValue *hi = mwf_value_get_fraction_range_max(value);
    g_string_append(out, "[ ");
    // The ends are null when the range was never set, and 0/1 is written in their place.
    if (lo)
      append_value(out, lo);
    else
      g_string_append(out, "0/1");
    g_string_append(out, ", ");
    if (hi)
      append_value(out, hi);
    else
      g_string_append(out, "0/1");
    g_string_append(out, " ]");
    return true;
  }
  if (t == MWF_TYPE_LIST || t == MWF_TYPE_UNIQUE_LIST)
    return append_members(out, value, '{', '}');
  if (t == MWF_TYPE_ARRAY)
    return append_members(out, value, '<', '>');
  if (t == MWF_TYPE_CAPS || t == MWF_TYPE_STRUCTURE) {
    gchar *text = nullptr;
    if (t == MWF_TYPE_CAPS)
      text = mwf_value_get_caps(value) ? mwf_caps_to_string(mwf_value_get_caps(value)) : nullptr;
    else if (mwf_value_get_structure(value))
      text = mwf_structure_to_string(mwf_value_get_structure(value));
    if (!text) {
      g_string_append(out, "NULL");
      return true;
    }
    // Caps and structures have commas and quotes of their own, so their text is escaped and
    // wrapped as one quoted string. read_quoted undoes this before quoted_to_value parses the
    // contents.
    gchar *esc = g_strescape(text, nullptr);
    g_string_append_printf(out, "\"%s\"", esc);
    g_free(esc);
    g_free(text);
    return true;
  }
  // Objects, pointers and unknown boxed types end here; the callers turn this into a null text.
  return false;
}

} // namespace

// Types outside the table use their registered name, which mwf_type_from_short_name finds through
// g_type_from_name.
const char *mwf_type_short_name(GType type) {
  for (const ShortName &s : short_names)
    if (s.type() == type)
      return s.name;
  return g_type_name(type);
}

GType mwf_type_from_short_name(const char *name) {
  for (const ShortName &s : short_names)
    if (strcmp(s.name, name) == 0)
      return s.type();
  // These aliases are accepted when reading but not written, since mwf_type_short_name uses the
  // table alone. An unknown name gives 0.
  if (strcmp(name, "i") == 0)
    return G_TYPE_INT;
  if (strcmp(name, "bool") == 0)
    return G_TYPE_BOOLEAN;
  if (strcmp(name, "str") == 0 || strcmp(name, "s") == 0)
    return G_TYPE_STRING;
  if (strcmp(name, "d") == 0)
    return G_TYPE_DOUBLE;
  if (strcmp(name, "f") == 0)
    return G_TYPE_FLOAT;
  return g_type_from_name(name);
}

void mwf_append_string_text(GString *out, const char *s) {
  bool bare = *s != '\0';
  for (const char *c = s; *c && bare; c++)
    bare = bare_char(*c);
  if (bare) {
    // Bare only if it reads back as this very string (not as a number, boolean, NULL...).
    GValue v = G_VALUE_INIT;
    const char *p = s;
    // The trial run catches words that would be taken for something else: "12" reads as an int and
    // "NULL" as a null string, so both get quotes, while "hello" comes back unchanged and stays
    // bare. The parser never calls the writer, so this cannot recurse.
    bare = mwf_parse_value(&p, &v, 0) && *p == '\0' && G_VALUE_HOLDS_STRING(&v) &&
           g_strcmp0(g_value_get_string(&v), s) == 0;
    // v may be initialised even when the test failed, as with the int read from "12", so it is
    // checked by itself.
    if (G_IS_VALUE(&v))
      g_value_unset(&v);
  }
  if (bare) {
    g_string_append(out, s);
    return;
  }
  // The second argument names bytes that g_strescape must leave as they are, so that non-ASCII
  // text is not turned into octal escapes.
  gchar *esc = g_strescape(s, "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f"
                              "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\x9f"
                              "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf"
                              "\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf"
                              "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf"
                              "\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf"
                              "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef"
                              "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff");
  g_string_append_c(out, '"');
  g_string_append(out, esc);
  g_string_append_c(out, '"');
  g_free(esc);
}

// The caller frees the result with g_free. Null means that the value, or a member inside it, has
// no text form.
gchar *mwf_value_serialize(const GValue *value) {
  g_return_val_if_fail(G_IS_VALUE(value), nullptr);
  GString *out = g_string_new(nullptr);
  if (!append_value(out, value)) {
    g_string_free(out, TRUE);
    return nullptr;
  }
  return g_string_free(out, FALSE);
}

// Puts the type in front, as in "(int)5". For a range the prefix names the type of its ends,
// "(int)[ 1, 5 ]", which parse_typed_container maps back to the range type. Null when the value
// has no text form.
gchar *mwf_serialize_field(const GValue *value) {
  GType t = G_VALUE_TYPE(value);
  const char *member = nullptr;
  if (t == MWF_TYPE_INT_RANGE)
    member = "int";
  else if (t == MWF_TYPE_INT64_RANGE)
    member = "int64";
  else if (t == MWF_TYPE_DOUBLE_RANGE)
    member = "double";
  else if (t == MWF_TYPE_FRACTION_RANGE)
    member = "fraction";
  else if ((t == MWF_TYPE_LIST || t == MWF_TYPE_ARRAY) && list_size(value) > 0) {
    // Members of one plain type: "(int){ 1, 2 }", each member without a prefix of its own.
    GType m = G_VALUE_TYPE(list_get(value, 0));
    // A container as member type rules out the short form, because mwf_parse_value takes a prefix
    // for the member type only if it is no container itself.
    bool same = !is_container_type(m) && m != MWF_TYPE_CAPS && m != MWF_TYPE_STRUCTURE;
    // One member of another type is enough to fall through to the general form, for example
    // "(MwfValueList){ 1, a }". Empty lists take that way as well, having no member to name a type
    // after.
    for (guint i = 1; same && i < list_size(value); i++)
      same = G_VALUE_TYPE(list_get(value, i)) == m;
    if (same) {
      GString *out = g_string_new(nullptr);
      g_string_append_printf(out, "(%s)%c", mwf_type_short_name(m), t == MWF_TYPE_LIST ? '{' : '<');
      for (guint i = 0; i < list_size(value); i++) {
        gchar *text = mwf_value_serialize(list_get(value, i));
        if (!text) {
          g_string_free(out, TRUE);
          return nullptr;
        }
        g_string_append_printf(out, "%s%s", i ? ", " : " ", text);
        g_free(text);
      }
      g_string_append_printf(out, " %c", t == MWF_TYPE_LIST ? '}' : '>');
      return g_string_free(out, FALSE);
    }
  }
  gchar *text = mwf_value_serialize(value);
  if (!text)
    return nullptr;
  gchar *typed = g_strdup_printf("(%s)%s", member ? member : mwf_type_short_name(t), text);
  g_free(text);
  return typed;
}

// Adds a prefix only where the bare text would be read as another type. An int 5 stays "5"; a char
// 5 also gives "5", is read back as an int, and so becomes "(char)5". This keeps lists short
// without losing member types.
gchar *mwf_serialize_member(const GValue *value) {
  gchar *text = mwf_value_serialize(value);
  if (!text)
    return nullptr;
  GValue back = G_VALUE_INIT;
  const char *p = text;
  bool same =
      mwf_parse_value(&p, &back, 0) && *p == '\0' && G_VALUE_TYPE(&back) == G_VALUE_TYPE(value);
  // The trial value may be set although the comparison failed, for instance with the wrong type,
  // so it is released in either case.
  if (G_IS_VALUE(&back))
    g_value_unset(&back);
  if (same)
    return text;
  gchar *typed = g_strdup_printf("(%s)%s", mwf_type_short_name(G_VALUE_TYPE(value)), text);
  g_free(text);
  return typed;
}

// ---- reading ----

void mwf_skip_blanks(const char **p) {
  while (g_ascii_isspace(**p))
    (*p)++;
}

namespace {

// A quoted string at *p: the unescaped contents, or nullptr.
gchar *read_quoted(const char **p) {
  const char *s = *p;
  if (*s != '"')
    return nullptr;
  const char *e = s + 1;
  while (*e && *e != '"') {
    // Steps over the character after a backslash, so an escaped quote does not end the string. The
    // test of e[1] keeps the scan from running past the terminator.
    if (*e == '\\' && e[1])
      e++;
    e++;
  }
  // Without a closing quote, *p has not moved and the caller sees null.
  if (*e != '"')
    return nullptr;
  gchar *raw = g_strndup(s + 1, e - s - 1);
  // g_strcompress is the counterpart of g_strescape, which the writer uses.
  gchar *text = g_strcompress(raw);
  g_free(raw);
  *p = e + 1;
  return text;
}

// Leaves *p on the first character that cannot be in a word. The result is empty when that is the
// very first one, and mwf_parse_value takes this as a failure.
std::string read_bare(const char **p) {
  const char *s = *p;
  while (bare_char(**p))
    (*p)++;
  return std::string(s, *p - s);
}

// Base 0 follows the C prefixes: "0x10" is 16 and "010" is 8. errno must be cleared beforehand
// because overflow shows only there, and *end refuses words with anything after the digits, such
// as "12a".
bool parse_int64(const std::string &w, gint64 *out) {
  if (w.empty())
    return false;
  errno = 0;
  char *end;
  gint64 v = g_ascii_strtoll(w.c_str(), &end, 0);
  if (errno || *end)
    return false;
  *out = v;
  return true;
}
bool parse_uint64(const std::string &w, guint64 *out) {
  // The minus sign has to be refused by hand, because the C conversion accepts "-1" and wraps it
  // to the largest value.
  if (w.empty() || w[0] == '-')
    return false;
  errno = 0;
  char *end;
  guint64 v = g_ascii_strtoull(w.c_str(), &end, 0);
  if (errno || *end)
    return false;
  *out = v;
  return true;
}
bool parse_double(const std::string &w, double *out) {
  if (w.empty())
    return false;
  char *end;
  double v = g_ascii_strtod(w.c_str(), &end);
  if (*end)
    return false;
  *out = v;
  return true;
}
// Splits at the first slash, and both sides must be whole numbers that fit a gint, the lower one
// not zero. The result is not reduced here; mwf_value_set_fraction does that when it is stored.
bool parse_fraction(const std::string &w, gint *n, gint *d) {
  size_t slash = w.find('/');
  if (slash == std::string::npos)
    return false;
  gint64 a, b;
  if (!parse_int64(w.substr(0, slash), &a) || !parse_int64(w.substr(slash + 1), &b))
    return false;
  if (b == 0 || a < G_MININT || a > G_MAXINT || b < G_MININT || b > G_MAXINT)
    return false;
  *n = gint(a);
  *d = gint(b);
  return true;
}
// Keeps the double parser away from words it would accept but that are better read as strings:
// "infinity" stays a string, while "inf", "-inf" and "nan", which append_double writes, are
// numbers.
bool looks_numeric(const std::string &w) {
  const char *s = w.c_str();
  if (*s == '-' || *s == '+')
    s++;
  return g_ascii_isdigit(*s) || (*s == '.' && g_ascii_isdigit(s[1])) ||
         g_ascii_strcasecmp(s, "inf") == 0 || g_ascii_strcasecmp(s, "nan") == 0;
}

// Looks for the nick first, as that is what the writer puts out, then for the full name, then for
// a number. out is initialised only on success, a rule shared by the parsers here, whose callers
// do not clean up after a failure.
bool parse_enum(GType type, const std::string &w, GValue *out) {
  auto *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
  GEnumValue *ev = g_enum_get_value_by_nick(klass, w.c_str());
  if (!ev)
    ev = g_enum_get_value_by_name(klass, w.c_str());
  gint64 n;
  bool ok = ev != nullptr;
  gint v = ev ? ev->value : 0;
  if (!ok && parse_int64(w, &n) && g_enum_get_value(klass, gint(n))) {
    v = gint(n);
    ok = true;
  }
  g_type_class_unref(klass);
  if (ok) {
    g_value_init(out, type);
    g_value_set_enum(out, v);
  }
  return ok;
}

// Reads nicks, full names and numbers joined by '+', so "a+b+0x8" with a=1 and b=2 gives 11. One
// unknown part makes the whole word fail, and so does an empty word.
bool parse_flags(GType type, const std::string &w, GValue *out) {
  auto *klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
  guint v = 0;
  bool ok = !w.empty();
  gchar **parts = g_strsplit(w.c_str(), "+", -1);
  for (gchar **part = parts; ok && *part; part++) {
    GFlagsValue *fv = g_flags_get_value_by_nick(klass, *part);
    if (!fv)
      fv = g_flags_get_value_by_name(klass, *part);
    guint64 n;
    if (fv)
      v |= fv->value;
    else if (parse_uint64(*part, &n) && n <= G_MAXUINT)
      v |= guint(n);
    else
      ok = false;
  }
  g_strfreev(parts);
  g_type_class_unref(klass);
  if (ok) {
    g_value_init(out, type);
    g_value_set_flags(out, v);
  }
  return ok;
}

// A bare word read as the given type (0: inferred).
bool word_to_value(const std::string &w, GType type, GValue *out) {
  // The order settles what a word is: "25" is an int, "5000000000" an int64, "30000/1001" a
  // fraction and "1.5" a double. "1/0" fails as a fraction and as a double, and so ends as a
  // string. A whole number beyond gint64 becomes a double, which is why large uint64 members need
  // their prefix.
  if (type == 0) {
    gint64 i;
    gint n, d;
    double dv;
    if (w == "true" || w == "false")
      type = G_TYPE_BOOLEAN;
    else if (parse_int64(w, &i))
      type = (i >= G_MININT && i <= G_MAXINT) ? G_TYPE_INT : G_TYPE_INT64;
    else if (parse_fraction(w, &n, &d))
      type = MWF_TYPE_FRACTION;
    else if (looks_numeric(w) && parse_double(w, &dv))
      type = G_TYPE_DOUBLE;
    else
      type = G_TYPE_STRING;
  }
  GType f = G_TYPE_FUNDAMENTAL(type);
  gint64 i;
  guint64 u;
  double dv;
  switch (f) {
  case G_TYPE_BOOLEAN: {
    // The wider spellings count only when a boolean is asked for; without a type, "yes" is a
    // string and "1" an int.
    bool t = w == "true" || w == "TRUE" || w == "yes" || w == "1";
    bool fl = w == "false" || w == "FALSE" || w == "no" || w == "0";
    if (!t && !fl)
      return false;
    g_value_init(out, type);
    g_value_set_boolean(out, t);
    return true;
  }
  case G_TYPE_CHAR:
    if (!parse_int64(w, &i) || i < G_MININT8 || i > G_MAXINT8)
      return false;
    g_value_init(out, type);
    g_value_set_schar(out, gint8(i));
    return true;
  case G_TYPE_UCHAR:
    if (!parse_uint64(w, &u) || u > G_MAXUINT8)
      return false;
    g_value_init(out, type);
    g_value_set_uchar(out, guchar(u));
    return true;
  case G_TYPE_INT:
    if (!parse_int64(w, &i) || i < G_MININT || i > G_MAXINT)
      return false;
    g_value_init(out, type);
    g_value_set_int(out, gint(i));
    return true;
  case G_TYPE_UINT:
    if (!parse_uint64(w, &u) || u > G_MAXUINT)
      return false;
    g_value_init(out, type);
    g_value_set_uint(out, guint(u));
    return true;
  case G_TYPE_LONG:
    if (!parse_int64(w, &i))
      return false;
    g_value_init(out, type);
    g_value_set_long(out, glong(i));
    return true;
  case G_TYPE_ULONG:
    if (!parse_uint64(w, &u))
      return false;
    g_value_init(out, type);
    g_value_set_ulong(out, gulong(u));
    return true;
  case G_TYPE_INT64:
    if (!parse_int64(w, &i))
      return false;
    g_value_init(out, type);
    g_value_set_int64(out, i);
    return true;
  case G_TYPE_UINT64:
    if (!parse_uint64(w, &u))
      return false;
    g_value_init(out, type);
    g_value_set_uint64(out, u);
    return true;
  case G_TYPE_FLOAT:
  case G_TYPE_DOUBLE:
    if (!parse_double(w, &dv))
      return false;
    g_value_init(out, type);
    if (f == G_TYPE_FLOAT)
      g_value_set_float(out, float(dv));
    else
      g_value_set_double(out, dv);
    return true;
  case G_TYPE_STRING:
    if (w.empty())
      return false;
    g_value_init(out, type);
    // The bare word NULL stands for a null string; quoted, it takes the way through
    // quoted_to_value and remains text.
    g_value_set_string(out, w == "NULL" ? nullptr : w.c_str());
    return true;
  case G_TYPE_ENUM:
    return parse_enum(type, w, out);
  case G_TYPE_FLAGS:
    return parse_flags(type, w, out);
  default:
    break;
  }
  if (type == G_TYPE_GTYPE) {
    // Finds a type only by its full name and only if it has been registered already.
    GType named = g_type_from_name(w.c_str());
    if (!named)
      return false;
    g_value_init(out, type);
    g_value_set_gtype(out, named);
    return true;
  }
  if (type == MWF_TYPE_FRACTION) {
    gint n, d;
    // A whole number is accepted where a fraction is asked for: "25" becomes 25/1.
    if (!parse_fraction(w, &n, &d)) {
      if (!parse_int64(w, &i) || i < G_MININT || i > G_MAXINT)
        return false;
      n = gint(i);
      d = 1;
    }
    g_value_init(out, type);
    mwf_value_set_fraction(out, n, d);
    return true;
  }
  // Initialising without setting leaves the boxed pointer null, which append_value writes as NULL
  // again.
  if ((type == MWF_TYPE_CAPS || type == MWF_TYPE_STRUCTURE) && w == "NULL") {
    g_value_init(out, type);
    return true;
  }
  return false;
}

// A quoted text read as the given type.
bool quoted_to_value(const char *text, GType type, GValue *out) {
  // With no type asked for, quotes always mean a string, so "12" in quotes is not a number.
  if (type == 0 || G_TYPE_FUNDAMENTAL(type) == G_TYPE_STRING) {
    g_value_init(out, type ? type : G_TYPE_STRING);
    g_value_set_string(out, text);
    return true;
  }
  if (type == MWF_TYPE_CAPS) {
    MwfCaps *caps = mwf_caps_from_string(text);
    if (!caps)
      return false;
    g_value_init(out, type);
    // The new caps pass to the value without another reference, so they are not released here.
    g_value_take_boxed(out, caps);
    return true;
  }
  if (type == MWF_TYPE_STRUCTURE) {
    const char *end = nullptr;
    MwfStructure *s = mwf_structure_from_string(text, &end);
    if (!s)
      return false;
    // The structure may be followed by blanks and one semicolon. Anything more means the text was
    // not a single structure; it is then freed, as no value owns it yet.
    mwf_skip_blanks(&end);
    if (*end == ';')
      end++;
    mwf_skip_blanks(&end);
    if (*end) {
      mwf_structure_free(s);
      return false;
    }
    g_value_init(out, type);
    g_value_take_boxed(out, s);
    return true;
  }
  // Other types may be quoted as well. The writer does this for an enum nick that would not read
  // back as a bare string.
  return word_to_value(text, type, out);
}

// Expects *p on the opening bracket and leaves it just after the closing one. A member_type of 0
// infers each member separately. On failure the members read so far stay in the array, whose clear
// function releases them with the caller's unref.
bool parse_members(const char **p, char close, GType member_type, GArray *into) {
  (*p)++;
  mwf_skip_blanks(p);
  if (**p == close) {
    (*p)++;
    return true;
  }
  for (;;) {
    GValue v = G_VALUE_INIT;
    if (!mwf_parse_value(p, &v, member_type))
      return false;
    // Moves v into the array, so it is not unset here.
    g_array_append_val(into, v);
    mwf_skip_blanks(p);
    if (**p == close) {
      (*p)++;
      return true;
    }
    // After a comma another member must follow, so "{ 1, }" fails when the value parser meets the
    // closing bracket.
    if (**p != ',')
      return false;
    (*p)++;
  }
}

// Reads two ends and, for ints, an optional step: "[ 1, 10, 2 ]" is an int range with step 2. With
// type 0 the members decide which range it is; otherwise their type follows from the range asked
// for.
bool parse_range(const char **p, GType type, GValue *out) {
  GArray *m = new_value_array();
  GType member = type == MWF_TYPE_INT_RANGE        ? G_TYPE_INT
                 : type == MWF_TYPE_INT64_RANGE    ? G_TYPE_INT64
                 : type == MWF_TYPE_DOUBLE_RANGE   ? G_TYPE_DOUBLE
                 : type == MWF_TYPE_FRACTION_RANGE ? MWF_TYPE_FRACTION
                                                   : 0;
  bool ok = parse_members(p, ']', member, m) && (m->len == 2 || m->len == 3);
  if (ok) {
    const GValue *a = &g_array_index(m, GValue, 0), *b = &g_array_index(m, GValue, 1);
    GType t = G_VALUE_TYPE(a);
    // Both ends need one type. Untyped, "[ 1, 5000000000 ]" fails because its ends are an int and
    // an int64, while "(int64)[ 1, 5000000000 ]" reads both as int64.
    ok = t == G_VALUE_TYPE(b) && (m->len == 2 || t == G_TYPE_INT);
    if (ok && m->len == 3)
      ok = G_VALUE_HOLDS_INT(&g_array_index(m, GValue, 2)) &&
           g_value_get_int(&g_array_index(m, GValue, 2)) > 0;
    // Once a check has failed, no range type is tried and out stays uninitialised.
    if (!ok) {
    } else if (t == G_TYPE_INT && (type == 0 || type == MWF_TYPE_INT_RANGE)) {
      gint lo = g_value_get_int(a), hi = g_value_get_int(b);
      gint step = m->len == 3 ? g_value_get_int(&g_array_index(m, GValue, 2)) : 1;
      // Tested before out is initialised, because the setter would merely warn about a bad order
      // and leave an empty range behind.
      ok = lo < hi;
      if (ok) {
        g_value_init(out, MWF_TYPE_INT_RANGE);
        mwf_value_set_int_range_step(out, lo, hi, step);
      }
    } else if (t == G_TYPE_INT64 && (type == 0 || type == MWF_TYPE_INT64_RANGE)) {
      ok = g_value_get_int64(a) < g_value_get_int64(b);
      if (ok) {
        g_value_init(out, MWF_TYPE_INT64_RANGE);
        mwf_value_set_int64_range(out, g_value_get_int64(a), g_value_get_int64(b));
      }
    } else if (t == G_TYPE_DOUBLE && (type == 0 || type == MWF_TYPE_DOUBLE_RANGE)) {
      ok = g_value_get_double(a) < g_value_get_double(b);
      if (ok) {
        g_value_init(out, MWF_TYPE_DOUBLE_RANGE);
        mwf_value_set_double_range(out, g_value_get_double(a), g_value_get_double(b));
      }
    } else if (t == MWF_TYPE_FRACTION && (type == 0 || type == MWF_TYPE_FRACTION_RANGE)) {
      g_value_init(out, MWF_TYPE_FRACTION_RANGE);
      mwf_value_set_fraction_range_full(
          out, mwf_value_get_fraction_numerator(a), mwf_value_get_fraction_denominator(a),
          mwf_value_get_fraction_numerator(b), mwf_value_get_fraction_denominator(b));
    } else {
      // The members form a valid pair, but not for the type asked for, or, like strings, of a kind
      // that has no range.
      ok = false;
    }
  }
  g_array_unref(m);
  return ok;
}

} // namespace

static bool parse_list(const char **p, GValue *out, GType type, GType member_type);

// "(int)[ 1, 2 ]", "(string){ a, b }", "(int)< 1, 2 >": a container of members of one type.
static bool parse_typed_container(const char **p, GValue *out, GType member) {
  if (**p == '[') {
    // Maps the member type to its range type. Others give 0, so "(string)[ a, b ]" is refused
    // before anything is read.
    GType range = member == G_TYPE_INT          ? MWF_TYPE_INT_RANGE
                  : member == G_TYPE_INT64      ? MWF_TYPE_INT64_RANGE
                  : member == G_TYPE_DOUBLE     ? MWF_TYPE_DOUBLE_RANGE
                  : member == MWF_TYPE_FRACTION ? MWF_TYPE_FRACTION_RANGE
                                                : 0;
    return range && parse_range(p, range, out);
  }
  // Curly brackets after a member type always give a plain list; a unique list has to be named as
  // such or asked for by the caller.
  return parse_list(p, out, **p == '<' ? MWF_TYPE_ARRAY : MWF_TYPE_LIST, member);
}

// Members are first collected in a temporary array and then copied into the value, so a syntax
// error in the middle leaves out uninitialised. Releasing the array frees the originals.
static bool parse_list(const char **p, GValue *out, GType list_type, GType member_type) {
  GArray *m = new_value_array();
  bool ok = parse_members(p, **p == '<' ? '>' : '}', member_type, m);
  if (ok) {
    g_value_init(out, list_type);
    for (guint i = 0; i < m->len && ok; i++) {
      if (list_type != MWF_TYPE_UNIQUE_LIST)
        list_append(out, &g_array_index(m, GValue, i));
      else if (!mwf_value_unique_list_append_value(out, &g_array_index(m, GValue, i)))
        ok = false; // duplicates are refused, not merged: the text was no unique list
    }
    // Only a refused duplicate gets here with out already filled, so it is emptied to keep the
    // rule that failure leaves no value.
    if (!ok)
      g_value_unset(out);
  }
  g_array_unref(m);
  return ok;
}

// The entry point for reading one value, and recursive for prefixes and members. A type of 0
// infers; any other must match the result. On success *p is just after the value, with any further
// text left to the caller. On failure *p stands at the value's first non-blank character and out
// is uninitialised.
bool mwf_parse_value(const char **p, GValue *out, GType type) {
  mwf_skip_blanks(p);
  const char *start = *p;
  if (**p == '(') {
    const char *close = strchr(*p, ')');
    if (!close)
      return false;
    std::string name(*p + 1, close - *p - 1);
    GType named = mwf_type_from_short_name(name.c_str());
    if (!named)
      return false;
    *p = close + 1;
    mwf_skip_blanks(p);
    // The prefix names the members here, not the value, so it may differ from a requested
    // container type. The extra test of **p is needed because strchr also finds the terminating
    // NUL.
    if (!is_container_type(named) && strchr("[{<", **p) && **p &&
        (!type || is_container_type(type))) {
      // The container is read first and compared with the requested type afterwards, so a value of
      // the wrong kind may exist and has to be unset.
      bool ok = parse_typed_container(p, out, named) && (!type || G_VALUE_TYPE(out) == type);
      if (!ok && G_IS_VALUE(out))
        g_value_unset(out);
      if (!ok)
        *p = start;
      return ok;
    }
    if (type && named != type) {
      *p = start;
      return false;
    }
    // A prefix that names the value itself becomes the required type for the rest, so "(string)12"
    // gives the text "12" and not an int.
    if (!mwf_parse_value(p, out, named)) {
      *p = start;
      return false;
    }
    return true;
  }
  bool ok = false;
  if (**p == '[') {
    ok = parse_range(p, type, out);
  } else if (**p == '{' || **p == '<') {
    GType list_type = **p == '<' ? MWF_TYPE_ARRAY : MWF_TYPE_LIST;
    // Curly brackets alone mean a plain list; a unique list comes about only when that type is
    // required.
    if (type == MWF_TYPE_UNIQUE_LIST && **p == '{')
      list_type = type;
    if (type && type != list_type)
      return false;
    ok = parse_list(p, out, list_type, 0);
  } else if (**p == '"') {
    gchar *text = read_quoted(p);
    ok = text && quoted_to_value(text, type, out);
    g_free(text);
  } else {
    std::string w = read_bare(p);
    ok = !w.empty() && word_to_value(w, type, out);
  }
  if (!ok)
    *p = start;
  return ok;
}

// An initialised dest fixes the type to read; a zeroed one takes whatever type the text suggests.
// The whole text must be used apart from blanks at the ends, and on failure dest is left exactly
// as it was.
gboolean mwf_value_deserialize(GValue *dest, const gchar *src) {
  g_return_val_if_fail(dest != nullptr && src != nullptr, FALSE);
  GType type = G_IS_VALUE(dest) ? G_VALUE_TYPE(dest) : 0;
  GValue v = G_VALUE_INIT;
  const char *p = src;
  if (!mwf_parse_value(&p, &v, type))
    return FALSE;
  mwf_skip_blanks(&p);
  if (*p) {
    g_value_unset(&v);
    return FALSE;
  }
  // The old contents are released only now that the new value is complete. v is then moved into
  // dest and must not be unset.
  if (type)
    g_value_unset(dest);
  *dest = v;
  return TRUE;
}
