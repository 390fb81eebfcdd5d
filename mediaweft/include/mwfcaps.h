/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Caps (media type descriptions), their structures and caps features. */
#pragma once

#include <mediaweft/mwfvalue.h>

G_BEGIN_DECLS

/* ---- structures: a name and ordered, typed fields ---- */

typedef struct _MwfStructure MwfStructure;
#define MWF_TYPE_STRUCTURE (mwf_structure_get_type())
MWF_API GType mwf_structure_get_type(void); /* boxed "MwfStructure" (copy / free) */

/* Called per field in order; return FALSE to stop. */
typedef gboolean (*MwfStructureForeachFunc)(const gchar *field_name, const GValue *value,
                                            gpointer user_data);

/* Names start with a letter and go on with letters, digits and any of "/-_.:+". */
MWF_API MwfStructure *mwf_structure_new_empty(const gchar *name);
/* Fields as name, GType, value, ..., NULL (values as for g_value_set_*; strings copied). */
MWF_API MwfStructure *mwf_structure_new(const gchar *name, const gchar *first_field,
                                        ...) G_GNUC_NULL_TERMINATED;
MWF_API MwfStructure *mwf_structure_copy(const MwfStructure *structure);
MWF_API void mwf_structure_free(MwfStructure *structure);
MWF_API const gchar *mwf_structure_get_name(const MwfStructure *structure);
MWF_API gboolean mwf_structure_has_name(const MwfStructure *structure, const gchar *name);
MWF_API guint mwf_structure_n_fields(const MwfStructure *structure);
MWF_API const gchar *mwf_structure_nth_field_name(const MwfStructure *structure, guint index);
MWF_API gboolean mwf_structure_has_field(const MwfStructure *structure, const gchar *field);
MWF_API const GValue *mwf_structure_get_value(const MwfStructure *structure, const gchar *field);
/* Copies the value (set) or takes it over (take), replacing a field of the same name. */
MWF_API void mwf_structure_set_value(MwfStructure *structure, const gchar *field,
                                     const GValue *value);
MWF_API void mwf_structure_take_value(MwfStructure *structure, const gchar *field, GValue *value);
MWF_API void mwf_structure_set(MwfStructure *structure, const gchar *first_field,
                               ...) G_GNUC_NULL_TERMINATED;
MWF_API void mwf_structure_remove_field(MwfStructure *structure, const gchar *field);
MWF_API gboolean mwf_structure_foreach(const MwfStructure *structure, MwfStructureForeachFunc func,
                                       gpointer user_data);
MWF_API gboolean mwf_structure_is_equal(const MwfStructure *a, const MwfStructure *b);
/* "name, field=(type)value, ..." (newly allocated); reads back with from_string. */
MWF_API gchar *mwf_structure_to_string(const MwfStructure *structure);
/* NULL on bad text; end (if given) receives where parsing stopped. */
MWF_API MwfStructure *mwf_structure_from_string(const gchar *text, const gchar **end);

MWF_API gboolean mwf_structure_get_int(const MwfStructure *structure, const gchar *field,
                                       gint *value);
MWF_API const gchar *mwf_structure_get_string(const MwfStructure *structure, const gchar *field);

/* ---- caps features: what memory or meta a structure needs ---- */

typedef struct _MwfCapsFeatures MwfCapsFeatures;
#define MWF_TYPE_CAPS_FEATURES (mwf_caps_features_get_type())
MWF_API GType mwf_caps_features_get_type(void); /* boxed "MwfCapsFeatures" */

#define MWF_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY "memory:SystemMemory"
/* The shared system-memory feature set; never free it. */
#define MWF_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY (mwf_caps_features_get_system_memory())
MWF_API const MwfCapsFeatures *mwf_caps_features_get_system_memory(void);

MWF_API MwfCapsFeatures *mwf_caps_features_new_empty(void);
MWF_API MwfCapsFeatures *mwf_caps_features_new_any(void);
MWF_API MwfCapsFeatures *mwf_caps_features_new(const gchar *first_feature,
                                               ...) G_GNUC_NULL_TERMINATED;
MWF_API MwfCapsFeatures *mwf_caps_features_copy(const MwfCapsFeatures *features);
MWF_API void mwf_caps_features_free(MwfCapsFeatures *features);
MWF_API void mwf_caps_features_add(MwfCapsFeatures *features, const gchar *feature);
MWF_API gboolean mwf_caps_features_contains(const MwfCapsFeatures *features, const gchar *feature);
MWF_API guint mwf_caps_features_get_size(const MwfCapsFeatures *features);
MWF_API const gchar *mwf_caps_features_get_nth(const MwfCapsFeatures *features, guint i);
MWF_API gboolean mwf_caps_features_is_any(const MwfCapsFeatures *features);
MWF_API gboolean mwf_caps_features_is_equal(const MwfCapsFeatures *a, const MwfCapsFeatures *b);
/* "memory:SystemMemory, meta:Foo" or "ANY" (newly allocated). */
MWF_API gchar *mwf_caps_features_to_string(const MwfCapsFeatures *features);
MWF_API MwfCapsFeatures *mwf_caps_features_from_string(const gchar *text);

/* ---- caps: ANY, EMPTY, or structures each with optional features ---- */

typedef struct _MwfCaps MwfCaps;
#define MWF_TYPE_CAPS (mwf_caps_get_type())
MWF_API GType mwf_caps_get_type(void); /* boxed "MwfCaps" (copy = ref, free = unref) */

MWF_API MwfCaps *mwf_caps_new_any(void);
MWF_API MwfCaps *mwf_caps_new_empty(void);
MWF_API MwfCaps *mwf_caps_new_empty_simple(const gchar *media_type);
MWF_API MwfCaps *mwf_caps_ref(MwfCaps *caps);
MWF_API void mwf_caps_unref(MwfCaps *caps);
/* A deep, writable copy. */
MWF_API MwfCaps *mwf_caps_copy(const MwfCaps *caps);
MWF_API gboolean mwf_caps_is_writable(const MwfCaps *caps);
/* Takes the reference; returns caps that may be changed (a copy when shared). */
MWF_API MwfCaps *mwf_caps_make_writable(MwfCaps *caps);
MWF_API gboolean mwf_caps_is_any(const MwfCaps *caps);
MWF_API gboolean mwf_caps_is_empty(const MwfCaps *caps);
MWF_API guint mwf_caps_get_size(const MwfCaps *caps);
/* Owned by the caps; change it only on writable caps. */
MWF_API MwfStructure *mwf_caps_get_structure(const MwfCaps *caps, guint index);
/* Owned by the caps; NULL when the structure has no features (plain system memory). */
MWF_API MwfCapsFeatures *mwf_caps_get_features(const MwfCaps *caps, guint index);
/* Takes over structure (and features, which may be NULL). */
MWF_API void mwf_caps_append_structure(MwfCaps *caps, MwfStructure *structure);
MWF_API void mwf_caps_append_structure_full(MwfCaps *caps, MwfStructure *structure,
                                            MwfCapsFeatures *features);
MWF_API gboolean mwf_caps_is_equal(const MwfCaps *a, const MwfCaps *b);
/* "ANY", "EMPTY", or "s1; s2" with features as "name(feature, ...)" (newly allocated). */
MWF_API gchar *mwf_caps_to_string(const MwfCaps *caps);
/* NULL on bad text. */
MWF_API MwfCaps *mwf_caps_from_string(const gchar *text);

MWF_API void mwf_value_set_caps(GValue *value, const MwfCaps *caps);
MWF_API const MwfCaps *mwf_value_get_caps(const GValue *value);
MWF_API void mwf_value_set_structure(GValue *value, const MwfStructure *structure);
MWF_API const MwfStructure *mwf_value_get_structure(const GValue *value);
#define MWF_VALUE_HOLDS_CAPS(v) (G_VALUE_HOLDS((v), MWF_TYPE_CAPS))
#define MWF_VALUE_HOLDS_STRUCTURE(v) (G_VALUE_HOLDS((v), MWF_TYPE_STRUCTURE))

/* Caps written as text in a plugin, parsed on first use. */
typedef struct {
  MwfCaps *caps;       /* filled in by mwf_static_caps_get */
  const gchar *string; /* NULL: no caps given */
} MwfStaticCaps;
#define MWF_STATIC_CAPS(str)                                                                       \
  { NULL, str }
#define MWF_STATIC_CAPS_NONE                                                                       \
  { NULL, NULL }
/* A new reference, or NULL when the static caps have no text (or bad text). */
MWF_API MwfCaps *mwf_static_caps_get(MwfStaticCaps *static_caps);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(MwfCaps, mwf_caps_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MwfStructure, mwf_structure_free)

G_END_DECLS
