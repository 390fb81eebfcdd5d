/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the start-up benchmark times: the framework's start-up and one look at the registry. */
#include <mediaweft/mediaweft.h>

#include <stdio.h>

int main(int argc, char **argv) {
  mwf_init(&argc, &argv);
  printf("%u plugins\n", mwf_registry_get_plugin_count(mwf_registry_get()));
  return 0;
}
