/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* bare_load DIR [--objects]: opens every plugin module of DIR (sorted by name) the way the
 * framework loads a plugin for good, finds its descriptor and keeps the module open: the dynamic
 * loader's own floor for "weftlens -a", which loads every module.
 * With --objects it then does, with plain GObject and nothing of the framework, the work "-a"
 * cannot avoid for each of the ten elements per module it shows: a type of its own registered,
 * its class made with the benchmark element's two properties, an instance with two child objects
 * (its pads), both properties read and turned into text, everything released. A lower bound: a
 * real element's class chain, caps, pad templates and report cost more. */
#include <mediaweft/mediaweft.h>

#include <glib-object.h>
#include <gmodule.h>
#include <stdio.h>
#include <string.h>

typedef struct {
  GObject parent;
  gint level;
  gchar *label;
} FloorElement;
typedef struct {
  GObjectClass parent_class;
} FloorElementClass;

enum { PROP_0, PROP_LEVEL, PROP_LABEL };
static GObjectClass *parent_class;

static void floor_set_property(GObject *object, guint id, const GValue *value, GParamSpec *p) {
  FloorElement *self = (FloorElement *)object;
  if (id == PROP_LEVEL)
    self->level = g_value_get_int(value);
  else if (id == PROP_LABEL) {
    g_free(self->label);
    self->label = g_value_dup_string(value);
  } else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, p);
}

static void floor_get_property(GObject *object, guint id, GValue *value, GParamSpec *p) {
  FloorElement *self = (FloorElement *)object;
  if (id == PROP_LEVEL)
    g_value_set_int(value, self->level);
  else if (id == PROP_LABEL)
    g_value_set_string(value, self->label);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, p);
}

static void floor_finalize(GObject *object) {
  g_free(((FloorElement *)object)->label);
  parent_class->finalize(object);
}

static void floor_class_init(gpointer klass, gpointer data) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  (void)data;
  parent_class = g_type_class_peek_parent(klass);
  object_class->set_property = floor_set_property;
  object_class->get_property = floor_get_property;
  object_class->finalize = floor_finalize;
  g_object_class_install_property(object_class, PROP_LEVEL,
                                  g_param_spec_int("level", "Level", "How much", 0, 100, 50,
                                                   G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(object_class, PROP_LABEL,
                                  g_param_spec_string("label", "Label", "What it is called",
                                                      "bench",
                                                      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
}

static void floor_init(GTypeInstance *instance, gpointer klass) {
  (void)klass;
  ((FloorElement *)instance)->level = 50;
  ((FloorElement *)instance)->label = g_strdup("bench");
}

static void make_floor_objects(guint count) {
  static const gchar *const names[] = {"level", "label"};
  for (guint i = 0; i < count; i++) {
    gchar type_name[32];
    g_snprintf(type_name, sizeof type_name, "BareLoadFloor%u", i);
    const GTypeInfo info = {sizeof(FloorElementClass),
                            NULL,
                            NULL,
                            floor_class_init,
                            NULL,
                            NULL,
                            sizeof(FloorElement),
                            0,
                            floor_init,
                            NULL};
    GType type = g_type_register_static(G_TYPE_OBJECT, type_name, &info, 0);
    GObject *element = g_object_new(type, NULL);
    GObject *pads[2] = {g_object_new(G_TYPE_OBJECT, NULL), g_object_new(G_TYPE_OBJECT, NULL)};
    for (guint j = 0; j < G_N_ELEMENTS(names); j++) {
      GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), names[j]);
      GValue value = G_VALUE_INIT;
      g_value_init(&value, spec->value_type);
      g_object_get_property(element, spec->name, &value);
      g_free(g_strdup_value_contents(&value));
      g_value_unset(&value);
    }
    g_object_unref(pads[0]);
    g_object_unref(pads[1]);
    g_object_unref(element);
  }
}

static gint compare_names(gconstpointer a, gconstpointer b) {
  return strcmp(*(const gchar *const *)a, *(const gchar *const *)b);
}

int main(int argc, char **argv) {
  gboolean objects = argc == 3 && strcmp(argv[2], "--objects") == 0;
  if (argc != 2 && !objects) {
    fprintf(stderr, "usage: bare_load DIR [--objects]\n");
    return 2;
  }
  GDir *dir = g_dir_open(argv[1], 0, NULL);
  if (dir == NULL)
    return 1;
  GPtrArray *names = g_ptr_array_new_with_free_func(g_free);
  const gchar *name;
  while ((name = g_dir_read_name(dir)) != NULL)
    if (g_str_has_suffix(name, ".so"))
      g_ptr_array_add(names, g_build_filename(argv[1], name, NULL));
  g_dir_close(dir);
  g_ptr_array_sort(names, compare_names);
  guint opened = 0;
  for (guint i = 0; i < names->len; i++) {
    GModule *module = g_module_open(g_ptr_array_index(names, i), BARE_LOAD_FLAGS);
    gpointer desc = NULL;
    if (module != NULL && g_module_symbol(module, MWF_PLUGIN_DESC_SYMBOL, &desc) && desc != NULL)
      opened++;
  }
  if (objects)
    make_floor_objects(10 * opened);
  printf("%u modules\n", opened);
  g_ptr_array_unref(names);
  return opened == 0;
}
