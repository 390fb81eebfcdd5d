// SPDX-License-Identifier: LGPL-2.1-or-later
// The property listing, in process: one probe class with a property of every kind the value
// table knows, and the expected text written out by hand.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include "weftlens/output.h"
#include "weftlens/properties.h"

#include <mediaweft/mediaweft.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---- the probe class: every property keeps its value in a GValue ----

struct WlProbe {
  // Has to stay the first member: GObject treats the instance as its parent, and the casts in
  // probe_set and probe_get rely on both having the same address.
  GObject parent;
  // One slot per property, found at the property's id minus one because ids start at 1. probe_init
  // allocates the array and probe_finalize releases it.
  GValue *values;
  guint n_values;
};
struct WlProbeClass {
  GObjectClass parent_class;
};

GType wl_probe_get_type();

guint probe_n_properties() {
  guint n = 0;
  // Peeking returns the class only if it already exists and takes no reference, so a probe must
  // have been created before this is called. The count arrives through n, and the list itself is
  // freed at once.
  g_free(
      g_object_class_list_properties(G_OBJECT_CLASS(g_type_class_peek(wl_probe_get_type())), &n));
  return n;
}

// g_value_copy needs a destination that is initialised with a fitting type. probe_init has given
// the slot the property's type, and GObject converts a value to that type before it calls the
// setter.
void probe_set(GObject *o, guint id, const GValue *v, GParamSpec *) {
  g_value_copy(v, &reinterpret_cast<WlProbe *>(o)->values[id - 1]);
}
void probe_get(GObject *o, guint id, GValue *v, GParamSpec *) {
  g_value_copy(&reinterpret_cast<WlProbe *>(o)->values[id - 1], v);
}

// GLib keeps the pointer to the array instead of copying it, so the array has to be static and has
// to end with an entry of nulls. The static type variable registers the name once, because a type
// name can be used a single time in a process.
GType probe_enum_type() {
  static const GEnumValue values[] = {{0, "WL_PROBE_OFF", "off"},
                                      {1, "WL_PROBE_ON", "on"},
                                      {2, "WL_PROBE_AUTO", "auto"},
                                      {0, nullptr, nullptr}};
  static GType type = g_enum_register_static("WlProbeMode", values);
  return type;
}
// The type has no entry for zero. Its values take the two slower paths of flags_to_string: 6 is
// put together as "c+b", and 0 ends as "(none)".
GType probe_flags_type() {
  static const GFlagsValue values[] = {{1, "WL_PROBE_A", "a"},
                                       {2, "WL_PROBE_B", "b"},
                                       {4, "WL_PROBE_C", "c"},
                                       {0, nullptr, nullptr}};
  static GType type = g_flags_register_static("WlProbeBits", values);
  return type;
}
// Here zero has an entry, so the value 0 is found by the exact match and reads "none", without the
// brackets.
GType probe_zero_flags_type() {
  static const GFlagsValue values[] = {
      {0, "WL_PROBE_NONE", "none"}, {1, "WL_PROBE_X", "x"}, {0, nullptr, nullptr}};
  static GType type = g_flags_register_static("WlProbeZero", values);
  return type;
}

// GLib creates the spec with the plain pointer type. Replacing value_type before the spec is
// installed leads print_value_line to the branch that prints the name of the pointer type. The
// function registers a type on each call, so it may run just once, from probe_class_init.
GParamSpec *typed_pointer_spec() {
  GParamSpec *p =
      g_param_spec_pointer("u-typed-pointer", "n", "A typed pointer", G_PARAM_READWRITE);
  p->value_type = g_pointer_type_register_static("WlProbePointer");
  return p;
}

// Set in probe_class_init and needed by probe_finalize to pass control on to the parent class.
GObjectClass *probe_parent_class;

void probe_finalize(GObject *o) {
  auto *self = reinterpret_cast<WlProbe *>(o);
  // The slots may own strings, boxed values or arrays, so they are unset before the array goes.
  // The parent's finalize comes last, when the fields of this class are no longer needed.
  for (guint i = 0; i < self->n_values; i++)
    g_value_unset(&self->values[i]);
  g_free(self->values);
  probe_parent_class->finalize(o);
}

void probe_class_init(gpointer klass, gpointer) {
  GObjectClass *oc = G_OBJECT_CLASS(klass);
  probe_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  oc->finalize = probe_finalize;
  // The accessors are set before the properties are installed, because GObject refuses a writable
  // property in a class without a setter and a readable one in a class without a getter.
  oc->set_property = probe_set;
  oc->get_property = probe_get;
  const GParamFlags rw = G_PARAM_READWRITE;
  // Installed out of name order on purpose: the listing sorts them.
  GParamSpec *specs[] = {
      g_param_spec_int("b-int", "n", "An integer", -5, 100, 7,
                       GParamFlags(rw | MWF_PARAM_CONTROLLABLE | MWF_PARAM_MUTABLE_PLAYING)),
      g_param_spec_boolean("a-bool", "n", "A boolean", TRUE, rw),
      g_param_spec_int("c-write-only", "n", "Written only", 0, 10, 3, G_PARAM_WRITABLE),
      g_param_spec_uint("d-uint", "n", "An unsigned integer", 0, G_MAXUINT, 4000000000u,
                        GParamFlags(G_PARAM_READABLE | G_PARAM_DEPRECATED)),
      g_param_spec_long("e-long", "n", "A long", -1, 1, 0,
                        GParamFlags(rw | G_PARAM_CONSTRUCT_ONLY)),
      g_param_spec_ulong("f-ulong", "n", "An unsigned long", 0, 10, 10,
                         GParamFlags(G_PARAM_READABLE | MWF_PARAM_MUTABLE_PAUSED)),
      g_param_spec_int64(
          "g-int64", "n", "An int64", G_MININT64, G_MAXINT64, -1,
          GParamFlags(rw | MWF_PARAM_MUTABLE_READY | MWF_PARAM_CONDITIONALLY_AVAILABLE)),
      g_param_spec_uint64("h-uint64", "n", "A uint64", 0, G_MAXUINT64, 5,
                          GParamFlags(G_PARAM_READABLE | (1 << 16))),
      g_param_spec_float("i-float", "n", "A float", 0, 1, 0.5, rw),
      g_param_spec_double("j-double", "n", "A double", -1e10, 1e10, 3.25,
                          GParamFlags(rw | G_PARAM_EXPLICIT_NOTIFY)),
      g_param_spec_string("k-string", "n", "No string", nullptr, rw),
      g_param_spec_string("l-string", "n", "A string", "hello", rw),
      g_param_spec_char("m-char", "n", "A char", 'a', 'z', 'q', rw),
      g_param_spec_enum("n-enum", "n", "An enum", probe_enum_type(), 2, rw),
      g_param_spec_flags("o-flags", "n", "Some flags", probe_flags_type(), 6, rw),
      g_param_spec_flags("p-flags-none", "n", "No flags", probe_flags_type(), 0, rw),
      g_param_spec_flags("q-flags-zero", "n", "Zero flag", probe_zero_flags_type(), 0, rw),
      g_param_spec_object("r-object", "n", "An object", G_TYPE_OBJECT, rw),
      g_param_spec_boxed("s-structure", "n", "A structure", MWF_TYPE_STRUCTURE, rw),
      g_param_spec_boxed("sa-strv", "n", "Strings", G_TYPE_STRV, rw),
      g_param_spec_pointer("t-pointer", "n", "A pointer", rw),
      typed_pointer_spec(),
      g_param_spec_value_array("v-value-array", "n", "GLib values",
                               g_param_spec_int("member", "m", "m", 0, 9, 0, rw), rw),
      g_param_spec_value_array("va-value-array", "n", "Untyped GLib values", nullptr, rw),
      mwf_param_spec_fraction("w-fraction", "n", "A fraction", 1, 1, 30, 1, 25, 1, rw),
      mwf_param_spec_array("x-array", "n", "Framework values",
                           g_param_spec_int("member", "m", "m", 0, 9, 0, rw), rw),
      g_param_spec_boxed("y-caps", "n", "Some caps", MWF_TYPE_CAPS, rw),
      g_param_spec_boxed("z-caps-none", "n", "No caps", MWF_TYPE_CAPS, rw),
  };
  // Ids start at 1 because GObject does not accept 0. They follow the order of the array above,
  // which is not the order of the names, so other code has to go by param_id and not by a position
  // in a sorted list.
  guint id = 1;
  for (GParamSpec *spec : specs)
    g_object_class_install_property(oc, id++, spec);
}

// Gets the slots ready before GObject hands over construction values. The construct-only property
// "e-long" is set through probe_set while the object is being made, right after this function, and
// needs an initialised slot by then.
void probe_init(GTypeInstance *instance, gpointer klass) {
  auto *self = reinterpret_cast<WlProbe *>(instance);
  guint n = 0;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_CLASS(klass), &n);
  // g_value_init demands a value filled with zeros, which g_new0 provides for the whole array.
  self->values = g_new0(GValue, n);
  self->n_values = n;
  for (guint i = 0; i < n; i++) {
    guint id = specs[i]->param_id;
    g_value_init(&self->values[id - 1], specs[i]->value_type);
    // Starting from the defaults of the specs makes the values shown for the object agree with the
    // declared ones, for example 7 for "b-int". The names tested below get contents of their own,
    // so that the listing has a structure, caps and an array to print.
    g_param_value_set_default(specs[i], &self->values[id - 1]);
    const char *name = specs[i]->name;
    GValue *v = &self->values[id - 1];
    if (g_str_equal(name, "s-structure")) {
      // The value takes over the new structure, so nothing is freed here; unsetting the slot in
      // probe_finalize releases it.
      g_value_take_boxed(v, mwf_structure_new("probe", "rate", G_TYPE_INT, 44100, "name",
                                              G_TYPE_STRING, "abc", nullptr));
    } else if (g_str_equal(name, "y-caps")) {
      MwfCaps *caps = mwf_caps_new_empty();
      mwf_caps_append_structure(
          caps, mwf_structure_new("audio/x-raw", "rate", G_TYPE_INT, 44100, nullptr));
      g_value_take_boxed(v, caps);
    } else if (g_str_equal(name, "x-array")) {
      GValue member = G_VALUE_INIT;
      g_value_init(&member, G_TYPE_INT);
      g_value_set_int(&member, 1);
      mwf_value_array_append_value(v, &member);
      // The same member is changed and appended again, which works because the array holds its own
      // copy of the first number. The result is an array of 1 and 2.
      g_value_set_int(&member, 2);
      mwf_value_array_append_value(v, &member);
    }
  }
  g_free(specs);
}

GType wl_probe_get_type() {
  static GType type = 0;
  if (type == 0) {
    // The entries are positional: class size, base init and finalize, class init, class finalize
    // and its data, then instance size, preallocation, instance init and value table. The sizes
    // have to belong to the structs of this type, since GLib allocates by them.
    const GTypeInfo info = {
        sizeof(WlProbeClass), nullptr, nullptr,    probe_class_init, nullptr, nullptr,
        sizeof(WlProbe),      0,       probe_init, nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "WlProbe", &info, GTypeFlags(0));
  }
  return type;
}

// A type that adds nothing to GObject, which has no properties itself. It gives the listing a
// count of zero, the condition for printing "none".
GType wl_bare_get_type() {
  static GType type = 0;
  if (type == 0) {
    const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                            sizeof(GObject),      0,       nullptr, nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "WlBare", &info, GTypeFlags(0));
  }
  return type;
}

// The instance struct of both pad types below; the one without a property leaves extra unused.
// parent comes first so that the casts from GObject in the accessors are valid.
struct WlProbePad {
  MwfPad parent;
  gint extra;
};

// The id is ignored because the type installs a single property. A second one would need a switch
// here and in the setter.
void probe_pad_get(GObject *o, guint, GValue *v, GParamSpec *) {
  g_value_set_int(v, reinterpret_cast<WlProbePad *>(o)->extra);
}
void probe_pad_set(GObject *o, guint, const GValue *v, GParamSpec *) {
  reinterpret_cast<WlProbePad *>(o)->extra = g_value_get_int(v);
}

// A pad type with one property of its own, and one with only what it inherits.
GType wl_probe_pad_get_type(bool with_property) {
  // The flag picks the slot: index 0 holds WlPlainPad and index 1 holds WlProbePad. type is a
  // reference, so the registration below stores its result in the array and a later call finds it
  // there.
  static GType types[2];
  GType &type = types[with_property];
  if (type == 0) {
    // Stays null for the plain type, which then inherits its class unchanged. The lambda captures
    // nothing, which is what allows it to be converted to a C function pointer.
    GClassInitFunc init = nullptr;
    if (with_property)
      init = [](gpointer klass, gpointer) {
        GObjectClass *oc = G_OBJECT_CLASS(klass);
        oc->get_property = probe_pad_get;
        oc->set_property = probe_pad_set;
        g_object_class_install_property(
            oc, 1, g_param_spec_int("extra", "n", "Extra", 0, 9, 4, G_PARAM_READWRITE));
      };
    const GTypeInfo info = {sizeof(MwfPadClass), nullptr, nullptr, init,   nullptr, nullptr,
                            sizeof(WlProbePad),  0,       nullptr, nullptr};
    type = g_type_register_static(MWF_TYPE_PAD, with_property ? "WlProbePad" : "WlPlainPad", &info,
                                  GTypeFlags(0));
  }
  return type;
}

// Everything the call wrote on standard output.
template <typename F> std::string captured(F call) {
  // The redirection works on the file descriptor, beneath the stdio buffer. Text still waiting in
  // that buffer has to go out first, or it would end up in the temporary file and be taken for
  // output of the call.
  fflush(stdout);
  FILE *tmp = tmpfile();
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(tmp), STDOUT_FILENO);
  call();
  // Flushes while the descriptor still leads to the temporary file. After the next line the
  // buffered rest would go to the real standard output and be missing from the result.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  // The redirected descriptor shares its file position with tmp, so after the writing it stands at
  // the end. Without going back, the loop would read nothing.
  rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, tmp)) > 0)
    out.append(buf, n);
  fclose(tmp);
  return out;
}

// Two blanks from the listing's own indent and 22 from push_indent_n(11).
const std::string I(24, ' '); // the value lines' indentation
const std::string F = I + "flags: ";

TEST(Properties, EveryRowOfTheValueTable) {
  // The switch is global and shared by the tests in this process, so each test that prints sets it
  // for itself and does not depend on the order in which they run.
  colored_output = FALSE;
  GObject *probe = G_OBJECT(g_object_new(wl_probe_get_type(), nullptr));
  std::string out = captured([&] {
    print_object_properties_info(probe, G_OBJECT_GET_CLASS(probe), "Element Properties");
  });
  g_object_unref(probe);
  const std::string P(51, ' '); // value lines plus the 27 blanks of caps and fields
  // Field values appear in the framework's text form.
  GValue abc = G_VALUE_INIT;
  g_value_init(&abc, G_TYPE_STRING);
  g_value_set_static_string(&abc, "abc");
  gchar *abc_text = mwf_value_serialize(&abc);
  const std::string abc_field = std::string("             name: ") + abc_text + " (string)\n";
  g_free(abc_text);
  g_value_unset(&abc);
  GValue levels = G_VALUE_INIT;
  // Builds the same array of 1 and 2 that probe_init puts into "x-array", so its serialised form
  // can stand in the expected text. A change to the numbers there has to be repeated here.
  g_value_init(&levels, MWF_TYPE_ARRAY);
  for (int i : {1, 2}) {
    GValue member = G_VALUE_INIT;
    g_value_init(&member, G_TYPE_INT);
    g_value_set_int(&member, i);
    mwf_value_array_append_value(&levels, &member);
  }
  gchar *levels_text = mwf_value_serialize(&levels);
  const std::string array_default = std::string("Default: \"") + levels_text + "\"\n";
  g_free(levels_text);
  g_value_unset(&levels);
  // The rows stand in the order of the names, not in that of installation. The lines of two blanks
  // are the separators between properties. "Write only" follows two blanks, one that ends the
  // range row and one that precedes the words. "s-structure" and "y-caps" have an empty line
  // before the separator, because their last field has already ended its own line.
  const std::string expected =
      "Element Properties:\n"
      "\n"
      "  a-bool              : A boolean\n" +
      F + "readable, writable\n" + I + "Boolean. Default: true\n" +
      "  \n"
      "  b-int               : An integer\n" +
      F + "readable, writable, controllable, changeable in NULL, READY, PAUSED or PLAYING state\n" +
      I + "Integer. Range: -5 - 100 Default: 7 \n" +
      "  \n"
      "  c-write-only        : Written only\n" +
      F + "writable\n" + I + "Integer. Range: 0 - 10 Default: 3  Write only\n" +
      "  \n"
      "  d-uint              : An unsigned integer\n" +
      F + "readable, deprecated\n" + I +
      "Unsigned Integer. Range: 0 - 4294967295 Default: 4000000000 \n" +
      "  \n"
      "  e-long              : A long\n" +
      F + "readable, writable, can be set only at object construction time\n" + I +
      "Long. Range: -1 - 1 Default: 0 \n" +
      "  \n"
      "  f-ulong             : An unsigned long\n" +
      F + "readable, changeable only in NULL, READY or PAUSED state\n" + I +
      "Unsigned Long. Range: 0 - 10 Default: 10 \n" +
      "  \n"
      "  g-int64             : An int64\n" +
      F + "readable, writable, conditionally available, changeable only in NULL or READY state\n" +
      I + "Integer64. Range: -9223372036854775808 - 9223372036854775807 Default: -1 \n" +
      "  \n"
      "  h-uint64            : A uint64\n" +
      F + "readable, 0x10000\n" + I +
      "Unsigned Integer64. Range: 0 - 18446744073709551615 Default: 5 \n" +
      "  \n"
      "  i-float             : A float\n" +
      F + "readable, writable\n" + I +
      "Float. Range:               0 -               1 Default:             0.5 \n" +
      "  \n"
      "  j-double            : A double\n" +
      F + "readable, writable, 0x40000000\n" + I +
      "Double. Range:          -1e+10 -           1e+10 Default:            3.25 \n" +
      "  \n"
      "  k-string            : No string\n" +
      F + "readable, writable\n" + I + "String. Default: null\n" +
      "  \n"
      "  l-string            : A string\n" +
      F + "readable, writable\n" + I + "String. Default: \"hello\"\n" +
      "  \n"
      "  m-char              : A char\n" +
      F + "readable, writable\n" + I + "Unknown type 12 \"gchar\"\n" +
      "  \n"
      "  n-enum              : An enum\n" +
      F + "readable, writable\n" + I + "Enum \"WlProbeMode\" Default: 2, \"auto\"\n" + I +
      "   (0): off              - WL_PROBE_OFF\n" + I + "   (1): on               - WL_PROBE_ON\n" +
      I + "   (2): auto             - WL_PROBE_AUTO\n" +
      "  \n"
      "  o-flags             : Some flags\n" +
      F + "readable, writable\n" + I + "Flags \"WlProbeBits\" Default: 0x00000006, \"c+b\"\n" + I +
      "   (0x00000001): a                - WL_PROBE_A\n" + I +
      "   (0x00000002): b                - WL_PROBE_B\n" + I +
      "   (0x00000004): c                - WL_PROBE_C\n" +
      "  \n"
      "  p-flags-none        : No flags\n" +
      F + "readable, writable\n" + I + "Flags \"WlProbeBits\" Default: 0x00000000, \"(none)\"\n" +
      I + "   (0x00000001): a                - WL_PROBE_A\n" + I +
      "   (0x00000002): b                - WL_PROBE_B\n" + I +
      "   (0x00000004): c                - WL_PROBE_C\n" +
      "  \n"
      "  q-flags-zero        : Zero flag\n" +
      F + "readable, writable\n" + I + "Flags \"WlProbeZero\" Default: 0x00000000, \"none\"\n" + I +
      "   (0x00000000): none             - WL_PROBE_NONE\n" + I +
      "   (0x00000001): x                - WL_PROBE_X\n" +
      "  \n"
      "  r-object            : An object\n" +
      F + "readable, writable\n" + I + "Object of type \"GObject\"\n" +
      "  \n"
      "  s-structure         : A structure\n" +
      F + "readable, writable\n" + I + "Boxed pointer of type \"MwfStructure\"\n" + P +
      "             rate: 44100 (gint)\n" + P + abc_field +
      "\n"
      "  \n"
      "  sa-strv             : Strings\n" +
      F + "readable, writable\n" + I + "Boxed pointer of type \"GStrv\"\n" +
      "  \n"
      "  t-pointer           : A pointer\n" +
      F + "readable, writable\n" + I + "Pointer.\n" +
      "  \n"
      "  u-typed-pointer     : A typed pointer\n" +
      F + "readable, writable\n" + I + "Pointer of type \"WlProbePointer\".\n" +
      "  \n"
      "  v-value-array       : GLib values\n" +
      F + "readable, writable\n" + I + "Array of GValues of type \"gint\"\n" +
      "  \n"
      "  va-value-array      : Untyped GLib values\n" +
      F + "readable, writable\n" + I + "Array of GValues\n" +
      "  \n"
      "  w-fraction          : A fraction\n" +
      F + "readable, writable\n" + I + "Fraction. Range: 1/1 - 30/1 Default: 25/1 \n" +
      "  \n"
      "  x-array             : Framework values\n" +
      F + "readable, writable\n" + I + array_default + I +
      "MwfValueArray of GValues of type \"gint\"\n" +
      "  \n"
      "  y-caps              : Some caps\n" +
      F + "readable, writable\n" + P + "audio/x-raw\n" + P + "             rate: 44100 (gint)\n" +
      "\n"
      "  \n"
      "  z-caps-none         : No caps\n" +
      F + "readable, writable\n" + I + "Caps (NULL)\n" + "  \n";
  EXPECT_EQ(out, expected);
  // The letters a to z plus "sa" and "va" make 28. The count is taken from the class, so a
  // property added to the probe shows up here as well as in the text.
  EXPECT_EQ(probe_n_properties(), 28u);
}

TEST(Properties, ColoursOfTheNameFlagsAndValue) {
  colored_output = TRUE;
  GObject *probe = G_OBJECT(g_object_new(wl_probe_get_type(), nullptr));
  std::string out = captured([&] {
    print_object_properties_info(probe, G_OBJECT_GET_CLASS(probe), "Element Properties");
  });
  g_object_unref(probe);
  colored_output = FALSE;
  // The beginning of the output covers a whole property: heading, name, blurb, flags and value.
  // The searches below pick out details that this first property does not have, such as a range,
  // enum rows and leftover flag bits.
  EXPECT_TRUE(out.starts_with("\033[33mElement Properties\033[0m:\n\n"
                              "  \033[94ma-bool              \033[0m: \033[0mA boolean\033[0m\n" +
                              I +
                              "\033[33mflags\033[0m: \033[36mreadable\033[0m, "
                              "\033[36mwritable\033[0m\n" +
                              I +
                              "\033[32mBoolean\033[0m. \033[33mDefault\033[0m: "
                              "\033[36mtrue\033[0m\n  \n"))
      << out.substr(0, 400);
  EXPECT_NE(out.find(I + "\033[32mInteger\033[0m. \033[33mRange\033[0m: \033[36m0 - 10\033[0m "
                         "\033[33mDefault\033[0m: \033[36m3\033[0m  \033[0mWrite only\033[0m\n"),
            std::string::npos);
  // The nick is padded to 16 columns inside the colour codes, so the blanks come before the reset.
  // Padding the coloured text as a whole would count the escape characters and spoil the columns.
  EXPECT_NE(out.find(I + "   \033[33m(2)\033[0m: \033[36mauto            \033[0m - "
                         "\033[0mWL_PROBE_AUTO\033[0m\n"),
            std::string::npos);
  EXPECT_NE(out.find(", \033[36mcontrollable\033[0m, \033[36mchangeable in NULL, READY, PAUSED "
                     "or PLAYING state\033[0m\n"),
            std::string::npos);
  EXPECT_NE(out.find("readable\033[0m, 0x\033[36m10000\033[0m\n"), std::string::npos);
}

TEST(Properties, PadTypeShowsOnlyItsOwnPropertiesWithDefaults) {
  colored_output = FALSE;
  for (bool with_property : {true, false}) {
    // Taking a reference creates the class and so runs the function that installs "extra". No pad
    // is ever made: the listing gets null for the object and has to work from the class alone. The
    // reference is held until the output is captured, since the specs belong to the class.
    gpointer klass = g_type_class_ref(wl_probe_pad_get_type(with_property));
    std::string out = captured(
        [&] { print_object_properties_info(nullptr, G_OBJECT_CLASS(klass), "Pad Properties"); });
    g_type_class_unref(klass);
    // "extra" shows the default 4 from its spec, and the inherited properties are missing. For the
    // plain type the heading stands alone, without "none", because the inherited properties still
    // count towards the total.
    if (with_property)
      EXPECT_EQ(out, "Pad Properties:\n\n  extra               : Extra\n" + F +
                         "readable, writable\n" + I + "Integer. Range: 0 - 9 Default: 4 \n  \n");
    else
      EXPECT_EQ(out, "Pad Properties:\n\n");
  }
}

TEST(Properties, ClassWithoutProperties) {
  colored_output = FALSE;
  GObject *bare = G_OBJECT(g_object_new(wl_bare_get_type(), nullptr));
  EXPECT_EQ(captured([&] {
              print_object_properties_info(bare, G_OBJECT_GET_CLASS(bare), "Element Properties");
            }),
            "Element Properties:\n\n  none\n");
  g_object_unref(bare);
}

// Unique lists of caps or structures are listed element by element; of anything else, nothing.
TEST(Fields, UniqueListsStructuresAndCaps) {
  colored_output = FALSE;
  // Uses up its members: they are appended and then unset and freed, so they must not be used
  // afterwards. The list itself is allocated too and is passed on to field, which frees it.
  auto list_of = [](std::initializer_list<GValue *> members) {
    GValue *list = g_new0(GValue, 1);
    g_value_init(list, MWF_TYPE_UNIQUE_LIST);
    for (GValue *m : members) {
      mwf_value_unique_list_append_value(list, m);
      g_value_unset(m);
      g_free(m);
    }
    return list;
  };
  auto caps_value = [](const char *text) {
    GValue *v = g_new0(GValue, 1);
    g_value_init(v, MWF_TYPE_CAPS);
    // The value keeps a reference of its own, so the one from parsing is dropped right away. The
    // helper for structures does the same with mwf_structure_free.
    MwfCaps *caps = mwf_caps_from_string(text);
    mwf_value_set_caps(v, caps);
    mwf_caps_unref(caps);
    return v;
  };
  auto structure_value = [](const char *text) {
    GValue *v = g_new0(GValue, 1);
    g_value_init(v, MWF_TYPE_STRUCTURE);
    MwfStructure *s = mwf_structure_from_string(text, nullptr);
    mwf_value_set_structure(v, s);
    mwf_structure_free(s);
    return v;
  };
  auto int_value = [](int n) {
    GValue *v = g_new0(GValue, 1);
    g_value_init(v, G_TYPE_INT);
    g_value_set_int(v, n);
    return v;
  };
  // Prints the value with the prefix "P", which makes the start of the line visible in the
  // expected text, and then frees the value. A caller that needs it for anything else has to do so
  // first.
  auto field = [](const char *name, GValue *v) {
    std::string out = captured([&] { print_field(name, v, (gpointer) "P"); });
    g_value_unset(v);
    g_free(v);
    return out;
  };

  // The caps are printed with the prefix plus two blanks. Their field "x" then stands 18 blanks
  // after the "P": those two, two more from print_field and 14 from aligning the name to the right
  // in 15 columns.
  EXPECT_EQ(field("formats", list_of({caps_value("a/b, x=(int)1"), caps_value("c/d")})),
            "Pformats: (MwfUniqueList)\n"
            "P  a/b\n"
            "P                  x: 1 (gint)\n"
            "P  c/d\n");
  EXPECT_EQ(field("shapes", list_of({structure_value("s1, y=(string)z")})),
            "Pshapes: (MwfUniqueList)\n"
            "P  s1\n"
            "P                  y: z (string)\n");
  EXPECT_EQ(field("numbers", list_of({int_value(1), int_value(2)})), "");
  // An empty list has no first element to go by, so print_field treats it like a plain value and
  // prints its serialised form with the type name. The text is taken before the call to field,
  // which frees the list.
  GValue *empty = list_of({});
  gchar *serialised = mwf_value_serialize(empty);
  std::string expected_empty =
      std::string("P            empty: ") + serialised + " (MwfUniqueList)\n";
  g_free(serialised);
  EXPECT_EQ(field("empty", empty), expected_empty);
  // The field of a nested structure is indented by four blanks, then by the two of print_field and
  // by 14 from aligning the name, so "d" comes 20 blanks after the "P".
  EXPECT_EQ(field("inner", structure_value("in, d=(int)2")), "P  inner: in (MwfStructure)\n"
                                                             "P                    d: 2 (gint)\n");
  EXPECT_EQ(field("filter", caps_value("e/f, w=(int)3")), "P  filtere/f\n"
                                                          "P                  w: 3 (gint)\n");
}

} // namespace
