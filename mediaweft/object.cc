// SPDX-License-Identifier: LGPL-2.1-or-later
// MwfObject: name, parent and flags on top of GInitiallyUnowned.
#include "internal.h"

namespace {
// Gives library objects a name, a parent link and a word of flags, held in GObject private data.
// Plain functions read and change them, and the "name" and "parent" property setters go through
// those same functions, so the refusals there apply to both routes. The name is generated the
// first time it is read, unless one was set before. Once an object has both a name and a parent,
// its name is fixed until the parent is cleared.
struct MwfObjectPrivate {
  gchar *name;
  MwfObject *parent; // not referenced: the parent owns the child
  guint32 flags;
};
enum { PROP_0, PROP_NAME, PROP_PARENT };
} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MwfObject, mwf_object, G_TYPE_INITIALLY_UNOWNED)

static void mwf_object_set_property(GObject *object, guint id, const GValue *value,
                                    GParamSpec *pspec) {
  switch (id) {
  case PROP_NAME:
    mwf_object_set_name(MWF_OBJECT(object), g_value_get_string(value));
    break;
  case PROP_PARENT:
    mwf_object_set_parent(MWF_OBJECT(object), MWF_OBJECT(g_value_get_object(value)));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void mwf_object_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *priv = static_cast<MwfObjectPrivate *>(mwf_object_get_instance_private(MWF_OBJECT(object)));
  switch (id) {
  case PROP_NAME:
    g_value_set_string(value, mwf_object_get_name(MWF_OBJECT(object)));
    break;
  case PROP_PARENT:
    // g_value_set_object takes a reference of its own, so the value may outlive the borrowed
    // pointer kept here.
    g_value_set_object(value, priv->parent);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// The name is the one owned field. The parent is not unreferenced, since no reference was taken
// when it was set.
static void mwf_object_finalize(GObject *object) {
  auto *priv = static_cast<MwfObjectPrivate *>(mwf_object_get_instance_private(MWF_OBJECT(object)));
  g_free(priv->name);
  G_OBJECT_CLASS(mwf_object_parent_class)->finalize(object);
}

// Neither property is a construct property, so g_object_new without arguments leaves the name null
// and costs no string.
static void mwf_object_class_init(MwfObjectClass *klass) {
  GObjectClass *gclass = G_OBJECT_CLASS(klass);
  gclass->set_property = mwf_object_set_property;
  gclass->get_property = mwf_object_get_property;
  gclass->finalize = mwf_object_finalize;
  g_object_class_install_property(
      gclass, PROP_NAME,
      g_param_spec_string("name", "Name", "The name of the object", nullptr,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      gclass, PROP_PARENT,
      g_param_spec_object("parent", "Parent", "The parent of the object", MWF_TYPE_OBJECT,
                          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// GObject hands out private data zero-filled: null name, null parent, flags 0. Naming on first use
// relies on that null.
static void mwf_object_init(MwfObject *) {}

static MwfObjectPrivate *priv_of(MwfObject *object) {
  return static_cast<MwfObjectPrivate *>(mwf_object_get_instance_private(object));
}

const gchar *mwf_object_get_name(MwfObject *object) {
  g_return_val_if_fail(MWF_IS_OBJECT(object), nullptr);
  if (!priv_of(object)->name) // named on first use, not at construction: that costs
    mwf_object_set_name(object, nullptr);
  return priv_of(object)->name;
}

gboolean mwf_object_set_name(MwfObject *object, const gchar *name) {
  g_return_val_if_fail(MWF_IS_OBJECT(object), FALSE);
  MwfObjectPrivate *priv = priv_of(object);
  // A child that has no name yet gets past this test, which mwf_object_get_name needs to name it
  // late. Null counts as a different name, so a named child cannot be renamed automatically
  // either.
  if (priv->parent && g_strcmp0(priv->name, name) != 0 && priv->name)
    return FALSE; // children keep their names: parents index them
  if (!name) {
    // An unnamed object is named after its type and a counter, lower case.
    static GHashTable *counters = g_hash_table_new(g_direct_hash, g_direct_equal);
    GType type = G_OBJECT_TYPE(object);
    // A type not seen before yields null, hence 0. The first unnamed MwfPlugin becomes
    // "mwfplugin0", the next "mwfplugin1"; subclasses count separately.
    guint n = GPOINTER_TO_UINT(g_hash_table_lookup(counters, GSIZE_TO_POINTER(type)));
    g_hash_table_insert(counters, GSIZE_TO_POINTER(type), GUINT_TO_POINTER(n + 1));
    gchar *lower = g_ascii_strdown(g_type_name(type), -1);
    g_free(priv->name);
    priv->name = g_strdup_printf("%s%u", lower, n);
    g_free(lower);
    return TRUE;
  }
  g_free(priv->name);
  priv->name = g_strdup(name);
  return TRUE;
}

// Returns a new reference, which the caller must drop, or null without a parent.
MwfObject *mwf_object_get_parent(MwfObject *object) {
  g_return_val_if_fail(MWF_IS_OBJECT(object), nullptr);
  MwfObject *parent = priv_of(object)->parent;
  return parent ? MWF_OBJECT(g_object_ref(parent)) : nullptr;
}

gboolean mwf_object_set_parent(MwfObject *object, MwfObject *parent) {
  g_return_val_if_fail(MWF_IS_OBJECT(object), FALSE);
  g_return_val_if_fail(parent == nullptr || MWF_IS_OBJECT(parent), FALSE);
  g_return_val_if_fail(object != parent, FALSE);
  MwfObjectPrivate *priv = priv_of(object);
  // Moving to another parent takes two steps, clearing first. Setting the same parent again is
  // refused too.
  if (priv->parent && parent)
    return FALSE;
  priv->parent = parent;
  return TRUE;
}

void mwf_object_unparent(MwfObject *object) {
  g_return_if_fail(MWF_IS_OBJECT(object));
  priv_of(object)->parent = nullptr;
}

guint32 mwf_object_get_flags(MwfObject *object) {
  g_return_val_if_fail(MWF_IS_OBJECT(object), 0);
  return priv_of(object)->flags;
}

void mwf_object_set_flags(MwfObject *object, guint32 flags) {
  g_return_if_fail(MWF_IS_OBJECT(object));
  // Adds bits and keeps the others: 0x1 with 0x4 added becomes 0x5, and unsetting 0x1 then leaves
  // 0x4.
  priv_of(object)->flags |= flags;
}

void mwf_object_unset_flags(MwfObject *object, guint32 flags) {
  g_return_if_fail(MWF_IS_OBJECT(object));
  priv_of(object)->flags &= ~flags;
}

gpointer mwf_object_ref(gpointer object) {
  return g_object_ref(object);
}
void mwf_object_unref(gpointer object) {
  g_object_unref(object);
}
