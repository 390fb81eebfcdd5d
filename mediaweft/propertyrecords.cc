// SPDX-License-Identifier: LGPL-2.1-or-later
// Each class's own property names, recorded as they are installed. Listing a class's
// properties then looks each name of its ancestry up (a hash lookup per name) instead of
// walking GLib's pool of every property of every class, which made listing all features
// grow with the square of their number.
#include "internal.h"

#include <algorithm>

#undef g_object_class_install_property
#undef g_object_class_install_properties
#undef g_object_class_override_property

namespace {

GMutex records_lock;

GQuark records_quark() {
  static GQuark q = g_quark_from_static_string("mwf-own-property-names");
  return q;
}

// The names are interned, so a name is one pointer however often it is seen.
void record(GObjectClass *klass, const gchar *name) {
  if (name == nullptr || g_object_class_find_property(klass, name) == nullptr)
    return; // GLib refused it and said why
  GType type = G_OBJECT_CLASS_TYPE(klass);
  const gchar *interned = g_intern_string(name);
  g_mutex_lock(&records_lock);
  auto *names = static_cast<GPtrArray *>(g_type_get_qdata(type, records_quark()));
  if (names == nullptr) {
    names = g_ptr_array_new(); // lives as long as the type
    g_type_set_qdata(type, records_quark(), names);
  }
  if (!g_ptr_array_find(names, interned, nullptr))
    g_ptr_array_add(names, const_cast<gchar *>(interned));
  g_mutex_unlock(&records_lock);
}

} // namespace

void mwf_object_class_install_property(GObjectClass *klass, guint property_id, GParamSpec *pspec) {
  g_return_if_fail(G_IS_OBJECT_CLASS(klass) && G_IS_PARAM_SPEC(pspec));
  gchar *name = g_strdup(g_param_spec_get_name(pspec)); // a refused pspec may be freed
  g_object_class_install_property(klass, property_id, pspec);
  record(klass, name);
  g_free(name);
}

void mwf_object_class_install_properties(GObjectClass *klass, guint n_pspecs, GParamSpec **pspecs) {
  g_return_if_fail(G_IS_OBJECT_CLASS(klass) && (n_pspecs == 0 || pspecs != nullptr));
  // Property id 0 is reserved: pspecs[0] is never installed.
  for (guint i = 1; i < n_pspecs; i++)
    if (pspecs[i] != nullptr)
      mwf_object_class_install_property(klass, i, pspecs[i]);
}

void mwf_object_class_override_property(GObjectClass *klass, guint property_id, const gchar *name) {
  g_return_if_fail(G_IS_OBJECT_CLASS(klass) && name != nullptr);
  g_object_class_override_property(klass, property_id, name);
  record(klass, name);
}

GParamSpec **mwf_object_class_list_properties(GObjectClass *klass, guint *n_properties) {
  g_return_val_if_fail(G_IS_OBJECT_CLASS(klass), nullptr);
  // Classes outside the framework may have been made without the records.
  if (!g_type_is_a(G_OBJECT_CLASS_TYPE(klass), MWF_TYPE_OBJECT))
    return g_object_class_list_properties(klass, n_properties);
  // Ancestors first, as GLib orders them; the lookup gives the name's most derived property.
  std::vector<GType> ancestry;
  for (GType t = G_OBJECT_CLASS_TYPE(klass); t != G_TYPE_INVALID; t = g_type_parent(t))
    ancestry.push_back(t);
  std::vector<const gchar *> names; // interned: equal names are equal pointers
  g_mutex_lock(&records_lock);
  for (auto t = ancestry.rbegin(); t != ancestry.rend(); ++t) {
    auto *own = static_cast<GPtrArray *>(g_type_get_qdata(*t, records_quark()));
    for (guint i = 0; own != nullptr && i < own->len; i++)
      names.push_back(static_cast<const gchar *>(own->pdata[i]));
  }
  g_mutex_unlock(&records_lock);
  // A name a subclass overrides is listed once, where its ancestor put it.
  std::vector<const gchar *> unique;
  unique.reserve(names.size());
  GHashTable *seen = names.size() > 16 ? g_hash_table_new(nullptr, nullptr) : nullptr;
  for (const gchar *name : names) {
    bool fresh = seen != nullptr ? g_hash_table_add(seen, const_cast<gchar *>(name))
                                 : std::find(unique.begin(), unique.end(), name) == unique.end();
    if (fresh)
      unique.push_back(name);
  }
  if (seen != nullptr)
    g_hash_table_unref(seen);
  auto **found = g_new(GParamSpec *, unique.size() + 1);
  guint n = 0;
  for (const gchar *name : unique) {
    GParamSpec *pspec = g_object_class_find_property(klass, name);
    if (pspec != nullptr)
      found[n++] = pspec;
  }
  found[n] = nullptr; // GLib's arrays end with NULL too
  if (n_properties != nullptr)
    *n_properties = n;
  return found;
}
