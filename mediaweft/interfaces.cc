// SPDX-License-Identifier: LGPL-2.1-or-later
// The URI handler and preset interfaces, and presets kept as static tables.
#include "internal.h"

#include <cstring>

// Defines two GObject interfaces whose public calls check their arguments and forward to the
// implementing class, with a neutral result when a method is not filled in. Setting a URI also
// checks its scheme against the protocols the handler lists before the handler sees it. The second
// half implements presets from constant tables: mwf_preset_set_static attaches a table to a type,
// mwf_preset_interface_use_static installs the functions, and these find the table through the
// object's type.
G_DEFINE_QUARK(mwf - uri - error - quark, mwf_uri_error)

GType mwf_uri_type_get_type(void) {
  static GType type = 0;
  // Lets one thread register the enum while others wait for the result, as registering the same
  // name twice would fail.
  if (g_once_init_enter(&type)) {
    // GLib keeps a pointer to this array and does not copy it, so it has to be static.
    static const GEnumValue values[] = {{MWF_URI_UNKNOWN, "MWF_URI_UNKNOWN", "unknown"},
                                        {MWF_URI_SINK, "MWF_URI_SINK", "sink"},
                                        {MWF_URI_SRC, "MWF_URI_SRC", "src"},
                                        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("MwfURIType", values));
  }
  return type;
}

G_DEFINE_INTERFACE(MwfURIHandler, mwf_uri_handler, G_TYPE_OBJECT)
static void mwf_uri_handler_default_init(MwfURIHandlerInterface *) {}

MwfURIType mwf_uri_handler_get_uri_type(MwfURIHandler *handler) {
  g_return_val_if_fail(MWF_IS_URI_HANDLER(handler), MWF_URI_UNKNOWN);
  MwfURIHandlerInterface *iface = MWF_URI_HANDLER_GET_IFACE(handler);
  // The method gets the object's type, not the object, so the answer is the same for all instances
  // of a class.
  return iface->get_type ? iface->get_type(G_OBJECT_TYPE(handler)) : MWF_URI_UNKNOWN;
}
const gchar *const *mwf_uri_handler_get_protocols(MwfURIHandler *handler) {
  g_return_val_if_fail(MWF_IS_URI_HANDLER(handler), nullptr);
  MwfURIHandlerInterface *iface = MWF_URI_HANDLER_GET_IFACE(handler);
  return iface->get_protocols ? iface->get_protocols(G_OBJECT_TYPE(handler)) : nullptr;
}
gchar *mwf_uri_handler_get_uri(MwfURIHandler *handler) {
  g_return_val_if_fail(MWF_IS_URI_HANDLER(handler), nullptr);
  MwfURIHandlerInterface *iface = MWF_URI_HANDLER_GET_IFACE(handler);
  return iface->get_uri ? iface->get_uri(handler) : nullptr;
}
gchar *mwf_uri_get_protocol(const gchar *uri) {
  g_return_val_if_fail(uri != nullptr, nullptr);
  return g_uri_parse_scheme(uri);
}
gboolean mwf_uri_handler_set_uri(MwfURIHandler *handler, const gchar *uri, GError **error) {
  g_return_val_if_fail(MWF_IS_URI_HANDLER(handler), FALSE);
  g_return_val_if_fail(uri != nullptr, FALSE);
  MwfURIHandlerInterface *iface = MWF_URI_HANDLER_GET_IFACE(handler);
  gchar *scheme = mwf_uri_get_protocol(uri);
  if (!scheme) {
    g_set_error(error, MWF_URI_ERROR, MWF_URI_ERROR_BAD_URI, "Invalid URI: %s", uri);
    return FALSE;
  }
  bool supported = false;
  for (const gchar *const *p = mwf_uri_handler_get_protocols(handler); p && *p; p++)
    supported |= g_ascii_strcasecmp(*p, scheme) == 0;
  // A handler without a set_uri method is reported the same way as one that does not know the
  // scheme.
  if (!supported || !iface->set_uri) {
    g_set_error(error, MWF_URI_ERROR, MWF_URI_ERROR_UNSUPPORTED_PROTOCOL,
                "URI scheme '%s' not supported", scheme);
    g_free(scheme);
    return FALSE;
  }
  g_free(scheme);
  // The handler receives the full URI, scheme included, and may still refuse it with an error of
  // its own.
  return iface->set_uri(handler, uri, error);
}

G_DEFINE_INTERFACE(MwfPreset, mwf_preset, G_TYPE_OBJECT)
static void mwf_preset_default_init(MwfPresetInterface *) {}

gchar **mwf_preset_get_preset_names(MwfPreset *preset) {
  g_return_val_if_fail(MWF_IS_PRESET(preset), nullptr);
  MwfPresetInterface *iface = MWF_PRESET_GET_IFACE(preset);
  return iface->get_preset_names ? iface->get_preset_names(preset) : nullptr;
}
gboolean mwf_preset_load_preset(MwfPreset *preset, const gchar *name) {
  g_return_val_if_fail(MWF_IS_PRESET(preset) && name != nullptr, FALSE);
  MwfPresetInterface *iface = MWF_PRESET_GET_IFACE(preset);
  return iface->load_preset ? iface->load_preset(preset, name) : FALSE;
}
gboolean mwf_preset_get_meta(MwfPreset *preset, const gchar *name, const gchar *tag,
                             gchar **value) {
  g_return_val_if_fail(MWF_IS_PRESET(preset) && name && tag && value, FALSE);
  *value = nullptr;
  MwfPresetInterface *iface = MWF_PRESET_GET_IFACE(preset);
  return iface->get_meta ? iface->get_meta(preset, name, tag, value) : FALSE;
}

// ---- static presets ----

static GQuark static_presets_quark() {
  static GQuark q = g_quark_from_static_string("mwf-static-presets");
  return q;
}
// Only the pointer is stored, so the table and all it points to must outlive the type's use. It
// has to end with a NULL entry, since the loops below have no other stop.
void mwf_preset_set_static(GType type, const MwfStaticPreset *const *presets) {
  g_type_set_qdata(type, static_presets_quark(), const_cast<MwfStaticPreset **>(presets));
}
static const MwfStaticPreset *const *presets_of(MwfPreset *preset) {
  // Walks from the object's own type towards the root, so a subclass inherits its parent's
  // presets. The nearest table wins whole; tables of parent and child are not merged.
  for (GType t = G_OBJECT_TYPE(preset); t; t = g_type_parent(t)) {
    gpointer p = g_type_get_qdata(t, static_presets_quark());
    if (p)
      return static_cast<const MwfStaticPreset *const *>(p);
  }
  return nullptr;
}
static const MwfStaticPreset *find_static(MwfPreset *preset, const gchar *name) {
  for (const MwfStaticPreset *const *p = presets_of(preset); p && *p; p++)
    if (g_strcmp0((*p)->name, name) == 0)
      return *p;
  return nullptr;
}
static gchar **static_names(MwfPreset *preset) {
  GPtrArray *names = g_ptr_array_new();
  for (const MwfStaticPreset *const *p = presets_of(preset); p && *p; p++)
    g_ptr_array_add(names, g_strdup((*p)->name));
  // No presets gives NULL, not an empty array.
  if (names->len == 0) {
    g_ptr_array_free(names, TRUE);
    return nullptr;
  }
  g_ptr_array_add(names, nullptr);
  // Frees just the GPtrArray wrapper; the NULL-terminated array of copied names goes to the
  // caller, to be freed with g_strfreev.
  return reinterpret_cast<gchar **>(g_ptr_array_free(names, FALSE));
}
static gboolean static_load(MwfPreset *preset, const gchar *name) {
  const MwfStaticPreset *sp = find_static(preset, name);
  if (!sp)
    return FALSE;
  GObjectClass *klass = G_OBJECT_GET_CLASS(preset);
  // Names and values alternate, so the step is two; a NULL in either place ends the list. Pairs
  // are applied in table order, and the first that cannot be applied ends the load with FALSE.
  for (const gchar *const *kv = sp->properties; kv && kv[0] && kv[1]; kv += 2) {
    GParamSpec *pspec = g_object_class_find_property(klass, kv[0]);
    if (!pspec || !(pspec->flags & G_PARAM_WRITABLE))
      return FALSE;
    GValue v = G_VALUE_INIT;
    // Giving the value the property's type decides how the text is read: "5" becomes an integer
    // for an int property and a string for a string property.
    g_value_init(&v, pspec->value_type);
    if (!mwf_value_deserialize(&v, kv[1])) {
      g_value_unset(&v);
      return FALSE;
    }
    g_object_set_property(G_OBJECT(preset), kv[0], &v);
    g_value_unset(&v);
  }
  return TRUE;
}
static gboolean static_meta(MwfPreset *preset, const gchar *name, const gchar *tag, gchar **value) {
  const MwfStaticPreset *sp = find_static(preset, name);
  // An unknown preset leaves kv NULL, so the loop is skipped and the result is FALSE.
  for (const gchar *const *kv = sp ? sp->meta : nullptr; kv && kv[0] && kv[1]; kv += 2)
    if (strcmp(kv[0], tag) == 0) {
      *value = g_strdup(kv[1]);
      return TRUE;
    }
  return FALSE;
}
// Meant for a type's interface set-up. The functions hold no table of their own, so one set serves
// any number of types, each with its table from mwf_preset_set_static.
void mwf_preset_interface_use_static(MwfPresetInterface *iface) {
  iface->get_preset_names = static_names;
  iface->load_preset = static_load;
  iface->get_meta = static_meta;
}
