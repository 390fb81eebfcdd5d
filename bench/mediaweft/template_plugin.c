/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The plugin the start-up benchmark copies: ten element features. Every copy gets its own
 * number in place of the 000000 of "mwfbenchplugin_000000" (the generator rewrites it). */
#include <mediaweft/mediaweft.h>

/* Describes one plugin entirely in static data: two pad templates and one metadata list shared by
   ten elements, which register_bench hands to the framework one at a time. NAME is a string
   literal macro, so the compiler joins it with each suffix into a single literal. The generator
   searches the built file for exactly this text, so the two spellings must stay the same. */
#define NAME "mwfbenchplugin_000000"

static MwfStaticPadTemplate sink_t = MWF_STATIC_PAD_TEMPLATE(
    "sink", MWF_PAD_SINK, MWF_PAD_ALWAYS, MWF_STATIC_CAPS("audio/x-bench, rate=(int)[ 1, 96000 ]"));
static MwfStaticPadTemplate src_t = MWF_STATIC_PAD_TEMPLATE(
    "src_%u", MWF_PAD_SRC, MWF_PAD_SOMETIMES, MWF_STATIC_CAPS("audio/x-bench, channels=(int)2"));
static MwfStaticPadTemplate *const templates[] = {&sink_t, &src_t, NULL};
static const gchar *const meta[] = {"long-name",   "Benchmark element", "klass",  "Filter/Generic",
                                    "description", "Never loaded",      "author", "bench",
                                    NULL};

/* ELEMENT(3) is named mwfbenchplugin_000000_f3; the elements differ in name alone. */
#define ELEMENT(n)                                                                                 \
  { NAME "_f" #n, MWF_RANK_NONE, mwf_bin_get_type, meta, templates, MWF_URI_UNKNOWN, NULL, FALSE }
static const MwfElementInfo elements[] = {ELEMENT(0), ELEMENT(1), ELEMENT(2), ELEMENT(3),
                                          ELEMENT(4), ELEMENT(5), ELEMENT(6), ELEMENT(7),
                                          ELEMENT(8), ELEMENT(9)};

static gboolean register_bench(MwfPlugin *plugin) {
  /* The first refused element ends registration with FALSE; those before it have already been
     added. */
  for (unsigned i = 0; i < G_N_ELEMENTS(elements); i++)
    if (!mwf_plugin_add_element(plugin, &elements[i]))
      return FALSE;
  return TRUE;
}

MWF_PLUGIN_DEFINE(NAME, "A generated plugin", register_bench, "1.0.0", "LGPL", "bench", "bench",
                  "https://example.org/", NULL)
