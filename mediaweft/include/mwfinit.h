/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Start-up, version and shut-down of the Mediaweft framework. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

#define MWF_VERSION_MAJOR 1
#define MWF_VERSION_MINOR 28
#define MWF_VERSION_MICRO 4
#define MWF_VERSION_NANO 0

#define MWF_API __attribute__((visibility("default")))

#define MWF_CORE_ERROR (mwf_core_error_quark())
typedef enum {
  MWF_CORE_ERROR_FAILED = 1,
  MWF_CORE_ERROR_BAD_OPTION = 2,
} MwfCoreError;
MWF_API GQuark mwf_core_error_quark(void);

/* Initialises the framework: debug settings, types, the registry (scanned or read from the
 * cache) and the tracers of MWF_TRACERS. Framework options ("--mwf-...") are taken out of
 * argv when argc/argv are given. Calling it again does nothing. Aborts on failure;
 * mwf_init_check reports it instead. */
MWF_API void mwf_init(int *argc, char ***argv);
MWF_API gboolean mwf_init_check(int *argc, char ***argv, GError **error);
MWF_API gboolean mwf_is_initialized(void);

/* The framework's options (debug level and categories, plugin path, extra plugin files,
 * registry cache switch). Parsing a context that holds the group initialises the framework;
 * a bad value or a failed initialisation makes parsing fail with an error text. */
MWF_API GOptionGroup *mwf_init_get_option_group(void);

/* "Mediaweft 1.28.4" (newly allocated). */
MWF_API gchar *mwf_version_string(void);
MWF_API void mwf_version(guint *major, guint *minor, guint *micro, guint *nano);

G_END_DECLS
