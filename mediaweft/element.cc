// SPDX-License-Identifier: LGPL-2.1-or-later
// Buffers, pad templates, pads, elements and bins.
#include "internal.h"

#include <cstring>

// ---- buffers ----

struct _MwfBuffer {
  // Counts the holders of this buffer, while bytes has a count of its own: two buffers with a
  // count of 1 can still wrap the same GBytes.
  gint refcount;
  GBytes *bytes;
  guint64 offset;
};

// Copying a boxed buffer, for instance into a GValue, adds a reference and leaves the data shared,
// so the buffer stops being writable while both hold it.
static MwfBuffer *buffer_copy(MwfBuffer *b) {
  return mwf_buffer_ref(b);
}
G_DEFINE_BOXED_TYPE(MwfBuffer, mwf_buffer, buffer_copy, mwf_buffer_unref)

MwfBuffer *mwf_buffer_new_wrapped_bytes(GBytes *bytes) {
  g_return_val_if_fail(bytes != nullptr, nullptr);
  // The zeroed memory gives an offset of 0. The buffer takes its own reference on bytes and the
  // caller keeps the one it had.
  auto *b = g_new0(MwfBuffer, 1);
  b->refcount = 1;
  b->bytes = g_bytes_ref(bytes);
  return b;
}
MwfBuffer *mwf_buffer_new_allocate(gsize size) {
  // The memory is zero-filled and handed to the GBytes. Once the local reference is dropped the
  // new buffer is its sole holder, so mwf_buffer_get_writable_data can use the memory without
  // another copy.
  GBytes *bytes = g_bytes_new_take(g_malloc0(size), size);
  MwfBuffer *b = mwf_buffer_new_wrapped_bytes(bytes);
  g_bytes_unref(bytes);
  return b;
}
MwfBuffer *mwf_buffer_ref(MwfBuffer *buffer) {
  g_return_val_if_fail(buffer != nullptr, nullptr);
  g_atomic_int_inc(&buffer->refcount);
  return buffer;
}
void mwf_buffer_unref(MwfBuffer *buffer) {
  g_return_if_fail(buffer != nullptr);
  if (!g_atomic_int_dec_and_test(&buffer->refcount))
    return;
  g_bytes_unref(buffer->bytes);
  g_free(buffer);
}
gsize mwf_buffer_get_size(const MwfBuffer *buffer) {
  g_return_val_if_fail(buffer != nullptr, 0);
  return g_bytes_get_size(buffer->bytes);
}
const guint8 *mwf_buffer_get_data(const MwfBuffer *buffer, gsize *size) {
  g_return_val_if_fail(buffer != nullptr, nullptr);
  return static_cast<const guint8 *>(g_bytes_get_data(buffer->bytes, size));
}
gboolean mwf_buffer_is_writable(const MwfBuffer *buffer) {
  g_return_val_if_fail(buffer != nullptr, FALSE);
  // Tells whether the caller is the one holder of the buffer, not whether the bytes are unshared;
  // mwf_buffer_get_writable_data deals with those.
  return g_atomic_int_get(&buffer->refcount) == 1;
}
// Takes over the caller's reference. A shared buffer is replaced by a full copy of its data and
// offset, and the old reference is dropped, so only the returned pointer may be used afterwards.
MwfBuffer *mwf_buffer_make_writable(MwfBuffer *buffer) {
  g_return_val_if_fail(buffer != nullptr, nullptr);
  if (mwf_buffer_is_writable(buffer))
    return buffer;
  gsize size;
  const guint8 *data = mwf_buffer_get_data(buffer, &size);
  MwfBuffer *copy = mwf_buffer_new_allocate(size);
  // An empty buffer may have a null data pointer, which must not reach memcpy.
  if (size)
    memcpy(mwf_buffer_get_writable_data(copy, nullptr), data, size);
  copy->offset = buffer->offset;
  mwf_buffer_unref(buffer);
  return copy;
}
guint8 *mwf_buffer_get_writable_data(MwfBuffer *buffer, gsize *size) {
  g_return_val_if_fail(buffer != nullptr && mwf_buffer_is_writable(buffer), nullptr);
  // Bytes shared with someone else are copied first.
  gsize n;
  // This uses up the buffer's reference on the old GBytes, so a new one has to be wrapped around
  // the memory at once. If the bytes had to be copied, pointers obtained earlier from
  // mwf_buffer_get_data do not point at the new memory.
  gpointer data = g_bytes_unref_to_data(buffer->bytes, &n);
  buffer->bytes = g_bytes_new_take(data, n);
  if (size)
    *size = n;
  return static_cast<guint8 *>(data);
}
guint64 mwf_buffer_get_offset(const MwfBuffer *buffer) {
  g_return_val_if_fail(buffer != nullptr, 0);
  return buffer->offset;
}
void mwf_buffer_set_offset(MwfBuffer *buffer, guint64 offset) {
  g_return_if_fail(buffer != nullptr);
  buffer->offset = offset;
}

const gchar *mwf_flow_get_name(MwfFlowReturn ret) {
  switch (ret) {
  case MWF_FLOW_OK:
    return "ok";
  case MWF_FLOW_NOT_LINKED:
    return "not-linked";
  case MWF_FLOW_FLUSHING:
    return "flushing";
  case MWF_FLOW_EOS:
    return "eos";
  case MWF_FLOW_NOT_NEGOTIATED:
    return "not-negotiated";
  case MWF_FLOW_ERROR:
    return "error";
  }
  // The switch has no default, so a compiler can warn when a new flow value lacks a name. Values
  // outside the enum end up here.
  return "unknown";
}

// ---- enums ----

GType mwf_pad_direction_get_type(void) {
  static GType type = 0;
  // g_once_init_enter lets one thread register the type while others wait for the result. The
  // table must be static because GLib keeps a pointer to it, and the zero entry marks its end.
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {{MWF_PAD_UNKNOWN, "MWF_PAD_UNKNOWN", "unknown"},
                                        {MWF_PAD_SRC, "MWF_PAD_SRC", "src"},
                                        {MWF_PAD_SINK, "MWF_PAD_SINK", "sink"},
                                        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("MwfPadDirection", values));
  }
  return type;
}
GType mwf_pad_presence_get_type(void) {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {{MWF_PAD_ALWAYS, "MWF_PAD_ALWAYS", "always"},
                                        {MWF_PAD_SOMETIMES, "MWF_PAD_SOMETIMES", "sometimes"},
                                        {MWF_PAD_REQUEST, "MWF_PAD_REQUEST", "request"},
                                        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("MwfPadPresence", values));
  }
  return type;
}

// ---- pad templates ----

struct _MwfPadTemplate {
  MwfObject parent_instance;
  MwfPadDirection direction;
  MwfPadPresence presence;
  // An owned reference, or nullptr for a template without caps.
  MwfCaps *caps;
  // G_TYPE_NONE is allowed too, and mwf_pad_new_from_template then makes a plain MwfPad.
  GType pad_type;
};
G_DEFINE_TYPE(MwfPadTemplate, mwf_pad_template, MWF_TYPE_OBJECT)

static void mwf_pad_template_finalize(GObject *object) {
  auto *t = MWF_PAD_TEMPLATE(object);
  if (t->caps)
    mwf_caps_unref(t->caps);
  G_OBJECT_CLASS(mwf_pad_template_parent_class)->finalize(object);
}
static void mwf_pad_template_class_init(MwfPadTemplateClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = mwf_pad_template_finalize;
}
static void mwf_pad_template_init(MwfPadTemplate *t) {
  t->pad_type = MWF_TYPE_PAD;
}

MwfPadTemplate *mwf_pad_template_new_with_gtype(const gchar *name_template,
                                                MwfPadDirection direction, MwfPadPresence presence,
                                                MwfCaps *caps, GType pad_type) {
  g_return_val_if_fail(name_template != nullptr, nullptr);
  g_return_val_if_fail(pad_type == G_TYPE_NONE || g_type_is_a(pad_type, MWF_TYPE_PAD), nullptr);
  // Named directly: GLib's lookup of a property by its name costs more than the template.
  auto *t = MWF_PAD_TEMPLATE(g_object_new(MWF_TYPE_PAD_TEMPLATE, nullptr));
  mwf_object_set_name(MWF_OBJECT(t), name_template);
  t->direction = direction;
  t->presence = presence;
  // The template takes a reference of its own, so the caller still has to drop the one it passed.
  t->caps = caps ? mwf_caps_ref(caps) : nullptr;
  t->pad_type = pad_type;
  return t;
}
MwfPadTemplate *mwf_pad_template_new(const gchar *name_template, MwfPadDirection direction,
                                     MwfPadPresence presence, MwfCaps *caps) {
  return mwf_pad_template_new_with_gtype(name_template, direction, presence, caps, MWF_TYPE_PAD);
}
MwfPadTemplate *mwf_pad_template_new_from_static(MwfStaticPadTemplate *templ, GType pad_type) {
  // Gives nullptr when the static caps have no text or the text does not parse; the template is
  // then made without caps. Otherwise the call returns a reference, which is dropped below once
  // the template holds its own.
  MwfCaps *caps = mwf_static_caps_get(&templ->static_caps);
  MwfPadTemplate *t = mwf_pad_template_new_with_gtype(templ->name_template, templ->direction,
                                                      templ->presence, caps, pad_type);
  if (caps)
    mwf_caps_unref(caps);
  return t;
}
const gchar *mwf_pad_template_get_name_template(MwfPadTemplate *templ) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), nullptr);
  return mwf_object_get_name(MWF_OBJECT(templ));
}
MwfPadDirection mwf_pad_template_get_direction(MwfPadTemplate *templ) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), MWF_PAD_UNKNOWN);
  return templ->direction;
}
MwfPadPresence mwf_pad_template_get_presence(MwfPadTemplate *templ) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), MWF_PAD_ALWAYS);
  return templ->presence;
}
MwfCaps *mwf_pad_template_get_caps(MwfPadTemplate *templ) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), nullptr);
  // The caller owns the returned reference, unlike the name from
  // mwf_pad_template_get_name_template, which is borrowed.
  return templ->caps ? mwf_caps_ref(templ->caps) : nullptr;
}
GType mwf_pad_template_get_gtype(MwfPadTemplate *templ) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), G_TYPE_NONE);
  return templ->pad_type;
}
MwfCaps *mwf_static_pad_template_get_caps(MwfStaticPadTemplate *templ) {
  g_return_val_if_fail(templ != nullptr, nullptr);
  return mwf_static_caps_get(&templ->static_caps);
}

// ---- pads ----

namespace {
struct MwfPadPrivate {
  MwfPadDirection direction;
  // An owned reference, released in dispose.
  MwfPadTemplate *templ;
  // Not a reference. Two linked pads point at each other, and mwf_pad_link, mwf_pad_unlink and
  // mwf_pad_dispose change both sides together so that neither is left with a dangling pointer.
  MwfPad *peer;
  MwfPadChainFunction chain;
};
enum { PAD_PROP_0, PAD_PROP_DIRECTION, PAD_PROP_TEMPLATE };
} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MwfPad, mwf_pad, MWF_TYPE_OBJECT)

static MwfPadPrivate *pad_priv(MwfPad *pad) {
  return static_cast<MwfPadPrivate *>(mwf_pad_get_instance_private(pad));
}
static void mwf_pad_set_property(GObject *object, guint id, const GValue *value,
                                 GParamSpec *pspec) {
  MwfPadPrivate *p = pad_priv(MWF_PAD(object));
  switch (id) {
  case PAD_PROP_DIRECTION:
    p->direction = MwfPadDirection(g_value_get_enum(value));
    break;
  case PAD_PROP_TEMPLATE:
    if (p->templ)
      g_object_unref(p->templ);
    // g_value_dup_object returns a new reference, or nullptr when the value holds no object. That
    // is why a template set earlier is released first.
    p->templ = static_cast<MwfPadTemplate *>(g_value_dup_object(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void mwf_pad_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  MwfPadPrivate *p = pad_priv(MWF_PAD(object));
  switch (id) {
  case PAD_PROP_DIRECTION:
    g_value_set_enum(value, p->direction);
    break;
  case PAD_PROP_TEMPLATE:
    g_value_set_object(value, p->templ);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void mwf_pad_dispose(GObject *object) {
  MwfPadPrivate *p = pad_priv(MWF_PAD(object));
  // The other pad may live on, so its pointer back to this one has to go. dispose can run more
  // than once, and clearing the fields makes a second run do nothing here.
  if (p->peer) {
    pad_priv(p->peer)->peer = nullptr;
    p->peer = nullptr;
  }
  g_clear_object(&p->templ);
  G_OBJECT_CLASS(mwf_pad_parent_class)->dispose(object);
}
static void mwf_pad_class_init(MwfPadClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = mwf_pad_set_property;
  g->get_property = mwf_pad_get_property;
  g->dispose = mwf_pad_dispose;
  // Both properties are construct-only, so g_object_set cannot change them on a finished pad. The
  // src and sink counters of an element rely on a direction that stays the same.
  g_object_class_install_property(
      g, PAD_PROP_DIRECTION,
      g_param_spec_enum(
          "direction", "Direction", "The direction of the pad", MWF_TYPE_PAD_DIRECTION,
          MWF_PAD_UNKNOWN,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      g, PAD_PROP_TEMPLATE,
      g_param_spec_object(
          "template", "Template", "The pad template of the pad", MWF_TYPE_PAD_TEMPLATE,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}
static void mwf_pad_init(MwfPad *) {}

MwfPad *mwf_pad_new(const gchar *name, MwfPadDirection direction) {
  return MWF_PAD(g_object_new(MWF_TYPE_PAD, "name", name, "direction", direction, nullptr));
}
MwfPad *mwf_pad_new_from_template(MwfPadTemplate *templ, const gchar *name) {
  g_return_val_if_fail(MWF_IS_PAD_TEMPLATE(templ), nullptr);
  GType type = templ->pad_type == G_TYPE_NONE ? MWF_TYPE_PAD : templ->pad_type;
  // The template name is used as it stands only for an always pad. For other templates it may be a
  // pattern such as "sink_%u", so a null name is passed on instead.
  if (!name && templ->presence == MWF_PAD_ALWAYS)
    name = mwf_pad_template_get_name_template(templ);
  if (type != MWF_TYPE_PAD) // a pad type of its own may read its construct properties
    return MWF_PAD(g_object_new(type, "name", name, "direction", templ->direction, "template",
                                templ, nullptr));
  // The framework's own pads are made with their fields set directly: elements make them by
  // the thousand, and GLib looks each property up by its name.
  auto *pad = MWF_PAD(g_object_new(MWF_TYPE_PAD, nullptr));
  mwf_object_set_name(MWF_OBJECT(pad), name);
  // These assignments stand in for the two construct properties and must match what
  // mwf_pad_set_property does, including the reference on the template.
  MwfPadPrivate *p = pad_priv(pad);
  p->direction = templ->direction;
  p->templ = MWF_PAD_TEMPLATE(g_object_ref(templ));
  return pad;
}
MwfPadDirection mwf_pad_get_direction(MwfPad *pad) {
  g_return_val_if_fail(MWF_IS_PAD(pad), MWF_PAD_UNKNOWN);
  return pad_priv(pad)->direction;
}
MwfPadTemplate *mwf_pad_get_pad_template(MwfPad *pad) {
  g_return_val_if_fail(MWF_IS_PAD(pad), nullptr);
  // Borrowed from the pad; the caller takes a reference if it needs the template for longer.
  return pad_priv(pad)->templ;
}
void mwf_pad_set_chain_function(MwfPad *pad, MwfPadChainFunction chain) {
  g_return_if_fail(MWF_IS_PAD(pad));
  pad_priv(pad)->chain = chain;
}
gboolean mwf_pad_link(MwfPad *srcpad, MwfPad *sinkpad) {
  g_return_val_if_fail(MWF_IS_PAD(srcpad) && MWF_IS_PAD(sinkpad), FALSE);
  MwfPadPrivate *s = pad_priv(srcpad), *k = pad_priv(sinkpad);
  // The order of the arguments matters: the first pad must be a src and the second a sink. A pad
  // has at most one peer, and a refused link changes neither pad.
  if (s->direction != MWF_PAD_SRC || k->direction != MWF_PAD_SINK || s->peer || k->peer)
    return FALSE;
  s->peer = sinkpad;
  k->peer = srcpad;
  return TRUE;
}
void mwf_pad_unlink(MwfPad *srcpad, MwfPad *sinkpad) {
  g_return_if_fail(MWF_IS_PAD(srcpad) && MWF_IS_PAD(sinkpad));
  // Links are kept on both sides, so checking one side is enough. Pads that are not linked to each
  // other are left alone.
  if (pad_priv(srcpad)->peer != sinkpad)
    return;
  pad_priv(srcpad)->peer = nullptr;
  pad_priv(sinkpad)->peer = nullptr;
}
MwfPad *mwf_pad_get_peer(MwfPad *pad) {
  g_return_val_if_fail(MWF_IS_PAD(pad), nullptr);
  return pad_priv(pad)->peer;
}
// Hands the buffer to the chain function of the linked pad and returns its result. Once the
// arguments pass the check the caller's reference is used up, whether or not the buffer is
// delivered, so the caller must not touch it afterwards.
MwfFlowReturn mwf_pad_push(MwfPad *pad, MwfBuffer *buffer) {
  g_return_val_if_fail(MWF_IS_PAD(pad) && buffer != nullptr, MWF_FLOW_ERROR);
  // Asked once and remembered, so the hooks before and after the push stay paired even if tracing
  // is switched while the chain function runs.
  bool traced = mwf_tracing_active();
  if (traced)
    mwf_tracing_pad_push_pre(pad, buffer);
  MwfFlowReturn ret;
  MwfPad *peer = pad_priv(pad)->peer;
  if (!peer) {
    mwf_buffer_unref(buffer);
    ret = MWF_FLOW_NOT_LINKED;
  } else if (!pad_priv(peer)->chain) {
    // No chain function ever sees this buffer, so it is released here. A linked pad without one is
    // an error, not a missing link.
    mwf_buffer_unref(buffer);
    ret = MWF_FLOW_ERROR;
  } else {
    // The reference keeps the peer's parent alive while the chain function runs. It may be
    // nullptr, for a pad that belongs to no element, and is passed on as such.
    MwfObject *parent = mwf_object_get_parent(MWF_OBJECT(peer));
    ret = pad_priv(peer)->chain(peer, parent, buffer);
    if (parent)
      g_object_unref(parent);
  }
  // The hook gets the result and not the buffer, which may be gone by now.
  if (traced)
    mwf_tracing_pad_push_post(pad, ret);
  return ret;
}

// ---- elements ----

namespace {
struct MwfElementPrivate {
  // The list owns one reference to each pad and keeps them in the order they were added, which
  // decides the pad mwf_element_link picks first.
  GList *pads;
  // numpads counts all pads in the list. A pad of unknown direction is in neither of the other
  // two, so they need not add up to it.
  guint16 numpads, numsrcpads, numsinkpads;
  MwfState state;
  // A plain pointer: no reference is taken when it is set and none is dropped in dispose.
  MwfElementFactory *factory;
  // One counter for the whole element, shared by its request templates: a pad from "sink_%u" and
  // then one from "src_%u" become sink_0 and src_1.
  guint request_counter;
};
struct ElementClassData {
  GList *templates;
};
enum { SIGNAL_PAD_ADDED, SIGNAL_PAD_REMOVED, SIGNAL_NO_MORE_PADS, N_ELEMENT_SIGNALS };
guint element_signals[N_ELEMENT_SIGNALS];
GQuark templates_quark() {
  static GQuark q = g_quark_from_static_string("mwf-element-class-templates");
  return q;
}
} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MwfElement, mwf_element, MWF_TYPE_OBJECT)

static MwfElementPrivate *el_priv(MwfElement *e) {
  return static_cast<MwfElementPrivate *>(mwf_element_get_instance_private(e));
}

static void mwf_element_dispose(GObject *object) {
  MwfElement *e = MWF_ELEMENT(object);
  MwfElementPrivate *p = el_priv(e);
  // mwf_element_remove_pad changes the list, so the loop starts again from its head each time.
  // Each pad is unlinked, reported by pad-removed and released before the parent class runs.
  while (p->pads)
    mwf_element_remove_pad(e, MWF_PAD(p->pads->data));
  G_OBJECT_CLASS(mwf_element_parent_class)->dispose(object);
}

static MwfStateChangeReturn default_change_state(MwfElement *, MwfState, MwfState) {
  return MWF_STATE_CHANGE_SUCCESS;
}
static MwfPad *default_request_new_pad(MwfElement *element, MwfPadTemplate *templ,
                                       const gchar *name) {
  MwfElementPrivate *p = el_priv(element);
  gchar *made = nullptr;
  if (!name) {
    // "sink_%u" becomes sink_0, sink_1, ...
    const gchar *pattern = mwf_pad_template_get_name_template(templ);
    const gchar *pct = strstr(pattern, "%u");
    // For "sink_%u" the part before the mark is 5 characters long, so this prints "sink_", the
    // counter and what follows the mark. The pattern is passed as an argument and not as the
    // format. Without "%u" the name is the pattern itself, so a second request clashes with the
    // first pad and gives nullptr.
    made = pct ? g_strdup_printf("%.*s%u%s", int(pct - pattern), pattern, p->request_counter++,
                                 pct + 2)
               : g_strdup(pattern);
    name = made;
  }
  MwfPad *pad = mwf_pad_new_from_template(templ, name);
  g_free(made);
  // mwf_element_add_pad disposes of a pad it refuses, so there is nothing to release here. On
  // success the element owns the pad and the caller gets a borrowed pointer.
  if (!mwf_element_add_pad(element, pad))
    return nullptr;
  return pad;
}
static void default_release_pad(MwfElement *element, MwfPad *pad) {
  mwf_element_remove_pad(element, pad);
}

// Subclasses inherit these defaults and override the ones they need. Whatever replaces release_pad
// has to remove the pad from the element itself, since mwf_element_release_request_pad does no
// more than call it.
static void mwf_element_class_init(MwfElementClass *klass) {
  G_OBJECT_CLASS(klass)->dispose = mwf_element_dispose;
  klass->change_state = default_change_state;
  klass->request_new_pad = default_request_new_pad;
  klass->release_pad = default_release_pad;
  GType type = G_TYPE_FROM_CLASS(klass);
  element_signals[SIGNAL_PAD_ADDED] = g_signal_new("pad-added", type, G_SIGNAL_RUN_LAST, 0, nullptr,
                                                   nullptr, nullptr, G_TYPE_NONE, 1, MWF_TYPE_PAD);
  element_signals[SIGNAL_PAD_REMOVED] =
      g_signal_new("pad-removed", type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                   G_TYPE_NONE, 1, MWF_TYPE_PAD);
  element_signals[SIGNAL_NO_MORE_PADS] = g_signal_new("no-more-pads", type, G_SIGNAL_RUN_LAST, 0,
                                                      nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}
static void mwf_element_init(MwfElement *e) {
  el_priv(e)->state = MWF_STATE_NULL;
}

// Each class has its own template list, starting from its parent's.
static ElementClassData *class_data(MwfElementClass *klass) {
  GType type = G_TYPE_FROM_CLASS(klass);
  auto *d = static_cast<ElementClassData *>(g_type_get_qdata(type, templates_quark()));
  // The list is built on first use and then stays with the type. Templates added to the parent
  // after that do not reach this class.
  if (!d) {
    d = g_new0(ElementClassData, 1);
    GType parent = g_type_parent(type);
    // Ends the recursion: the parent of MwfElement is not an element type, so its list starts
    // empty.
    if (g_type_is_a(parent, MWF_TYPE_ELEMENT)) {
      auto *pk = static_cast<MwfElementClass *>(g_type_class_ref(parent));
      // Asking for the parent's list runs this function for the parent, so a whole line of
      // ancestors is filled from the top down. The nodes are new and each template gets another
      // reference, so a change to this list leaves the parent's alone.
      for (const GList *l = mwf_element_class_get_pad_template_list(pk); l; l = l->next)
        d->templates = g_list_append(d->templates, g_object_ref(l->data));
      g_type_class_unref(pk);
    }
    g_type_set_qdata(type, templates_quark(), d);
  }
  return d;
}

void mwf_element_class_add_pad_template(MwfElementClass *klass, MwfPadTemplate *templ) {
  g_return_if_fail(MWF_IS_PAD_TEMPLATE(templ));
  ElementClassData *d = class_data(klass);
  // The class takes over a floating reference or adds one of its own. It does so before the loop,
  // so adding a template that is already listed does not lose it when the old entry is released.
  g_object_ref_sink(templ);
  for (GList *l = d->templates; l; l = l->next)
    if (g_strcmp0(mwf_pad_template_get_name_template(MWF_PAD_TEMPLATE(l->data)),
                  mwf_pad_template_get_name_template(templ)) == 0) {
      g_object_unref(l->data); // a subclass replaces its parent's template
      // The new template takes the old one's place, so the order of the list does not change.
      l->data = templ;
      return;
    }
  d->templates = g_list_append(d->templates, templ);
}
void mwf_element_class_add_static_pad_template_with_gtype(MwfElementClass *klass,
                                                          MwfStaticPadTemplate *templ,
                                                          GType pad_type) {
  g_return_if_fail(templ != nullptr);
  mwf_element_class_add_pad_template(klass, mwf_pad_template_new_from_static(templ, pad_type));
}
void mwf_element_class_add_static_pad_template(MwfElementClass *klass,
                                               MwfStaticPadTemplate *templ) {
  mwf_element_class_add_static_pad_template_with_gtype(klass, templ, MWF_TYPE_PAD);
}
MwfPadTemplate *mwf_element_class_get_pad_template(MwfElementClass *klass, const gchar *name) {
  g_return_val_if_fail(klass != nullptr && name != nullptr, nullptr);
  // Compares the template name as written, so "sink_%u" is found and "sink_0" is not. The result
  // is borrowed from the class.
  for (const GList *l = mwf_element_class_get_pad_template_list(klass); l; l = l->next)
    if (g_strcmp0(mwf_pad_template_get_name_template(MWF_PAD_TEMPLATE(l->data)), name) == 0)
      return MWF_PAD_TEMPLATE(l->data);
  return nullptr;
}
const GList *mwf_element_class_get_pad_template_list(MwfElementClass *klass) {
  g_return_val_if_fail(klass != nullptr, nullptr);
  return class_data(klass)->templates;
}

// Adds a pad and makes the element its owner. Fails when the element already has a pad of that
// name or the pad cannot be given this parent; the name is checked first, so a clash leaves the
// parent alone.
gboolean mwf_element_add_pad(MwfElement *element, MwfPad *pad) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element) && MWF_IS_PAD(pad), FALSE);
  MwfElementPrivate *p = el_priv(element);
  const gchar *name = mwf_object_get_name(MWF_OBJECT(pad));
  if (mwf_element_get_static_pad(element, name) ||
      !mwf_object_set_parent(MWF_OBJECT(pad), MWF_OBJECT(element))) {
    // Sinking and then dropping the reference destroys a new, floating pad and leaves one that
    // somebody else holds with the references it had.
    g_object_ref_sink(pad);
    g_object_unref(pad);
    return FALSE;
  }
  g_object_ref_sink(pad);
  p->pads = g_list_append(p->pads, pad);
  p->numpads++;
  if (mwf_pad_get_direction(pad) == MWF_PAD_SRC)
    p->numsrcpads++;
  else if (mwf_pad_get_direction(pad) == MWF_PAD_SINK)
    p->numsinkpads++;
  // Sent when the list and counters are up to date, so a handler can already find the pad and link
  // it.
  g_signal_emit(element, element_signals[SIGNAL_PAD_ADDED], 0, pad);
  return TRUE;
}
gboolean mwf_element_remove_pad(MwfElement *element, MwfPad *pad) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element) && MWF_IS_PAD(pad), FALSE);
  MwfElementPrivate *p = el_priv(element);
  GList *link = g_list_find(p->pads, pad);
  if (!link)
    return FALSE;
  MwfPad *peer = mwf_pad_get_peer(pad);
  if (peer) {
    // mwf_pad_unlink wants the src pad first, so the direction of this pad decides the order.
    if (mwf_pad_get_direction(pad) == MWF_PAD_SRC)
      mwf_pad_unlink(pad, peer);
    else
      mwf_pad_unlink(peer, pad);
  }
  p->pads = g_list_delete_link(p->pads, link);
  p->numpads--;
  if (mwf_pad_get_direction(pad) == MWF_PAD_SRC)
    p->numsrcpads--;
  else if (mwf_pad_get_direction(pad) == MWF_PAD_SINK)
    p->numsinkpads--;
  // Handlers see a pad that is already unlinked and off the list but still has its parent. The
  // list's reference is dropped last, because that may destroy the pad.
  g_signal_emit(element, element_signals[SIGNAL_PAD_REMOVED], 0, pad);
  mwf_object_unparent(MWF_OBJECT(pad));
  g_object_unref(pad);
  return TRUE;
}
const GList *mwf_element_get_pad_list(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), nullptr);
  return el_priv(element)->pads;
}
guint16 mwf_element_get_num_pads(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), 0);
  return el_priv(element)->numpads;
}
guint16 mwf_element_get_num_src_pads(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), 0);
  return el_priv(element)->numsrcpads;
}
guint16 mwf_element_get_num_sink_pads(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), 0);
  return el_priv(element)->numsinkpads;
}
// Finds whichever pad bears the name, request pads included. No reference is added, so the pointer
// is good only as long as the pad is kept.
MwfPad *mwf_element_get_static_pad(MwfElement *element, const gchar *name) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), nullptr);
  for (GList *l = el_priv(element)->pads; l; l = l->next)
    if (g_strcmp0(mwf_object_get_name(MWF_OBJECT(l->data)), name) == 0)
      return MWF_PAD(l->data);
  return nullptr;
}
// The name is that of a template and not of the new pad: "sink_%u" gives sink_0 on the first
// request with the default handler. A template of another presence gives nullptr.
MwfPad *mwf_element_request_pad_simple(MwfElement *element, const gchar *name) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element) && name != nullptr, nullptr);
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(element);
  MwfPadTemplate *templ = mwf_element_class_get_pad_template(klass, name);
  if (!templ || mwf_pad_template_get_presence(templ) != MWF_PAD_REQUEST || !klass->request_new_pad)
    return nullptr;
  // The null name asks the handler to make one up.
  return klass->request_new_pad(element, templ, nullptr);
}
void mwf_element_release_request_pad(MwfElement *element, MwfPad *pad) {
  g_return_if_fail(MWF_IS_ELEMENT(element) && MWF_IS_PAD(pad));
  MwfElementClass *klass = MWF_ELEMENT_GET_CLASS(element);
  if (klass->release_pad)
    klass->release_pad(element, pad);
}
// Links the first unlinked src pad of one element to the first unlinked sink pad of the other, in
// the order they were added. No caps are compared.
gboolean mwf_element_link(MwfElement *src, MwfElement *sink) {
  g_return_val_if_fail(MWF_IS_ELEMENT(src) && MWF_IS_ELEMENT(sink), FALSE);
  MwfPad *out = nullptr, *in = nullptr;
  for (GList *l = el_priv(src)->pads; l && !out; l = l->next)
    if (mwf_pad_get_direction(MWF_PAD(l->data)) == MWF_PAD_SRC &&
        !mwf_pad_get_peer(MWF_PAD(l->data)))
      out = MWF_PAD(l->data);
  for (GList *l = el_priv(sink)->pads; l && !in; l = l->next)
    if (mwf_pad_get_direction(MWF_PAD(l->data)) == MWF_PAD_SINK &&
        !mwf_pad_get_peer(MWF_PAD(l->data)))
      in = MWF_PAD(l->data);
  // Only the sink side can grow a pad, and only from a request template called exactly "sink_%u".
  if (!in)
    in = mwf_element_request_pad_simple(sink, "sink_%u");
  return out && in && mwf_pad_link(out, in);
}

const gchar *mwf_state_get_name(MwfState state) {
  switch (state) {
  case MWF_STATE_VOID_PENDING:
    return "VOID_PENDING";
  case MWF_STATE_NULL:
    return "NULL";
  case MWF_STATE_READY:
    return "READY";
  case MWF_STATE_PAUSED:
    return "PAUSED";
  case MWF_STATE_PLAYING:
    return "PLAYING";
  }
  return "UNKNOWN";
}
// Moves the element one state at a time, so going from NULL to PLAYING calls change_state once for
// each step between them. This needs the states from NULL to PLAYING to be consecutive enum
// values.
MwfStateChangeReturn mwf_element_set_state(MwfElement *element, MwfState state) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), MWF_STATE_CHANGE_FAILURE);
  g_return_val_if_fail(state >= MWF_STATE_NULL && state <= MWF_STATE_PLAYING,
                       MWF_STATE_CHANGE_FAILURE);
  MwfElementPrivate *p = el_priv(element);
  // A locked element stays as it is and reports success, so a bin can go on with its other
  // children. A locked bin does not pass the change to its children either.
  if (MWF_OBJECT_FLAG_IS_SET(element, MWF_ELEMENT_FLAG_LOCKED_STATE))
    return MWF_STATE_CHANGE_SUCCESS;
  while (p->state != state) {
    MwfState next = MwfState(p->state < state ? p->state + 1 : p->state - 1);
    if (MWF_IS_BIN(element)) {
      // Children change first; sinks before sources on the way up.
      GList *children = g_list_copy(const_cast<GList *>(mwf_bin_get_children(MWF_BIN(element))));
      if (next > p->state)
        children = g_list_reverse(children);
      // A child that lags behind, such as one added to a running bin, takes as many steps of its
      // own as it needs to reach next. One already there does nothing.
      for (GList *l = children; l; l = l->next)
        if (mwf_element_set_state(MWF_ELEMENT(l->data), next) == MWF_STATE_CHANGE_FAILURE) {
          // Children that have moved are not put back, and the bin keeps its old state. A later
          // call tries the step again.
          g_list_free(children);
          return MWF_STATE_CHANGE_FAILURE;
        }
      g_list_free(children);
    }
    if (MWF_ELEMENT_GET_CLASS(element)->change_state(element, p->state, next) ==
        MWF_STATE_CHANGE_FAILURE)
      return MWF_STATE_CHANGE_FAILURE;
    // Stored after change_state succeeds, so the handler still reads the old state from
    // mwf_element_get_state, and a failure leaves the last state that was reached.
    p->state = next;
  }
  return MWF_STATE_CHANGE_SUCCESS;
}
MwfState mwf_element_get_state(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), MWF_STATE_VOID_PENDING);
  return el_priv(element)->state;
}
MwfElementFactory *mwf_element_get_factory(MwfElement *element) {
  g_return_val_if_fail(MWF_IS_ELEMENT(element), nullptr);
  return el_priv(element)->factory;
}
void mwf_element_set_factory_internal(MwfElement *element, MwfElementFactory *factory);
void mwf_element_set_factory_internal(MwfElement *element, MwfElementFactory *factory) {
  el_priv(element)->factory = factory;
}
void mwf_element_no_more_pads(MwfElement *element) {
  g_return_if_fail(MWF_IS_ELEMENT(element));
  g_signal_emit(element, element_signals[SIGNAL_NO_MORE_PADS], 0);
}

// ---- bins ----

namespace {
struct MwfBinPrivate {
  // Owns one reference to each child, in the order added. numchildren changes along with it in
  // mwf_bin_add and mwf_bin_remove.
  GList *children;
  guint numchildren;
};
} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MwfBin, mwf_bin, MWF_TYPE_ELEMENT)

static MwfBinPrivate *bin_priv(MwfBin *b) {
  return static_cast<MwfBinPrivate *>(mwf_bin_get_instance_private(b));
}
static void mwf_bin_dispose(GObject *object) {
  MwfBin *bin = MWF_BIN(object);
  // Empties the list from its head, as each removal changes it. The element class runs afterwards
  // and removes the bin's own pads.
  while (bin_priv(bin)->children)
    mwf_bin_remove(bin, MWF_ELEMENT(bin_priv(bin)->children->data));
  G_OBJECT_CLASS(mwf_bin_parent_class)->dispose(object);
}
static void mwf_bin_class_init(MwfBinClass *klass) {
  G_OBJECT_CLASS(klass)->dispose = mwf_bin_dispose;
}
static void mwf_bin_init(MwfBin *) {}

MwfElement *mwf_bin_new(const gchar *name) {
  return MWF_ELEMENT(g_object_new(MWF_TYPE_BIN, "name", name, nullptr));
}
gboolean mwf_bin_add(MwfBin *bin, MwfElement *element) {
  g_return_val_if_fail(MWF_IS_BIN(bin) && MWF_IS_ELEMENT(element), FALSE);
  g_return_val_if_fail(MWF_ELEMENT(bin) != element, FALSE);
  const gchar *name = mwf_object_get_name(MWF_OBJECT(element));
  // Names have to be unique among the direct children only; the same name may occur inside a
  // nested bin.
  if (mwf_bin_get_by_name(bin, name) ||
      !mwf_object_set_parent(MWF_OBJECT(element), MWF_OBJECT(bin))) {
    // As in mwf_element_add_pad, a refused floating element is destroyed and one held elsewhere
    // survives.
    g_object_ref_sink(element);
    g_object_unref(element);
    return FALSE;
  }
  // This reference is the list's own. The child's state is not changed to match the bin's; the
  // next mwf_element_set_state that moves the bin does that.
  g_object_ref_sink(element);
  bin_priv(bin)->children = g_list_append(bin_priv(bin)->children, element);
  bin_priv(bin)->numchildren++;
  return TRUE;
}
gboolean mwf_bin_remove(MwfBin *bin, MwfElement *element) {
  g_return_val_if_fail(MWF_IS_BIN(bin) && MWF_IS_ELEMENT(element), FALSE);
  GList *link = g_list_find(bin_priv(bin)->children, element);
  if (!link)
    return FALSE;
  bin_priv(bin)->children = g_list_delete_link(bin_priv(bin)->children, link);
  bin_priv(bin)->numchildren--;
  mwf_object_unparent(MWF_OBJECT(element));
  // This may be the last reference, so a caller that wants to keep the element must take its own
  // before the call. The removal changes neither the element's state nor the links of its pads.
  g_object_unref(element);
  return TRUE;
}
// The list belongs to the bin. Adding or removing a child changes it, so a caller that does so
// while walking needs a copy.
const GList *mwf_bin_get_children(MwfBin *bin) {
  g_return_val_if_fail(MWF_IS_BIN(bin), nullptr);
  return bin_priv(bin)->children;
}
guint mwf_bin_get_num_children(MwfBin *bin) {
  g_return_val_if_fail(MWF_IS_BIN(bin), 0);
  return bin_priv(bin)->numchildren;
}
// Looks at direct children only and does not go into nested bins. The result is borrowed.
MwfElement *mwf_bin_get_by_name(MwfBin *bin, const gchar *name) {
  g_return_val_if_fail(MWF_IS_BIN(bin), nullptr);
  for (GList *l = bin_priv(bin)->children; l; l = l->next)
    if (g_strcmp0(mwf_object_get_name(MWF_OBJECT(l->data)), name) == 0)
      return MWF_ELEMENT(l->data);
  return nullptr;
}
