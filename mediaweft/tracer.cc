// SPDX-License-Identifier: LGPL-2.1-or-later
// Tracers (switched on by MWF_TRACERS), devices and device providers, and running type
// finders over bytes.
#include "internal.h"

#include <cstring>

// ---- tracers ----

namespace {
struct MwfTracerPrivate {
  gchar *params;
};
enum { TRACER_PROP_0, TRACER_PROP_PARAMS };
// Filled only by mwf_tracing_init, which leaves one reference per tracer in it. The hooks below
// walk it without taking a lock, so the list has to be complete before other threads start pushing
// buffers.
GList *active_tracers; // MwfTracer, MWF_TRACERS order
MwfDebugCategory *cat() {
  return mwf_debug_category_get_default();
}
} // namespace

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE(MwfTracer, mwf_tracer, MWF_TYPE_OBJECT)

static void mwf_tracer_set_property(GObject *object, guint id, const GValue *value,
                                    GParamSpec *pspec) {
  auto *p = static_cast<MwfTracerPrivate *>(mwf_tracer_get_instance_private(MWF_TRACER(object)));
  if (id == TRACER_PROP_PARAMS) {
    // g_free accepts null, so the first assignment needs no special case.
    g_free(p->params);
    p->params = g_value_dup_string(value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void mwf_tracer_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *p = static_cast<MwfTracerPrivate *>(mwf_tracer_get_instance_private(MWF_TRACER(object)));
  if (id == TRACER_PROP_PARAMS)
    g_value_set_string(value, p->params);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}
// The class drops its own data first and chains up last, the order GObject expects, so that the
// base part of the object is still intact while this part is torn down.
static void mwf_tracer_finalize(GObject *object) {
  auto *p = static_cast<MwfTracerPrivate *>(mwf_tracer_get_instance_private(MWF_TRACER(object)));
  g_free(p->params);
  G_OBJECT_CLASS(mwf_tracer_parent_class)->finalize(object);
}
static void mwf_tracer_class_init(MwfTracerClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = mwf_tracer_set_property;
  g->get_property = mwf_tracer_get_property;
  g->finalize = mwf_tracer_finalize;
  // Construct-only means the text can be given only while the object is being built:
  // mwf_tracing_init passes it to g_object_new, and apply_params later refuses it like other
  // construct-only properties.
  g_object_class_install_property(
      g, TRACER_PROP_PARAMS,
      g_param_spec_string(
          "params", "Params", "Extra configuration parameters", nullptr,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS)));
}
static void mwf_tracer_init(MwfTracer *) {}

// The caller receives a new list plus a reference on each tracer, and must give back both, for
// instance with g_list_free_full and g_object_unref. With no tracer running the result is null,
// which is GLib's empty list.
GList *mwf_tracing_get_active_tracers(void) {
  GList *list = g_list_copy(active_tracers);
  for (GList *l = list; l; l = l->next)
    g_object_ref(l->data);
  return list;
}
bool mwf_tracing_active(void) {
  return active_tracers != nullptr;
}
// Runs on the calling thread and visits the tracers in list order. A class that leaves the hook
// null is passed over, so a tracer needs to fill in only what it wants to see.
void mwf_tracing_pad_push_pre(MwfPad *pad, MwfBuffer *buffer) {
  for (GList *l = active_tracers; l; l = l->next) {
    MwfTracerClass *klass = MWF_TRACER_GET_CLASS(l->data);
    if (klass->pad_push_pre)
      klass->pad_push_pre(MWF_TRACER(l->data), pad, buffer);
  }
}
// Tracers are called in the same order as before the push, not in reverse, and receive the flow
// result instead of the buffer.
void mwf_tracing_pad_push_post(MwfPad *pad, MwfFlowReturn ret) {
  for (GList *l = active_tracers; l; l = l->next) {
    MwfTracerClass *klass = MWF_TRACER_GET_CLASS(l->data);
    if (klass->pad_push_post)
      klass->pad_push_post(MWF_TRACER(l->data), pad, ret);
  }
}

// "name(prop=value,...)": sets each named property, converting the text to its type.
static bool apply_params(GObject *tracer, const char *params, std::string *why) {
  // The structure parser wants a name in front of the fields, so one is supplied: "x=1" is read as
  // "params, x=1".
  gchar *text = g_strdup_printf("params, %s", params);
  const char *end = nullptr;
  MwfStructure *s = mwf_structure_from_string(text, &end);
  // The text must be used up to its end. The test of s comes first because end is meaningful only
  // after a successful parse.
  bool ok = s && *end == '\0';
  if (!ok)
    *why = std::string("cannot read the parameters '") + params + "'";
  // Stops at the first bad field. Properties set before it keep their new values, which does no
  // harm because the caller then drops the whole tracer.
  for (guint i = 0; ok && i < mwf_structure_n_fields(s); i++) {
    const char *name = mwf_structure_nth_field_name(s, i);
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(tracer), name);
    // The tracer already exists at this point, so a construct-only property can no longer be set;
    // it is reported here just like an unknown or read-only one.
    if (!pspec || !(pspec->flags & G_PARAM_WRITABLE) || (pspec->flags & G_PARAM_CONSTRUCT_ONLY)) {
      *why = std::string("it has no settable property '") + name + "'";
      ok = false;
      break;
    }
    const GValue *given = mwf_structure_get_value(s, name);
    GValue v = G_VALUE_INIT;
    g_value_init(&v, pspec->value_type);
    gchar *serial = mwf_value_serialize(given);
    // The parser guessed the field's type from its text, so it may differ from the property's: for
    // a uint property, "3" arrives as an int. The value is then written out as "3" and read again
    // as a uint. A value with no text form counts as one that does not fit.
    bool converted = G_VALUE_TYPE(given) == pspec->value_type
                         ? (g_value_copy(given, &v), true)
                         : (serial && mwf_value_deserialize(&v, serial));
    g_free(serial);
    if (!converted) {
      *why = std::string("the value of '") + name + "' does not fit its type";
      ok = false;
    } else {
      g_object_set_property(tracer, name, &v);
    }
    // This also holds after a failed conversion, since mwf_value_deserialize leaves its target
    // initialised and unchanged when it fails.
    g_value_unset(&v);
  }
  if (s)
    mwf_structure_free(s);
  g_free(text);
  return ok;
}

// Splits the variable at semicolons and starts one tracer per entry. For "a(x=1);b" the first
// entry has the name "a" and the parameters "x=1", the second just the name "b". An entry that
// fails is reported on stderr and skipped, so the later ones still start.
void mwf_tracing_init(void) {
  const char *spec = g_getenv("MWF_TRACERS");
  if (!spec || !*spec)
    return;
  // The split happens before parentheses are looked at, so parameter text cannot contain a
  // semicolon.
  gchar **entries = g_strsplit(spec, ";", -1);
  for (gchar **e = entries; *e; e++) {
    // g_strstrip works in place and returns a pointer into the same string, so g_strfreev can
    // still free the original entries.
    gchar *entry = g_strstrip(*e);
    if (!*entry)
      continue;
    gchar *open = strchr(entry, '(');
    std::string name = open ? std::string(entry, open - entry) : entry;
    std::string params;
    if (open) {
      // Searching from the end lets the parameters hold parentheses of their own, as in
      // "a(x=(int)3)", where the text handed on is "x=(int)3".
      gchar *close = strrchr(open, ')');
      if (!close) {
        g_printerr("Mediaweft: MWF_TRACERS entry '%s' lacks its closing parenthesis\n", entry);
        continue;
      }
      params.assign(open + 1, close - open - 1);
    }
    MwfPluginFeature *f =
        mwf_registry_find_feature(mwf_registry_get(), name.c_str(), MWF_TYPE_TRACER_FACTORY);
    MwfPluginFeature *loaded = f ? mwf_plugin_feature_load(f) : nullptr;
    if (!loaded) {
      g_printerr("Mediaweft: no tracer '%s' could be loaded (MWF_TRACERS)\n", name.c_str());
      // The lookup may succeed and the loading still fail, and then the reference from the lookup
      // has to be dropped here.
      if (f)
        g_object_unref(f);
      continue;
    }
    GType type = mwf_tracer_factory_get_tracer_type(MWF_TRACER_FACTORY(loaded));
    // Without parentheses "params" is null, while "a()" gives an empty string. In both cases
    // apply_params is skipped below.
    GObject *tracer = G_OBJECT(g_object_new(type, "name", name.c_str(), "params",
                                            open ? params.c_str() : nullptr, nullptr));
    // Takes over a floating reference, so that the list owns a full one and the failure path can
    // end the tracer with a single unref.
    g_object_ref_sink(tracer);
    std::string why;
    if (!params.empty() && !apply_params(tracer, params.c_str(), &why)) {
      g_printerr("Mediaweft: tracer '%s' not started: %s\n", name.c_str(), why.c_str());
      g_object_unref(tracer);
    } else {
      active_tracers = g_list_append(active_tracers, tracer);
      MWF_CAT_INFO(cat(), "tracer %s started", name.c_str());
    }
    // The loaded feature and the one found in the registry are separate references, each released
    // once.
    g_object_unref(loaded);
    g_object_unref(f);
  }
  g_strfreev(entries);
}

// ---- devices ----

namespace {
// Both strings and the caps are owned by the device and freed in finalize; each may be null when
// it was not given at construction.
struct MwfDevicePrivate {
  gchar *display_name, *device_class;
  MwfCaps *caps;
};
enum { DEV_PROP_0, DEV_PROP_DISPLAY_NAME, DEV_PROP_DEVICE_CLASS, DEV_PROP_CAPS };
} // namespace

G_DEFINE_TYPE_WITH_PRIVATE(MwfDevice, mwf_device, MWF_TYPE_OBJECT)

static MwfDevicePrivate *dev_priv(MwfDevice *d) {
  return static_cast<MwfDevicePrivate *>(mwf_device_get_instance_private(d));
}
static void mwf_device_set_property(GObject *object, guint id, const GValue *value,
                                    GParamSpec *pspec) {
  MwfDevicePrivate *p = dev_priv(MWF_DEVICE(object));
  switch (id) {
  case DEV_PROP_DISPLAY_NAME:
    g_free(p->display_name);
    p->display_name = g_value_dup_string(value);
    break;
  case DEV_PROP_DEVICE_CLASS:
    g_free(p->device_class);
    p->device_class = g_value_dup_string(value);
    break;
  case DEV_PROP_CAPS:
    if (p->caps)
      mwf_caps_unref(p->caps);
    // For caps, duplicating the boxed value gives the device its own hold on them, which finalize
    // releases.
    p->caps = static_cast<MwfCaps *>(g_value_dup_boxed(value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void mwf_device_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  MwfDevicePrivate *p = dev_priv(MWF_DEVICE(object));
  switch (id) {
  case DEV_PROP_DISPLAY_NAME:
    g_value_set_string(value, p->display_name);
    break;
  case DEV_PROP_DEVICE_CLASS:
    g_value_set_string(value, p->device_class);
    break;
  case DEV_PROP_CAPS:
    g_value_set_boxed(value, p->caps);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}
static void mwf_device_finalize(GObject *object) {
  MwfDevicePrivate *p = dev_priv(MWF_DEVICE(object));
  g_free(p->display_name);
  g_free(p->device_class);
  if (p->caps)
    mwf_caps_unref(p->caps);
  G_OBJECT_CLASS(mwf_device_parent_class)->finalize(object);
}
static void mwf_device_class_init(MwfDeviceClass *klass) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = mwf_device_set_property;
  g->get_property = mwf_device_get_property;
  g->finalize = mwf_device_finalize;
  // Construct-only properties keep a device's description fixed once it is built, so the strings
  // returned by the getters stay valid as long as the device does.
  auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(g, DEV_PROP_DISPLAY_NAME,
                                  g_param_spec_string("display-name", "Display name",
                                                      "The device's name for people", nullptr,
                                                      flags));
  g_object_class_install_property(g, DEV_PROP_DEVICE_CLASS,
                                  g_param_spec_string("device-class", "Device class",
                                                      "What kind of device it is", nullptr, flags));
  g_object_class_install_property(g, DEV_PROP_CAPS,
                                  g_param_spec_boxed("caps", "Caps",
                                                     "What the device can produce or take",
                                                     MWF_TYPE_CAPS, flags));
}
static void mwf_device_init(MwfDevice *) {}

// The string still belongs to the device: the caller must not free it, and must copy it to keep it
// beyond the device's life.
const gchar *mwf_device_get_display_name(MwfDevice *device) {
  g_return_val_if_fail(MWF_IS_DEVICE(device), nullptr);
  return dev_priv(device)->display_name;
}
const gchar *mwf_device_get_device_class(MwfDevice *device) {
  g_return_val_if_fail(MWF_IS_DEVICE(device), nullptr);
  return dev_priv(device)->device_class;
}
// Unlike the two string getters, this one hands out a new reference that the caller must release.
// Null means the device was given no caps.
MwfCaps *mwf_device_get_caps(MwfDevice *device) {
  g_return_val_if_fail(MWF_IS_DEVICE(device), nullptr);
  MwfCaps *caps = dev_priv(device)->caps;
  return caps ? mwf_caps_ref(caps) : nullptr;
}

G_DEFINE_ABSTRACT_TYPE(MwfDeviceProvider, mwf_device_provider, MWF_TYPE_OBJECT)
static void mwf_device_provider_class_init(MwfDeviceProviderClass *) {}
static void mwf_device_provider_init(MwfDeviceProvider *) {}

// The list comes straight from the subclass's probe and passes to the caller. Sinking turns
// floating references into full ones, so the caller can unref the members in the usual way. A
// class without probe yields an empty list.
GList *mwf_device_provider_get_devices(MwfDeviceProvider *provider) {
  g_return_val_if_fail(MWF_IS_DEVICE_PROVIDER(provider), nullptr);
  MwfDeviceProviderClass *klass = MWF_DEVICE_PROVIDER_GET_CLASS(provider);
  GList *devices = klass->probe ? klass->probe(provider) : nullptr;
  for (GList *l = devices; l; l = l->next)
    g_object_ref_sink(l->data);
  return devices;
}

// ---- type finding ----

const guint8 *mwf_type_find_peek(MwfTypeFind *find, gint64 offset, guint size) {
  g_return_val_if_fail(find != nullptr && find->peek != nullptr, nullptr);
  return find->peek(find->data, offset, size);
}
void mwf_type_find_suggest(MwfTypeFind *find, guint probability, MwfCaps *caps) {
  g_return_if_fail(find != nullptr && find->suggest != nullptr && caps != nullptr);
  find->suggest(find->data, probability, caps);
}

namespace {
// Collects the outcome of one search: best is the highest probability so far, and caps is an owned
// reference to the suggestion that went with it, or null.
struct FindState {
  const guint8 *data;
  gsize size;
  guint best;
  MwfCaps *caps;
};
const guint8 *peek_bytes(gpointer data, gint64 offset, guint size) {
  auto *s = static_cast<FindState *>(data);
  // Subtracting from the total instead of adding offset and size avoids overflow. With 10 bytes,
  // offset 8 and size 2 pass, as 10 - 8 is not below 2; size 3 gives null. The check on offset
  // must come before the subtraction, which would otherwise wrap.
  if (offset < 0 || guint64(offset) > s->size || s->size - guint64(offset) < size)
    return nullptr;
  return s->data + offset;
}
void suggest_caps(gpointer data, guint probability, MwfCaps *caps) {
  auto *s = static_cast<FindState *>(data);
  // A suggestion has to beat the best one, so among equals the first stays, and a probability of 0
  // is never recorded.
  if (probability <= s->best)
    return;
  if (s->caps)
    mwf_caps_unref(s->caps);
  s->best = probability;
  // Takes a reference of its own, so the type finder can release its caps after suggesting them.
  s->caps = mwf_caps_ref(caps);
}
} // namespace

// The caller owns the returned caps. When no finder suggests anything the result is null and the
// probability 0.
MwfCaps *mwf_type_find_helper_for_data(const guint8 *data, gsize size, guint *probability) {
  FindState state = {data, size, 0, nullptr};
  // Both structures live on the stack, so a type finder must not keep the pointer after its call
  // returns.
  MwfTypeFind find = {peek_bytes, suggest_caps, &state};
  GList *factories = mwf_registry_get_feature_list(mwf_registry_get(), MWF_TYPE_TYPE_FIND_FACTORY);
  // The order matters twice: equal probabilities go to the factory called first, and the loop ends
  // as soon as one suggestion reaches MWF_TYPE_FIND_MAXIMUM, leaving the later factories uncalled.
  factories = g_list_sort(factories, mwf_plugin_feature_rank_compare_func);
  for (GList *l = factories; l && state.best < MWF_TYPE_FIND_MAXIMUM; l = l->next)
    mwf_type_find_factory_call_function(MWF_TYPE_FIND_FACTORY(l->data), &find);
  mwf_plugin_feature_list_free(factories);
  if (probability)
    *probability = state.best;
  return state.caps;
}
