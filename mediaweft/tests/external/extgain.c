/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A plugin written outside the source tree: one element, "extgain", that scales bytes. */
#include <mediaweft/mediaweft.h>

/* Defines one element type, whose instances hold a gain and a label exposed as GObject properties,
   and registers it as a plugin. The plugin definition at the end names register_ext, which hands
   the framework a static record pointing to the type function, the metadata and the pad templates.
   Class setup wires the property accessors and adds the same templates; instance setup gives both
   fields their starting values, and finalize releases the label. */
typedef struct {
  MwfElement parent;
  gdouble gain;
  gchar *label;
} ExtGain;
typedef struct {
  MwfElementClass parent_class;
} ExtGainClass;

GType ext_gain_get_type(void);
G_DEFINE_TYPE(ExtGain, ext_gain, MWF_TYPE_ELEMENT)

enum { PROP_0, PROP_GAIN, PROP_LABEL };

static MwfStaticPadTemplate sink_t =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
static MwfStaticPadTemplate src_t =
    MWF_STATIC_PAD_TEMPLATE("src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  ExtGain *self = (ExtGain *)object;
  if (id == PROP_GAIN) {
    self->gain = g_value_get_double(value);
  } else if (id == PROP_LABEL) {
    /* The label is a heap copy owned by the instance, so the old one goes before the new one is
       stored. A NULL string is fine: g_value_dup_string returns NULL and g_free accepts it. */
    g_free(self->label);
    self->label = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  ExtGain *self = (ExtGain *)object;
  if (id == PROP_GAIN)
    g_value_set_double(value, self->gain);
  else if (id == PROP_LABEL)
    g_value_set_string(value, self->label);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
static void finalize(GObject *object) {
  g_free(((ExtGain *)object)->label);
  /* Chaining up comes last because the parent's finalize ends the life of the object that holds
     the label. */
  G_OBJECT_CLASS(ext_gain_parent_class)->finalize(object);
}
static void ext_gain_class_init(ExtGainClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = set_property;
  g->get_property = get_property;
  g->finalize = finalize;
  g_object_class_install_property(g, PROP_GAIN,
                                  g_param_spec_double("gain", "Gain", "Factor", 0.0, 10.0, 1.0,
                                                      G_PARAM_READWRITE | MWF_PARAM_CONTROLLABLE));
  g_object_class_install_property(
      g, PROP_LABEL, g_param_spec_string("label", "Label", "A name", "ext", G_PARAM_READWRITE));
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &sink_t);
  mwf_element_class_add_static_pad_template(MWF_ELEMENT_CLASS(klass), &src_t);
}
static void ext_gain_init(ExtGain *self) {
  /* The specs lack G_PARAM_CONSTRUCT, so GObject doesn't apply their defaults; these values must
     be kept equal to them. */
  self->gain = 1.0;
  self->label = g_strdup("ext");
}

/* Keys and values alternate, and NULL ends the list. */
static const gchar *const meta[] = {"long-name",     "External gain", "klass",
                                    "Filter/Effect", "description",   "Scales bytes",
                                    "author",        "Someone Else",  NULL};
static MwfStaticPadTemplate *const templates[] = {&sink_t, &src_t, NULL};
static const MwfElementInfo info = {
    "extgain", MWF_RANK_MARGINAL, ext_gain_get_type, meta, templates, MWF_URI_UNKNOWN, NULL, FALSE};
static gboolean register_ext(MwfPlugin *plugin) {
  return mwf_plugin_add_element(plugin, &info);
}

MWF_PLUGIN_DEFINE("extplugin", "An outside plugin", register_ext, "0.1.0", "MIT", "ext", "ext",
                  "https://example.org/ext", NULL)
