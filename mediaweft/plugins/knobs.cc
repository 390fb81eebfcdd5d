// SPDX-License-Identifier: LGPL-2.1-or-later
// weftknobs: a pass-through with a property of every kind the framework knows, signals and
// action signals, so that tools showing elements have one of each to show. Every buffer it
// hands on is announced through "buffer-seen".
#include "core.h"

#include <cstring>

namespace {

// Builds an element whose property storage, defaults and signals are all driven by tables indexed
// by small enum ids. Class setup fills the spec table and registers the signals. Instance setup
// then reads that table to type and default its value slots, so it depends on class setup having
// run first. After that, the generic setter and getter copy between callers and slots, and the
// action-signal handlers read or write the same slots directly. On the data path, a buffer
// entering the sink pad is counted, announced by signal and pushed out of the src pad.
enum WeftKnobsMode { MODE_OFF, MODE_ON, MODE_AUTO };
// Registers the enum type on the first call and returns the stored id afterwards. The once guard
// lets one thread register while others wait, since registering the same name twice would fail.
GType weft_knobs_mode_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // GObject keeps a pointer to this table instead of copying it, so it has to be static. The
    // entry with null names marks its end.
    static const GEnumValue values[] = {{MODE_OFF, "Never", "off"},
                                        {MODE_ON, "Always", "on"},
                                        {MODE_AUTO, "When needed", "auto"},
                                        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("WeftKnobsMode", values));
  }
  return type;
}
// A flags class with a zero-valued flag ...
GType weft_knobs_features_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // The non-zero flags are single bits and can be combined, while 0 has a name of its own. The
    // property default of 6 is 2 + 4, so it reads as "check" and "stamp".
    static const GFlagsValue values[] = {{0, "Nothing", "none"},
                                         {1, "Count buffers", "count"},
                                         {2, "Check sizes", "check"},
                                         {4, "Stamp offsets", "stamp"},
                                         {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_flags_register_static("WeftKnobsFeatures", values));
  }
  return type;
}
// ... and one without.
GType weft_knobs_options_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // With no entry for 0, the property's default of 0 matches no named flag, and code that prints
    // it has to cope with an empty set.
    static const GFlagsValue values[] = {{1, "Log to standard error", "log"},
                                         {2, "Keep the last buffer", "keep"},
                                         {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_flags_register_static("WeftKnobsOptions", values));
  }
  return type;
}
// Registers a named subtype of the plain GLib pointer type. The "handle" property takes this as
// its value type, which lets it be told apart from "user-pointer".
GType weft_handle_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_pointer_type_register_static("WeftHandle"));
  return type;
}

// These ids serve as GObject property ids and as indexes into both the spec table and an
// instance's slots. Id 0 is reserved by GObject. The setup loops visit each id from 1 to N_PROPS -
// 1, so a new entry needs a spec in class setup or both loops would meet a null one.
enum {
  PROP_0,
  PROP_SILENT,
  PROP_INT,
  PROP_UINT,
  PROP_LONG,
  PROP_ULONG,
  PROP_INT64,
  PROP_UINT64,
  PROP_FLOAT,
  PROP_DOUBLE,
  PROP_LABEL,
  PROP_NULL_LABEL,
  PROP_CAPS,
  PROP_NO_CAPS,
  PROP_MODE,
  PROP_FEATURES,
  PROP_OPTIONS,
  PROP_PEER,
  PROP_SETTINGS,
  PROP_BUFFER,
  PROP_POINTER,
  PROP_HANDLE,
  PROP_GVALUES,
  PROP_GVALUES_ANY,
  PROP_FRAMERATE,
  PROP_LEVELS,
  PROP_MIXED,
  PROP_CHAR,
  PROP_UCHAR,
  PROP_GTYPE,
  PROP_SECRET,
  PROP_SEED,
  PROP_OLD,
  PROP_EXTRA,
  N_PROPS
};

// Every property's value lives in one GValue, so the class needs no per-property code.
struct WeftKnobs {
  // The parent instance has to come first, because GObject casts between the two types by reusing
  // the same address.
  MwfElement parent;
  // Slot 0 is never given a type. It stays zero-filled from instance allocation, and finalize
  // relies on that to skip it.
  GValue values[N_PROPS];
  // Buffers received since creation or since the last "clear" signal.
  guint64 seen;
};
// The function pointers are the default handlers of the four action signals. Signal registration
// finds them by their offset in this struct, so a subclass can replace one by assigning its own
// function in its class setup.
struct WeftKnobsClass {
  MwfElementClass parent_class;
  void (*clear)(WeftKnobs *knobs);
  gchar *(*lookup)(WeftKnobs *knobs, const gchar *key);
  MwfStructure *(*get_settings)(WeftKnobs *knobs);
  gboolean (*set_peer)(WeftKnobs *knobs, MwfElement *peer);
};
// Indexes into the table of signal ids that class setup fills.
enum {
  SIGNAL_FORMAT,
  SIGNAL_SEEN,
  SIGNAL_NAMES,
  SIGNAL_CLEAR,
  SIGNAL_LOOKUP,
  SIGNAL_SETTINGS,
  SIGNAL_SET_PEER,
  N_SIGNALS
};
guint signals[N_SIGNALS];
// Filled once in class setup and shared by all instances, which take their slot types and defaults
// from it.
GParamSpec *specs[N_PROPS];

MwfStaticPadTemplate knobs_sink = MWF_STATIC_PAD_TEMPLATE(
    "sink", MWF_PAD_SINK, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("application/x-weft-raw(memory:SystemMemory), block=(int)[ 1, 65536, 16 ], "
                    "rate=(fraction)[ 1/1, 120/1 ], tags=(string)< a, b >, "
                    "scale=(double)[ 0.5, 2.0 ]"));
MwfStaticPadTemplate knobs_src =
    MWF_STATIC_PAD_TEMPLATE("src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS_NONE);

} // namespace

// This stands outside the unnamed namespace because core.h declares the type function for other
// units. The macro also declares the static class and instance setup functions, so those are
// defined at file scope too.
G_DEFINE_TYPE(WeftKnobs, weft_knobs, MWF_TYPE_ELEMENT)

namespace {

WeftKnobs *WEFT_KNOBS(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_knobs_get_type(), WeftKnobs);
}

// GObject has already converted the value to the spec's type and checked its range, so 150 for
// "int-knob" is refused before it gets here. That leaves a plain copy, which needs the target slot
// to be initialised with a compatible type, as instance setup does.
void knobs_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == 0 || id >= N_PROPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_value_copy(value, &WEFT_KNOBS(object)->values[id]);
}
// The caller's value arrives initialised, and the copy gives it its own string or reference, so it
// stays valid when the slot changes later.
void knobs_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == 0 || id >= N_PROPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  g_value_copy(&WEFT_KNOBS(object)->values[id], value);
}
void knobs_finalize(GObject *object) {
  // Unsetting a slot releases the string, boxed value or object reference it holds. The check
  // passes over slot 0, which has no type and would draw a warning.
  for (GValue &v : WEFT_KNOBS(object)->values)
    if (G_IS_VALUE(&v))
      g_value_unset(&v);
  // Chaining up comes last, because the parent classes finish tearing down the instance whose
  // slots were just read.
  G_OBJECT_CLASS(weft_knobs_parent_class)->finalize(object);
}

// Signal emission is synchronous, so connected handlers finish before the buffer moves downstream,
// and a slow handler delays the stream. The result of the push goes back to the caller unchanged.
MwfFlowReturn knobs_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  WeftKnobs *knobs = WEFT_KNOBS(parent);
  knobs->seen++;
  g_signal_emit(knobs, signals[SIGNAL_SEEN], 0, buffer, mwf_buffer_get_offset(buffer));
  return mwf_pad_push(mwf_element_get_static_pad(MWF_ELEMENT(knobs), "src"), buffer);
}

// Default handler for "format-message", returning a newly allocated string. For an element named
// "knobs0", the text "ready" and the count 3 give "knobs0: ready x3".
gchar *format_message(WeftKnobs *knobs, const gchar *text, gint count) {
  return g_strdup_printf("%s: %s x%d", mwf_object_get_name(MWF_OBJECT(knobs)), text, count);
}
void do_clear(WeftKnobs *knobs) {
  knobs->seen = 0;
}
// Finds the spec by name and uses its id as the slot index. At defaults, "int-knob" has id 2 and
// serialises the 7 in slot 2. An unknown name gives null, as does "secret", which is installed
// without the readable flag.
gchar *do_lookup(WeftKnobs *knobs, const gchar *key) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(knobs), key);
  if (!pspec || !(pspec->flags & G_PARAM_READABLE))
    return nullptr;
  return mwf_value_serialize(&knobs->values[pspec->param_id]);
}
// Returns a copy because the emitter of the signal owns the result and may free or change it,
// while the slot keeps its own structure. An empty slot gives null.
MwfStructure *do_get_settings(WeftKnobs *knobs) {
  const MwfStructure *s = mwf_value_get_structure(&knobs->values[PROP_SETTINGS]);
  return s ? mwf_structure_copy(s) : nullptr;
}
// The slot holds a strong reference, so the peer lives at least until it is replaced or this
// element is finalized. Passing null drops the old peer and returns FALSE.
gboolean do_set_peer(WeftKnobs *knobs, MwfElement *peer) {
  g_value_set_object(&knobs->values[PROP_PEER], peer);
  return peer != nullptr;
}

// The static-strings flag tells GObject not to copy names and descriptions, so specs built with it
// must use literals or other lasting strings. The cast is needed because C++ does not turn an
// integer into an enum by itself.
GParamFlags rw(guint extra = 0) {
  return GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | extra);
}

} // namespace

static void weft_knobs_class_init(WeftKnobsClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = knobs_set_property;
  g->get_property = knobs_get_property;
  g->finalize = knobs_finalize;
  // These assignments fill the offsets that the action signals are registered with further down.
  klass->clear = do_clear;
  klass->lookup = do_lookup;
  klass->get_settings = do_get_settings;
  klass->set_peer = do_set_peer;

  // Installed out of name order on purpose: listings sort them.
  specs[PROP_SILENT] = g_param_spec_boolean("silent", "Silent", "Announce nothing", FALSE,
                                            rw(MWF_PARAM_MUTABLE_PLAYING));
  specs[PROP_INT] = g_param_spec_int("int-knob", "Int knob", "A signed integer", -100, 100, 7,
                                     rw(MWF_PARAM_CONTROLLABLE | MWF_PARAM_MUTABLE_PAUSED));
  specs[PROP_UINT] = g_param_spec_uint("uint-knob", "Uint knob", "An unsigned integer", 0, 1000, 10,
                                       rw(MWF_PARAM_MUTABLE_READY));
  specs[PROP_LONG] =
      g_param_spec_long("long-knob", "Long knob", "A long integer", -5000, 5000, -42, rw());
  specs[PROP_ULONG] =
      g_param_spec_ulong("ulong-knob", "Ulong knob", "An unsigned long", 0, G_MAXULONG, 42, rw());
  specs[PROP_INT64] = g_param_spec_int64("int64-knob", "Int64 knob", "A 64-bit integer", G_MININT64,
                                         G_MAXINT64, -1234567890123LL, rw());
  specs[PROP_UINT64] =
      g_param_spec_uint64("uint64-knob", "Uint64 knob", "An unsigned 64-bit integer", 0,
                          G_MAXUINT64, 1234567890123ULL, rw());
  specs[PROP_FLOAT] = g_param_spec_float("float-knob", "Float knob", "A float", -1.0f, 1.0f, 0.25f,
                                         rw(MWF_PARAM_CONTROLLABLE));
  specs[PROP_DOUBLE] =
      g_param_spec_double("double-knob", "Double knob", "A double, only there on some systems", 0.0,
                          1e6, 3.5, rw(MWF_PARAM_CONDITIONALLY_AVAILABLE));
  specs[PROP_LABEL] = g_param_spec_string("label", "Label", "A string with a default", "weft",
                                          rw(MWF_PARAM_MUTABLE_PLAYING));
  specs[PROP_NULL_LABEL] = g_param_spec_string("nullable-label", "Nullable label",
                                               "A string without a default", nullptr, rw());
  specs[PROP_CAPS] =
      g_param_spec_boxed("filter-caps", "Filter caps", "Caps with a value", MWF_TYPE_CAPS, rw());
  specs[PROP_NO_CAPS] =
      g_param_spec_boxed("last-caps", "Last caps", "Caps not set yet", MWF_TYPE_CAPS,
                         GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  specs[PROP_MODE] = g_param_spec_enum("mode", "Mode", "An enumeration", weft_knobs_mode_get_type(),
                                       MODE_AUTO, rw());
  specs[PROP_FEATURES] =
      g_param_spec_flags("features", "Features", "Flags whose class has a zero-valued flag",
                         weft_knobs_features_get_type(), 6, rw());
  specs[PROP_OPTIONS] =
      g_param_spec_flags("options", "Options", "Flags whose class has no zero-valued flag",
                         weft_knobs_options_get_type(), 0, rw());
  specs[PROP_PEER] =
      g_param_spec_object("peer", "Peer", "An element this one watches", MWF_TYPE_ELEMENT, rw());
  specs[PROP_SETTINGS] = g_param_spec_boxed("settings", "Settings", "A structure of settings",
                                            MWF_TYPE_STRUCTURE, rw());
  specs[PROP_BUFFER] =
      g_param_spec_boxed("last-buffer", "Last buffer", "A boxed value that is not a structure",
                         MWF_TYPE_BUFFER, GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  specs[PROP_POINTER] =
      g_param_spec_pointer("user-pointer", "User pointer", "A plain pointer", rw());
  // GLib has deprecated its value arrays, and the guards silence the build warnings for these two
  // specs only.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  specs[PROP_GVALUES] = g_param_spec_value_array(
      "weights", "Weights", "A GLib value array of doubles",
      g_param_spec_double("weight", "Weight", "One weight", 0, 1, 0.5, rw()), rw());
  specs[PROP_GVALUES_ANY] = g_param_spec_value_array(
      "anything", "Anything", "A GLib value array of anything", nullptr, rw());
  G_GNUC_END_IGNORE_DEPRECATIONS
  specs[PROP_FRAMERATE] = mwf_param_spec_fraction("framerate", "Frame rate", "A fraction", 0, 1,
                                                  120, 1, 30000, 1001, rw());
  specs[PROP_LEVELS] =
      mwf_param_spec_array("levels", "Levels", "An array of integers",
                           g_param_spec_int("level", "Level", "One level", 0, 10, 5, rw()), rw());
  specs[PROP_MIXED] =
      mwf_param_spec_array("mixed", "Mixed", "An array of any values", nullptr, rw());
  specs[PROP_CHAR] = g_param_spec_char("char-knob", "Char knob", "A char", -10, 10, 1, rw());
  specs[PROP_UCHAR] =
      g_param_spec_uchar("uchar-knob", "Uchar knob", "An unsigned char", 0, 200, 2, rw());
  specs[PROP_GTYPE] =
      g_param_spec_gtype("gtype-knob", "GType knob", "A type", MWF_TYPE_ELEMENT, rw());
  // Spells out its flags because the helper would add the readable one.
  specs[PROP_SECRET] =
      g_param_spec_int("secret", "Secret", "Write-only: it cannot be read back", 0, 99, 13,
                       GParamFlags(G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
  // GObject sets a construct-only property while it builds the object, after instance setup has
  // run. The slot therefore already has its type when the caller's seed, or the default 4, is
  // copied in.
  specs[PROP_SEED] = g_param_spec_uint("seed", "Seed", "Fixed when the element is made", 0,
                                       G_MAXUINT, 4, rw(G_PARAM_CONSTRUCT_ONLY));
  specs[PROP_OLD] = g_param_spec_int("old-knob", "Old knob", "Kept for old programs", 0, 1, 0,
                                     rw(G_PARAM_DEPRECATED));
  specs[PROP_EXTRA] =
      g_param_spec_boolean("extra-flagged", "Extra flagged", "Carries a flag of the plugin's own",
                           TRUE, rw((1u << MWF_PARAM_USER_SHIFT)));
  // A pointer property of a pointer subtype.
  specs[PROP_HANDLE] = g_param_spec_pointer("handle", "Handle", "A typed pointer", rw());
  // The pointer spec constructor has no argument for a subtype, so the type is replaced by hand.
  // This has to happen before installation and before an instance types its slot from the spec.
  specs[PROP_HANDLE]->value_type = weft_handle_get_type();
  // Runs from the highest id down to 1, leaving out the reserved 0. The specs must all be in place
  // by now.
  for (int id = N_PROPS - 1; id > 0; id--)
    g_object_class_install_property(g, id, specs[id]);

  GType type = G_TYPE_FROM_CLASS(klass);
  // The class offset of 0 means that no struct member backs this signal. Its default handler is
  // attached by name below.
  signals[SIGNAL_FORMAT] =
      g_signal_new("format-message", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_INT);
  signals[SIGNAL_SEEN] = g_signal_new("buffer-seen", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                      nullptr, G_TYPE_NONE, 2, MWF_TYPE_BUFFER, G_TYPE_UINT64);
  // There is no default handler, so an emission with nothing connected returns null.
  signals[SIGNAL_NAMES] = g_signal_new("list-names", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                                       nullptr, G_TYPE_STRV, 1, G_TYPE_POINTER);
  // The action flag marks a signal that outside code may emit by name, as a kind of method call.
  signals[SIGNAL_CLEAR] = g_signal_new(
      "clear", type, GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
      G_STRUCT_OFFSET(WeftKnobsClass, clear), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
  signals[SIGNAL_LOOKUP] =
      g_signal_new("lookup", type, GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(WeftKnobsClass, lookup), nullptr, nullptr, nullptr,
                   G_TYPE_STRING, 1, G_TYPE_STRING);
  signals[SIGNAL_SETTINGS] =
      g_signal_new("get-settings", type, GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(WeftKnobsClass, get_settings), nullptr, nullptr, nullptr,
                   MWF_TYPE_STRUCTURE, 0);
  signals[SIGNAL_SET_PEER] =
      g_signal_new("set-peer", type, GSignalFlags(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                   G_STRUCT_OFFSET(WeftKnobsClass, set_peer), nullptr, nullptr, nullptr,
                   G_TYPE_BOOLEAN, 1, MWF_TYPE_ELEMENT);
  // Must follow the registration, since the signal is looked up by name. As the signal runs its
  // default handler last and has no accumulator, that handler's string replaces one returned by an
  // ordinarily connected handler.
  g_signal_override_class_handler("format-message", type, G_CALLBACK(format_message));

  // Instance setup fetches both templates from the class by the names "sink" and "src", so they
  // have to be added here.
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &knobs_sink);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &knobs_src);
}

static void weft_knobs_init(WeftKnobs *knobs) {
  // Each slot needs its type before a default can be stored, and both come from the spec. Later
  // steps here write into slots prepared by this loop.
  for (int id = 1; id < N_PROPS; id++) {
    g_value_init(&knobs->values[id], specs[id]->value_type);
    g_param_value_set_default(specs[id], &knobs->values[id]);
  }
  // A boxed spec can only default to null, so the caps, and the settings below, get their starting
  // values by hand.
  MwfCaps *caps = mwf_caps_from_string("application/x-weft-raw, block=(int)[ 16, 4096 ]");
  mwf_value_set_caps(&knobs->values[PROP_CAPS], caps);
  mwf_caps_unref(caps);
  MwfStructure *settings = mwf_structure_from_string(
      "weft-settings, gain=(double)0.5, name=(string)\"main mix\", rate=(fraction)25/2, "
      "accepts=(caps)\"audio/x-weft, rate=(int)48000\", "
      "inner=(structure)\"weft-inner, depth=(int)2;\"",
      nullptr);
  mwf_value_set_structure(&knobs->values[PROP_SETTINGS], settings);
  mwf_structure_free(settings);
  GValue level = G_VALUE_INIT;
  g_value_init(&level, G_TYPE_INT);
  // One scratch value is reused to append 1, 2 and 3, which lie within the 0 to 10 range of the
  // element spec.
  for (int i = 1; i <= 3; i++) {
    g_value_set_int(&level, i);
    mwf_value_array_append_value(&knobs->values[PROP_LEVELS], &level);
  }
  g_value_unset(&level);
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(knobs);
  MwfPad *sink =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "sink"), "sink");
  // Set before the pad is added, so the pad can already handle buffers once the element exposes
  // it.
  mwf_pad_set_chain_function(sink, knobs_chain);
  mwf_element_add_pad(MWF_ELEMENT(knobs), sink);
  mwf_element_add_pad(
      MWF_ELEMENT(knobs),
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "src"), "src"));
  mwf_object_set_flags(MWF_OBJECT(knobs), MWF_ELEMENT_FLAG_LOCKED_STATE);
}

namespace {
// Alternating keys and values, closed by a single null. An entry without its partner would shift
// all the pairs after it.
const gchar *const knobs_meta[] = {
    "long-name",   "Weft property showcase",
    "klass",       "Filter/Debug",
    "description", "Hands buffers on and has a property of every kind",
    "author",      "Weft Team <team@mediaweft.example.org>",
    "icon-name",   "weft-knobs",
    nullptr};
MwfStaticPadTemplate *const knobs_templates[] = {&knobs_sink, &knobs_src, nullptr};
} // namespace
// A const object at file scope is normally local to its unit in C++. The extern declaration in
// core.h is what makes this one visible to the others.
const MwfElementInfo weft_knobs_info = {
    "weftknobs", MWF_RANK_NONE, weft_knobs_get_type, knobs_meta, knobs_templates, MWF_URI_UNKNOWN,
    nullptr,     FALSE};
