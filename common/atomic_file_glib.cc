// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/atomic_file_glib.h"

#include <cstring>

#include "common/holders.h"

namespace {

// Writes a whole file through atomic_file_write and turns a failure into a G_FILE_ERROR. The
// failed step chooses the message text, while the saved errno gives both the GError code and the
// reason at the end. The texts are looked up in GLib's own "glib20" catalogue, so they have to
// match its message ids exactly, curly quotes included, or they come out untranslated.
void set_file_error(GError **error, const gchar *filename, const gchar *format, int saved_errno) {
  GCharPtr display_name(g_filename_display_name(filename));
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno),
              g_dgettext("glib20", format), display_name.get(), g_strerror(saved_errno));
}

} // namespace

void kit_set_atomic_file_error(GError **error, const gchar *filename, const AtomicError &failure) {
  const gchar *path = failure.path.c_str();
  int saved_errno = failure.error_number;
  switch (failure.step) {
  // This message names two files, the temporary one from the failure and the target as the caller
  // gave it, so the one-name helper does not fit.
  case AtomicStep::rename: {
    GCharPtr display_tmp(g_filename_display_name(path));
    GCharPtr display_name(g_filename_display_name(filename));
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno),
                g_dgettext("glib20", "Failed to rename file “%s” to “%s”: g_rename() failed: %s"),
                display_tmp.get(), display_name.get(), g_strerror(saved_errno));
    break;
  }
  case AtomicStep::write:
    set_file_error(error, path, "Failed to write file “%s”: write() failed: %s", saved_errno);
    break;
  case AtomicStep::sync:
    set_file_error(error, path, "Failed to write file “%s”: fsync() failed: %s", saved_errno);
    break;
  // The reason stands alone here, without a file name; it is no format string, hence the literal
  // setter.
  case AtomicStep::close:
    g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(saved_errno),
                        g_strerror(saved_errno));
    break;
  case AtomicStep::create:
  case AtomicStep::link:
    set_file_error(error, path, "Failed to create file “%s”: %s", saved_errno);
    break;
  default: // a device or pipe that cannot be opened, a link that leads nowhere
    set_file_error(error, path, "Failed to open file “%s”: %s", saved_errno);
    break;
  }
}

gboolean kit_file_set_contents(const gchar *filename, const gchar *contents, gssize length,
                               GError **error) {
  // A negative length means NUL-terminated contents; 0 is taken as given and writes an empty file.
  if (length < 0)
    length = gssize(strlen(contents));
  AtomicError failure;
  if (atomic_file_write(filename, contents, size_t(length), &failure))
    return TRUE;
  kit_set_atomic_file_error(error, filename, failure);
  return FALSE;
}
