// Property listing from each class's own records: the same properties GLib lists, read from
// the class's ancestry only (not GLib's pool of every class's properties).
#include <mediaweft/mediaweft.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::set<GParamSpec *> listed(GParamSpec **(*list)(GObjectClass *, guint *), GObjectClass *k) {
  guint n = 0;
  GParamSpec **specs = list(k, &n);
  std::set<GParamSpec *> out(specs, specs + n);
  EXPECT_EQ(out.size(), n) << "a property listed twice";
  EXPECT_EQ(specs[n], nullptr);
  g_free(specs);
  return out;
}

std::set<std::string> names(GObjectClass *k) {
  std::set<std::string> out;
  for (GParamSpec *p : listed(mwf_object_class_list_properties, k))
    out.insert(g_param_spec_get_name(p));
  return out;
}

GParamSpec *int_spec(const char *name) {
  return g_param_spec_int(name, name, name, 0, 9, 1, G_PARAM_READWRITE);
}

void no_set(GObject *, guint, const GValue *, GParamSpec *) {}
void no_get(GObject *, guint, GValue *, GParamSpec *) {}

// Base: "a" recorded, "hidden" installed past the records. Derived: "b", and "a" overridden.
void base_class_init(gpointer klass, gpointer) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = no_set;
  g->get_property = no_get;
  g_object_class_install_property(g, 1, int_spec("a"));
  (g_object_class_install_property)(g, 2, int_spec("hidden"));
}
void derived_class_init(gpointer klass, gpointer) {
  GObjectClass *g = G_OBJECT_CLASS(klass);
  g->set_property = no_set;
  g->get_property = no_get;
  GParamSpec *specs[] = {nullptr, int_spec("b")};
  g_object_class_install_properties(g, 2, specs);
  g_object_class_override_property(g, 3, "a");
}

GType define(GType parent, const char *name, GClassInitFunc init) {
  GTypeQuery q;
  g_type_query(parent, &q);
  return g_type_register_static_simple(parent, name, q.class_size, init, q.instance_size, nullptr,
                                       GTypeFlags(0));
}

class Records : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    g_setenv("MWF_PLUGIN_PATH", "", TRUE);
    g_setenv("MWF_PLUGIN_SYSTEM_PATH", MWF_TEST_PLUGIN_DIR, TRUE);
    g_setenv("MWF_REGISTRY_DISABLE", "1", TRUE);
    g_unsetenv("MWF_TRACERS");
    GError *error = nullptr;
    ASSERT_TRUE(mwf_init_check(nullptr, nullptr, &error));
  }
};

// Every bundled feature's class, and the pad types its templates name, list as GLib lists them.
TEST_F(Records, BundledClassesListAsGLibDoes) {
  MwfRegistry *registry = mwf_registry_get();
  int classes = 0;
  for (GType kind : {MWF_TYPE_ELEMENT_FACTORY, MWF_TYPE_TRACER_FACTORY}) {
    GList *features = mwf_registry_get_feature_list(registry, kind);
    for (GList *l = features; l; l = l->next) {
      MwfPluginFeature *loaded = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(l->data));
      ASSERT_NE(loaded, nullptr) << mwf_object_get_name(MWF_OBJECT(l->data));
      GType type = kind == MWF_TYPE_ELEMENT_FACTORY
                       ? mwf_element_factory_get_element_type(MWF_ELEMENT_FACTORY(loaded))
                       : mwf_tracer_factory_get_tracer_type(MWF_TRACER_FACTORY(loaded));
      auto *k = G_OBJECT_CLASS(g_type_class_ref(type));
      EXPECT_EQ(listed(mwf_object_class_list_properties, k),
                listed(g_object_class_list_properties, k))
          << g_type_name(type);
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
  EXPECT_GE(classes, 10);
}

// The listing reads the class's ancestry and nothing else: a property GLib holds but the
// records never saw is not listed, so neither are the properties of unrelated classes, however
// many there are. Overrides give the overridden property, as GLib does.
TEST_F(Records, ListingReadsOnlyTheAncestryRecords) {
  GType base = define(MWF_TYPE_OBJECT, "MwfRecordsBase", base_class_init);
  GType derived = define(base, "MwfRecordsDerived", derived_class_init);
  for (int i = 0; i < 200; i++) {
    gchar *name = g_strdup_printf("MwfRecordsOther%d", i);
    g_type_class_ref(define(MWF_TYPE_OBJECT, name, base_class_init));
    g_free(name);
  }
  auto *bk = G_OBJECT_CLASS(g_type_class_ref(base));
  auto *dk = G_OBJECT_CLASS(g_type_class_ref(derived));
  EXPECT_EQ(names(bk), (std::set<std::string>{"a", "name", "parent"}));
  EXPECT_EQ(names(dk), (std::set<std::string>{"a", "b", "name", "parent"}));
  EXPECT_TRUE(
      listed(g_object_class_list_properties, dk).count(g_object_class_find_property(dk, "hidden")));
  std::set<GParamSpec *> mine = listed(mwf_object_class_list_properties, dk);
  EXPECT_TRUE(mine.count(g_object_class_find_property(bk, "a"))) << "the overridden property";
  g_type_class_unref(dk);
  g_type_class_unref(bk);
}

// Classes outside the framework may not have records: GLib's listing is used for them.
TEST_F(Records, ForeignClassesFallBackToGLib) {
  GType plain = define(G_TYPE_OBJECT, "MwfRecordsPlain", base_class_init);
  auto *k = G_OBJECT_CLASS(g_type_class_ref(plain));
  EXPECT_EQ(names(k), (std::set<std::string>{"a", "hidden"}));
  g_type_class_unref(k);
}

} // namespace
