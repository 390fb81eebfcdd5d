// SPDX-License-Identifier: LGPL-2.1-or-later
// Processor queries of a library built without a native target: nothing is known.
#include <vekto/vekto.h>

extern "C" {

void vekto_get_data_cache_sizes(int *level1, int *level2, int *level3) {
  if (level1)
    *level1 = 0;
  if (level2)
    *level2 = 0;
  if (level3)
    *level3 = 0;
}

void vekto_get_cpu_family_model_stepping(int *family, int *model, int *stepping) {
  if (family)
    *family = 0;
  if (model)
    *model = 0;
  if (stepping)
    *stepping = 0;
}

const char *vekto_get_cpu_name(void) {
  return "unknown";
}

} // extern "C"
