/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* bare_load DIR: opens every plugin module of DIR (sorted by name) the way the framework loads
 * a plugin for good, finds its descriptor and keeps the module open: the dynamic loader's own
 * floor for "weftlens -a", which loads every module. */
#include <mediaweft/mediaweft.h>

#include <gmodule.h>
#include <stdio.h>
#include <string.h>

static gint compare_names(gconstpointer a, gconstpointer b) {
  return strcmp(*(const gchar *const *)a, *(const gchar *const *)b);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bare_load DIR\n");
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
  printf("%u modules\n", opened);
  g_ptr_array_unref(names);
  return opened == 0;
}
