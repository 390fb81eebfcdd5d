/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The benchmark's plugin: ten element factories. It is built once; generate.sh makes each
 * numbered copy by replacing the five-letter mark QQQQQ in its strings, so every copy has its
 * own plugin, feature and type names. */
#include <mediaweft/mediaweft.h>

/* Registers ten element types that share one instance struct, one class setup and one pair of
   pads, and differ only in their names. plugin_init hands over the records in infos, each carrying
   the type function that BENCH_TYPE made for it. That function registers its type on the first
   call; GObject then runs bench_class_init once per class and bench_init for each new instance.
   The names come from string literals joined around MARK, so the mark has to stay a plain literal. */
#define MARK "QQQQQ"

typedef struct {
  /* Must stay the first member: the casts between GObject, MwfElement and BenchElement rely on a
     shared address. */
  MwfElement parent;
  gint level;
  /* Owned by the element: set in bench_init, replaced by the setter and freed in bench_finalize.
     May be NULL. */
  gchar *label;
} BenchElement;
typedef struct {
  MwfElementClass parent_class;
} BenchElementClass;

/* GObject reserves property id 0, so the real ids start at 1. */
enum { PROP_0, PROP_LEVEL, PROP_LABEL };

static MwfStaticPadTemplate src_template = MWF_STATIC_PAD_TEMPLATE(
    "src", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("audio/x-raw, rate=(int)[ 1, 96000 ]"));
static MwfStaticPadTemplate sink_template = MWF_STATIC_PAD_TEMPLATE(
    "sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("audio/x-raw, channels=(int)2"));
/* Ends in NULL because BENCH_INFO passes the list on without a length. */
static MwfStaticPadTemplate *const templates[] = {&src_template, &sink_template, NULL};

static void bench_set_property(GObject *object, guint id, const GValue *value, GParamSpec *p) {
  BenchElement *self = (BenchElement *)object;
  if (id == PROP_LEVEL)
    self->level = g_value_get_int(value);
  else if (id == PROP_LABEL) {
    /* The old copy goes first, or each set would leak it. A NULL string is fine: the duplicate is
       then NULL, which g_free accepts later. */
    g_free(self->label);
    self->label = g_value_dup_string(value);
  } else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, p);
}

static void bench_get_property(GObject *object, guint id, GValue *value, GParamSpec *p) {
  BenchElement *self = (BenchElement *)object;
  if (id == PROP_LEVEL)
    g_value_set_int(value, self->level);
  else if (id == PROP_LABEL)
    g_value_set_string(value, self->label);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, p);
}

/* One variable serves all ten classes. Each bench_class_init overwrites it, but with the same
   pointer, since every type derives directly from MWF_TYPE_ELEMENT. */
static GObjectClass *parent_class;

static void bench_finalize(GObject *object) {
  /* The label has to be freed before chaining up, because the parent's finalize ends the object's
     teardown and the instance must not be used after it. */
  g_free(((BenchElement *)object)->label);
  parent_class->finalize(object);
}

static void bench_class_init(gpointer klass, gpointer data) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  (void)data;
  parent_class = g_type_class_peek_parent(klass);
  object_class->set_property = bench_set_property;
  object_class->get_property = bench_get_property;
  object_class->finalize = bench_finalize;
  /* GObject checks a value against 0 to 100 before calling the setter, so 150 never reaches it.
     The default of 50 is only declared here; without a construct flag nothing applies it, so
     bench_init must store the same value. */
  g_object_class_install_property(object_class, PROP_LEVEL,
                                  g_param_spec_int("level", "Level", "How much", 0, 100, 50,
                                                   G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(object_class, PROP_LABEL,
                                  g_param_spec_string("label", "Label", "What it is called",
                                                      "bench",
                                                      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  mwf_element_class_add_static_pad_template(klass, &src_template);
  mwf_element_class_add_static_pad_template(klass, &sink_template);
}

/* Sets the starting values by hand, matching the defaults declared in bench_class_init. The pad
   templates are looked up by name, so "src" and "sink" must match those the class added. */
static void bench_init(GTypeInstance *instance, gpointer klass) {
  MwfElement *element = (MwfElement *)instance;
  MwfElementClass *element_class = klass;
  ((BenchElement *)instance)->level = 50;
  ((BenchElement *)instance)->label = g_strdup("bench");
  mwf_element_add_pad(
      element,
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(element_class, "src"), "src"));
  mwf_element_add_pad(
      element,
      mwf_pad_new_from_template(mwf_element_class_get_pad_template(element_class, "sink"), "sink"));
}

/* BENCH_TYPE(3) defines bench_get_type_3, which registers "WlBenchQQQQQE3" and keeps the id in its
   own static. Type names must be unique within a process, hence both the mark and the digit. */
#define BENCH_TYPE(n)                                                                              \
  static GType bench_get_type_##n(void) {                                                          \
    static GType type = 0;                                                                         \
    if (type == 0) {                                                                               \
      const GTypeInfo info = {sizeof(BenchElementClass),                                           \
                              NULL,                                                                \
                              NULL,                                                                \
                              bench_class_init,                                                    \
                              NULL,                                                                \
                              NULL,                                                                \
                              sizeof(BenchElement),                                                \
                              0,                                                                   \
                              bench_init,                                                          \
                              NULL};                                                               \
      type = g_type_register_static(MWF_TYPE_ELEMENT, "WlBench" MARK "E" #n, &info, 0);            \
    }                                                                                              \
    return type;                                                                                   \
  }
BENCH_TYPE(0)
BENCH_TYPE(1)
BENCH_TYPE(2)
BENCH_TYPE(3)
BENCH_TYPE(4)
BENCH_TYPE(5)
BENCH_TYPE(6)
BENCH_TYPE(7)
BENCH_TYPE(8)
BENCH_TYPE(9)

static const gchar *const metadata[] = {
    "long-name",   "Benchmark element", "klass",  "Filter/Effect/Audio",
    "description", "Passes buffers on", "author", "weftlens benchmark",
    NULL};

/* BENCH_INFO(3) names the element "wlbQQQQQe3" and refers to bench_get_type_3, so the matching
   BENCH_TYPE line must come earlier. */
#define BENCH_INFO(n)                                                                              \
  {                                                                                                \
    "wlb" MARK "e" #n, MWF_RANK_NONE, bench_get_type_##n, metadata, templates, MWF_URI_UNKNOWN,    \
        NULL, FALSE                                                                                \
  }
static const MwfElementInfo infos[] = {BENCH_INFO(0), BENCH_INFO(1), BENCH_INFO(2), BENCH_INFO(3),
                                       BENCH_INFO(4), BENCH_INFO(5), BENCH_INFO(6), BENCH_INFO(7),
                                       BENCH_INFO(8), BENCH_INFO(9)};

/* Stops at the first element that cannot be added and reports failure; those added before it are
   not taken back here. */
static gboolean plugin_init(MwfPlugin *plugin) {
  for (guint i = 0; i < G_N_ELEMENTS(infos); i++)
    if (!mwf_plugin_add_element(plugin, &infos[i]))
      return FALSE;
  return TRUE;
}

MWF_PLUGIN_DEFINE("wlbench" MARK, "Benchmark plugin", plugin_init, "1.28.4", "LGPL",
                  "weftlens-bench", "weftlens benchmark", "https://example.org/bench", NULL)
