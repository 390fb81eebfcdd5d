// SPDX-License-Identifier: LGPL-2.1-or-later
// GLib value arrays are deprecated but elements still declare properties of them.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include "weftlens/properties.h"

#include "weftlens/element.h"
#include "weftlens/output.h"

#include <mediaweft/mediaweft.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Bits of a property's flags that no flag word below names.
constexpr guint kUnnamedFlagsMask = 0x7fff8100;
// Blanks before caps and structure fields inside a value line.
const char kValuePrefix[] = "                           ";

// The flag words, translated once: the catalogue stays the same while the program runs.
struct FlagWords {
  const char *readable, *writable, *deprecated, *controllable, *conditional, *construct_only,
      *mutable_playing, *mutable_paused, *mutable_ready;
};
// The table is a static inside the function, so the catalogue is consulted at the first call and
// not during program start. Whatever locale is in force when the first property is printed
// therefore decides the wording for the rest of the run.
const FlagWords &flag_words() {
  static const FlagWords words = {_("readable"),
                                  _("writable"),
                                  _("deprecated"),
                                  _("controllable"),
                                  _("conditionally available"),
                                  _("can be set only at object construction time"),
                                  _("changeable in NULL, READY, PAUSED or PLAYING state"),
                                  _("changeable only in NULL, READY or PAUSED state"),
                                  _("changeable only in NULL or READY state")};
  return words;
}

// Writes into the middle of a line: print_object_properties_info has already printed the "flags"
// heading and adds the line end afterwards. The order of the words is fixed by the order of the
// tests below, whatever the order of the bits.
void print_flag_words(GParamSpec *param) {
  const FlagWords &w = flag_words();
  bool first = true;
  auto word = [&](const char *text) {
    print_text(first ? "" : ", ", PROP_VALUE_COLOR, text, RESET_COLOR);
    first = false;
  };
  if (param->flags & G_PARAM_READABLE)
    word(w.readable);
  if (param->flags & G_PARAM_WRITABLE)
    word(w.writable);
  if (param->flags & G_PARAM_DEPRECATED)
    word(w.deprecated);
  auto more = [&](const char *text) {
    print_text(", ", PROP_VALUE_COLOR, text, RESET_COLOR);
    first = false;
  };
  if (param->flags & MWF_PARAM_CONTROLLABLE)
    more(w.controllable);
  if (param->flags & MWF_PARAM_CONDITIONALLY_AVAILABLE)
    more(w.conditional);
  // At most one of these phrases is printed. Construct-only wins over the mutable flags, and among
  // those the widest state is tested first, so a property with both the playing and the ready bit
  // is described by the playing phrase.
  if (param->flags & G_PARAM_CONSTRUCT_ONLY)
    more(w.construct_only);
  else if (param->flags & MWF_PARAM_MUTABLE_PLAYING)
    more(w.mutable_playing);
  else if (param->flags & MWF_PARAM_MUTABLE_PAUSED)
    more(w.mutable_paused);
  else if (param->flags & MWF_PARAM_MUTABLE_READY)
    more(w.mutable_ready);
  // The remaining bits are shown together as one hexadecimal number: 1 << 16 gives 0x10000. The
  // "0x" stands before the colour code, so the colour covers just the digits.
  if (param->flags & kUnnamedFlagsMask)
    print_format("%s0x%s%0x%s", first ? "" : ", ", PROP_VALUE_COLOR,
                 param->flags & kUnnamedFlagsMask, RESET_COLOR);
}

// Takes bounds and default as finished text, so one layout serves the integer and floating point
// rows. The row ends with a blank and no newline, because the caller may still add "Write only" to
// it.
void print_range_line(const char *type, const std::string &min, const std::string &max,
                      const std::string &def) {
  n_print_text(DATATYPE_COLOR, type, RESET_COLOR, ". ", HEADING_COLOR, "Range", RESET_COLOR, ": ",
               PROP_VALUE_COLOR, min, " - ", max, RESET_COLOR, " ", HEADING_COLOR, "Default",
               RESET_COLOR, ": ", PROP_VALUE_COLOR, def, RESET_COLOR, " ");
}

// A bound or default as its row shows it: integers in decimal, floating point as "%15.7g".
template <typename T> std::string number_text(T value) {
  char text[64];
  if constexpr (std::is_integral_v<T>) {
    // std::to_chars writes no terminating null, so the string is built from the start of the
    // buffer and the end pointer it returns. A 64-bit integer needs at most 20 characters, so the
    // buffer cannot run out.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  } else {
    // The width pads on the left, so 0.5 becomes twelve blanks and "0.5", and seven significant
    // digits turn 10000000000 into 1e+10.
    g_snprintf(text, sizeof text, "%15.7g", value);
    return text;
  }
}

// A numeric row: the param spec's range and the value, each shown as Shown.
template <typename Shown, typename Spec, typename Value>
void print_numeric(const char *type, const Spec *p, Value value) {
  print_range_line(type, number_text(Shown(p->minimum)), number_text(Shown(p->maximum)),
                   number_text(Shown(value)));
}

// Advice to element authors, seen only with the framework's debug log switched on.
#define debug_note(obj_class, param, format)                                                       \
  MWF_CAT_ERROR(mwf_debug_category_get_default(), format, G_OBJECT_CLASS_NAME(obj_class),          \
                g_param_spec_get_name(param))

void print_enum_value(GParamSpec *param, const GValue *value) {
  GEnumClass *klass = G_ENUM_CLASS(g_type_class_ref(G_VALUE_TYPE(value)));
  gint def = g_value_get_enum(value);
  // The lookup gives null for a number the enum does not list. The number is then still printed,
  // with an empty nick.
  GEnumValue *found = g_enum_get_value(klass, def);
  n_print("%sEnum \"%s\"%s %sDefault%s: %s%d, \"%s\"%s", DATATYPE_COLOR,
          g_type_name(G_VALUE_TYPE(value)), RESET_COLOR, HEADING_COLOR, RESET_COLOR,
          PROP_VALUE_COLOR, def, found != nullptr ? found->value_nick : "", RESET_COLOR);
  // The rows begin with a newline instead of ending with one, because the caller closes the last
  // line itself. A newline at the end here would leave a stray blank line and put "Write only" on
  // a line of its own.
  for (guint j = 0; j < klass->n_values; j++) {
    const GEnumValue &v = klass->values[j];
    print_text("\n");
    n_print("   %s(%d)%s: %s%-16s%s - %s%s%s", HEADING_COLOR, v.value, RESET_COLOR,
            PROP_VALUE_COLOR, v.value_nick, RESET_COLOR, RESET_COLOR, v.value_name, RESET_COLOR);
  }
  g_type_class_unref(klass);
  (void)param;
}

void print_flags_value(const GValue *value) {
  GFlagsClass *klass = G_FLAGS_CLASS(g_type_class_ref(G_VALUE_TYPE(value)));
  guint flags = g_value_get_flags(value);
  // The text is allocated by flags_to_string and freed after printing. That function walks the
  // class's array until it meets an entry without a name, the terminator GLib requires of
  // registered flags.
  gchar *text = flags_to_string(klass->values, flags);
  n_print("%sFlags \"%s\"%s %sDefault%s: %s0x%08x, \"%s\"%s", DATATYPE_COLOR,
          g_type_name(G_VALUE_TYPE(value)), RESET_COLOR, HEADING_COLOR, RESET_COLOR,
          PROP_VALUE_COLOR, flags, text, RESET_COLOR);
  g_free(text);
  for (guint j = 0; j < klass->n_values; j++) {
    const GFlagsValue &v = klass->values[j];
    print_text("\n");
    n_print("   %s(0x%08x)%s: %s%-16s%s - %s%s%s", HEADING_COLOR, v.value, RESET_COLOR,
            PROP_VALUE_COLOR, v.value_nick, RESET_COLOR, RESET_COLOR, v.value_name, RESET_COLOR);
  }
  g_type_class_unref(klass);
}

void print_typed_name(const char *what, GType type, const char *tail = "") {
  n_print_text(RESET_COLOR, what, RESET_COLOR, " ", DATATYPE_COLOR, "\"", g_type_name(type), "\"",
               RESET_COLOR, tail);
}

// Prints the value line of one property: scalars by the value's own type, the rest by the kind
// of the property spec.
void print_value_line(GObjectClass *obj_class, GParamSpec *param, GValue *value) {
  // The cases match type ids exactly. Enum, flags and registered pointer properties carry ids of
  // their own, so they reach the default and are told apart below by the kind of their spec. The
  // spec casts in the cases rely on the value having been initialised with param->value_type.
  switch (G_VALUE_TYPE(value)) {
  case G_TYPE_BOOLEAN:
    n_print_text(DATATYPE_COLOR, "Boolean", RESET_COLOR, ". ", HEADING_COLOR, "Default",
                 RESET_COLOR, ": ", PROP_VALUE_COLOR, g_value_get_boolean(value) ? "true" : "false",
                 RESET_COLOR);
    return;
  case G_TYPE_INT:
    print_numeric<int>("Integer", G_PARAM_SPEC_INT(param), g_value_get_int(value));
    return;
  case G_TYPE_UINT:
    print_numeric<unsigned>("Unsigned Integer", G_PARAM_SPEC_UINT(param), g_value_get_uint(value));
    return;
  case G_TYPE_LONG:
    // The note goes to the debug log and not into the listing, so the printed row is the same with
    // logging on or off.
    debug_note(obj_class, param, "%s: property '%s' of type long: consider changing to int/int64");
    print_numeric<long>("Long", G_PARAM_SPEC_LONG(param), g_value_get_long(value));
    return;
  case G_TYPE_ULONG:
    debug_note(obj_class, param,
               "%s: property '%s' of type ulong: consider changing to uint/uint64");
    print_numeric<unsigned long>("Unsigned Long", G_PARAM_SPEC_ULONG(param),
                                 g_value_get_ulong(value));
    return;
  case G_TYPE_INT64:
    print_numeric<long long>("Integer64", G_PARAM_SPEC_INT64(param), g_value_get_int64(value));
    return;
  case G_TYPE_UINT64:
    print_numeric<unsigned long long>("Unsigned Integer64", G_PARAM_SPEC_UINT64(param),
                                      g_value_get_uint64(value));
    return;
  case G_TYPE_FLOAT:
    print_numeric<double>("Float", G_PARAM_SPEC_FLOAT(param), g_value_get_float(value));
    return;
  case G_TYPE_DOUBLE:
    print_numeric<double>("Double", G_PARAM_SPEC_DOUBLE(param), g_value_get_double(value));
    return;
  case G_TYPE_CHAR:
  case G_TYPE_UCHAR:
    // Characters have no row in this table. After the note, control leaves the switch, matches
    // none of the tests below and ends in the last branch, as in: Unknown type 12 "gchar".
    debug_note(obj_class, param, "%s: property '%s' of type char: consider changing to int/string");
    break;
  default:
    break;
  }

  if (G_VALUE_HOLDS_STRING(value)) {
    const char *s = g_value_get_string(value);
    if (s != nullptr)
      n_print_text(DATATYPE_COLOR, "String", RESET_COLOR, ". ", HEADING_COLOR, "Default",
                   RESET_COLOR, ": ", PROP_VALUE_COLOR, "\"", s, "\"", RESET_COLOR);
    else
      n_print_text(DATATYPE_COLOR, "String", RESET_COLOR, ". ", HEADING_COLOR, "Default",
                   RESET_COLOR, ": ", PROP_VALUE_COLOR, "null", RESET_COLOR);
  } else if (param->value_type == MWF_TYPE_CAPS) {
    // Caps properties can be declared with a boxed spec, so this branch has to come before the
    // general boxed one, which would print no more than the type name. The pointer is borrowed
    // from the value and is not released here.
    const MwfCaps *caps = static_cast<const MwfCaps *>(g_value_get_boxed(value));
    if (caps == nullptr)
      n_print("%sCaps%s (NULL)", DATATYPE_COLOR, RESET_COLOR);
    else
      print_caps(caps, kValuePrefix, "");
  } else if (G_IS_PARAM_SPEC_ENUM(param)) {
    print_enum_value(param, value);
  } else if (G_IS_PARAM_SPEC_FLAGS(param)) {
    print_flags_value(value);
  } else if (G_IS_PARAM_SPEC_OBJECT(param)) {
    print_typed_name("Object of type", param->value_type);
  } else if (G_IS_PARAM_SPEC_BOXED(param)) {
    print_typed_name("Boxed pointer of type", param->value_type);
    if (param->value_type == MWF_TYPE_STRUCTURE) {
      const MwfStructure *s = static_cast<const MwfStructure *>(g_value_get_boxed(value));
      if (s != nullptr) {
        // Ends the line with the type name so that the fields start on lines of their own.
        // print_field ends its lines too, so the newline added by the caller leaves an empty line
        // after the last field.
        print_text("\n");
        mwf_structure_foreach(s, print_field, (gpointer)kValuePrefix);
      }
    }
  } else if (G_IS_PARAM_SPEC_POINTER(param)) {
    if (param->value_type != G_TYPE_POINTER)
      print_typed_name("Pointer of type", param->value_type, ".");
    else
      n_print("%sPointer.%s", RESET_COLOR, RESET_COLOR);
  } else if (G_IS_PARAM_SPEC_VALUE_ARRAY(param)) {
    GParamSpecValueArray *p = G_PARAM_SPEC_VALUE_ARRAY(param);
    if (p->element_spec != nullptr)
      print_typed_name("Array of GValues of type", G_PARAM_SPEC_VALUE_TYPE(p->element_spec));
    else
      n_print("%sArray of GValues%s", RESET_COLOR, RESET_COLOR);
  } else if (MWF_IS_PARAM_SPEC_FRACTION(param)) {
    MwfParamSpecFraction *p = MWF_PARAM_SPEC_FRACTION(param);
    n_print("%sFraction%s. %sRange%s: %s%d/%d - %d/%d%s %sDefault%s: %s%d/%d%s ", DATATYPE_COLOR,
            RESET_COLOR, HEADING_COLOR, RESET_COLOR, PROP_VALUE_COLOR, p->min_num, p->min_den,
            p->max_num, p->max_den, RESET_COLOR, HEADING_COLOR, RESET_COLOR, PROP_VALUE_COLOR,
            mwf_value_get_fraction_numerator(value), mwf_value_get_fraction_denominator(value),
            RESET_COLOR);
  } else if (MWF_IS_PARAM_SPEC_ARRAY_LIST(param)) {
    MwfParamSpecArray *p = MWF_PARAM_SPEC_ARRAY_LIST(param);
    gchar *text = mwf_value_serialize(value);
    // This kind takes two lines: the serialised default, closed here, and the element type, which
    // is left open for the caller to close.
    n_print("%sDefault%s: \"%s\"\n", PROP_VALUE_COLOR, RESET_COLOR, text);
    g_free(text);
    if (p->element_spec != nullptr)
      print_typed_name("MwfValueArray of GValues of type",
                       G_PARAM_SPEC_VALUE_TYPE(p->element_spec));
    else
      n_print("%sMwfValueArray of GValues%s", RESET_COLOR, RESET_COLOR);
  } else {
    n_print("%sUnknown type %ld%s %s\"%s\"%s", RESET_COLOR, (long)param->value_type, RESET_COLOR,
            DATATYPE_COLOR, g_type_name(param->value_type), RESET_COLOR);
  }
}

} // namespace

gchar *flags_to_string(GFlagsValue *vals, guint flags) {
  // An exact match goes first, so a combination that has its own nick is shown by that nick and
  // not split up. It is also the one way a zero entry can be shown: 0 gives "none" where the type
  // defines that nick.
  for (int i = 0; vals[i].value_name != nullptr; i++)
    if (vals[i].value == flags)
      return g_strdup(vals[i].value_nick);
  int n = 0;
  while (vals[n].value_name != nullptr)
    n++;
  GString *s = g_string_new(nullptr);
  guint remaining = flags;
  // Goes from the last entry to the first and clears the bits it has named. With a=1, b=2, c=4 and
  // flags 6, c leaves 2 and b leaves 0, which gives "c+b". Bits that belong to no entry do not
  // appear in the text.
  for (int i = n - 1; i >= 0 && remaining != 0; i--) {
    guint v = vals[i].value;
    // A zero entry would match whatever is left, since (remaining & 0) == 0, so it is passed over
    // here.
    if (v != 0 && (remaining & v) == v) {
      if (s->len > 0)
        g_string_append_c(s, '+');
      g_string_append(s, vals[i].value_nick);
      remaining &= ~v;
    }
  }
  if (s->len == 0)
    g_string_assign(s, "(none)");
  return g_string_free(s, FALSE);
}

// Compares array elements, which are themselves pointers, hence the double indirection. It has the
// shape a sort function expects, apart from the argument types, which the caller casts.
gint sort_gparamspecs(GParamSpec **a, GParamSpec **b) {
  return g_strcmp0(g_param_spec_get_name(*a), g_param_spec_get_name(*b));
}

// With an object, readable properties show the object's present value under the heading "Default".
// Without one, as for pad types, the default of the spec is shown and properties inherited from
// the base classes are left out.
void print_object_properties_info(GObject *obj, GObjectClass *obj_class, const gchar *desc) {
  gboolean is_tracer = obj != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(obj, MWF_TYPE_TRACER);
  guint num_properties = 0;
  GParamSpec **property_specs = mwf_object_class_list_properties(obj_class, &num_properties);
  if (num_properties > 1)
    g_qsort_with_data(
        property_specs, num_properties, sizeof(GParamSpec *),
        [](gconstpointer a, gconstpointer b, gpointer) {
          return sort_gparamspecs((GParamSpec **)a, (GParamSpec **)b);
        },
        nullptr);

  n_print_text(HEADING_COLOR, desc, RESET_COLOR, ":\n");
  n_print_text("\n");
  push_indent();
  if (num_properties == 0)
    n_print_text(RESET_COLOR, "none", RESET_COLOR, "\n");

  for (guint i = 0; i < num_properties; i++) {
    GParamSpec *param = property_specs[i];
    // The "none" test above counts inherited properties as well. A pad type with nothing of its
    // own therefore prints the heading and no further line.
    if (obj == nullptr &&
        (param->owner_type == G_TYPE_OBJECT || param->owner_type == MWF_TYPE_OBJECT ||
         param->owner_type == MWF_TYPE_PAD))
      continue;
    if (is_tracer && strcmp(g_param_spec_get_name(param), "params") == 0)
      continue;

    n_print_text(PROP_NAME_COLOR, left_in(g_param_spec_get_name(param), 20), RESET_COLOR, ": ",
                 RESET_COLOR, g_param_spec_get_blurb(param), RESET_COLOR, "\n");
    // Eleven steps of two blanks on top of the listing's own indent put the flags and value lines
    // at column 24. The matching call with -11 has to run for each property that gets this far, or
    // the following names would drift to the right.
    push_indent_n(11);
    n_print_text(HEADING_COLOR, "flags", RESET_COLOR, ": ");
    print_flag_words(param);
    print_text("\n");

    gboolean readable = (param->flags & G_PARAM_READABLE) != 0;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, param->value_type);
    // A write-only property cannot be read from the object, so its row shows the default of the
    // spec and is marked "Write only" below.
    if (readable && obj != nullptr)
      g_object_get_property(obj, param->name, &value);
    else
      g_param_value_set_default(param, &value);

    print_value_line(obj_class, param, &value);

    if (!readable)
      print_text(" ", RESET_COLOR, "Write only", RESET_COLOR, "\n");
    else
      print_text("\n");

    push_indent_n(-11);
    g_value_reset(&value);
    g_value_unset(&value);
    // The indent is written even for an empty line, so the separator between two properties is two
    // blanks and a newline.
    n_print_text("\n");
  }
  pop_indent();
  // Frees the array alone; the specs in it belong to the class.
  g_free(property_specs);
}

// Serves as the callback of mwf_structure_foreach and comes back to itself through it for nested
// structures. pfx is the text put before each line and is only read. The result is TRUE on every
// path, so the walk goes on to the next field.
gboolean print_field(const gchar *name, const GValue *value, gpointer pfx) {
  const gchar *prefix = static_cast<const gchar *>(pfx);
  const gchar *type_text =
      G_VALUE_HOLDS_STRING(value) ? "string" : g_type_name(G_VALUE_TYPE(value));
  // The string made here is a temporary that lives until the end of the full expression, so its
  // c_str() stays valid for the whole print_caps call it is passed to.
  auto deeper = [prefix] { return std::string(prefix) + "  "; };

  if (MWF_VALUE_HOLDS_UNIQUE_LIST(value) && mwf_value_unique_list_get_size(value) > 0) {
    // The first element decides how the list is treated. An empty list does not get this far: it
    // fails the size test above and is serialised on one line in the last branch.
    const GValue *first = mwf_value_unique_list_get_value(value, 0);
    if (first != nullptr && (MWF_VALUE_HOLDS_CAPS(first) || MWF_VALUE_HOLDS_STRUCTURE(first))) {
      n_print("%s%s%s:%s (MwfUniqueList)\n", prefix, PROP_NAME_COLOR, name, RESET_COLOR);
      for (guint i = 0; i < mwf_value_unique_list_get_size(value); i++) {
        const GValue *v = mwf_value_unique_list_get_value(value, i);
        if (MWF_VALUE_HOLDS_CAPS(v))
          print_caps(mwf_value_get_caps(v), deeper().c_str(), "");
        else if (MWF_VALUE_HOLDS_STRUCTURE(v)) {
          // A structure element is shown as caps holding that one structure.
          MwfCaps *caps = mwf_caps_new_empty();
          // A copy goes into the temporary caps, so dropping them below leaves the list's own
          // element untouched.
          mwf_caps_append_structure(caps, mwf_structure_copy(mwf_value_get_structure(v)));
          print_caps(caps, deeper().c_str(), "");
          mwf_caps_unref(caps);
        }
      }
    }
  } else if (MWF_VALUE_HOLDS_CAPS(value)) {
    print_caps(mwf_value_get_caps(value), deeper().c_str(), name);
  } else if (MWF_VALUE_HOLDS_STRUCTURE(value)) {
    const MwfStructure *s = mwf_value_get_structure(value);
    n_print("%s  %s%s: %s%s%s (MwfStructure)\n", prefix, PROP_VALUE_COLOR, name, HEADING_COLOR,
            mwf_structure_get_name(s), RESET_COLOR);
    // Fields of a nested structure stand four columns deeper than the prefix. The string has to
    // outlive the walk, since print_field reads it for each field.
    gchar *deepest = g_strconcat(prefix, "    ", nullptr);
    mwf_structure_foreach(s, print_field, deepest);
    g_free(deepest);
  } else {
    gchar *text = mwf_value_serialize(value);
    n_print_text(prefix, "  ", PROP_VALUE_COLOR, right_in(name, 15), RESET_COLOR, ": ",
                 PROP_NAME_COLOR, text, RESET_COLOR, " ", DATATYPE_COLOR, "(", type_text, ")",
                 RESET_COLOR, "\n");
    g_free(text);
  }
  return TRUE;
}
