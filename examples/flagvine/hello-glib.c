/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A tiny GLib program built with the flags flagvine reports. */
#include <glib.h>
#include <stdio.h>

int main(void) {
  const char *mismatch = glib_check_version(2, 74, 0);
  if (mismatch != NULL) {
    fprintf(stderr, "GLib too old: %s\n", mismatch);
    return 1;
  }
  gchar **words = g_strsplit("flags from flagvine", " ", -1);
  gchar *joined = g_strjoinv("+", words);
  printf("hello from GLib %u.%u.%u: %s\n", glib_major_version, glib_minor_version,
         glib_micro_version, joined);
  g_free(joined);
  g_strfreev(words);
  return 0;
}
