// prefcast: compiles settings schema files into a compiled schema cache.
#include <libintl.h>

#include "common/platform.h"
#include "prefcast/compiler.h"

int main(int argc, char **argv) {
  kit_init_locale("glib20", KIT_GLIB_LOCALEDIR);
  textdomain("glib20");
  return prefcast_main(argc, argv);
}
