/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* MwfObject: the framework's base object, with a name, a parent and flags. Objects start
 * with a floating reference, which a container (bin, element, registry) sinks. */
#pragma once

#include <mediaweft/mwfinfo.h>

G_BEGIN_DECLS

#define MWF_TYPE_OBJECT (mwf_object_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfObject, mwf_object, MWF, OBJECT, GInitiallyUnowned);

struct _MwfObjectClass {
  GInitiallyUnownedClass parent_class;
  gpointer _mwf_reserved[4];
};

/* Flag bits of the base object; subclasses use bits from MWF_OBJECT_FLAG_LAST up. */
typedef enum {
  MWF_OBJECT_FLAG_MAY_BE_LEAKED = (1 << 0),
  MWF_OBJECT_FLAG_LAST = (1 << 4),
} MwfObjectFlags;

/* The name is owned by the object: valid until it is renamed or finalised. */
MWF_API const gchar *mwf_object_get_name(MwfObject *object);
MWF_API gboolean mwf_object_set_name(MwfObject *object, const gchar *name);
/* A new reference, or NULL. */
MWF_API MwfObject *mwf_object_get_parent(MwfObject *object);
/* The parent is not referenced by the child (it owns the child). */
MWF_API gboolean mwf_object_set_parent(MwfObject *object, MwfObject *parent);
MWF_API void mwf_object_unparent(MwfObject *object);
MWF_API guint32 mwf_object_get_flags(MwfObject *object);
MWF_API void mwf_object_set_flags(MwfObject *object, guint32 flags);
MWF_API void mwf_object_unset_flags(MwfObject *object, guint32 flags);
MWF_API gpointer mwf_object_ref(gpointer object);
MWF_API void mwf_object_unref(gpointer object);

#define MWF_OBJECT_NAME(obj) (mwf_object_get_name(MWF_OBJECT(obj)))
#define MWF_OBJECT_FLAGS(obj) (mwf_object_get_flags(MWF_OBJECT(obj)))
#define MWF_OBJECT_FLAG_IS_SET(obj, flag) ((MWF_OBJECT_FLAGS(obj) & (flag)) == (flag))

/* Class properties, recorded per class as they are installed, so that listing a class's
 * properties reads only its own ancestry. GLib 2.74 lists them by walking every property of
 * every class made so far, which grows with the number of loaded features. Code built with
 * these headers installs properties through the recording forms below (the GLib names are
 * redirected to them); the listing is then the one g_object_class_list_properties gives. */
MWF_API void mwf_object_class_install_property(GObjectClass *klass, guint property_id,
                                               GParamSpec *pspec);
MWF_API void mwf_object_class_install_properties(GObjectClass *klass, guint n_pspecs,
                                                 GParamSpec **pspecs);
MWF_API void mwf_object_class_override_property(GObjectClass *klass, guint property_id,
                                                const gchar *name);
/* The class's properties (its own and inherited, one per name), as
 * g_object_class_list_properties; free the array with g_free. */
MWF_API GParamSpec **mwf_object_class_list_properties(GObjectClass *klass, guint *n_properties);

#ifndef MWF_NO_PROPERTY_RECORDS
#define g_object_class_install_property(klass, property_id, pspec)                                 \
  mwf_object_class_install_property((klass), (property_id), (pspec))
#define g_object_class_install_properties(klass, n_pspecs, pspecs)                                 \
  mwf_object_class_install_properties((klass), (n_pspecs), (pspecs))
#define g_object_class_override_property(klass, property_id, name)                                 \
  mwf_object_class_override_property((klass), (property_id), (name))
#endif

G_END_DECLS
