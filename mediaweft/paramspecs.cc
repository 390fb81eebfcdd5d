// SPDX-License-Identifier: LGPL-2.1-or-later
// The fraction and value-array property specs.
#include "internal.h"

namespace {

// Defines two kinds of property spec for GObject: a fraction with a range and a default, and an
// array with an optional spec for its members. The get_type functions register each kind once,
// with a table of callbacks that GObject calls to fill in defaults, validate and compare values.
// The constructors create the spec through that type, then replace the initial field values.
// Validators correct a value in place and return TRUE when they changed it. Fraction range checks,
// comparison and the constructor's argument check share one cross-multiplying helper.
void fraction_init(GParamSpec *pspec) {
  auto *f = MWF_PARAM_SPEC_FRACTION(pspec);
  f->min_num = 0;
  f->min_den = 1;
  f->max_num = G_MAXINT;
  f->max_den = 1;
  f->def_num = 0;
  f->def_den = 1;
}
void fraction_default(GParamSpec *pspec, GValue *value) {
  auto *f = MWF_PARAM_SPEC_FRACTION(pspec);
  mwf_value_set_fraction(value, f->def_num, f->def_den);
}
// a/b compared with c/d without overflow
int fraction_cmp(gint a, gint b, gint c, gint d) {
  // The order is right for positive denominators. 30000/1001 against 30/1 compares 30000 * 1 with
  // 30 * 1001 = 30030, so the first is smaller and the result is -1.
  gint64 l = gint64(a) * d, r = gint64(c) * b;
  return l < r ? -1 : l > r ? 1 : 0;
}
gboolean fraction_validate(GParamSpec *pspec, GValue *value) {
  auto *f = MWF_PARAM_SPEC_FRACTION(pspec);
  gint n = mwf_value_get_fraction_numerator(value), d = mwf_value_get_fraction_denominator(value);
  // Clamps to the nearer bound: with a maximum of 60/1, a value of 120/1 becomes 60/1 and TRUE is
  // returned.
  if (fraction_cmp(n, d, f->min_num, f->min_den) < 0) {
    mwf_value_set_fraction(value, f->min_num, f->min_den);
    return TRUE;
  }
  if (fraction_cmp(n, d, f->max_num, f->max_den) > 0) {
    mwf_value_set_fraction(value, f->max_num, f->max_den);
    return TRUE;
  }
  return FALSE;
}
gint fraction_values_cmp(GParamSpec *, const GValue *a, const GValue *b) {
  return fraction_cmp(mwf_value_get_fraction_numerator(a), mwf_value_get_fraction_denominator(a),
                      mwf_value_get_fraction_numerator(b), mwf_value_get_fraction_denominator(b));
}

void array_finalize(GParamSpec *pspec) {
  auto *a = MWF_PARAM_SPEC_ARRAY_LIST(pspec);
  // The constructor took this reference; a spec without a member spec has none to drop.
  if (a->element_spec)
    g_param_spec_unref(a->element_spec);
  // The class is looked up without a reference, as the instance being finalized keeps it and its
  // parent alive.
  GParamSpecClass *parent =
      static_cast<GParamSpecClass *>(g_type_class_peek(g_type_parent(MWF_TYPE_PARAM_ARRAY_LIST)));
  parent->finalize(pspec);
}
void array_default(GParamSpec *, GValue *value) {
  // The default is no array at all, not an empty one; array_validate lets null through unchanged.
  g_value_set_boxed(value, nullptr);
}
gboolean array_validate(GParamSpec *pspec, GValue *value) {
  auto *a = MWF_PARAM_SPEC_ARRAY_LIST(pspec);
  if (!a->element_spec || !g_value_get_boxed(value))
    return FALSE;
  bool changed = false;
  for (guint i = 0; i < mwf_value_array_get_size(value); i++) {
    auto *member = const_cast<GValue *>(mwf_value_array_get_value(value, i));
    // Members of another type than the spec's are left as they are, neither converted nor removed.
    if (G_VALUE_TYPE(member) == G_PARAM_SPEC_VALUE_TYPE(a->element_spec))
      changed |= g_param_value_validate(a->element_spec, member);
  }
  return changed;
}
gint array_values_cmp(GParamSpec *, const GValue *a, const GValue *b) {
  // Tells equal from different but gives no order, so it is no use for sorting.
  return mwf_value_is_equal(a, b) ? 0 : 1;
}

} // namespace

GType mwf_param_spec_fraction_get_type(void) {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static GParamSpecTypeInfo info = {sizeof(MwfParamSpecFraction),
                                      0,
                                      fraction_init,
                                      0,
                                      nullptr,
                                      fraction_default,
                                      fraction_validate,
                                      fraction_values_cmp};
    // Has to be set before registration, which takes the value type from info.
    info.value_type = MWF_TYPE_FRACTION;
    g_once_init_leave(&type, g_param_type_register_static("MwfParamFraction", &info));
  }
  return type;
}

GType mwf_param_spec_array_get_type(void) {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static GParamSpecTypeInfo info = {
        sizeof(MwfParamSpecArray), 0, nullptr, 0, array_finalize, array_default, array_validate,
        array_values_cmp};
    info.value_type = MWF_TYPE_ARRAY;
    g_once_init_leave(&type, g_param_type_register_static("MwfParamArray", &info));
  }
  return type;
}

GParamSpec *mwf_param_spec_fraction(const gchar *name, const gchar *nick, const gchar *blurb,
                                    gint min_num, gint min_denom, gint max_num, gint max_denom,
                                    gint default_num, gint default_denom, GParamFlags flags) {
  g_return_val_if_fail(min_denom != 0 && max_denom != 0 && default_denom != 0, nullptr);
  // The default must lie within the range, ends included, which also forces min <= max. Otherwise
  // the result is null.
  g_return_val_if_fail(fraction_cmp(min_num, min_denom, default_num, default_denom) <= 0 &&
                           fraction_cmp(default_num, default_denom, max_num, max_denom) <= 0,
                       nullptr);
  auto *f = static_cast<MwfParamSpecFraction *>(
      g_param_spec_internal(MWF_TYPE_PARAM_FRACTION, name, nick, blurb, flags));
  f->min_num = min_num;
  f->min_den = min_denom;
  f->max_num = max_num;
  f->max_den = max_denom;
  f->def_num = default_num;
  f->def_den = default_denom;
  return G_PARAM_SPEC(f);
}

GParamSpec *mwf_param_spec_array(const gchar *name, const gchar *nick, const gchar *blurb,
                                 GParamSpec *element_spec, GParamFlags flags) {
  g_return_val_if_fail(element_spec == nullptr || G_IS_PARAM_SPEC(element_spec), nullptr);
  auto *a = static_cast<MwfParamSpecArray *>(
      g_param_spec_internal(MWF_TYPE_PARAM_ARRAY_LIST, name, nick, blurb, flags));
  // Sinking a floating spec makes it this spec's own, so callers can pass a freshly made one. With
  // null, members are not checked.
  if (element_spec)
    a->element_spec = g_param_spec_ref_sink(element_spec);
  return G_PARAM_SPEC(a);
}
