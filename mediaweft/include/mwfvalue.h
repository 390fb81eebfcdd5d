/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Value types of the framework (fractions, ranges, lists, arrays) and the text form of any
 * value. */
#pragma once

#include <glib-object.h>
#include <mediaweft/mwfinit.h>

G_BEGIN_DECLS

/* Each is a boxed GType; values of them are set and read with the calls below. */
#define MWF_TYPE_FRACTION (mwf_fraction_get_type())
#define MWF_TYPE_INT_RANGE (mwf_int_range_get_type())
#define MWF_TYPE_INT64_RANGE (mwf_int64_range_get_type())
#define MWF_TYPE_DOUBLE_RANGE (mwf_double_range_get_type())
#define MWF_TYPE_FRACTION_RANGE (mwf_fraction_range_get_type())
#define MWF_TYPE_LIST (mwf_value_list_get_type())
#define MWF_TYPE_UNIQUE_LIST (mwf_value_unique_list_get_type())
#define MWF_TYPE_ARRAY (mwf_value_array_get_type())
MWF_API GType mwf_fraction_get_type(void);          /* "MwfFraction" */
MWF_API GType mwf_int_range_get_type(void);         /* "MwfIntRange" */
MWF_API GType mwf_int64_range_get_type(void);       /* "MwfInt64Range" */
MWF_API GType mwf_double_range_get_type(void);      /* "MwfDoubleRange" */
MWF_API GType mwf_fraction_range_get_type(void);    /* "MwfFractionRange" */
MWF_API GType mwf_value_list_get_type(void);        /* "MwfValueList": alternatives { a, b } */
MWF_API GType mwf_value_unique_list_get_type(void); /* "MwfUniqueList": no two equal members */
MWF_API GType mwf_value_array_get_type(void);       /* "MwfValueArray": an ordered < a, b > */

#define MWF_VALUE_HOLDS_FRACTION(v) (G_VALUE_HOLDS((v), MWF_TYPE_FRACTION))
#define MWF_VALUE_HOLDS_INT_RANGE(v) (G_VALUE_HOLDS((v), MWF_TYPE_INT_RANGE))
#define MWF_VALUE_HOLDS_INT64_RANGE(v) (G_VALUE_HOLDS((v), MWF_TYPE_INT64_RANGE))
#define MWF_VALUE_HOLDS_DOUBLE_RANGE(v) (G_VALUE_HOLDS((v), MWF_TYPE_DOUBLE_RANGE))
#define MWF_VALUE_HOLDS_FRACTION_RANGE(v) (G_VALUE_HOLDS((v), MWF_TYPE_FRACTION_RANGE))
#define MWF_VALUE_HOLDS_LIST(v) (G_VALUE_HOLDS((v), MWF_TYPE_LIST))
#define MWF_VALUE_HOLDS_UNIQUE_LIST(v) (G_VALUE_HOLDS((v), MWF_TYPE_UNIQUE_LIST))
#define MWF_VALUE_HOLDS_ARRAY(v) (G_VALUE_HOLDS((v), MWF_TYPE_ARRAY))
/* Caps and structure values hold MWF_TYPE_CAPS / MWF_TYPE_STRUCTURE (mwfcaps.h). */

/* Fractions are kept reduced, with a positive denominator. */
MWF_API void mwf_value_set_fraction(GValue *value, gint numerator, gint denominator);
MWF_API gint mwf_value_get_fraction_numerator(const GValue *value);
MWF_API gint mwf_value_get_fraction_denominator(const GValue *value);

MWF_API void mwf_value_set_int_range(GValue *value, gint start, gint end);
MWF_API void mwf_value_set_int_range_step(GValue *value, gint start, gint end, gint step);
MWF_API gint mwf_value_get_int_range_min(const GValue *value);
MWF_API gint mwf_value_get_int_range_max(const GValue *value);
MWF_API gint mwf_value_get_int_range_step(const GValue *value);
MWF_API void mwf_value_set_int64_range(GValue *value, gint64 start, gint64 end);
MWF_API gint64 mwf_value_get_int64_range_min(const GValue *value);
MWF_API gint64 mwf_value_get_int64_range_max(const GValue *value);
MWF_API void mwf_value_set_double_range(GValue *value, gdouble start, gdouble end);
MWF_API gdouble mwf_value_get_double_range_min(const GValue *value);
MWF_API gdouble mwf_value_get_double_range_max(const GValue *value);
MWF_API void mwf_value_set_fraction_range_full(GValue *value, gint numerator_start,
                                               gint denominator_start, gint numerator_end,
                                               gint denominator_end);
/* The bounds as MwfFraction values, owned by the range. */
MWF_API const GValue *mwf_value_get_fraction_range_min(const GValue *value);
MWF_API const GValue *mwf_value_get_fraction_range_max(const GValue *value);

/* Lists, unique lists and arrays: append copies the value; get returns the member owned by
 * the container. A unique list ignores (and returns FALSE for) a member equal to one it has. */
MWF_API void mwf_value_list_append_value(GValue *value, const GValue *append);
MWF_API guint mwf_value_list_get_size(const GValue *value);
MWF_API const GValue *mwf_value_list_get_value(const GValue *value, guint index);
MWF_API gboolean mwf_value_unique_list_append_value(GValue *value, const GValue *append);
MWF_API guint mwf_value_unique_list_get_size(const GValue *value);
MWF_API const GValue *mwf_value_unique_list_get_value(const GValue *value, guint index);
MWF_API void mwf_value_array_append_value(GValue *value, const GValue *append);
MWF_API guint mwf_value_array_get_size(const GValue *value);
MWF_API const GValue *mwf_value_array_get_value(const GValue *value, guint index);

/* Equality of two values of the framework's text-capable types. */
MWF_API gboolean mwf_value_is_equal(const GValue *a, const GValue *b);

/* The value's text form (newly allocated), or NULL for a type without one (objects,
 * pointers). Forms: booleans true/false, numbers in C notation (floating point round-trips
 * exactly and always shows a "." or an exponent), strings bare when they read back as strings
 * and quoted with C escapes otherwise (no string: NULL), n/d fractions, [ min, max ] and
 * [ min, max, step ] ranges, { a, b } lists and unique lists, < a, b > arrays, enums by nick,
 * flags as nick+nick, caps and structures as their quoted text. Members of containers carry a
 * "(type)" prefix where the bare text would read back as another type, e.g.
 * { (uint)1, (MwfUniqueList){ x } }. */
MWF_API gchar *mwf_value_serialize(const GValue *value);
/* Parses text into dest. If dest is initialised its type decides how the text is read;
 * an unset (zeroed) dest takes the type the text shows. FALSE (dest untouched) on bad text. */
MWF_API gboolean mwf_value_deserialize(GValue *dest, const gchar *src);

G_END_DECLS
