// SPDX-License-Identifier: LGPL-2.1-or-later
// weftcore: a test source, a pass-through, a sink and a bin of the three, two type finders,
// a tracer counting buffers and a device provider with two test devices.
#include "core.h"

#include <cstring>

namespace {

// ---- weftsrc: pushes num-buffers buffers of a pattern when it starts playing ----

enum WeftPattern { WEFT_PATTERN_ZERO, WEFT_PATTERN_RAMP, WEFT_PATTERN_SOLID };
// Registers the enum type on first use. g_once_init_enter lets one thread do the registration
// while others wait, and g_once_init_leave publishes the type; later calls just return it.
GType weft_pattern_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    // Static because GObject keeps a pointer to the table and does not copy it. The zeroed last
    // row ends it. The third column holds the nicks, which src_set_uri looks up and the presets
    // name.
    static const GEnumValue values[] = {{WEFT_PATTERN_ZERO, "Zero bytes", "zero"},
                                        {WEFT_PATTERN_RAMP, "Counting bytes", "ramp"},
                                        {WEFT_PATTERN_SOLID, "The fill byte", "solid"},
                                        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("WeftPattern", values));
  }
  return type;
}

// The pattern names in the second caps structure repeat the nicks of WeftPattern, and the block
// range repeats the limits of the "buffer-size" property, so a change to either belongs in both
// places.
MwfStaticPadTemplate src_template = MWF_STATIC_PAD_TEMPLATE(
    "src", MWF_PAD_SRC, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("application/x-weft-raw, block=(int)[ 1, 1048576 ]; "
                    "application/x-weft-raw(memory:SystemMemory, meta:WeftStamp), "
                    "pattern=(string){ zero, ramp, solid }"));
MwfStaticPadTemplate pass_sink_template =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
MwfStaticPadTemplate pass_src_template =
    MWF_STATIC_PAD_TEMPLATE("src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
MwfStaticPadTemplate sink_any_template =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));

// The protocol lists end with a null pointer. Each is returned by the element's URI handler and,
// for registration, also put in its element info.
const gchar *const src_protocols[] = {"weft", "testpattern", nullptr};
const gchar *const sink_protocols[] = {"null", "discard", nullptr};

// Property names and values alternate as strings and a null pointer ends the list. The enum value
// is given by its nick.
const gchar *const src_preset_props_small[] = {"num-buffers", "16",   "buffer-size", "8",
                                               "pattern",     "ramp", nullptr};
const gchar *const src_preset_meta_small[] = {"comment", "Sixteen small counting buffers", "author",
                                              "Weft Team", nullptr};
const gchar *const src_preset_props_silence[] = {"pattern", "zero", nullptr};
const gchar *const src_preset_props_big[] = {"buffer-size", "65536", nullptr};
const gchar *const src_preset_meta_big[] = {"comment", "One large buffer per push", nullptr};
const MwfStaticPreset src_preset_small = {"ramp-small", src_preset_props_small,
                                          src_preset_meta_small};
// This preset has no metadata, so its last member is null instead of a list.
const MwfStaticPreset src_preset_silence = {"silence", src_preset_props_silence, nullptr};
const MwfStaticPreset src_preset_big = {"big", src_preset_props_big, src_preset_meta_big};
const MwfStaticPreset *const src_presets[] = {&src_preset_small, &src_preset_silence,
                                              &src_preset_big, nullptr};

struct WeftSrc {
  MwfElement parent;
  // -1 means one buffer and 0 means none; src_change_state interprets the value.
  gint num_buffers;
  guint buffer_size;
  gint pattern;
  // Kept as a guint to match its property, and narrowed to a byte when written. It matters only
  // while the pattern is solid.
  guint fill;
  // Owned copy of the last URI set, null until then, and freed in src_finalize.
  gchar *uri;
};
struct WeftSrcClass {
  MwfElementClass parent_class;
};
enum { SRC_PROP_0, SRC_PROP_NUM_BUFFERS, SRC_PROP_BUFFER_SIZE, SRC_PROP_PATTERN, SRC_PROP_FILL };

// Declared ahead because the type macro below names it, while its body needs functions that are
// defined only after the type exists.
void weft_src_uri_init(MwfURIHandlerInterface *iface);
void weft_src_preset_init(MwfPresetInterface *iface) {
  mwf_preset_interface_use_static(iface);
}

} // namespace

// The two interface initialisers run when the class is set up: one fills in the URI functions, the
// other points the preset interface at the static presets that weft_src_class_init attaches.
G_DEFINE_TYPE_WITH_CODE(WeftSrc, weft_src, MWF_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(MWF_TYPE_URI_HANDLER, weft_src_uri_init)
                            G_IMPLEMENT_INTERFACE(MWF_TYPE_PRESET, weft_src_preset_init))

namespace {

WeftSrc *WEFT_SRC(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_src_get_type(), WeftSrc);
}

MwfURIType src_uri_type(GType) {
  return MWF_URI_SRC;
}
const gchar *const *src_uri_protocols(GType) {
  return src_protocols;
}
// Returns a new copy for the caller to free, or null if no URI was set, since g_strdup passes null
// through.
gchar *src_get_uri(MwfURIHandler *h) {
  return g_strdup(WEFT_SRC(h)->uri);
}
// Accepts whatever string it is given: the scheme is not compared with src_protocols, the URI is
// stored and TRUE is returned. Without "://" or with an unknown pattern name, the current pattern
// stays as it is.
gboolean src_set_uri(MwfURIHandler *h, const gchar *uri, GError **) {
  // weft://<pattern> picks the pattern
  WeftSrc *src = WEFT_SRC(h);
  const char *rest = strstr(uri, "://");
  if (rest) {
    // The enum's class must be loaded before its nicks can be searched, hence the reference, which
    // is dropped again below.
    auto *klass = static_cast<GEnumClass *>(g_type_class_ref(weft_pattern_get_type()));
    GEnumValue *v = g_enum_get_value_by_nick(klass, rest + 3);
    if (v)
      src->pattern = v->value;
    g_type_class_unref(klass);
  }
  g_free(src->uri);
  src->uri = g_strdup(uri);
  return TRUE;
}
void weft_src_uri_init(MwfURIHandlerInterface *iface) {
  iface->get_type = src_uri_type;
  iface->get_protocols = src_uri_protocols;
  iface->get_uri = src_get_uri;
  iface->set_uri = src_set_uri;
}

// The source has no thread or timer: the full run of buffers is created and pushed inside the
// PAUSED to PLAYING change, and the call returns only when the run is over. Going back to PAUSED
// and then to PLAYING starts again from buffer 0.
MwfStateChangeReturn src_change_state(MwfElement *element, MwfState from, MwfState to) {
  WeftSrc *src = WEFT_SRC(element);
  if (from != MWF_STATE_PAUSED || to != MWF_STATE_PLAYING)
    return MWF_STATE_CHANGE_SUCCESS;
  MwfPad *pad = mwf_element_get_static_pad(element, "src");
  // A negative count is treated as one. So -1 gives a single pass, 0 gives none and 16 gives i
  // from 0 to 15.
  for (gint i = 0; src->num_buffers < 0 ? i < 1 : i < src->num_buffers; i++) {
    MwfBuffer *buffer = mwf_buffer_new_allocate(src->buffer_size);
    gsize size;
    guint8 *data = mwf_buffer_get_writable_data(buffer, &size);
    // In the ramp, each buffer starts one higher than the one before and wraps at 256: buffer 0
    // begins 0, 1, 2, buffer 1 begins 1, 2, 3, and buffer 255 begins 255, 0, 1. A pattern value
    // other than ramp or solid gives zeros.
    for (gsize k = 0; k < size; k++)
      data[k] = src->pattern == WEFT_PATTERN_RAMP    ? guint8(k + i)
                : src->pattern == WEFT_PATTERN_SOLID ? guint8(src->fill)
                                                     : 0;
    // The offset is the byte position in the stream: with 64-byte buffers, buffer 3 gets 192. The
    // cast comes before the multiplication so that long runs do not wrap at 32 bits.
    mwf_buffer_set_offset(buffer, guint64(i) * src->buffer_size);
    // Any result but OK ends the run early, yet the state change still reports success.
    if (mwf_pad_push(pad, buffer) != MWF_FLOW_OK)
      break;
  }
  return MWF_STATE_CHANGE_SUCCESS;
}

// Range checks are left to the param specs, which GObject applies before this setter runs for
// values set through g_object_set.
void src_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  WeftSrc *src = WEFT_SRC(object);
  switch (id) {
  case SRC_PROP_NUM_BUFFERS:
    src->num_buffers = g_value_get_int(value);
    break;
  case SRC_PROP_BUFFER_SIZE:
    src->buffer_size = g_value_get_uint(value);
    break;
  case SRC_PROP_PATTERN:
    src->pattern = g_value_get_enum(value);
    break;
  case SRC_PROP_FILL:
    src->fill = g_value_get_uint(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
void src_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  WeftSrc *src = WEFT_SRC(object);
  switch (id) {
  case SRC_PROP_NUM_BUFFERS:
    g_value_set_int(value, src->num_buffers);
    break;
  case SRC_PROP_BUFFER_SIZE:
    g_value_set_uint(value, src->buffer_size);
    break;
  case SRC_PROP_PATTERN:
    g_value_set_enum(value, src->pattern);
    break;
  case SRC_PROP_FILL:
    g_value_set_uint(value, src->fill);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
void src_finalize(GObject *object) {
  g_free(WEFT_SRC(object)->uri);
  G_OBJECT_CLASS(weft_src_parent_class)->finalize(object);
}

} // namespace

static void weft_src_class_init(WeftSrcClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = src_set_property;
  g->get_property = src_get_property;
  g->finalize = src_finalize;
  auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  // The defaults in these specs are only declarations; the values an instance starts with come
  // from weft_src_init, so each pair must be kept equal.
  g_object_class_install_property(g, SRC_PROP_NUM_BUFFERS,
                                  g_param_spec_int("num-buffers", "Number of buffers",
                                                   "Buffers pushed on starting to play (-1: one)",
                                                   -1, G_MAXINT, -1,
                                                   GParamFlags(rw | MWF_PARAM_MUTABLE_READY)));
  g_object_class_install_property(g, SRC_PROP_BUFFER_SIZE,
                                  g_param_spec_uint("buffer-size", "Buffer size",
                                                    "Bytes per buffer", 1, 1048576, 64,
                                                    GParamFlags(rw | MWF_PARAM_MUTABLE_PAUSED)));
  g_object_class_install_property(
      g, SRC_PROP_PATTERN,
      g_param_spec_enum("pattern", "Pattern", "What the bytes hold", weft_pattern_get_type(),
                        WEFT_PATTERN_RAMP,
                        GParamFlags(rw | MWF_PARAM_CONTROLLABLE | MWF_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      g, SRC_PROP_FILL,
      g_param_spec_uint("fill", "Fill byte", "The byte of the solid pattern", 0, 255, 0xA5, rw));
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &src_template);
  MWF_ELEMENT_CLASS(klass)->change_state = src_change_state;
  // Attaches the preset table to this type; weft_src_preset_init has already told the interface to
  // use static presets.
  mwf_preset_set_static(G_TYPE_FROM_CLASS(klass), src_presets);
}
// Without these assignments the zero-filled instance would start with no buffers, a size of 0 and
// the zero pattern, contradicting the defaults its properties announce.
static void weft_src_init(WeftSrc *src) {
  src->num_buffers = -1;
  src->buffer_size = 64;
  src->pattern = WEFT_PATTERN_RAMP;
  src->fill = 0xA5;
  mwf_element_add_pad(
      MWF_ELEMENT(src),
      mwf_pad_new_from_template(
          mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(src), "src"), "src"));
  mwf_object_set_flags(MWF_OBJECT(src), MWF_ELEMENT_FLAG_SOURCE | MWF_ELEMENT_FLAG_PROVIDE_CLOCK);
}

// ---- weftpass: hands buffers on, optionally xor-ing every byte ----

namespace {
struct WeftPass {
  MwfElement parent;
  // 0 switches the change off, and pass_chain then leaves the data alone.
  guint xor_byte;
  // Counts buffers, not bytes, and is exposed read-only as "passed".
  guint64 passed;
};
struct WeftPassClass {
  MwfElementClass parent_class;
};
enum { PASS_PROP_0, PASS_PROP_XOR, PASS_PROP_PASSED };
} // namespace

G_DEFINE_TYPE(WeftPass, weft_pass, MWF_TYPE_ELEMENT)

namespace {
WeftPass *WEFT_PASS(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_pass_get_type(), WeftPass);
}
// Takes a buffer from the sink pad and sends it out through "src", returning downstream's result
// to the caller. Two of these elements in a row with the same xor byte cancel out: 0x0F with 0xFF
// gives 0xF0, and then 0x0F again.
MwfFlowReturn pass_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  WeftPass *pass = WEFT_PASS(parent);
  // With 0 the xor would change nothing, so the buffer goes on without being made writable, which
  // avoids a possible copy.
  if (pass->xor_byte) {
    // The result must replace the old pointer, as a buffer that others share may be swapped for a
    // writable one.
    buffer = mwf_buffer_make_writable(buffer);
    gsize size;
    guint8 *data = mwf_buffer_get_writable_data(buffer, &size);
    for (gsize i = 0; i < size; i++)
      data[i] ^= guint8(pass->xor_byte);
  }
  // Counted before the push, so a buffer that downstream refuses is included.
  pass->passed++;
  return mwf_pad_push(mwf_element_get_static_pad(MWF_ELEMENT(pass), "src"), buffer);
}
void pass_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PASS_PROP_XOR)
    WEFT_PASS(object)->xor_byte = g_value_get_uint(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
// Handles one property more than the setter, because "passed" is installed as readable only.
void pass_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == PASS_PROP_XOR)
    g_value_set_uint(value, WEFT_PASS(object)->xor_byte);
  else if (id == PASS_PROP_PASSED)
    g_value_set_uint64(value, WEFT_PASS(object)->passed);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
} // namespace

static void weft_pass_class_init(WeftPassClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = pass_set_property;
  g->get_property = pass_get_property;
  // The maximum of 255 means the cast to guint8 in pass_chain loses nothing.
  g_object_class_install_property(
      g, PASS_PROP_XOR,
      g_param_spec_uint("xor", "Xor byte", "Every byte is xor-ed with this (0: unchanged)", 0, 255,
                        0,
                        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                    MWF_PARAM_CONTROLLABLE | MWF_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      g, PASS_PROP_PASSED,
      g_param_spec_uint64("passed", "Passed", "Buffers handed on so far", 0, G_MAXUINT64, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &pass_sink_template);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &pass_src_template);
}
static void weft_pass_init(WeftPass *pass) {
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(pass);
  MwfPad *sink =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "sink"), "sink");
  // The chain function is set before the pad joins the element, so the pad is ready for data by
  // the time others can find it.
  mwf_pad_set_chain_function(sink, pass_chain);
  mwf_element_add_pad(MWF_ELEMENT(pass), sink);
  mwf_element_add_pad(
      MWF_ELEMENT(pass),
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "src"), "src"));
}

// ---- weftsink: counts what arrives ----

namespace {
struct WeftSink {
  MwfElement parent;
  guint64 buffers, bytes;
  // Unsigned 32-bit, so it wraps modulo 2^32 by itself. Being a plain sum, it does not notice
  // bytes that arrive in another order.
  guint32 sum;
  gchar *uri;
};
struct WeftSinkClass {
  MwfElementClass parent_class;
};
enum { SINK_PROP_0, SINK_PROP_BUFFERS, SINK_PROP_BYTES, SINK_PROP_SUM };
void weft_sink_uri_init(MwfURIHandlerInterface *iface);
} // namespace

G_DEFINE_TYPE_WITH_CODE(WeftSink, weft_sink, MWF_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(MWF_TYPE_URI_HANDLER, weft_sink_uri_init))

namespace {
WeftSink *WEFT_SINK(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_sink_get_type(), WeftSink);
}
MwfURIType sink_uri_type(GType) {
  return MWF_URI_SINK;
}
const gchar *const *sink_uri_protocols(GType) {
  return sink_protocols;
}
gchar *sink_get_uri(MwfURIHandler *h) {
  return g_strdup(WEFT_SINK(h)->uri);
}
// Only remembers the URI so that sink_get_uri can return it; counting works the same whatever the
// URI says.
gboolean sink_set_uri(MwfURIHandler *h, const gchar *uri, GError **) {
  g_free(WEFT_SINK(h)->uri);
  WEFT_SINK(h)->uri = g_strdup(uri);
  return TRUE;
}
void weft_sink_uri_init(MwfURIHandlerInterface *iface) {
  iface->get_type = sink_uri_type;
  iface->get_protocols = sink_uri_protocols;
  iface->get_uri = sink_get_uri;
  iface->set_uri = sink_set_uri;
}
// The end of the line for a buffer: it is counted, summed and released. Since the flow result is
// always OK, a source that feeds this sink is never stopped by it.
MwfFlowReturn sink_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  WeftSink *sink = WEFT_SINK(parent);
  gsize size;
  const guint8 *data = mwf_buffer_get_data(buffer, &size);
  // An empty buffer still counts as one buffer, but adds nothing to bytes or sum.
  sink->buffers++;
  sink->bytes += size;
  for (gsize i = 0; i < size; i++)
    sink->sum += data[i];
  // Comes after the loop because data points into the buffer.
  mwf_buffer_unref(buffer);
  return MWF_FLOW_OK;
}
void sink_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  WeftSink *sink = WEFT_SINK(object);
  if (id == SINK_PROP_BUFFERS)
    g_value_set_uint64(value, sink->buffers);
  else if (id == SINK_PROP_BYTES)
    g_value_set_uint64(value, sink->bytes);
  else if (id == SINK_PROP_SUM)
    g_value_set_uint(value, sink->sum);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
// The sink owns its URI copy, so it goes first; the parent's finalize then completes the teardown.
void sink_finalize(GObject *object) {
  g_free(WEFT_SINK(object)->uri);
  G_OBJECT_CLASS(weft_sink_parent_class)->finalize(object);
}
} // namespace

static void weft_sink_class_init(WeftSinkClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->get_property = sink_get_property;
  g->finalize = sink_finalize;
  auto ro = GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      g, SINK_PROP_BUFFERS,
      g_param_spec_uint64("buffers", "Buffers", "Buffers received", 0, G_MAXUINT64, 0, ro));
  g_object_class_install_property(
      g, SINK_PROP_BYTES,
      g_param_spec_uint64("bytes", "Bytes", "Bytes received", 0, G_MAXUINT64, 0, ro));
  // The property's guint range covers the whole guint32 field, so the sum can be reported after
  // any wrap.
  g_object_class_install_property(g, SINK_PROP_SUM,
                                  g_param_spec_uint("sum", "Sum",
                                                    "Sum of every byte received, modulo 2^32", 0,
                                                    G_MAXUINT, 0, ro));
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &sink_any_template);
}
static void weft_sink_init(WeftSink *sink) {
  MwfPad *pad = mwf_pad_new_from_template(
      mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(sink), "sink"), "sink");
  mwf_pad_set_chain_function(pad, sink_chain);
  mwf_element_add_pad(MWF_ELEMENT(sink), pad);
  mwf_object_set_flags(MWF_OBJECT(sink), MWF_ELEMENT_FLAG_SINK | MWF_ELEMENT_FLAG_REQUIRE_CLOCK);
}

// ---- weftbin: src ! pass ! sink in one element ----

namespace {
// Stores no pointers to its children; they belong to the bin and are told apart by the names they
// get in weft_bin_init.
struct WeftBin {
  MwfBin parent;
};
struct WeftBinClass {
  MwfBinClass parent_class;
};
} // namespace
G_DEFINE_TYPE(WeftBin, weft_bin, MWF_TYPE_BIN)
static void weft_bin_class_init(WeftBinClass *) {}
// Builds the fixed chain source, filter, counter. With untouched properties, one start of playing
// pushes one 64-byte ramp of 0 to 63 through an inactive xor, so the counter shows 1 buffer, 64
// bytes and a sum of 2016.
static void weft_bin_init(WeftBin *bin) {
  auto *src = MWF_ELEMENT(g_object_new(weft_src_get_type(), "name", "source", nullptr));
  auto *pass = MWF_ELEMENT(g_object_new(weft_pass_get_type(), "name", "filter", nullptr));
  auto *sink = MWF_ELEMENT(g_object_new(weft_sink_get_type(), "name", "counter", nullptr));
  // The local pointers are used again for linking after all three elements have been added.
  mwf_bin_add(MWF_BIN(bin), src);
  mwf_bin_add(MWF_BIN(bin), pass);
  mwf_bin_add(MWF_BIN(bin), sink);
  mwf_element_link(src, pass);
  mwf_element_link(pass, sink);
}

// ---- weftcount: a tracer counting pushed buffers and bytes ----

namespace {
struct WeftCountTracer {
  MwfTracer parent;
  // Number of buffers between reports; 0 turns reports off while the counting goes on.
  guint interval;
  // Owned by the tracer and possibly null after a set, in which case count_push_pre prints
  // "weftcount" instead.
  gchar *label;
  gboolean verbose;
  guint64 buffers, bytes;
};
struct WeftCountTracerClass {
  MwfTracerClass parent_class;
};
enum { TR_PROP_0, TR_PROP_INTERVAL, TR_PROP_LABEL, TR_PROP_VERBOSE, TR_PROP_BUFFERS };
} // namespace
G_DEFINE_TYPE(WeftCountTracer, weft_count_tracer, MWF_TYPE_TRACER)
namespace {
WeftCountTracer *WEFT_COUNT(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_count_tracer_get_type(), WeftCountTracer);
}
// Installed in the tracer class's pad_push_pre slot. It only reads the buffer's size and keeps no
// reference, so the traced data is unaffected.
void count_push_pre(MwfTracer *tracer, MwfPad *pad, MwfBuffer *buffer) {
  WeftCountTracer *t = WEFT_COUNT(tracer);
  t->buffers++;
  t->bytes += mwf_buffer_get_size(buffer);
  // The interval is tested before the modulo, since dividing by 0 would be undefined. Reports
  // follow the total: with an interval of 100, switching verbose on after 150 buffers gives the
  // first report at 200.
  if (t->verbose && t->interval && t->buffers % t->interval == 0)
    g_printerr("%s: %" G_GUINT64_FORMAT " buffers, %" G_GUINT64_FORMAT " bytes (last on %s)\n",
               t->label ?: "weftcount", t->buffers, t->bytes, mwf_object_get_name(MWF_OBJECT(pad)));
}
void count_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  WeftCountTracer *t = WEFT_COUNT(object);
  switch (id) {
  case TR_PROP_INTERVAL:
    t->interval = g_value_get_uint(value);
    break;
  case TR_PROP_LABEL:
    // The previous label is released first, which works for the initial one too because
    // weft_count_tracer_init allocates it.
    g_free(t->label);
    t->label = g_value_dup_string(value);
    break;
  case TR_PROP_VERBOSE:
    t->verbose = g_value_get_boolean(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
// Only the buffer count can be read back as a property; the byte total appears just in the printed
// reports.
void count_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  WeftCountTracer *t = WEFT_COUNT(object);
  switch (id) {
  case TR_PROP_INTERVAL:
    g_value_set_uint(value, t->interval);
    break;
  case TR_PROP_LABEL:
    g_value_set_string(value, t->label);
    break;
  case TR_PROP_VERBOSE:
    g_value_set_boolean(value, t->verbose);
    break;
  case TR_PROP_BUFFERS:
    g_value_set_uint64(value, t->buffers);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
void count_finalize(GObject *object) {
  g_free(WEFT_COUNT(object)->label);
  G_OBJECT_CLASS(weft_count_tracer_parent_class)->finalize(object);
}
} // namespace
static void weft_count_tracer_class_init(WeftCountTracerClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = count_set_property;
  g->get_property = count_get_property;
  g->finalize = count_finalize;
  auto rw = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(g, TR_PROP_INTERVAL,
                                  g_param_spec_uint("interval", "Interval",
                                                    "Report every this many buffers", 0, G_MAXUINT,
                                                    100, rw));
  g_object_class_install_property(
      g, TR_PROP_LABEL,
      g_param_spec_string("label", "Label", "What the reports start with", "weftcount", rw));
  g_object_class_install_property(
      g, TR_PROP_VERBOSE,
      g_param_spec_boolean("verbose", "Verbose", "Report on standard error", FALSE, rw));
  g_object_class_install_property(
      g, TR_PROP_BUFFERS,
      g_param_spec_uint64("buffers", "Buffers", "Buffers seen so far", 0, G_MAXUINT64, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  MWF_TRACER_CLASS(klass)->pad_push_pre = count_push_pre;
}
// The label is duplicated, not pointed at the literal, because the setter and count_finalize pass
// it to g_free.
static void weft_count_tracer_init(WeftCountTracer *t) {
  t->interval = 100;
  t->label = g_strdup("weftcount");
}

// ---- weftdeviceprovider: two test devices ----

namespace {
struct WeftDeviceProvider {
  MwfDeviceProvider parent;
};
struct WeftDeviceProviderClass {
  MwfDeviceProviderClass parent_class;
};
} // namespace
G_DEFINE_TYPE(WeftDeviceProvider, weft_device_provider, MWF_TYPE_DEVICE_PROVIDER)
namespace {
// Creates both devices anew on each call and returns them as a list. The three arrays run in
// parallel: entry 0 describes the camera and entry 1 the microphone.
GList *provider_probe(MwfDeviceProvider *) {
  GList *devices = nullptr;
  const char *names[] = {"Weft test pattern camera", "Weft silent microphone"};
  const char *classes[] = {"Video/Source", "Audio/Source"};
  const char *caps[] = {"application/x-weft-raw, block=(int)64", "audio/x-weft, rate=(int)48000"};
  // The bound is written out, so adding a device means extending all three arrays and this number.
  for (int i = 0; i < 2; i++) {
    MwfCaps *c = mwf_caps_from_string(caps[i]);
    // g_list_append returns the list's head, which must be stored because the first call starts
    // from an empty list. Appending keeps the devices in array order.
    devices = g_list_append(devices, g_object_new(MWF_TYPE_DEVICE, "display-name", names[i],
                                                  "device-class", classes[i], "caps", c, nullptr));
    // Releases this function's own reference once the caps have been given to the device as a
    // property.
    mwf_caps_unref(c);
  }
  return devices;
}
} // namespace
static void weft_device_provider_class_init(WeftDeviceProviderClass *klass) {
  MWF_DEVICE_PROVIDER_CLASS(klass)->probe = provider_probe;
}
static void weft_device_provider_init(WeftDeviceProvider *) {}

// ---- type finders ----

namespace {
// Recognises data that starts with the four bytes WEFT. The head pointer is checked before the
// comparison, so input for which the peek yields nothing makes no suggestion.
void find_raw(MwfTypeFind *find, gpointer) {
  const guint8 *head = mwf_type_find_peek(find, 0, 4);
  // memcmp with a length of 4 is used because the peeked bytes are raw data with no terminating
  // zero.
  if (head && memcmp(head, "WEFT", 4) == 0) {
    MwfCaps *caps = mwf_caps_from_string("application/x-weft-raw");
    mwf_type_find_suggest(find, MWF_TYPE_FIND_MAXIMUM, caps);
    mwf_caps_unref(caps);
  }
}
// Works like find_raw with WIDX as the marker. The two markers differ from the second byte on, so
// the same input cannot match both finders.
void find_index(MwfTypeFind *find, gpointer) {
  const guint8 *head = mwf_type_find_peek(find, 0, 4);
  if (head && memcmp(head, "WIDX", 4) == 0) {
    MwfCaps *caps = mwf_caps_from_string("application/x-weft-index");
    // Suggested as LIKELY, where find_raw gives its match MAXIMUM.
    mwf_type_find_suggest(find, MWF_TYPE_FIND_LIKELY, caps);
    mwf_caps_unref(caps);
  }
}

// ---- what the plugin provides ----

const gchar *const src_meta[] = {"long-name",   "Weft test source",
                                 "klass",       "Source/Video",
                                 "description", "Pushes buffers of a byte pattern",
                                 "author",      "Weft Team <team@mediaweft.example.org>",
                                 nullptr};
MwfStaticPadTemplate *const src_templates[] = {&src_template, nullptr};
// Carries the URI type and protocol list that the handler functions of weftsrc also return, so the
// two descriptions must agree.
const MwfElementInfo src_info = {"weftsrc",     MWF_RANK_PRIMARY, weft_src_get_type, src_meta,
                                 src_templates, MWF_URI_SRC,      src_protocols,     FALSE};
const gchar *const pass_meta[] = {"long-name",   "Weft pass-through",
                                  "klass",       "Filter/Generic",
                                  "description", "Hands buffers on, optionally xor-ing them",
                                  "author",      "Weft Team <team@mediaweft.example.org>",
                                  nullptr};
MwfStaticPadTemplate *const pass_templates[] = {&pass_sink_template, &pass_src_template, nullptr};
// Has no URI handler, hence the unknown URI type and the null protocol list.
const MwfElementInfo pass_info = {"weftpass", MWF_RANK_NONE,  weft_pass_get_type,
                                  pass_meta,  pass_templates, MWF_URI_UNKNOWN,
                                  nullptr,    FALSE};
const gchar *const sink_meta[] = {"long-name",   "Weft counting sink",
                                  "klass",       "Sink/Generic",
                                  "description", "Counts the buffers and bytes it receives",
                                  "author",      "Weft Team <team@mediaweft.example.org>",
                                  nullptr};
MwfStaticPadTemplate *const sink_templates[] = {&sink_any_template, nullptr};
const MwfElementInfo sink_info = {"weftsink",         MWF_RANK_SECONDARY + 64,
                                  weft_sink_get_type, sink_meta,
                                  sink_templates,     MWF_URI_SINK,
                                  sink_protocols,     TRUE};
const gchar *const bin_meta[] = {"long-name",   "Weft source-to-sink bin",
                                 "klass",       "Generic/Bin",
                                 "description", "A test source, a pass-through and a sink",
                                 "author",      "Weft Team <team@mediaweft.example.org>",
                                 "doc-uri",     "https://mediaweft.example.org/guide/weftbin.html",
                                 nullptr};
// The template list is null because weft_bin_class_init adds none and the bin gets no pads of its
// own; data stays within its three children.
const MwfElementInfo bin_info = {"weftbin", MWF_RANK_MARGINAL, weft_bin_get_type, bin_meta,
                                 nullptr,   MWF_URI_UNKNOWN,   nullptr,           FALSE};

// Extensions are listed without a dot, and a null pointer ends the list.
const gchar *const raw_extensions[] = {"wft", "weft", nullptr};
const MwfTypeFindInfo raw_find = {
    "weft-raw", MWF_RANK_PRIMARY, find_raw, "application/x-weft-raw", raw_extensions, nullptr};
// No extensions are given for the index format, so the entry relies on the content check in
// find_index. Its caps string repeats the one that function suggests.
const MwfTypeFindInfo index_find = {
    "weft-index", MWF_RANK_SECONDARY, find_index, "application/x-weft-index", nullptr, nullptr};
const MwfTracerInfo count_tracer = {"weftcount", MWF_RANK_NONE, weft_count_tracer_get_type};
const gchar *const provider_meta[] = {"long-name",   "Weft test devices",
                                      "klass",       "Source/Audio/Video",
                                      "description", "Lists a test camera and a test microphone",
                                      "author",      "Weft Team <team@mediaweft.example.org>",
                                      nullptr};
const MwfDeviceProviderInfo provider_info = {"weftdeviceprovider", MWF_RANK_PRIMARY,
                                             weft_device_provider_get_type, provider_meta};

// Registers elements first, then type finders, the tracer and the device provider. Evaluation
// stops at the first failure, so everything after it stays unregistered and the function returns
// false.
gboolean register_core(MwfPlugin *plugin) {
  return mwf_plugin_add_element(plugin, &src_info) && mwf_plugin_add_element(plugin, &pass_info) &&
         mwf_plugin_add_element(plugin, &sink_info) && mwf_plugin_add_element(plugin, &bin_info) &&
         mwf_plugin_add_element(plugin, &weft_knobs_info) &&
         mwf_plugin_add_type_find(plugin, &raw_find) &&
         mwf_plugin_add_type_find(plugin, &index_find) &&
         mwf_plugin_add_tracer(plugin, &count_tracer) &&
         mwf_plugin_add_device_provider(plugin, &provider_info);
}
} // namespace

MWF_PLUGIN_DEFINE("weftcore",
                  "Test source, pass-through, sink, bin, type finders, tracer and devices",
                  register_core, "1.28.4", "LGPL", "mediaweft-plugins-core",
                  "Mediaweft core plugins", "https://mediaweft.example.org/", "2026-11-30T09:30Z")
