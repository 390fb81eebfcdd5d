// SPDX-License-Identifier: LGPL-2.1-or-later
// Elements of the bundled plugins through the framework's interfaces, in this process.
#include <mediaweft/mediaweft.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Starts the framework once for the suite, pointed at the bundled plugin directory, then checks
// factories, elements, pads, signals and registry features against exact expected values. Tests
// create elements through the fixture's make and release them themselves. The later tests compare
// two ways of listing a class's properties, the framework's and GLib's, through helpers that turn
// each listing into a set. Those tests also register small classes of their own, which stay
// registered for the rest of the process.
class Bundled : public ::testing::Test {
protected:
  // gtest runs this once, before the first test of the suite. The environment is filled in ahead
  // of mwf_init_check so that the framework starts with these paths, without a registry cache
  // setting or tracers inherited from the caller.
  static void SetUpTestSuite() {
    g_setenv("MWF_PLUGIN_PATH", "", TRUE);
    g_setenv("MWF_PLUGIN_SYSTEM_PATH", MWF_TEST_PLUGIN_DIR, TRUE);
    g_setenv("MWF_REGISTRY_DISABLE", "1", TRUE);
    g_unsetenv("MWF_TRACERS");
    GError *error = nullptr;
    ASSERT_TRUE(mwf_init_check(nullptr, nullptr, &error));
  }
  // A new element carries a floating reference; sinking it gives the caller one ordinary
  // reference, to be dropped with g_object_unref. When the factory can't make the element the
  // result is null, and there is nothing to sink.
  static MwfElement *make(const char *factory) {
    MwfElement *e = mwf_element_factory_make(factory, nullptr);
    if (e)
      g_object_ref_sink(e);
    return e;
  }
};

// Takes ownership of the array: the strings are copied out before g_strfreev releases them. A null
// array gives an empty vector.
std::vector<std::string> strv(gchar **v) {
  std::vector<std::string> out;
  for (gchar **p = v; p && *p; p++)
    out.push_back(*p);
  g_strfreev(v);
  return out;
}

TEST_F(Bundled, FactoryDetailsAsThePluginWroteThem) {
  MwfElementFactory *f = mwf_element_factory_find("weftbin");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(strv(mwf_element_factory_get_metadata_keys(f)),
            (std::vector<std::string>{"long-name", "klass", "description", "author", "doc-uri"}));
  EXPECT_STREQ(mwf_element_factory_get_metadata(f, "klass"), "Generic/Bin");
  EXPECT_EQ(mwf_element_factory_get_metadata(f, "icon-name"), nullptr);
  EXPECT_EQ(mwf_element_factory_get_num_pad_templates(f), 0u);
  // The version asked for is a minimum, compared from the major number down. For 1.28.4, asking
  // 1.27.9 passes although 9 is above 4, because the minor number already decides; 1.28.5 and
  // 2.0.0 ask for too much.
  EXPECT_TRUE(mwf_plugin_feature_check_version(MWF_PLUGIN_FEATURE(f), 1, 28, 4));
  EXPECT_TRUE(mwf_plugin_feature_check_version(MWF_PLUGIN_FEATURE(f), 1, 27, 9));
  EXPECT_FALSE(mwf_plugin_feature_check_version(MWF_PLUGIN_FEATURE(f), 1, 28, 5));
  EXPECT_FALSE(mwf_plugin_feature_check_version(MWF_PLUGIN_FEATURE(f), 2, 0, 0));
  g_object_unref(f);

  MwfElementFactory *sink = mwf_element_factory_find("weftsink");
  EXPECT_TRUE(mwf_element_factory_get_skip_documentation(sink));
  EXPECT_EQ(mwf_element_factory_get_uri_type(sink), MWF_URI_SINK);
  const gchar *const *protocols = mwf_element_factory_get_uri_protocols(sink);
  ASSERT_NE(protocols, nullptr);
  EXPECT_STREQ(protocols[0], "null");
  EXPECT_STREQ(protocols[1], "discard");
  // The protocol list ends with NULL, so this also proves that there are just two entries.
  EXPECT_EQ(protocols[2], nullptr);
  g_object_unref(sink);

  MwfElementFactory *demux = mwf_element_factory_find("weftdemux");
  const GList *templates = mwf_element_factory_get_static_pad_templates(demux);
  // The length is asserted first because the next line follows the list to its second node without
  // a check.
  ASSERT_EQ(g_list_length(const_cast<GList *>(templates)), 2u);
  auto *second = static_cast<MwfStaticPadTemplate *>(templates->next->data);
  EXPECT_STREQ(second->name_template, "src_%u");
  EXPECT_EQ(second->direction, MWF_PAD_SRC);
  EXPECT_EQ(second->presence, MWF_PAD_SOMETIMES);
  MwfCaps *caps = mwf_static_pad_template_get_caps(second);
  ASSERT_NE(caps, nullptr);
  EXPECT_TRUE(mwf_caps_is_any(caps));
  // The caps came with a reference for the caller, unlike the template list, which is only read
  // here and not freed.
  mwf_caps_unref(caps);
  g_object_unref(demux);

  MwfElementFactory *knobs = mwf_element_factory_find("weftknobs");
  auto *src = static_cast<MwfStaticPadTemplate *>(
      mwf_element_factory_get_static_pad_templates(knobs)->next->data);
  EXPECT_EQ(mwf_static_pad_template_get_caps(src), nullptr); // a template without caps
  g_object_unref(knobs);
}

TEST_F(Bundled, UriHandlersBothWays) {
  MwfElement *src = make("weftsrc");
  ASSERT_TRUE(MWF_IS_URI_HANDLER(src));
  MwfURIHandler *h = MWF_URI_HANDLER(src);
  EXPECT_EQ(mwf_uri_handler_get_uri_type(h), MWF_URI_SRC);
  EXPECT_STREQ(mwf_uri_handler_get_protocols(h)[1], "testpattern");
  GError *error = nullptr;
  ASSERT_TRUE(mwf_uri_handler_set_uri(h, "weft://solid", &error));
  // The part after the scheme chooses the pattern: "solid" has to arrive as pattern 2, and reading
  // the URI back must give the same text.
  gint pattern;
  g_object_get(src, "pattern", &pattern, nullptr);
  EXPECT_EQ(pattern, 2);
  gchar *uri = mwf_uri_handler_get_uri(h);
  EXPECT_STREQ(uri, "weft://solid");
  g_free(uri);
  EXPECT_FALSE(mwf_uri_handler_set_uri(h, "http://example.org/", &error));
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message, "URI scheme 'http' not supported");
  // The same variable goes into the next call, and GLib expects an error location to hold NULL on
  // entry, so it is cleared after each failure.
  g_clear_error(&error);
  EXPECT_FALSE(mwf_uri_handler_set_uri(h, "no scheme", &error));
  g_clear_error(&error);
  g_object_unref(src);

  MwfElement *sink = make("weftsink");
  EXPECT_EQ(mwf_uri_handler_get_uri_type(MWF_URI_HANDLER(sink)), MWF_URI_SINK);
  g_object_unref(sink);
  MwfElement *pass = make("weftpass");
  EXPECT_FALSE(MWF_IS_URI_HANDLER(pass));
  g_object_unref(pass);
}

TEST_F(Bundled, PresetsWithCommentsLoadTheirValues) {
  MwfElement *src = make("weftsrc");
  ASSERT_TRUE(MWF_IS_PRESET(src));
  MwfPreset *p = MWF_PRESET(src);
  // The comparison includes order: the names must come back in this sequence, not sorted, since
  // "big" is last.
  EXPECT_EQ(strv(mwf_preset_get_preset_names(p)),
            (std::vector<std::string>{"ramp-small", "silence", "big"}));
  gchar *comment = nullptr;
  ASSERT_TRUE(mwf_preset_get_meta(p, "ramp-small", "comment", &comment));
  EXPECT_STREQ(comment, "Sixteen small counting buffers");
  g_free(comment);
  EXPECT_FALSE(mwf_preset_get_meta(p, "silence", "comment", &comment));
  // The pointer still held the address freed just above, so this passes only if the failed lookup
  // writes NULL to its output.
  EXPECT_EQ(comment, nullptr);
  EXPECT_FALSE(mwf_preset_get_meta(p, "nosuch", "comment", &comment));
  ASSERT_TRUE(mwf_preset_load_preset(p, "ramp-small"));
  gint n;
  guint size;
  // These two values come from the preset, since the test sets neither property itself. The
  // receiving variables must match the property types in width, because g_object_get writes
  // through untyped pointers.
  g_object_get(src, "num-buffers", &n, "buffer-size", &size, nullptr);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(size, 8u);
  EXPECT_FALSE(mwf_preset_load_preset(p, "nosuch"));
  g_object_unref(src);
}

TEST_F(Bundled, FlagsPadsAndChildren) {
  // The flags are compared whole, not tested bit by bit, so an extra flag on an element fails as
  // surely as a missing one. The row for weftpass expects none at all.
  struct {
    const char *factory;
    guint32 flags;
  } cases[] = {{"weftsrc", MWF_ELEMENT_FLAG_SOURCE | MWF_ELEMENT_FLAG_PROVIDE_CLOCK},
               {"weftsink", MWF_ELEMENT_FLAG_SINK | MWF_ELEMENT_FLAG_REQUIRE_CLOCK},
               {"weftdemux", MWF_ELEMENT_FLAG_REQUIRE_INDEXABLE},
               {"weftknobs", MWF_ELEMENT_FLAG_LOCKED_STATE},
               {"weftpass", 0}};
  for (const auto &c : cases) {
    MwfElement *e = make(c.factory);
    ASSERT_NE(e, nullptr) << c.factory;
    EXPECT_EQ(MWF_OBJECT_FLAGS(e), c.flags) << c.factory;
    g_object_unref(e);
  }
  // 0x3f0 has bits 4 to 9 set, so the six flags together must cover these six bits and no others.
  EXPECT_EQ(MWF_ELEMENT_FLAG_LOCKED_STATE | MWF_ELEMENT_FLAG_SINK | MWF_ELEMENT_FLAG_SOURCE |
                MWF_ELEMENT_FLAG_PROVIDE_CLOCK | MWF_ELEMENT_FLAG_REQUIRE_CLOCK |
                MWF_ELEMENT_FLAG_REQUIRE_INDEXABLE,
            0x3f0);

  MwfElement *bin = make("weftbin");
  ASSERT_TRUE(MWF_IS_BIN(bin));
  std::vector<std::string> names;
  for (const GList *l = mwf_bin_get_children(MWF_BIN(bin)); l; l = l->next)
    names.push_back(mwf_object_get_name(MWF_OBJECT(l->data)));
  // Children are compared in the order in which the bin lists them, by name.
  EXPECT_EQ(names, (std::vector<std::string>{"source", "filter", "counter"}));
  EXPECT_EQ(mwf_element_get_num_pads(bin), 0);
  g_object_unref(bin);

  MwfElement *pass = make("weftpass");
  const GList *pads = mwf_element_get_pad_list(pass);
  // The count is asserted before the list is walked, since the checks below read its first and
  // second nodes directly.
  ASSERT_EQ(mwf_element_get_num_pads(pass), 2);
  EXPECT_EQ(mwf_pad_get_direction(MWF_PAD(pads->data)), MWF_PAD_SINK);
  EXPECT_STREQ(mwf_pad_template_get_name_template(mwf_pad_get_pad_template(MWF_PAD(pads->data))),
               "sink");
  EXPECT_EQ(mwf_pad_get_direction(MWF_PAD(pads->next->data)), MWF_PAD_SRC);
  // The pad's properties read back what it was made with.
  MwfPadDirection direction = MWF_PAD_UNKNOWN;
  MwfPadTemplate *templ = nullptr;
  gchar *pad_name = nullptr;
  // g_object_get hands out a new reference for the template and a fresh copy of the name, which is
  // why both are released below. The direction is a plain enum value and needs no release.
  g_object_get(pads->data, "direction", &direction, "template", &templ, "name", &pad_name, nullptr);
  EXPECT_EQ(direction, MWF_PAD_SINK);
  // This compares pointers: the pad must refer to the class's own template object, not to an equal
  // copy.
  EXPECT_EQ(templ, mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(pass), "sink"));
  EXPECT_STREQ(pad_name, "sink");
  g_free(pad_name);
  if (templ != nullptr)
    g_object_unref(templ);
  gchar *template_name = nullptr;
  g_object_get(mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(pass), "src"), "name",
               &template_name, nullptr);
  EXPECT_STREQ(template_name, "src");
  g_free(template_name);
  g_object_unref(pass);
}

TEST_F(Bundled, CustomPadTypesRequestAndSometimesPads) {
  MwfElement *mux = make("weftmux");
  MwfPadTemplate *t = mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(mux), "sink_%u");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(mwf_pad_template_get_presence(t), MWF_PAD_REQUEST);
  EXPECT_STREQ(g_type_name(mwf_pad_template_get_gtype(t)), "WeftMuxPad");
  // The template's %u is filled in by a running number, so two requests in a row give sink_0 and
  // sink_1.
  MwfPad *p0 = mwf_element_request_pad_simple(mux, "sink_%u");
  MwfPad *p1 = mwf_element_request_pad_simple(mux, "sink_%u");
  ASSERT_NE(p1, nullptr);
  EXPECT_STREQ(mwf_object_get_name(MWF_OBJECT(p0)), "sink_0");
  EXPECT_STREQ(mwf_object_get_name(MWF_OBJECT(p1)), "sink_1");
  g_object_set(p1, "weight", 0.25, "stream-name", "second", nullptr);
  gdouble w;
  gchar *name;
  g_object_get(p1, "weight", &w, "stream-name", &name, nullptr);
  // Exact comparison works because 0.25 has an exact binary form; a value such as 0.1 is also safe
  // only while it stays a double throughout.
  EXPECT_EQ(w, 0.25);
  EXPECT_STREQ(name, "second");
  g_free(name);
  // Two requested pads and one the element already had make three, and releasing one of the
  // requested pads leaves two.
  EXPECT_EQ(mwf_element_get_num_pads(mux), 3);
  mwf_element_release_request_pad(mux, p0);
  EXPECT_EQ(mwf_element_get_num_pads(mux), 2);
  EXPECT_EQ(mwf_element_request_pad_simple(mux, "src"), nullptr); // not a request template
  g_object_unref(mux);

  MwfElement *demux = make("weftdemux");
  MwfPadTemplate *st = mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(demux), "src_%u");
  EXPECT_STREQ(g_type_name(mwf_pad_template_get_gtype(st)), "WeftDemuxPad");
  EXPECT_EQ(mwf_pad_template_get_gtype(
                mwf_element_class_get_pad_template(MWF_ELEMENT_GET_CLASS(demux), "sink")),
            MWF_TYPE_PAD);
  int added = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. That
  // works only while it captures nothing, so the counter travels as the signal's user data.
  g_signal_connect(demux, "pad-added", G_CALLBACK(+[](MwfElement *, MwfPad *, int *n) { (*n)++; }),
                   &added);
  // This source pad belongs to no element and stands in for an upstream neighbour. The test sinks
  // its floating reference and so has to release it at the end.
  MwfPad *feed = mwf_pad_new("feed", MWF_PAD_SRC);
  g_object_ref_sink(feed);
  ASSERT_TRUE(mwf_pad_link(feed, mwf_element_get_static_pad(demux, "sink")));
  // The first byte of each buffer selects the stream. Streams 3 and 1 each bring a new pad, src_3
  // and src_1, while the second buffer for 3 reuses its pad, so three pushes raise "pad-added"
  // twice.
  for (guint8 stream : {3, 1, 3}) {
    MwfBuffer *b = mwf_buffer_new_allocate(4);
    mwf_buffer_get_writable_data(b, nullptr)[0] = stream;
    EXPECT_EQ(mwf_pad_push(feed, b), MWF_FLOW_OK);
  }
  EXPECT_EQ(added, 2);
  EXPECT_NE(mwf_element_get_static_pad(demux, "src_3"), nullptr);
  EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(mwf_element_get_static_pad(demux, "src_1"),
                                         g_type_from_name("WeftDemuxPad")));
  g_object_unref(demux);
  g_object_unref(feed);
}

TEST_F(Bundled, SignalsAndActions) {
  MwfElement *knobs = make("weftknobs");
  gchar *message = nullptr;
  // For a signal that returns a value, g_signal_emit_by_name takes the address for the result as
  // its last argument. With "hello" and 3 the text ends in "hello x3", after the element's name,
  // which is read back because make left the choice of name to the framework.
  g_signal_emit_by_name(knobs, "format-message", "hello", 3, &message);
  EXPECT_EQ(std::string(message),
            std::string(mwf_object_get_name(MWF_OBJECT(knobs))) + ": hello x3");
  g_free(message);
  gchar *value = nullptr;
  g_signal_emit_by_name(knobs, "lookup", "framerate", &value);
  EXPECT_STREQ(value, "30000/1001");
  g_free(value);
  // The variable still holds the freed string, so the null check below also needs the emission to
  // have stored its result.
  g_signal_emit_by_name(knobs, "lookup", "secret", &value);
  EXPECT_EQ(value, nullptr); // write-only
  MwfStructure *settings = nullptr;
  g_signal_emit_by_name(knobs, "get-settings", &settings);
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(mwf_structure_get_name(settings), "weft-settings");
  // This value lives inside the structure and isn't freed separately; it must be examined before
  // the structure is released.
  const GValue *accepts = mwf_structure_get_value(settings, "accepts");
  ASSERT_NE(accepts, nullptr);
  EXPECT_TRUE(MWF_VALUE_HOLDS_CAPS(accepts));
  mwf_structure_free(settings);
  g_signal_emit_by_name(knobs, "clear");
  // The signal is looked up by the object's type and queried, since being an action is a property
  // of the signal's registration that an emission would not reveal.
  guint id = g_signal_lookup("clear", G_OBJECT_TYPE(knobs));
  GSignalQuery q;
  g_signal_query(id, &q);
  EXPECT_TRUE(q.signal_flags & G_SIGNAL_ACTION);
  g_object_unref(knobs);
}

TEST_F(Bundled, TypeFindersDeviceProvidersAndTracerFactories) {
  guint prob = 0;
  // The length is passed separately, so the terminating zero of the literal isn't part of the
  // data: eight bytes begin with the full marker here, and the two bytes tried below are too few
  // for a match.
  MwfCaps *caps =
      mwf_type_find_helper_for_data(reinterpret_cast<const guint8 *>("WEFT...."), 8, &prob);
  ASSERT_NE(caps, nullptr);
  gchar *text = mwf_caps_to_string(caps);
  EXPECT_STREQ(text, "application/x-weft-raw");
  EXPECT_EQ(prob, 100u);
  g_free(text);
  mwf_caps_unref(caps);
  EXPECT_EQ(mwf_type_find_helper_for_data(reinterpret_cast<const guint8 *>("WE"), 2, nullptr),
            nullptr);
  MwfPluginFeature *index =
      mwf_registry_find_feature(mwf_registry_get(), "weft-index", MWF_TYPE_TYPE_FIND_FACTORY);
  ASSERT_NE(index, nullptr);
  // A type finder may name no extensions, in which case the result is NULL and not an empty array.
  // The finder checked next has at least two.
  EXPECT_EQ(mwf_type_find_factory_get_extensions(MWF_TYPE_FIND_FACTORY(index)), nullptr);
  g_object_unref(index);
  MwfPluginFeature *raw =
      mwf_registry_find_feature(mwf_registry_get(), "weft-raw", MWF_TYPE_TYPE_FIND_FACTORY);
  EXPECT_STREQ(mwf_type_find_factory_get_extensions(MWF_TYPE_FIND_FACTORY(raw))[1], "weft");
  g_object_unref(raw);

  MwfPluginFeature *dp = mwf_registry_lookup_feature(mwf_registry_get(), "weftdeviceprovider");
  ASSERT_TRUE(MWF_IS_DEVICE_PROVIDER_FACTORY(dp));
  EXPECT_STREQ(
      mwf_device_provider_factory_get_metadata(MWF_DEVICE_PROVIDER_FACTORY(dp), "long-name"),
      "Weft test devices");
  MwfDeviceProvider *provider = mwf_device_provider_factory_get(MWF_DEVICE_PROVIDER_FACTORY(dp));
  ASSERT_NE(provider, nullptr);
  g_object_ref_sink(provider);
  // The caller owns the list as well as a reference to each device, so both are released together
  // after the checks.
  GList *devices = mwf_device_provider_get_devices(provider);
  ASSERT_EQ(g_list_length(devices), 2u);
  EXPECT_STREQ(mwf_device_get_display_name(MWF_DEVICE(devices->data)), "Weft test pattern camera");
  g_list_free_full(devices, g_object_unref);
  g_object_unref(provider);
  g_object_unref(dp);

  MwfPluginFeature *tf = mwf_registry_lookup_feature(mwf_registry_get(), "weftcount");
  // A tracer factory has no type until its feature is loaded, so this check has to come before the
  // load, and the type is asked for again after it.
  EXPECT_EQ(mwf_tracer_factory_get_tracer_type(MWF_TRACER_FACTORY(tf)), G_TYPE_INVALID);
  MwfPluginFeature *loaded = mwf_plugin_feature_load(tf);
  // Loading gives back the same object with a reference of its own, which is why both loaded and
  // tf are released at the end.
  ASSERT_EQ(loaded, tf);
  GType type = mwf_tracer_factory_get_tracer_type(MWF_TRACER_FACTORY(tf));
  EXPECT_TRUE(g_type_is_a(type, MWF_TYPE_TRACER));
  GObject *tracer = G_OBJECT(g_object_new(type, nullptr));
  g_object_ref_sink(tracer);
  EXPECT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(tracer), "params"), nullptr);
  g_object_unref(tracer);
  g_object_unref(loaded);
  g_object_unref(tf);
}

TEST_F(Bundled, PluginDetails) {
  MwfPlugin *p = mwf_registry_find_plugin(mwf_registry_get(), "weftcodec");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(mwf_plugin_get_origin(p), "https://community.example.org/mediaweft-collection");
  EXPECT_EQ(mwf_plugin_get_release_date_string(p), nullptr);
  EXPECT_STREQ(mwf_plugin_get_license(p), "MIT");
  EXPECT_EQ(mwf_plugin_get_status_errors(p), nullptr);
  // Only the end of the path is checked, because the directory depends on where the build lives.
  EXPECT_TRUE(g_str_has_suffix(mwf_plugin_get_filename(p), "/libweftcodec.so"));
  g_object_unref(p);
  gchar *v = mwf_version_string();
  EXPECT_STREQ(v, "Mediaweft 1.28.4");
  g_free(v);
  // %05d pads with zeros to five digits, so 42 becomes 00042.
  gchar *line = mwf_info_strdup_printf("%s-%05d", "x", 42);
  EXPECT_STREQ(line, "x-00042");
  g_free(line);
}

// Property listing from each class's own records: the same properties GLib lists, read from
// the class's ancestry only (not GLib's pool of every class's properties).

std::set<GParamSpec *> listed(GParamSpec **(*list)(GObjectClass *, guint *), GObjectClass *k) {
  // Accepts either listing function, as both have the same signature. The set drops order and
  // duplicates, so its size is checked against the reported count. The array must be non-null even
  // for zero properties, since the entry after the last is read for its NULL. Only the array is
  // freed; the specs belong to their classes.
  guint n = 0;
  GParamSpec **specs = list(k, &n);
  std::set<GParamSpec *> out(specs, specs + n);
  EXPECT_EQ(out.size(), n) << "a property listed twice";
  EXPECT_EQ(specs[n], nullptr);
  g_free(specs);
  return out;
}

// Goes through listed, so the checks on duplicates and on the closing NULL apply here as well.
std::set<std::string> names(GObjectClass *k) {
  std::set<std::string> out;
  for (GParamSpec *p : listed(mwf_object_class_list_properties, k))
    out.insert(g_param_spec_get_name(p));
  return out;
}

GParamSpec *int_spec(const char *name) {
  return g_param_spec_int(name, name, name, 0, 9, 1, G_PARAM_READWRITE);
}

// Neither accessor is meant to run: GObject refuses to install a readable and writable property on
// a class that has no accessors, so the test classes need something in these slots.
void no_set(GObject *, guint, const GValue *, GParamSpec *) {}
void no_get(GObject *, guint, GValue *, GParamSpec *) {}

// Base: "a" recorded, "hidden" installed past the records. Derived: "b", and "a" overridden.
void base_class_init(gpointer klass, gpointer) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = no_set;
  g->get_property = no_get;
  // Of the two installs below, the second has its function name in parentheses. That keeps a
  // function-like macro of the same name from expanding, so GLib's own function is called
  // directly.
  g_object_class_install_property(g, 1, int_spec("a"));
  (g_object_class_install_property)(g, 2, int_spec("hidden"));
}
void derived_class_init(gpointer klass, gpointer) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = no_set;
  g->get_property = no_get;
  // In this form a property's index is its ID, and ID 0 is reserved, so the first slot stays null
  // and "b" gets ID 1. The override of "a" needs the parent's property to exist already, which
  // holds because GObject initialises parent classes first.
  GParamSpec *specs[] = {nullptr, int_spec("b")};
  g_object_class_install_properties(g, 2, specs);
  g_object_class_override_property(g, 3, "a");
}

// Copies the parent's class and instance sizes, so the new type can't have fields of its own.
// Static types can't be unregistered, so each name may be used once per process. GLib keeps its
// own copy of the name, and a caller may free theirs afterwards.
GType define(GType parent, const char *name, GClassInitFunc init) {
  GTypeQuery q;
  g_type_query(parent, &q);
  return g_type_register_static_simple(parent, name, q.class_size, init, q.instance_size, nullptr,
                                       GTypeFlags(0));
}

// Every bundled feature's class, and the pad types its templates name, list as GLib lists them.
TEST_F(Bundled, RecordsBundledClassesListAsGLibDoes) {
  MwfRegistry *registry = mwf_registry_get();
  int classes = 0;
  for (GType kind : {MWF_TYPE_ELEMENT_FACTORY, MWF_TYPE_TRACER_FACTORY}) {
    GList *features = mwf_registry_get_feature_list(registry, kind);
    for (GList *l = features; l; l = l->next) {
      // Loading has to come before the type is requested, since a factory may not know its type
      // until then.
      MwfPluginFeature *loaded = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(l->data));
      ASSERT_NE(loaded, nullptr) << mwf_object_get_name(MWF_OBJECT(l->data));
      GType type = kind == MWF_TYPE_ELEMENT_FACTORY
                       ? mwf_element_factory_get_element_type(MWF_ELEMENT_FACTORY(loaded))
                       : mwf_tracer_factory_get_tracer_type(MWF_TRACER_FACTORY(loaded));
      // Taking a class reference makes sure that class_init has run, so the properties exist
      // before they are listed. The reference is held until both listings are compared.
      auto *k = G_OBJECT_CLASS(g_type_class_ref(type));
      EXPECT_EQ(listed(mwf_object_class_list_properties, k),
                listed(g_object_class_list_properties, k))
          << g_type_name(type);
      // Only element classes carry pad templates. The pad type each one names is checked in the
      // same way, which brings in custom pad classes.
      if (kind == MWF_TYPE_ELEMENT_FACTORY)
        for (const GList *t = mwf_element_class_get_pad_template_list(MWF_ELEMENT_CLASS(k)); t;
             t = t->next) {
          auto *pk = G_OBJECT_CLASS(
              g_type_class_ref(mwf_pad_template_get_gtype(MWF_PAD_TEMPLATE(t->data))));
          EXPECT_EQ(listed(mwf_object_class_list_properties, pk),
                    listed(g_object_class_list_properties, pk));
          g_type_class_unref(pk);
        }
      g_type_class_unref(k);
      g_object_unref(loaded);
      classes++;
    }
    mwf_plugin_feature_list_free(features);
  }
  // Without a lower bound, an empty registry would skip the loops and let the test pass.
  EXPECT_GE(classes, 10);
}

// The listing reads the class's ancestry and nothing else: a property GLib holds but the
// records never saw is not listed, so neither are the properties of unrelated classes, however
// many there are. Overrides give the overridden property, as GLib does.
TEST_F(Bundled, RecordsListingReadsOnlyTheAncestryRecords) {
  GType base = define(MWF_TYPE_OBJECT, "MwfRecordsBase", base_class_init);
  GType derived = define(base, "MwfRecordsDerived", derived_class_init);
  for (int i = 0; i < 200; i++) {
    gchar *name = g_strdup_printf("MwfRecordsOther%d", i);
    // Taking the class reference runs base_class_init at once, so by the time of the listings GLib
    // holds another 200 pairs of "a" and "hidden" that belong to unrelated classes.
    g_type_class_ref(define(MWF_TYPE_OBJECT, name, base_class_init));
    g_free(name);
  }
  auto *bk = G_OBJECT_CLASS(g_type_class_ref(base));
  auto *dk = G_OBJECT_CLASS(g_type_class_ref(derived));
  // "name" and "parent" come from the framework's base object; "hidden" is absent because its
  // install bypassed the records.
  EXPECT_EQ(names(bk), (std::set<std::string>{"a", "name", "parent"}));
  EXPECT_EQ(names(dk), (std::set<std::string>{"a", "b", "name", "parent"}));
  // GLib itself does list "hidden" for the derived class, which shows that the property exists and
  // that its absence above comes from the records.
  EXPECT_TRUE(
      listed(g_object_class_list_properties, dk).count(g_object_class_find_property(dk, "hidden")));
  std::set<GParamSpec *> mine = listed(mwf_object_class_list_properties, dk);
  // The comparison is by pointer: the listing must hold the base class's own spec for "a", not the
  // override object made in the derived class.
  EXPECT_TRUE(mine.count(g_object_class_find_property(bk, "a"))) << "the overridden property";
  g_type_class_unref(dk);
  g_type_class_unref(bk);
}

// Classes outside the framework may not have records: GLib's listing is used for them.
TEST_F(Bundled, RecordsForeignClassesFallBackToGLib) {
  // The class setup is the same as in the test above, but the parent is GObject itself. With
  // GLib's listing in use, "hidden" now appears too.
  GType plain = define(G_TYPE_OBJECT, "MwfRecordsPlain", base_class_init);
  auto *k = G_OBJECT_CLASS(g_type_class_ref(plain));
  EXPECT_EQ(names(k), (std::set<std::string>{"a", "hidden"}));
  g_type_class_unref(k);
}

} // namespace
