/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Interfaces elements implement: URI handling and presets. */
#pragma once

#include <glib-object.h>
#include <mediaweft/mwfinit.h>

G_BEGIN_DECLS

typedef enum { MWF_URI_UNKNOWN = 0, MWF_URI_SINK = 1, MWF_URI_SRC = 2 } MwfURIType;
#define MWF_TYPE_URI_TYPE (mwf_uri_type_get_type())
MWF_API GType mwf_uri_type_get_type(void);

#define MWF_URI_ERROR (mwf_uri_error_quark())
typedef enum {
  MWF_URI_ERROR_UNSUPPORTED_PROTOCOL = 1,
  MWF_URI_ERROR_BAD_URI = 2,
  MWF_URI_ERROR_BAD_STATE = 3,
} MwfURIError;
MWF_API GQuark mwf_uri_error_quark(void);

/* An element that reads from (source) or writes to (sink) URIs of some protocols. */
#define MWF_TYPE_URI_HANDLER (mwf_uri_handler_get_type())
MWF_API G_DECLARE_INTERFACE(MwfURIHandler, mwf_uri_handler, MWF, URI_HANDLER, GObject);
struct _MwfURIHandlerInterface {
  GTypeInterface parent_iface;
  /* Per class: both get the implementing type. Protocols are a NULL-terminated array owned
   * by the class. */
  MwfURIType (*get_type)(GType type);
  const gchar *const *(*get_protocols)(GType type);
  gchar *(*get_uri)(MwfURIHandler *handler);
  gboolean (*set_uri)(MwfURIHandler *handler, const gchar *uri, GError **error);
};
MWF_API MwfURIType mwf_uri_handler_get_uri_type(MwfURIHandler *handler);
/* NULL-terminated, owned by the class; may be NULL. */
MWF_API const gchar *const *mwf_uri_handler_get_protocols(MwfURIHandler *handler);
MWF_API gchar *mwf_uri_handler_get_uri(MwfURIHandler *handler);
/* Checks the protocol against get_protocols before asking the element. */
MWF_API gboolean mwf_uri_handler_set_uri(MwfURIHandler *handler, const gchar *uri, GError **error);
/* The scheme of a URI ("file" for "file:///x"), newly allocated, or NULL if it has none. */
MWF_API gchar *mwf_uri_get_protocol(const gchar *uri);

/* Named sets of property values with meta data ("comment", "author", ...). */
#define MWF_TYPE_PRESET (mwf_preset_get_type())
MWF_API G_DECLARE_INTERFACE(MwfPreset, mwf_preset, MWF, PRESET, GObject);
struct _MwfPresetInterface {
  GTypeInterface parent_iface;
  gchar **(*get_preset_names)(MwfPreset *preset);
  gboolean (*load_preset)(MwfPreset *preset, const gchar *name);
  gboolean (*get_meta)(MwfPreset *preset, const gchar *name, const gchar *tag, gchar **value);
};
/* Newly allocated NULL-terminated names, or NULL when there are none. */
MWF_API gchar **mwf_preset_get_preset_names(MwfPreset *preset);
MWF_API gboolean mwf_preset_load_preset(MwfPreset *preset, const gchar *name);
/* value receives a new string, or NULL (and FALSE is returned) if the preset lacks the tag. */
MWF_API gboolean mwf_preset_get_meta(MwfPreset *preset, const gchar *name, const gchar *tag,
                                     gchar **value);

/* A preset written down in a plugin: property values as text (mwf_value_deserialize) and
 * meta data, both "key", "value", ..., NULL. */
typedef struct {
  const gchar *name;
  const gchar *const *properties;
  const gchar *const *meta;
} MwfStaticPreset;
/* Fills an interface with the calls that serve a NULL-terminated table of static presets,
 * registered for the type with mwf_preset_set_static (call it in class_init). */
MWF_API void mwf_preset_set_static(GType type, const MwfStaticPreset *const *presets);
MWF_API void mwf_preset_interface_use_static(MwfPresetInterface *iface);

G_END_DECLS
