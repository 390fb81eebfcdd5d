// SPDX-License-Identifier: LGPL-2.1-or-later
// prefcast: compiles settings schema files into a compiled schema cache.
#include <libintl.h>

#include "common/platform.h"
#include "prefcast/compiler.h"

// The run's model stays reachable from here until exit; the system reclaims them
// far faster than freeing them record by record would.
static PrefcastLeftovers leftovers;

int main(int argc, char **argv) {
  kit_init_locale("glib20", KIT_GLIB_LOCALEDIR);
  textdomain("glib20");
  return prefcast_main(argc, argv, &leftovers);
}
