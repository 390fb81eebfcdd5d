// SPDX-License-Identifier: LGPL-2.1-or-later
// Debug categories, thresholds, the log line and the framework's printf.
#include "internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Keeps one record per debug category name in a process-wide table and uses its threshold to
// decide whether a log message reaches stderr. Thresholds come from the default level, a setter
// call or a parsed list such as "3,mediaweft:5". Threshold changes end in update_active, which
// refreshes the flag that mwf_debug_is_active returns. A log call picks its category, compares
// levels and only then formats the text.
struct _MwfDebugCategory {
  gchar *name;
  gchar *description;
  MwfDebugLevel threshold;
  // Set once a threshold was chosen for this category by name; from then on a change of the
  // default level passes it by.
  bool explicit_threshold;
};

namespace {
// Built on first use, so static initialisers in other source files can create categories whatever
// order they run in. The table has no destroy functions; categories stay until the process ends.
GHashTable *categories() {
  static GHashTable *table = g_hash_table_new(g_str_hash, g_str_equal);
  return table;
}
MwfDebugLevel default_threshold = MWF_LEVEL_NONE;
bool active = false;
// Taken when static data is initialised; the times in log lines count from here.
gint64 start_time = g_get_monotonic_time();
// Indexed by level, so the order must follow the values of MwfDebugLevel.
const char *const level_names[] = {"NONE", "ERROR", "WARN", "FIXME",
                                   "INFO", "DEBUG", "LOG",  "TRACE"};

// A default above NONE settles the answer without a walk; otherwise the walk ends at the first
// category above NONE.
void update_active() {
  bool any = default_threshold > MWF_LEVEL_NONE;
  GHashTableIter it;
  gpointer value;
  g_hash_table_iter_init(&it, categories());
  while (!any && g_hash_table_iter_next(&it, nullptr, &value))
    any = static_cast<MwfDebugCategory *>(value)->threshold > MWF_LEVEL_NONE;
  active = any;
}

// Names are tried first, in any letter case, then numbers: "warn" and "2" give the same level. The
// output is written only on success.
bool parse_level(const char *text, MwfDebugLevel *level) {
  for (int i = 0; i < MWF_LEVEL_COUNT; i++)
    if (g_ascii_strcasecmp(text, level_names[i]) == 0) {
      *level = MwfDebugLevel(i);
      return true;
    }
  char *end;
  guint64 n = g_ascii_strtoull(text, &end, 10);
  // The number parser alone would read empty text as 0 and "3x" as 3, so both are refused here, as
  // are numbers past the last level.
  if (*text == '\0' || *end || n >= MWF_LEVEL_COUNT)
    return false;
  *level = MwfDebugLevel(n);
  return true;
}
} // namespace

MwfDebugCategory *mwf_debug_category_new(const gchar *name, const gchar *description) {
  g_return_val_if_fail(name != nullptr, nullptr);
  auto *cat = static_cast<MwfDebugCategory *>(g_hash_table_lookup(categories(), name));
  // One name means one record: a later call gets the same pointer with its threshold intact, and
  // its description is not used.
  if (cat)
    return cat;
  cat = g_new0(MwfDebugCategory, 1);
  cat->name = g_strdup(name);
  cat->description = g_strdup(description);
  // No update_active is needed, since a new category starts at the default level, which the flag
  // already takes into account.
  cat->threshold = default_threshold;
  // The key is the record's own name string, so the two must live equally long.
  g_hash_table_insert(categories(), cat->name, cat);
  return cat;
}
const gchar *mwf_debug_category_get_name(MwfDebugCategory *category) {
  g_return_val_if_fail(category != nullptr, nullptr);
  return category->name;
}
MwfDebugLevel mwf_debug_category_get_threshold(MwfDebugCategory *category) {
  g_return_val_if_fail(category != nullptr, MWF_LEVEL_NONE);
  return category->threshold;
}
void mwf_debug_category_set_threshold(MwfDebugCategory *category, MwfDebugLevel level) {
  g_return_if_fail(category != nullptr);
  category->threshold = level;
  category->explicit_threshold = true;
  update_active();
}
MwfDebugCategory *mwf_debug_category_get_default(void) {
  static MwfDebugCategory *cat = mwf_debug_category_new("mediaweft", "The framework itself");
  return cat;
}
gboolean mwf_debug_is_active(void) {
  return active;
}
// Switching on recomputes the flag instead of forcing it, so it stays false while no threshold is
// above NONE.
void mwf_debug_set_active(gboolean on) {
  if (on)
    update_active();
  else
    active = false;
}
MwfDebugLevel mwf_debug_get_default_threshold(void) {
  return default_threshold;
}
void mwf_debug_set_default_threshold(MwfDebugLevel level) {
  default_threshold = level;
  GHashTableIter it;
  gpointer value;
  g_hash_table_iter_init(&it, categories());
  while (g_hash_table_iter_next(&it, nullptr, &value)) {
    auto *cat = static_cast<MwfDebugCategory *>(value);
    if (!cat->explicit_threshold)
      cat->threshold = level;
  }
  update_active();
}
const gchar *mwf_debug_level_get_name(MwfDebugLevel level) {
  return level >= 0 && level < MWF_LEVEL_COUNT ? level_names[level] : "?";
}

gboolean mwf_debug_set_threshold_from_string(const gchar *list, gboolean reset) {
  g_return_val_if_fail(list != nullptr, FALSE);
  gchar **items = g_strsplit(list, ",", -1);
  // Check everything first, so a bad list changes nothing.
  bool ok = true;
  for (gchar **item = items; *item && ok; item++) {
    // The last colon splits the item, so "a:b:5" sets category "a:b" to level 5. An item that
    // starts with the colon has no name and is refused.
    gchar *colon = strrchr(*item, ':');
    MwfDebugLevel level;
    ok = parse_level(g_strstrip(colon ? colon + 1 : *item), &level) && (!colon || colon != *item);
  }
  if (ok) {
    if (reset)
      mwf_debug_set_default_threshold(MWF_LEVEL_NONE);
    // Named categories ignore the default, so "5,mediaweft:2" and "mediaweft:2,5" end the same:
    // mediaweft at 2, the categories not set by name at 5.
    for (gchar **item = items; *item; item++) {
      gchar *colon = strrchr(*item, ':');
      MwfDebugLevel level = MWF_LEVEL_NONE;
      parse_level(g_strstrip(colon ? colon + 1 : *item), &level);
      if (!colon) {
        mwf_debug_set_default_threshold(level);
        continue;
      }
      *colon = '\0';
      // A category not registered yet is created here, so its level is already in place when its
      // owner asks for it by name.
      mwf_debug_category_set_threshold(mwf_debug_category_new(g_strstrip(*item), nullptr), level);
    }
  }
  g_strfreev(items);
  return ok;
}

gboolean mwf_debug_parse_level(const gchar *text, MwfDebugLevel *level);
gboolean mwf_debug_parse_level(const gchar *text, MwfDebugLevel *level) {
  return parse_level(text, level);
}

void mwf_debug_log_valist(MwfDebugCategory *category, MwfDebugLevel level, const gchar *file,
                          const gchar *function, gint line, GObject *object, const gchar *format,
                          va_list args) {
  if (!category)
    category = mwf_debug_category_get_default();
  // Tested before any formatting, so a suppressed message costs no allocation.
  if (level <= MWF_LEVEL_NONE || level > category->threshold)
    return;
  gchar *message = g_strdup_vprintf(format, args);
  // Microseconds, split up below: 3725000042 prints as 1:02:05.000042.
  gint64 t = g_get_monotonic_time() - start_time;
  const char *object_name = "";
  if (object && MWF_IS_OBJECT(object))
    object_name = mwf_object_get_name(MWF_OBJECT(object)) ?: "";
  const char *base = file ? strrchr(file, '/') : nullptr;
  fprintf(stderr, "%u:%02u:%02u.%06u %5d %-5s %s %s:%d:%s:<%s> %s\n",
          guint(t / G_USEC_PER_SEC / 3600), guint(t / G_USEC_PER_SEC / 60 % 60),
          guint(t / G_USEC_PER_SEC % 60), guint(t % G_USEC_PER_SEC), int(getpid()),
          mwf_debug_level_get_name(level), category->name, base ? base + 1 : (file ?: ""), line,
          function ?: "", object_name, message);
  g_free(message);
}

void mwf_debug_log(MwfDebugCategory *category, MwfDebugLevel level, const gchar *file,
                   const gchar *function, gint line, GObject *object, const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  mwf_debug_log_valist(category, level, file, function, line, object, format, args);
  va_end(args);
}

gchar *mwf_info_strdup_vprintf(const gchar *format, va_list args) {
  g_return_val_if_fail(format != nullptr, nullptr);
  return g_strdup_vprintf(format, args);
}

gchar *mwf_info_strdup_printf(const gchar *format, ...) {
  va_list args;
  va_start(args, format);
  gchar *s = mwf_info_strdup_vprintf(format, args);
  va_end(args);
  return s;
}
