/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Plugins that go wrong in each way the registry must survive; BAD_KIND picks one. */
#include <mediaweft/mediaweft.h>

#include <glib-object.h>

static G_GNUC_UNUSED GType fake_get_type(void) {
  return G_TYPE_OBJECT;
}

#if BAD_KIND == 1 /* the registration function fails */
static gboolean reg(MwfPlugin *plugin) {
  (void)plugin;
  return FALSE;
}
MWF_PLUGIN_DEFINE("failreg", "Registration fails", reg, "1.0.0", "LGPL", "tests", "tests",
                  "https://example.org/", NULL)
#elif BAD_KIND == 2 /* a feature twice, features without names, no details at all */
static const MwfElementInfo once = {"twice", MWF_RANK_NONE,   fake_get_type, NULL,
                                    NULL,    MWF_URI_UNKNOWN, NULL,          FALSE};
static const MwfElementInfo nameless = {NULL, MWF_RANK_NONE,   fake_get_type, NULL,
                                        NULL, MWF_URI_UNKNOWN, NULL,          FALSE};
static const MwfTypeFindInfo nameless_find = {"", 0, NULL, NULL, NULL, NULL};
static const MwfTracerInfo tracer = {"misbehavetracer", 0, fake_get_type};
/* Details no sound cache would hold: an empty template name, a direction and a URI type past
 * the last value (but inside the enumerations' range of bits). The element still registers. */
static MwfStaticPadTemplate unnamed_t =
    MWF_STATIC_PAD_TEMPLATE("", MWF_PAD_SRC, MWF_PAD_ALWAYS, MWF_STATIC_CAPS_NONE);
static MwfStaticPadTemplate sideways_t =
    MWF_STATIC_PAD_TEMPLATE("side", (MwfPadDirection)3, MWF_PAD_ALWAYS, MWF_STATIC_CAPS_NONE);
static MwfStaticPadTemplate *const odd_templates[] = {&unnamed_t, &sideways_t, NULL};
static const MwfElementInfo oddpads = {"oddpads",     MWF_RANK_NONE, fake_get_type, NULL,
                                       odd_templates, (MwfURIType)3, NULL,          FALSE};
static gboolean reg(MwfPlugin *plugin) {
  mwf_plugin_add_element(plugin, &oddpads);
  mwf_plugin_add_element(plugin, &once);
  mwf_plugin_add_element(plugin, &once);
  mwf_plugin_add_element(plugin, &nameless);
  mwf_plugin_add_element(plugin, NULL);
  mwf_plugin_add_type_find(plugin, &nameless_find);
  mwf_plugin_add_tracer(plugin, &tracer); /* its type is no tracer: loading it fails */
  return TRUE;
}
MWF_PLUGIN_DEFINE("misbehave", "Registers badly", reg, "1.0.0", "LGPL", "tests", "tests",
                  "https://example.org/", NULL)
#elif BAD_KIND == 3 /* built for another plugin interface */
static gboolean reg(MwfPlugin *plugin) {
  (void)plugin;
  return TRUE;
}
MWF_PLUGIN_EXTERN_C MWF_API const MwfPluginDesc mwf_plugin_desc;
const MwfPluginDesc mwf_plugin_desc = {
    99, 1, 28, "badabi", "x", reg, "1", "x", "x", "x", "x", NULL, {NULL, NULL, NULL, NULL}};
#elif BAD_KIND == 4 /* a descriptor without a name */
static gboolean reg(MwfPlugin *plugin) {
  (void)plugin;
  return TRUE;
}
MWF_PLUGIN_DEFINE(NULL, "x", reg, "1.0.0", "LGPL", "tests", "tests", "https://example.org/", NULL)
#elif BAD_KIND == 5 /* no descriptor at all: just a module */
int not_a_plugin(void);
MWF_API int not_a_plugin(void) {
  return 42;
}
#elif BAD_KIND == 6 || BAD_KIND == 7 /* two files that both call themselves "twin" */
static const MwfTracerInfo t = {"twin" G_STRINGIFY(BAD_KIND), 0, fake_get_type};
static gboolean reg(MwfPlugin *plugin) {
  return mwf_plugin_add_tracer(plugin, &t);
}
MWF_PLUGIN_DEFINE("twin", "One of two of the same name", reg, "1.0." G_STRINGIFY(BAD_KIND), "LGPL",
                  "tests", "tests", "https://example.org/", NULL)
#elif BAD_KIND == 8 /* a good small plugin whose feature name clashes with weftcore's */
static const MwfTracerInfo t = {"weftcount", 0, fake_get_type};
static const MwfTracerInfo own = {"clashown", 0, fake_get_type};
static gboolean reg(MwfPlugin *plugin) {
  return mwf_plugin_add_tracer(plugin, &t) && mwf_plugin_add_tracer(plugin, &own);
}
MWF_PLUGIN_DEFINE("clash", "Feature name taken", reg, "1.0.0", "LGPL", "tests", "tests",
                  "https://example.org/", NULL)
#endif
