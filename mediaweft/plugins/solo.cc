// SPDX-License-Identifier: LGPL-2.1-or-later
// weftsolo: a plugin with a single feature, an element that drops every n-th buffer.
#include <mediaweft/mediaweft.h>

namespace {
// Forwards buffers from the sink pad to the src pad and discards those whose running number is a
// multiple of a configurable interval. Registration hands the element's description to the
// framework, class setup installs the property and pad templates, and instance setup builds the
// pads from those templates. The property accessors and the chain function share the interval, so
// a new setting applies from the next buffer.
MwfStaticPadTemplate drop_sink =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
MwfStaticPadTemplate drop_src =
    MWF_STATIC_PAD_TEMPLATE("src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
struct WeftDrop {
  MwfElement parent;
  // Drop interval. 0 turns dropping off and 1 drops each buffer.
  guint every;
  // Buffers counted while the interval is non-zero. Changing the interval does not reset it.
  guint64 count;
};
struct WeftDropClass {
  MwfElementClass parent_class;
};
enum { PROP_0, PROP_EVERY };
} // namespace
GType weft_drop_get_type(void);
G_DEFINE_TYPE(WeftDrop, weft_drop, MWF_TYPE_ELEMENT)

namespace {
WeftDrop *WEFT_DROP(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, weft_drop_get_type(), WeftDrop);
}
MwfFlowReturn drop_chain(MwfPad *, MwfObject *parent, MwfBuffer *buffer) {
  WeftDrop *drop = WEFT_DROP(parent);
  // With an interval of 3, counts 1 and 2 pass, 3 is dropped, 4 and 5 pass and 6 is dropped.
  // Testing for 0 first avoids a division by zero and leaves the count where it was.
  if (drop->every && ++drop->count % drop->every == 0) {
    // A dropped buffer is not handed on, so its reference is released here. Returning OK makes the
    // drop look like a normal delivery to the sender.
    mwf_buffer_unref(buffer);
    return MWF_FLOW_OK;
  }
  return mwf_pad_push(mwf_element_get_static_pad(MWF_ELEMENT(drop), "src"), buffer);
}
void drop_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PROP_EVERY)
    WEFT_DROP(object)->every = g_value_get_uint(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
void drop_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == PROP_EVERY)
    g_value_set_uint(value, WEFT_DROP(object)->every);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
} // namespace

static void weft_drop_class_init(WeftDropClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = drop_set_property;
  g->get_property = drop_get_property;
  g_object_class_install_property(
      g, PROP_EVERY,
      g_param_spec_uint(
          "drop-every", "Drop every", "Drop every n-th buffer (0: none)", 0, G_MAXUINT, 2,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | MWF_PARAM_MUTABLE_PLAYING)));
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &drop_sink);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &drop_src);
}
static void weft_drop_init(WeftDrop *drop) {
  // Repeats the default from the property spec, because GObject does not apply a spec's default to
  // a property that lacks a construct flag. The two numbers have to be kept equal.
  drop->every = 2;
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(drop);
  MwfPad *sink =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "sink"), "sink");
  // Attached before the pad is added, so it is ready for data once exposed.
  mwf_pad_set_chain_function(sink, drop_chain);
  mwf_element_add_pad(MWF_ELEMENT(drop), sink);
  mwf_element_add_pad(
      MWF_ELEMENT(drop),
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(klass, "src"), "src"));
}

namespace {
const gchar *const drop_meta[] = {
    "long-name",   "Weft buffer dropper",     "klass",  "Filter/Effect",
    "description", "Drops every n-th buffer", "author", "Weft Team <team@mediaweft.example.org>",
    nullptr};
// The null ends the list. These are the same two templates that class setup adds.
MwfStaticPadTemplate *const drop_templates[] = {&drop_sink, &drop_src, nullptr};
const MwfElementInfo drop_info = {"weftdrop", MWF_RANK_NONE,  weft_drop_get_type,
                                  drop_meta,  drop_templates, MWF_URI_UNKNOWN,
                                  nullptr,    FALSE};
// Passes on the framework's result, so a failed registration is reported to the caller.
gboolean register_solo(MwfPlugin *plugin) {
  return mwf_plugin_add_element(plugin, &drop_info);
}
} // namespace

MWF_PLUGIN_DEFINE("weftsolo", "A buffer dropper on its own", register_solo, "1.28.0", "LGPL",
                  "mediaweft-plugins-extra", "Mediaweft extra plugins",
                  "https://mediaweft.example.org/", "2026-10-02")
