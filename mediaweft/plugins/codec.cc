// SPDX-License-Identifier: LGPL-2.1-or-later
// weftcodec: a decoder, an encoder, a demuxer with sometimes pads and a muxer with request
// pads of its own pad type. The "codec" is a byte-wise delta code: the encoder writes each
// byte's difference from the one before, the decoder adds them up again.
#include <mediaweft/mediaweft.h>

#include <cstdio>
#include <cstring>

namespace {

// These static templates are used twice: the class_init functions add them to the element classes,
// and the *_templates tables further down list them for registration. A caps change made here
// therefore reaches both places.
MwfStaticPadTemplate dec_sink = MWF_STATIC_PAD_TEMPLATE(
    "sink", MWF_PAD_SINK, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("audio/x-weft-delta, rate=(int)[ 8000, 96000 ], channels=(int)[ 1, 8 ], "
                    "framerate=(fraction)[ 0/1, 2147483647/1 ], layout=(string)packed"));
MwfStaticPadTemplate dec_src = MWF_STATIC_PAD_TEMPLATE(
    "src", MWF_PAD_SRC, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("audio/x-weft(memory:SystemMemory), rate=(int)[ 8000, 96000 ], "
                    "channels=(int)[ 1, 8 ]"));
MwfStaticPadTemplate enc_sink = MWF_STATIC_PAD_TEMPLATE(
    "sink", MWF_PAD_SINK, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("audio/x-weft, rate=(int)[ 8000, 96000 ], channels=(int)[ 1, 8 ]"));
// The encoder's output caps hold two alternatives separated by a semicolon, one packed with rate
// and channel ranges and one planar with a depth of 8 or 16. The decoder's sink template names
// only the packed layout.
MwfStaticPadTemplate enc_src = MWF_STATIC_PAD_TEMPLATE(
    "src", MWF_PAD_SRC, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("audio/x-weft-delta, rate=(int)[ 8000, 96000 ], channels=(int)[ 1, 8 ], "
                    "layout=(string)packed; audio/x-weft-delta, layout=(string)planar, "
                    "depth=(int){ 8, 16 }, clock-rate=(int)90000"));
MwfStaticPadTemplate demux_sink =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS,
                            MWF_STATIC_CAPS("application/x-weft-stream, version=(int){ 1, 2 }"));
// The %u is filled in by demux_chain with the first byte of a buffer, so the pad names run from
// src_0 to src_255. None of them exists until such a buffer arrives.
MwfStaticPadTemplate demux_src =
    MWF_STATIC_PAD_TEMPLATE("src_%u", MWF_PAD_SRC, MWF_PAD_SOMETIMES, MWF_STATIC_CAPS("ANY"));
MwfStaticPadTemplate mux_sink = MWF_STATIC_PAD_TEMPLATE("sink_%u", MWF_PAD_SINK, MWF_PAD_REQUEST,
                                                        MWF_STATIC_CAPS("audio/x-weft-delta"));
// Version is fixed at 2 here, which lies within the { 1, 2 } that the demuxer's sink template
// lists.
MwfStaticPadTemplate mux_src = MWF_STATIC_PAD_TEMPLATE(
    "src", MWF_PAD_SRC, MWF_PAD_ALWAYS,
    MWF_STATIC_CAPS("application/x-weft-stream, version=(int)2, width=(int)4, height=(int)4"));

// The two codec elements share one shape: an always sink, an always source and a byte
// transform.
struct WeftCodec {
  MwfElement parent;
  // The last plain (undeltaed) byte handled, in both directions. It lives in the element and not
  // in codec_chain, so the delta chain runs on across buffer boundaries; it starts at 0 because
  // GObject zero-fills new instances.
  guint8 last;
  guint64 bytes;
};
struct WeftCodecClass {
  MwfElementClass parent_class;
  // Chooses the direction for a whole class, not per instance. The class_init of each subclass
  // sets it and codec_chain reads it.
  bool encode;
};
} // namespace

GType weft_codec_get_type(void);
// Abstract, so GObject refuses to instantiate it directly; only the decoder and encoder subclasses
// can be created. The macro sits outside the anonymous namespace because the function it defines
// must be the one declared just above.
G_DEFINE_ABSTRACT_TYPE(WeftCodec, weft_codec, MWF_TYPE_ELEMENT)

namespace {
WeftCodec *WEFT_CODEC(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_codec_get_type(), WeftCodec);
}
enum { CODEC_PROP_0, CODEC_PROP_BYTES };
// Transforms the buffer in place and pushes it on from the element's "src" pad, returning
// downstream's result. Encoding 10, 12, 9 from a fresh state writes 10, 2, 253, as 9 - 12 wraps
// modulo 256; decoding that gives 10, 12 and 253 + 12 = 265, which wraps back to 9.
MwfFlowReturn codec_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  WeftCodec *codec = WEFT_CODEC(parent);
  bool encode = G_TYPE_INSTANCE_GET_CLASS(codec, weft_codec_get_type(), WeftCodecClass)->encode;
  // The bytes are overwritten below, so a writable buffer is needed first. The call may hand back
  // a different buffer, which is why the pointer is replaced.
  buffer = mwf_buffer_make_writable(buffer);
  gsize size;
  guint8 *data = mwf_buffer_get_writable_data(buffer, &size);
  for (gsize i = 0; i < size; i++) {
    // Saved before the write, because the encoder has to remember the original byte and data[i] is
    // about to hold the difference.
    guint8 in = data[i];
    data[i] = encode ? guint8(in - codec->last) : guint8(in + codec->last);
    // Both directions keep the plain byte: for the encoder that is the input, for the decoder the
    // sum just stored. Swapping the two would break the round trip from the second byte on.
    codec->last = encode ? in : data[i];
  }
  // Counted before the push, so the "bytes" property includes buffers that downstream then
  // refuses.
  codec->bytes += size;
  return mwf_pad_push(mwf_element_get_static_pad(MWF_ELEMENT(codec), "src"), buffer);
}
void codec_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == CODEC_PROP_BYTES)
    g_value_set_uint64(value, WEFT_CODEC(object)->bytes);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
} // namespace

static void weft_codec_class_init(WeftCodecClass *klass) {
  G_OBJECT_CLASS(klass)->get_property = codec_get_property;
  // Installed on the abstract base, so both subclasses inherit the property and its getter. It is
  // read-only, which is why no set_property is assigned.
  g_object_class_install_property(
      G_OBJECT_CLASS(klass), CODEC_PROP_BYTES,
      g_param_spec_uint64("bytes", "Bytes", "Bytes coded so far", 0, G_MAXUINT64, 0,
                          GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}
static void weft_codec_init(WeftCodec *) {}
// Run by the subclasses: while a parent's instance init runs, the instance still has the
// parent's class, whose templates are not the subclass's.
static void weft_codec_add_pads(WeftCodec *codec) {
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(codec);
  MwfPad *sink =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "sink"), "sink");
  // The same chain function serves both subclasses; it tells them apart through the class's encode
  // flag, not through the pad.
  mwf_pad_set_chain_function(sink, codec_chain);
  mwf_element_add_pad(MWF_ELEMENT(codec), sink);
  mwf_element_add_pad(
      MWF_ELEMENT(codec),
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "src"), "src"));
}

namespace {
struct WeftDec {
  WeftCodec parent;
};
struct WeftDecClass {
  WeftCodecClass parent_class;
};
struct WeftEnc {
  WeftCodec parent;
};
struct WeftEncClass {
  WeftCodecClass parent_class;
};
} // namespace
GType weft_dec_get_type(void);
GType weft_enc_get_type(void);
// Both types derive from weft_codec, so they get its fields, its "bytes" property and its getter,
// and add only a direction and their own templates.
G_DEFINE_TYPE(WeftDec, weft_dec, weft_codec_get_type())
G_DEFINE_TYPE(WeftEnc, weft_enc, weft_codec_get_type())
static void weft_dec_class_init(WeftDecClass *klass) {
  // GObject gives each subclass its own copy of the parent's class structure, so this false and
  // the encoder's true do not affect each other.
  klass->parent_class.encode = false;
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &dec_sink);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &dec_src);
}
// GObject runs weft_codec_init before this, and by now the instance carries the decoder's class,
// so the pads are built from the decoder's templates. These must already have been added by
// class_init under the names "sink" and "src".
static void weft_dec_init(WeftDec *dec) {
  weft_codec_add_pads(&dec->parent);
}
static void weft_enc_class_init(WeftEncClass *klass) {
  klass->parent_class.encode = true;
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &enc_sink);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &enc_src);
}
static void weft_enc_init(WeftEnc *enc) {
  weft_codec_add_pads(&enc->parent);
}

// ---- pads of their own: the demuxer's adds nothing, the muxer's has two properties ----

namespace {
// Has no extra fields, but gives the demuxer's source pads a GType of their own, which
// weft_demux_class_init ties to their template.
struct WeftDemuxPad {
  MwfPad parent;
};
struct WeftDemuxPadClass {
  MwfPadClass parent_class;
};
struct WeftMuxPad {
  MwfPad parent;
  gdouble weight;
  // Owned by the pad: replaced in muxpad_set_property and freed in muxpad_finalize. It is null
  // until a name is set.
  gchar *stream_name;
};
struct WeftMuxPadClass {
  MwfPadClass parent_class;
};
// GObject reserves property id 0, so the real ids start at 1.
enum { MUXPAD_PROP_0, MUXPAD_PROP_WEIGHT, MUXPAD_PROP_STREAM_NAME };
} // namespace
GType weft_demux_pad_get_type(void);
GType weft_mux_pad_get_type(void);
G_DEFINE_TYPE(WeftDemuxPad, weft_demux_pad, MWF_TYPE_PAD)
G_DEFINE_TYPE(WeftMuxPad, weft_mux_pad, MWF_TYPE_PAD)
static void weft_demux_pad_class_init(WeftDemuxPadClass *) {}
static void weft_demux_pad_init(WeftDemuxPad *) {}

namespace {
WeftMuxPad *WEFT_MUX_PAD(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_mux_pad_get_type(), WeftMuxPad);
}
void muxpad_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  WeftMuxPad *pad = WEFT_MUX_PAD(object);
  if (id == MUXPAD_PROP_WEIGHT) {
    pad->weight = g_value_get_double(value);
  } else if (id == MUXPAD_PROP_STREAM_NAME) {
    // The old name is freed first, as the pad owns it; g_free accepts null, so the first set needs
    // no special case. Setting a null string leaves the field null again.
    g_free(pad->stream_name);
    pad->stream_name = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
void muxpad_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  WeftMuxPad *pad = WEFT_MUX_PAD(object);
  if (id == MUXPAD_PROP_WEIGHT)
    g_value_set_double(value, pad->weight);
  else if (id == MUXPAD_PROP_STREAM_NAME)
    g_value_set_string(value, pad->stream_name);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
// Frees the pad's own string before chaining up, because the parent's finalize goes on to tear
// down the instance itself.
void muxpad_finalize(GObject *object) {
  g_free(WEFT_MUX_PAD(object)->stream_name);
  G_OBJECT_CLASS(weft_mux_pad_parent_class)->finalize(object);
}
} // namespace
static void weft_mux_pad_class_init(WeftMuxPadClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = muxpad_set_property;
  g->get_property = muxpad_get_property;
  g->finalize = muxpad_finalize;
  // The default of 1.0 is only declared here. The property is not a construct property, so
  // weft_mux_pad_init has to store the same value, and the two must be changed together.
  g_object_class_install_property(
      g, MUXPAD_PROP_WEIGHT,
      g_param_spec_double("weight", "Weight", "How much of the output this stream gets", 0.0, 1.0,
                          1.0,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                      MWF_PARAM_CONTROLLABLE | MWF_PARAM_MUTABLE_PLAYING)));
  g_object_class_install_property(
      g, MUXPAD_PROP_STREAM_NAME,
      g_param_spec_string("stream-name", "Stream name", "Name of the stream in the output", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}
static void weft_mux_pad_init(WeftMuxPad *pad) {
  pad->weight = 1.0;
}

// ---- the demuxer: one source pad per stream number it meets (the first byte) ----

namespace {
// Keeps no table of streams: the element's own pads, looked up by name, record which stream
// numbers have been met.
struct WeftDemux {
  MwfElement parent;
};
struct WeftDemuxClass {
  MwfElementClass parent_class;
};
} // namespace
GType weft_demux_get_type(void);
G_DEFINE_TYPE(WeftDemux, weft_demux, MWF_TYPE_ELEMENT)
namespace {
// Routes a buffer by its first byte, making the pad when that number turns up for the first time.
// A first byte of 7 leads to "src_7". The buffer is passed on whole, with that byte still in
// front.
MwfFlowReturn demux_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  MwfElement *demux = MWF_ELEMENT(parent);
  gsize size;
  const guint8 *data = mwf_buffer_get_data(buffer, &size);
  // An empty buffer has no first byte to read and is routed to src_0. The unsigned 0u also makes
  // the whole expression unsigned, as %u expects.
  gchar *name = g_strdup_printf("src_%u", size ? data[0] : 0u);
  MwfPad *pad = mwf_element_get_static_pad(demux, name);
  if (!pad) {
    // The template is looked up by its literal name "src_%u", while the new pad gets the formatted
    // name, which is what the lookup above finds next time.
    MwfPadTemplate *templ =
        mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(demux), "src_%u");
    pad = mwf_pad_new_from_template(templ, name);
    mwf_element_add_pad(demux, pad);
  }
  g_free(name);
  // With nothing linked to the pad, the buffer is released here and the flow stays OK, so one
  // unlinked stream does not stop the others.
  return mwf_pad_get_peer(pad) ? mwf_pad_push(pad, buffer)
                               : (mwf_buffer_unref(buffer), MWF_FLOW_OK);
}
} // namespace
static void weft_demux_class_init(WeftDemuxClass *klass) {
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &demux_sink);
  mwf_element_class_add_static_pad_template_with_gtype(MWF_ELEMENT_CLASS(klass), &demux_src,
                                                       weft_demux_pad_get_type());
}
// Only the sink pad is created up front; demux_chain adds source pads as data arrives.
static void weft_demux_init(WeftDemux *demux) {
  MwfPad *sink = mwf_pad_new_from_template(
      mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(demux), "sink"), "sink");
  mwf_pad_set_chain_function(sink, demux_chain);
  mwf_element_add_pad(MWF_ELEMENT(demux), sink);
  mwf_object_set_flags(MWF_OBJECT(demux), MWF_ELEMENT_FLAG_REQUIRE_INDEXABLE);
}

// ---- the muxer: every request pad's buffers go out tagged with the pad's number ----

namespace {
struct WeftMux {
  MwfElement parent;
};
struct WeftMuxClass {
  MwfElementClass parent_class;
};
} // namespace
GType weft_mux_get_type(void);
G_DEFINE_TYPE(WeftMux, weft_mux, MWF_TYPE_ELEMENT)
namespace {
// Builds a new buffer one byte longer than the input, with the pad number in front. Bytes 5, 6
// arriving on sink_3 leave as 3, 5, 6, all through the one "src" pad.
MwfFlowReturn mux_chain(MwfPad *pad, MwfObject *parent, MwfBuffer *buffer) {
  // Stays 0 if the pad's name does not match the pattern, so such a pad is tagged as stream 0.
  guint number = 0;
  sscanf(mwf_object_get_name(MWF_OBJECT(pad)), "sink_%u", &number);
  gsize size;
  const guint8 *data = mwf_buffer_get_data(buffer, &size);
  MwfBuffer *out = mwf_buffer_new_allocate(size + 1);
  guint8 *o = mwf_buffer_get_writable_data(out, nullptr);
  o[0] = guint8(number);
  // An empty input yields a buffer holding just the tag, and memcpy is not called with a data
  // pointer that may not be usable.
  if (size)
    memcpy(o + 1, data, size);
  // Released only after the copy, since data points into this buffer.
  mwf_buffer_unref(buffer);
  return mwf_pad_push(mwf_element_get_static_pad(MWF_ELEMENT(parent), "src"), out);
}
// The parent class does the creating; this override only attaches mux_chain to the result. A null
// from the parent is returned unchanged, so the caller sees the refusal.
MwfPad *mux_request_new_pad(MwfElement *element, MwfPadTemplate *templ, const gchar *name) {
  MwfPad *pad = MWF_ELEMENT_CLASS(weft_mux_parent_class)->request_new_pad(element, templ, name);
  if (pad)
    mwf_pad_set_chain_function(pad, mux_chain);
  return pad;
}
} // namespace
static void weft_mux_class_init(WeftMuxClass *klass) {
  mwf_element_class_add_static_pad_template_with_gtype(MWF_ELEMENT_CLASS(klass), &mux_sink,
                                                       weft_mux_pad_get_type());
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &mux_src);
  MWF_ELEMENT_CLASS(klass)->request_new_pad = mux_request_new_pad;
}
// The source pad is the only one made here; sink pads come into being through mux_request_new_pad.
static void weft_mux_init(WeftMux *mux) {
  mwf_element_add_pad(
      MWF_ELEMENT(mux),
      mwf_pad_new_from_template(
          mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(mux), "src"), "src"));
}

namespace {
#define WEFT_AUTHOR "Weft Community <community@example.org>"
// Alternating keys and values, closed by a null pointer. An entry without its partner would shift
// every pair after it.
const gchar *const dec_meta[] = {
    "long-name",   "Weft delta decoder",  "klass",  "Codec/Decoder/Audio",
    "description", "Adds up byte deltas", "author", WEFT_AUTHOR,
    nullptr};
const gchar *const enc_meta[] = {
    "long-name",   "Weft delta encoder", "klass",  "Codec/Encoder/Audio",
    "description", "Writes byte deltas", "author", WEFT_AUTHOR,
    nullptr};
const gchar *const demux_meta[] = {
    "long-name",     "Weft stream demuxer", "klass",
    "Codec/Demuxer", "description",         "Splits a stream by its first byte",
    "author",        WEFT_AUTHOR,           nullptr};
const gchar *const mux_meta[] = {
    "long-name",   "Weft stream muxer", "klass",
    "Codec/Muxer", "description",       "Tags each buffer with its input's number",
    "author",      WEFT_AUTHOR,         nullptr};
MwfStaticPadTemplate *const dec_templates[] = {&dec_src, &dec_sink, nullptr};
MwfStaticPadTemplate *const enc_templates[] = {&enc_sink, &enc_src, nullptr};
MwfStaticPadTemplate *const demux_templates[] = {&demux_sink, &demux_src, nullptr};
MwfStaticPadTemplate *const mux_templates[] = {&mux_sink, &mux_src, nullptr};
// Ties the element's registered name to its get_type function, metadata and templates. The
// template list must name the same templates that weft_dec_class_init adds.
const MwfElementInfo dec_info = {"weftdec",     MWF_RANK_PRIMARY + 1, weft_dec_get_type, dec_meta,
                                 dec_templates, MWF_URI_UNKNOWN,      nullptr,           FALSE};
const MwfElementInfo enc_info = {"weftenc",     MWF_RANK_MARGINAL + 32, weft_enc_get_type, enc_meta,
                                 enc_templates, MWF_URI_UNKNOWN,        nullptr,           FALSE};
const MwfElementInfo demux_info = {"weftdemux",
                                   MWF_RANK_SECONDARY,
                                   weft_demux_get_type,
                                   demux_meta,
                                   demux_templates,
                                   MWF_URI_UNKNOWN,
                                   nullptr,
                                   FALSE};
const MwfElementInfo mux_info = {"weftmux",     MWF_RANK_SECONDARY, weft_mux_get_type, mux_meta,
                                 mux_templates, MWF_URI_UNKNOWN,    nullptr,           FALSE};

// The && chain stops at the first element that fails to register: the later ones are then not
// attempted and the plugin function returns false.
gboolean register_codec(MwfPlugin *plugin) {
  return mwf_plugin_add_element(plugin, &dec_info) && mwf_plugin_add_element(plugin, &enc_info) &&
         mwf_plugin_add_element(plugin, &demux_info) && mwf_plugin_add_element(plugin, &mux_info);
}
} // namespace

MWF_PLUGIN_DEFINE("weftcodec", "Delta coding and stream (de)muxing of the weft test formats",
                  register_codec, "1.28.4", "MIT", "weft-community", "Weft community plugins",
                  "https://community.example.org/mediaweft-collection", nullptr)
