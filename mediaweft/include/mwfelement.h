/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Buffers, pads, pad templates, elements and bins. */
#pragma once

#include <mediaweft/mwfcaps.h>
#include <mediaweft/mwfobject.h>

G_BEGIN_DECLS

/* ---- buffers: reference-counted bytes ---- */

typedef struct _MwfBuffer MwfBuffer;
#define MWF_TYPE_BUFFER (mwf_buffer_get_type())
MWF_API GType mwf_buffer_get_type(void); /* boxed "MwfBuffer" */
/* size zeroed bytes. */
MWF_API MwfBuffer *mwf_buffer_new_allocate(gsize size);
MWF_API MwfBuffer *mwf_buffer_new_wrapped_bytes(GBytes *bytes);
MWF_API MwfBuffer *mwf_buffer_ref(MwfBuffer *buffer);
MWF_API void mwf_buffer_unref(MwfBuffer *buffer);
MWF_API gsize mwf_buffer_get_size(const MwfBuffer *buffer);
MWF_API const guint8 *mwf_buffer_get_data(const MwfBuffer *buffer, gsize *size);
MWF_API gboolean mwf_buffer_is_writable(const MwfBuffer *buffer);
/* Takes the reference; returns a buffer this caller alone holds. */
MWF_API MwfBuffer *mwf_buffer_make_writable(MwfBuffer *buffer);
/* Only on a writable buffer. */
MWF_API guint8 *mwf_buffer_get_writable_data(MwfBuffer *buffer, gsize *size);
MWF_API guint64 mwf_buffer_get_offset(const MwfBuffer *buffer);
MWF_API void mwf_buffer_set_offset(MwfBuffer *buffer, guint64 offset);
G_DEFINE_AUTOPTR_CLEANUP_FUNC(MwfBuffer, mwf_buffer_unref)

typedef enum {
  MWF_FLOW_OK = 0,
  MWF_FLOW_NOT_LINKED = -1,
  MWF_FLOW_FLUSHING = -2,
  MWF_FLOW_EOS = -3,
  MWF_FLOW_NOT_NEGOTIATED = -4,
  MWF_FLOW_ERROR = -5,
} MwfFlowReturn;
MWF_API const gchar *mwf_flow_get_name(MwfFlowReturn ret);

/* ---- pads and pad templates ---- */

typedef enum { MWF_PAD_UNKNOWN = 0, MWF_PAD_SRC = 1, MWF_PAD_SINK = 2 } MwfPadDirection;
typedef enum { MWF_PAD_ALWAYS = 0, MWF_PAD_SOMETIMES = 1, MWF_PAD_REQUEST = 2 } MwfPadPresence;
#define MWF_TYPE_PAD_DIRECTION (mwf_pad_direction_get_type())
#define MWF_TYPE_PAD_PRESENCE (mwf_pad_presence_get_type())
MWF_API GType mwf_pad_direction_get_type(void);
MWF_API GType mwf_pad_presence_get_type(void);

/* A pad template as a plugin writes it down. */
typedef struct {
  const gchar *name_template;
  MwfPadDirection direction;
  MwfPadPresence presence;
  MwfStaticCaps static_caps; /* static_caps.string NULL: no caps description */
} MwfStaticPadTemplate;
#define MWF_STATIC_PAD_TEMPLATE(name, dir, pres, caps)                                             \
  { name, dir, pres, caps }
/* A new reference, or NULL without caps. */
MWF_API MwfCaps *mwf_static_pad_template_get_caps(MwfStaticPadTemplate *templ);

#define MWF_TYPE_PAD_TEMPLATE (mwf_pad_template_get_type())
MWF_API G_DECLARE_FINAL_TYPE(MwfPadTemplate, mwf_pad_template, MWF, PAD_TEMPLATE, MwfObject);
/* caps may be NULL (no caps description). pad_type is the type of the pads made from it
 * (MWF_TYPE_PAD or a subtype; G_TYPE_NONE means the base pad type). */
MWF_API MwfPadTemplate *mwf_pad_template_new(const gchar *name_template, MwfPadDirection direction,
                                             MwfPadPresence presence, MwfCaps *caps);
MWF_API MwfPadTemplate *mwf_pad_template_new_with_gtype(const gchar *name_template,
                                                        MwfPadDirection direction,
                                                        MwfPadPresence presence, MwfCaps *caps,
                                                        GType pad_type);
MWF_API const gchar *mwf_pad_template_get_name_template(MwfPadTemplate *templ);
MWF_API MwfPadDirection mwf_pad_template_get_direction(MwfPadTemplate *templ);
MWF_API MwfPadPresence mwf_pad_template_get_presence(MwfPadTemplate *templ);
/* A new reference, or NULL. */
MWF_API MwfCaps *mwf_pad_template_get_caps(MwfPadTemplate *templ);
MWF_API GType mwf_pad_template_get_gtype(MwfPadTemplate *templ);

#define MWF_TYPE_PAD (mwf_pad_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfPad, mwf_pad, MWF, PAD, MwfObject);
struct _MwfPadClass {
  MwfObjectClass parent_class;
  gpointer _mwf_reserved[4];
};
/* parent is the element that owns the pad. The function takes the buffer. */
typedef MwfFlowReturn (*MwfPadChainFunction)(MwfPad *pad, MwfObject *parent, MwfBuffer *buffer);

/* Properties: "direction" (construct-only), "template" (construct-only). */
MWF_API MwfPad *mwf_pad_new(const gchar *name, MwfPadDirection direction);
/* Makes a pad of the template's pad type. */
MWF_API MwfPad *mwf_pad_new_from_template(MwfPadTemplate *templ, const gchar *name);
MWF_API MwfPadDirection mwf_pad_get_direction(MwfPad *pad);
/* Borrowed; NULL without a template. */
MWF_API MwfPadTemplate *mwf_pad_get_pad_template(MwfPad *pad);
MWF_API void mwf_pad_set_chain_function(MwfPad *pad, MwfPadChainFunction chain);
/* src to sink; FALSE if either is linked already or the directions do not fit. */
MWF_API gboolean mwf_pad_link(MwfPad *srcpad, MwfPad *sinkpad);
MWF_API void mwf_pad_unlink(MwfPad *srcpad, MwfPad *sinkpad);
/* Borrowed; NULL when unlinked. */
MWF_API MwfPad *mwf_pad_get_peer(MwfPad *pad);
/* Hands the buffer (taken) to the peer's chain function; tracers see every push. */
MWF_API MwfFlowReturn mwf_pad_push(MwfPad *pad, MwfBuffer *buffer);

/* ---- elements ---- */

typedef enum {
  MWF_STATE_VOID_PENDING = 0,
  MWF_STATE_NULL = 1,
  MWF_STATE_READY = 2,
  MWF_STATE_PAUSED = 3,
  MWF_STATE_PLAYING = 4,
} MwfState;
MWF_API const gchar *mwf_state_get_name(MwfState state);

typedef enum {
  MWF_STATE_CHANGE_FAILURE = 0,
  MWF_STATE_CHANGE_SUCCESS = 1,
} MwfStateChangeReturn;

typedef enum {
  MWF_ELEMENT_FLAG_LOCKED_STATE = (MWF_OBJECT_FLAG_LAST << 0),      /* 0x10 */
  MWF_ELEMENT_FLAG_SINK = (MWF_OBJECT_FLAG_LAST << 1),              /* 0x20 */
  MWF_ELEMENT_FLAG_SOURCE = (MWF_OBJECT_FLAG_LAST << 2),            /* 0x40 */
  MWF_ELEMENT_FLAG_PROVIDE_CLOCK = (MWF_OBJECT_FLAG_LAST << 3),     /* 0x80 */
  MWF_ELEMENT_FLAG_REQUIRE_CLOCK = (MWF_OBJECT_FLAG_LAST << 4),     /* 0x100 */
  MWF_ELEMENT_FLAG_REQUIRE_INDEXABLE = (MWF_OBJECT_FLAG_LAST << 5), /* 0x200 */
  MWF_ELEMENT_FLAG_LAST = (MWF_OBJECT_FLAG_LAST << 10),
} MwfElementFlags;

typedef struct _MwfElementFactory MwfElementFactory;

#define MWF_TYPE_ELEMENT (mwf_element_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfElement, mwf_element, MWF, ELEMENT, MwfObject);
struct _MwfElementClass {
  MwfObjectClass parent_class;
  /* One step between neighbouring states (NULL<->READY<->PAUSED<->PLAYING). */
  MwfStateChangeReturn (*change_state)(MwfElement *element, MwfState from, MwfState to);
  /* For request templates; the returned pad is added by the element itself. */
  MwfPad *(*request_new_pad)(MwfElement *element, MwfPadTemplate *templ, const gchar *name);
  void (*release_pad)(MwfElement *element, MwfPad *pad);
  gpointer _mwf_reserved[8];
};

/* Class set-up: the templates elements of this class make pads from. */
MWF_API void mwf_element_class_add_pad_template(MwfElementClass *klass, MwfPadTemplate *templ);
MWF_API void mwf_element_class_add_static_pad_template(MwfElementClass *klass,
                                                       MwfStaticPadTemplate *templ);
MWF_API void mwf_element_class_add_static_pad_template_with_gtype(MwfElementClass *klass,
                                                                  MwfStaticPadTemplate *templ,
                                                                  GType pad_type);
/* Borrowed; NULL when the class has no template of that name. */
MWF_API MwfPadTemplate *mwf_element_class_get_pad_template(MwfElementClass *klass,
                                                           const gchar *name);
/* Borrowed list of MwfPadTemplate, in the order they were added. */
MWF_API const GList *mwf_element_class_get_pad_template_list(MwfElementClass *klass);
#define MWF_ELEMENT_GET_CLASS(obj)                                                                 \
  (G_TYPE_INSTANCE_GET_CLASS((obj), MWF_TYPE_ELEMENT, MwfElementClass))

/* The element takes the pad (sinks it) and becomes its parent; names must be unique. */
MWF_API gboolean mwf_element_add_pad(MwfElement *element, MwfPad *pad);
MWF_API gboolean mwf_element_remove_pad(MwfElement *element, MwfPad *pad);
/* Borrowed list of MwfPad in the order they were added. */
MWF_API const GList *mwf_element_get_pad_list(MwfElement *element);
MWF_API guint16 mwf_element_get_num_pads(MwfElement *element);
MWF_API guint16 mwf_element_get_num_src_pads(MwfElement *element);
MWF_API guint16 mwf_element_get_num_sink_pads(MwfElement *element);
/* Borrowed, or NULL. */
MWF_API MwfPad *mwf_element_get_static_pad(MwfElement *element, const gchar *name);
/* From a request template of the class; borrowed, or NULL. */
MWF_API MwfPad *mwf_element_request_pad_simple(MwfElement *element, const gchar *name);
MWF_API void mwf_element_release_request_pad(MwfElement *element, MwfPad *pad);
/* Links the first unlinked source pad of src to the first unlinked sink pad of sink. */
MWF_API gboolean mwf_element_link(MwfElement *src, MwfElement *sink);
/* Moves through the states one step at a time; a bin moves its children first. */
MWF_API MwfStateChangeReturn mwf_element_set_state(MwfElement *element, MwfState state);
MWF_API MwfState mwf_element_get_state(MwfElement *element);
/* Borrowed; NULL for elements not made by a factory. */
MWF_API MwfElementFactory *mwf_element_get_factory(MwfElement *element);
/* Emits "no-more-pads"; "pad-added" and "pad-removed" follow add/remove_pad. */
MWF_API void mwf_element_no_more_pads(MwfElement *element);

/* ---- bins: elements holding elements ---- */

#define MWF_TYPE_BIN (mwf_bin_get_type())
MWF_API G_DECLARE_DERIVABLE_TYPE(MwfBin, mwf_bin, MWF, BIN, MwfElement);
struct _MwfBinClass {
  MwfElementClass parent_class;
  gpointer _mwf_reserved[4];
};
MWF_API MwfElement *mwf_bin_new(const gchar *name);
/* The bin takes the element (sinks it); names must be unique within the bin. */
MWF_API gboolean mwf_bin_add(MwfBin *bin, MwfElement *element);
MWF_API gboolean mwf_bin_remove(MwfBin *bin, MwfElement *element);
/* Borrowed list of MwfElement in the order they were added. */
MWF_API const GList *mwf_bin_get_children(MwfBin *bin);
MWF_API guint mwf_bin_get_num_children(MwfBin *bin);
/* Borrowed, or NULL. */
MWF_API MwfElement *mwf_bin_get_by_name(MwfBin *bin, const gchar *name);

G_END_DECLS
