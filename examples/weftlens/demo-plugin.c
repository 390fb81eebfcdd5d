/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The demonstration's own plugin: one element that passes buffers on and counts them. */
#include <mediaweft/mediaweft.h>

/* Defines a plugin with one element that counts the buffers reaching its sink pad and pushes them
   out of its source pad. The plugin's registration function hands over the element description,
   whose type function registers the GObject class. Class setup installs the count property and the
   pad templates, and instance setup then builds both pads from those templates. After that
   demo_chain does the work for each buffer, and demo_get_property reads the counter it keeps. */
typedef struct {
  /* Must stay first: the code casts between DemoCounter and its parent types, which relies on a
     shared address. */
  MwfElement parent;
  /* Set in demo_init and used by demo_chain to pass buffers on. */
  MwfPad *srcpad;
  guint64 count;
} DemoCounter;
typedef struct {
  MwfElementClass parent_class;
} DemoCounterClass;

/* The names "sink" and "src" must match the lookups in demo_init. */
static MwfStaticPadTemplate sink_template =
    MWF_STATIC_PAD_TEMPLATE("sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
static MwfStaticPadTemplate src_template =
    MWF_STATIC_PAD_TEMPLATE("src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("ANY"));
static MwfStaticPadTemplate *const templates[] = {&sink_template, &src_template, NULL};

static MwfFlowReturn demo_chain(MwfPad *pad, MwfObject *parent, MwfBuffer *buffer) {
  DemoCounter *self = (DemoCounter *)parent;
  (void)pad;
  /* Counted before the push, so a buffer is included even if pushing it fails; the result of the
     push goes back to the caller. */
  self->count++;
  return mwf_pad_push(self->srcpad, buffer);
}

static void demo_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  /* The id is the one given to g_object_class_install_property in demo_class_init. */
  if (id == 1)
    g_value_set_uint64(value, ((DemoCounter *)object)->count);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void demo_class_init(gpointer klass, gpointer data) {
  (void)data;
  /* Has to be set before the property is installed, because GObject refuses a readable property on
     a class with no getter. */
  G_OBJECT_CLASS(klass)->get_property = demo_get_property;
  g_object_class_install_property(G_OBJECT_CLASS(klass), 1,
                                  g_param_spec_uint64("count", "Count", "Buffers passed on so far",
                                                      0, G_MAXUINT64, 0,
                                                      G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  /* Class setup runs before the first instance is initialised, so demo_init can find both
     templates by name. */
  mwf_element_class_add_static_pad_template(klass, &sink_template);
  mwf_element_class_add_static_pad_template(klass, &src_template);
}

static void demo_init(GTypeInstance *instance, gpointer klass) {
  DemoCounter *self = (DemoCounter *)instance;
  MwfElementClass *element_class = klass;
  MwfPad *sink =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(element_class, "sink"), "sink");
  mwf_pad_set_chain_function(sink, demo_chain);
  mwf_element_add_pad((MwfElement *)self, sink);
  self->srcpad =
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(element_class, "src"), "src");
  mwf_element_add_pad((MwfElement *)self, self->srcpad);
}

static GType demo_counter_get_type(void) {
  /* Keeps the id after the first call, since a type name can be registered only once. */
  static GType type = 0;
  if (type == 0) {
    /* The fields are positional: the class size and class setup function come first, then the
       instance size and instance setup function. */
    const GTypeInfo info = {sizeof(DemoCounterClass),
                            NULL,
                            NULL,
                            demo_class_init,
                            NULL,
                            NULL,
                            sizeof(DemoCounter),
                            0,
                            demo_init,
                            NULL};
    type = g_type_register_static(MWF_TYPE_ELEMENT, "DemoCounter", &info, 0);
  }
  return type;
}

/* Alternating keys and values, closed by NULL; an entry added without its partner would shift
   every later pair. */
static const gchar *const metadata[] = {"long-name",   "Demo buffer counter",
                                        "klass",       "Filter/Debug",
                                        "description", "Passes buffers on and counts them",
                                        "author",      "The kit's demonstration",
                                        NULL};
static const MwfElementInfo counter = {"democounter", MWF_RANK_NONE, demo_counter_get_type,
                                       metadata,      templates,     MWF_URI_UNKNOWN,
                                       NULL,          FALSE};

static gboolean register_demo(MwfPlugin *plugin) {
  return mwf_plugin_add_element(plugin, &counter);
}

MWF_PLUGIN_DEFINE("demo", "The demonstration's own plugin", register_demo, "1.0.0", "MIT",
                  "kit-demo", "Kit demonstration", "https://example.org/kit-demo", "2026-12-21")
