/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A program built against the installed SDK: lists the registry and drives one element of the
 * outside plugin through GObject. */
#include <mediaweft/mediaweft.h>

#include <stdio.h>

int main(int argc, char **argv) {
  mwf_init(&argc, &argv);
  GList *plugins = mwf_registry_get_plugin_list(mwf_registry_get());
  for (GList *l = plugins; l; l = l->next) {
    MwfPlugin *p = MWF_PLUGIN(l->data);
    GList *features =
        mwf_registry_get_feature_list_by_plugin(mwf_registry_get(), mwf_plugin_get_name(p));
    printf("%s:", mwf_plugin_get_name(p));
    for (GList *f = features; f; f = f->next)
      printf(" %s", mwf_object_get_name(MWF_OBJECT(f->data)));
    printf("\n");
    mwf_plugin_feature_list_free(features);
  }
  mwf_plugin_list_free(plugins);
  MwfElement *e = mwf_element_factory_make("extgain", "g");
  if (!e)
    return 1;
  g_object_ref_sink(e);
  g_object_set(e, "gain", 2.5, "label", "loud", NULL);
  gdouble gain;
  gchar *label;
  g_object_get(e, "gain", &gain, "label", &label, NULL);
  printf("gain=%.2f label=%s pads=%u\n", gain, label, mwf_element_get_num_pads(e));
  g_free(label);
  g_object_unref(e);
  return 0;
}
