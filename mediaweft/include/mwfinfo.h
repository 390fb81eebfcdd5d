/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Debug logging and the framework's printf. */
#pragma once

#include <glib-object.h>
#include <mediaweft/mwfinit.h>
#include <stdarg.h>

G_BEGIN_DECLS

typedef enum {
  MWF_LEVEL_NONE = 0,
  MWF_LEVEL_ERROR = 1,
  MWF_LEVEL_WARNING = 2,
  MWF_LEVEL_FIXME = 3,
  MWF_LEVEL_INFO = 4,
  MWF_LEVEL_DEBUG = 5,
  MWF_LEVEL_LOG = 6,
  MWF_LEVEL_TRACE = 7,
  MWF_LEVEL_COUNT
} MwfDebugLevel;

/* A named debug category; categories live as long as the process. */
typedef struct _MwfDebugCategory MwfDebugCategory;

/* Returns the category of that name, making it on first use. */
MWF_API MwfDebugCategory *mwf_debug_category_new(const gchar *name, const gchar *description);
MWF_API const gchar *mwf_debug_category_get_name(MwfDebugCategory *category);
MWF_API MwfDebugLevel mwf_debug_category_get_threshold(MwfDebugCategory *category);
MWF_API void mwf_debug_category_set_threshold(MwfDebugCategory *category, MwfDebugLevel level);
/* The framework's own category, "mediaweft". */
MWF_API MwfDebugCategory *mwf_debug_category_get_default(void);

/* Debug logging is active once any threshold is above MWF_LEVEL_NONE (the --mwf-debug-level
 * and --mwf-debug options, or MWF_DEBUG). */
MWF_API gboolean mwf_debug_is_active(void);
MWF_API void mwf_debug_set_active(gboolean active);
MWF_API MwfDebugLevel mwf_debug_get_default_threshold(void);
MWF_API void mwf_debug_set_default_threshold(MwfDebugLevel level);
/* "name:level,other:level" or a bare level for the default; FALSE on a bad list. */
MWF_API gboolean mwf_debug_set_threshold_from_string(const gchar *list, gboolean reset);
/* "ERROR", "WARN", ... */
MWF_API const gchar *mwf_debug_level_get_name(MwfDebugLevel level);

/* Writes one line to standard error when the category's threshold admits the level:
 * "<elapsed> <pid> <LEVEL> <category> <file>:<line>:<function>:<object> <message>".
 * object may be NULL; an MwfObject is shown by its name. */
MWF_API void mwf_debug_log(MwfDebugCategory *category, MwfDebugLevel level, const gchar *file,
                           const gchar *function, gint line, GObject *object, const gchar *format,
                           ...) G_GNUC_PRINTF(7, 8);
MWF_API void mwf_debug_log_valist(MwfDebugCategory *category, MwfDebugLevel level,
                                  const gchar *file, const gchar *function, gint line,
                                  GObject *object, const gchar *format, va_list args)
    G_GNUC_PRINTF(7, 0);

#define MWF_CAT_LEVEL_LOG(cat, level, object, ...)                                                 \
  G_STMT_START {                                                                                   \
    if (mwf_debug_is_active())                                                                     \
      mwf_debug_log((cat), (level), __FILE__, G_STRFUNC, __LINE__, (GObject *)(object),            \
                    __VA_ARGS__);                                                                  \
  }                                                                                                \
  G_STMT_END
#define MWF_CAT_ERROR(cat, ...) MWF_CAT_LEVEL_LOG(cat, MWF_LEVEL_ERROR, NULL, __VA_ARGS__)
#define MWF_CAT_WARNING(cat, ...) MWF_CAT_LEVEL_LOG(cat, MWF_LEVEL_WARNING, NULL, __VA_ARGS__)
#define MWF_CAT_INFO(cat, ...) MWF_CAT_LEVEL_LOG(cat, MWF_LEVEL_INFO, NULL, __VA_ARGS__)
#define MWF_CAT_DEBUG(cat, ...) MWF_CAT_LEVEL_LOG(cat, MWF_LEVEL_DEBUG, NULL, __VA_ARGS__)
#define MWF_CAT_LOG(cat, ...) MWF_CAT_LEVEL_LOG(cat, MWF_LEVEL_LOG, NULL, __VA_ARGS__)

/* The framework's printf: GLib's printf rules; a newly allocated string. */
MWF_API gchar *mwf_info_strdup_vprintf(const gchar *format, va_list args) G_GNUC_PRINTF(1, 0);
MWF_API gchar *mwf_info_strdup_printf(const gchar *format, ...) G_GNUC_PRINTF(1, 2);

G_END_DECLS
