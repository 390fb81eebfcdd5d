// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/listing.h"

#include "weftlens/element.h"
#include "weftlens/output.h"
#include "weftlens/plugin.h"
#include "weftlens/properties.h"

#include <mediaweft/mediaweft.h>

#include <cstdio>
#include <cstring>

namespace {

// Writes the registry-wide reports and the report for one name to standard output. The list
// reports share one shape: take the plugins from get_plugin_list, walk them, fetch a plugin's
// features where the report needs them, and free the lists again. The report for one name asks the
// registry for a feature, then for a plugin, and last tries the argument as a file. Bare printf
// calls are mixed with the buffered print functions, so the pieces come out in order only while no
// OutputBatch holds text back.
constexpr guint kBlacklistedFlag = 0x20;

// Masks a single bit of the object's flags, so other flags set on the plugin don't matter.
// print_element_list uses the answer to leave a plugin out, print_blacklist to pick it.
bool is_blacklisted(MwfPlugin *plugin) {
  return (MWF_OBJECT_FLAGS(plugin) & kBlacklistedFlag) != 0;
}

// Each wanted type must occur somewhere in klass, in whatever order: Audio and Source both match
// "Source/Audio", and so does a part of a word such as Sour. The match is case-sensitive. A null
// klass fails as soon as one type is asked for; an empty list accepts everything.
bool klass_has_all(const gchar *klass, gchar **types) {
  for (gchar **t = types; *t != nullptr; t++)
    if (klass == nullptr || strstr(klass, *t) == nullptr)
      return false;
  return true;
}

// One plugin's lines of the listing, from its feature summaries (no feature objects: a
// listing shows thousands). Returns the number of features it has.
int print_feature_lines(MwfPlugin *plugin, const gchar *plugin_name, gchar **types) {
  // The summary call sets n to the length of the array. It is also the return value, so features
  // that the type filter keeps from being printed are still counted.
  guint n = 0;
  MwfPluginFeatureSummary *features = mwf_plugin_get_feature_summaries(plugin, &n);
  sort_summaries_if_asked(features, n);
  for (guint i = 0; i < n; i++) {
    const MwfPluginFeatureSummary &f = features[i];
    if (f.type == MWF_TYPE_ELEMENT_FACTORY) {
      if (types == nullptr || klass_has_all(f.klass, types))
        print_text(PROP_NAME_COLOR, plugin_name, RESET_COLOR, ":  ", DATATYPE_COLOR, f.name,
                   RESET_COLOR, ": ", RESET_COLOR, f.long_name, RESET_COLOR, "\n");
    } else if (types != nullptr) {
      // Only elements have a klass to compare, so a type filter drops every other kind of feature.
      continue;
    } else if (f.type == MWF_TYPE_TYPE_FIND_FACTORY) {
      print_text(PROP_NAME_COLOR, plugin_name, RESET_COLOR, ": ", DATATYPE_COLOR, f.name,
                 RESET_COLOR, ": ");
      // Type finders are few: their extensions come from the factory itself.
      MwfPluginFeature *feature =
          mwf_registry_find_feature(mwf_registry_get(), f.name, MWF_TYPE_TYPE_FIND_FACTORY);
      // The lookup by name can come back empty although the summary exists; such a type finder is
      // listed with no extensions.
      const gchar *const *extensions =
          feature != nullptr ? mwf_type_find_factory_get_extensions(MWF_TYPE_FIND_FACTORY(feature))
                             : nullptr;
      if (extensions != nullptr && *extensions != nullptr) {
        print_typefind_extensions(extensions, RESET_COLOR);
        printf("\n");
      } else {
        printf("%sno extensions%s\n", RESET_COLOR, RESET_COLOR);
      }
      // The lookup handed over a reference, unlike the summaries, which are plain data freed as
      // one array below.
      if (feature != nullptr)
        mwf_object_unref(feature);
    } else {
      print_text(PROP_NAME_COLOR, plugin_name, RESET_COLOR, ":  ", DATATYPE_COLOR, f.name,
                 RESET_COLOR, " (", RESET_COLOR, g_type_name(f.type), RESET_COLOR, ")\n");
    }
  }
  g_free(features);
  return int(n);
}

void print_total_count_start() {
  printf(_("%sTotal count%s: %s"), PROP_NAME_COLOR, RESET_COLOR, RESET_COLOR);
}

} // namespace

// With print_all each element gets its full report, otherwise each feature gets one line. Both
// ways end in the same totals.
void print_element_list(gboolean print_all, const gchar *ftypes) {
  int plugincount = 0, featurecount = 0, blacklistcount = 0;
  gchar **types = nullptr;
  if (ftypes != nullptr) {
    // "audio/decoder" becomes Audio and Decoder, because klass_has_all compares case and klass
    // words start with a capital. An empty piece, as in "audio//decoder", keeps its terminator as
    // first character and then matches any klass that is not null.
    types = g_strsplit(ftypes, "/", -1);
    for (gchar **t = types; *t != nullptr; t++)
      (*t)[0] = g_ascii_toupper((*t)[0]);
  }

  GList *plugins = get_plugin_list();
  // The full listing loads factories from nearly every plugin with elements, so their modules are
  // opened together before the loop. A filtered listing may need few of them and leaves the
  // loading to print_element_info.
  if (print_all && types == nullptr)
    open_element_plugin_modules(plugins);
  for (GList *p = plugins; p != nullptr; p = p->next) {
    MwfPlugin *plugin = MWF_PLUGIN(p->data);
    // Counted before the blacklist test, so the total includes hidden plugins: 50 plugins of which
    // 2 are blacklisted read as 50 plugins with 2 blacklist entries not shown.
    plugincount++;
    if (is_blacklisted(plugin)) {
      blacklistcount++;
      continue;
    }
    const gchar *plugin_name = mwf_plugin_get_name(plugin);
    if (!print_all) {
      featurecount += print_feature_lines(plugin, plugin_name, types);
      continue;
    }
    GList *features = get_feature_list_by_plugin(plugin_name);
    for (GList *f = features; f != nullptr; f = f->next) {
      // Counted before the kind, the filter and the result of print_element_info are known, which
      // keeps this total in step with the one from print_feature_lines.
      featurecount++;
      if (MWF_IS_ELEMENT_FACTORY(f->data) &&
          (types == nullptr ||
           klass_has_all(mwf_element_factory_get_metadata(MWF_ELEMENT_FACTORY(f->data), "klass"),
                         types)))
        print_element_info(MWF_ELEMENT_FACTORY(f->data), TRUE);
    }
    mwf_plugin_feature_list_free(features);
  }
  mwf_plugin_list_free(plugins);
  g_strfreev(types);

  printf("\n");
  print_total_count_start();
  printf(ngettext("%d plugin", "%d plugins", plugincount), plugincount);
  // The parenthesis is opened, filled and closed in three calls because the middle part has its
  // own singular and plural form.
  if (blacklistcount > 0) {
    printf(" (");
    printf(ngettext("%d blacklist entry", "%d blacklist entries", blacklistcount), blacklistcount);
    printf(_(" not shown)"));
  }
  printf("%s, %s", RESET_COLOR, RESET_COLOR);
  printf(ngettext("%d feature", "%d features", featurecount), featurecount);
  printf("%s\n", RESET_COLOR);
}

// Whether an element handles URIs is asked of a live instance, so each element factory is loaded
// and one element is made from it. A failure is reported in the listing and the walk goes on with
// the next feature.
void print_all_uri_handlers() {
  GList *plugins = get_plugin_list();
  for (GList *p = plugins; p != nullptr; p = p->next) {
    MwfPlugin *plugin = MWF_PLUGIN(p->data);
    GList *features = get_feature_list_by_plugin(mwf_plugin_get_name(plugin));
    for (GList *f = features; f != nullptr; f = f->next) {
      if (!MWF_IS_ELEMENT_FACTORY(f->data))
        continue;
      // The loaded factory carries its own reference, separate from the list's entry; each path
      // below that has a factory releases it before moving on.
      auto *factory = MWF_ELEMENT_FACTORY(mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(f->data)));
      if (factory == nullptr) {
        printf("element plugin %s couldn't be loaded\n", mwf_plugin_get_name(plugin));
        continue;
      }
      // A new element may come with a floating reference. Sinking it makes this function the
      // owner, so the single unref at the end of the round releases it.
      MwfElement *element = mwf_element_factory_create(factory, nullptr);
      if (element != nullptr && g_object_is_floating(element))
        g_object_ref_sink(element);
      if (element == nullptr) {
        printf("couldn't construct element for %s for some reason\n",
               mwf_object_get_name(MWF_OBJECT(factory)));
        mwf_object_unref(factory);
        continue;
      }
      if (MWF_IS_URI_HANDLER(element)) {
        MwfURIType type = mwf_uri_handler_get_uri_type(MWF_URI_HANDLER(element));
        // The direction is seen from the user's side: a sink writes to the URI, a source reads
        // from it.
        const char *dir = type == MWF_URI_SINK ? "write" : type == MWF_URI_SRC ? "read" : "unknown";
        printf("%s%s%s (%s%s%s, %srank %u%s): ", DATATYPE_COLOR,
               mwf_object_get_name(MWF_OBJECT(factory)), RESET_COLOR, CHILD_LINK_COLOR, dir,
               RESET_COLOR, PROP_VALUE_COLOR,
               (guint)mwf_plugin_feature_get_rank(MWF_PLUGIN_FEATURE(factory)), RESET_COLOR);
        const gchar *const *protocols = mwf_uri_handler_get_protocols(MWF_URI_HANDLER(element));
        // A handler may give no protocol array at all; its line then ends after the colon.
        for (int i = 0; protocols != nullptr && protocols[i] != nullptr; i++)
          printf("%s%s%s%s", i > 0 ? ", " : "", HEADING_COLOR, protocols[i], RESET_COLOR);
        printf("\n");
      }
      mwf_object_unref(element);
      mwf_object_unref(factory);
    }
    mwf_plugin_feature_list_free(features);
  }
  mwf_plugin_list_free(plugins);
}

// The heading and the total are printed even when nothing is blacklisted, the count then being 0.
void print_blacklist() {
  int count = 0;
  printf("%s%s%s\n", HEADING_COLOR, _("Blacklisted files:"), RESET_COLOR);
  GList *plugins = get_plugin_list();
  for (GList *p = plugins; p != nullptr; p = p->next) {
    MwfPlugin *plugin = MWF_PLUGIN(p->data);
    if (is_blacklisted(plugin)) {
      printf("  %s\n", mwf_plugin_get_name(plugin));
      count++;
    }
  }
  mwf_plugin_list_free(plugins);
  printf("\n");
  print_total_count_start();
  printf(ngettext("%d blacklisted file", "%d blacklisted files", count), count);
  printf("%s\n", RESET_COLOR);
}

// The plugins come in the order of get_plugin_list, and blacklisted ones are not filtered out
// here.
void print_all_plugin_automatic_install_info() {
  GList *plugins = get_plugin_list();
  for (GList *p = plugins; p != nullptr; p = p->next)
    print_plugin_automatic_install_info(MWF_PLUGIN(p->data));
  mwf_plugin_list_free(plugins);
}

namespace {

// Returns false only when the factory cannot be loaded, which lets print_feature_or_plugin go on
// to look for a plugin of that name.
bool print_typefind_info(MwfTypeFindFactory *found) {
  auto *factory = MWF_TYPE_FIND_FACTORY(mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(found)));
  if (factory == nullptr) {
    printf("%stypefind plugin couldn't be loaded%s\n", RESET_COLOR, RESET_COLOR);
    return false;
  }
  // n_print puts _name before each line. This report is about one factory, so a prefix left from
  // earlier output is dropped; the null must follow the free, since put_prefix reads the pointer.
  g_free(_name);
  _name = nullptr;
  // get_rank_name needs 64 bytes here, and its result may point into this array.
  char s[64];
  int rank = mwf_plugin_feature_get_rank(MWF_PLUGIN_FEATURE(factory));
  n_print("%sFactory Details%s:\n", HEADING_COLOR, RESET_COLOR);
  n_print("  %s%-25s%s%s (%d)%s\n", PROP_NAME_COLOR, "Rank", RESET_COLOR, get_rank_name(rank, s),
          rank, RESET_COLOR);
  n_print("  %s%-25s%s%s%s\n", PROP_NAME_COLOR, "Name", RESET_COLOR,
          mwf_object_get_name(MWF_OBJECT(factory)), RESET_COLOR);
  MwfCaps *caps = mwf_type_find_factory_get_caps(factory);
  if (caps != nullptr) {
    gchar *text = mwf_caps_to_string(caps);
    n_print("  %s%-25s%s%s%s\n", PROP_NAME_COLOR, "Caps", RESET_COLOR, text, RESET_COLOR);
    g_free(text);
  }
  const gchar *const *extensions = mwf_type_find_factory_get_extensions(factory);
  if (extensions != nullptr && *extensions != nullptr) {
    // The line is begun with n_print for its indentation and continued without it, so that prefix
    // and blanks appear only once.
    n_print("  %s%-25s%s", PROP_NAME_COLOR, "Extensions", RESET_COLOR);
    print_typefind_extensions(extensions, RESET_COLOR);
    printf("\n");
  }
  printf("\n");
  // The plugin comes with a reference that is released after its details are printed.
  MwfPlugin *plugin = mwf_plugin_feature_get_plugin(MWF_PLUGIN_FEATURE(factory));
  if (plugin != nullptr) {
    print_plugin_info(plugin);
    mwf_object_unref(plugin);
  }
  mwf_object_unref(factory);
  return true;
}

// Properties are read from a live tracer, so one is constructed before anything is printed; if
// that fails, the message is the only output.
bool print_tracer_info(MwfTracerFactory *found) {
  auto *factory = MWF_TRACER_FACTORY(mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(found)));
  if (factory == nullptr) {
    printf("%stracer plugin couldn't be loaded%s\n", RESET_COLOR, RESET_COLOR);
    return false;
  }
  GType type = mwf_tracer_factory_get_tracer_type(factory);
  // g_object_new aborts on an abstract type: such a tracer is one that cannot be constructed.
  GObject *tracer = type != 0 && g_type_is_a(type, G_TYPE_OBJECT) && !G_TYPE_IS_ABSTRACT(type)
                        ? G_OBJECT(g_object_new(type, nullptr))
                        : nullptr;
  if (tracer != nullptr && g_object_is_floating(tracer))
    g_object_ref_sink(tracer);
  if (tracer == nullptr) {
    printf("%scouldn't construct tracer for some reason%s\n", RESET_COLOR, RESET_COLOR);
    mwf_object_unref(factory);
    return false;
  }
  g_free(_name);
  _name = nullptr;
  const gchar *name = mwf_object_get_name(MWF_OBJECT(factory));
  n_print("%sFactory Details%s:\n", HEADING_COLOR, RESET_COLOR);
  n_print("  %s%-25s%s%s%s\n", PROP_NAME_COLOR, "Name", RESET_COLOR, name, RESET_COLOR);
  n_print("\n");
  MwfPlugin *plugin = mwf_plugin_feature_get_plugin(MWF_PLUGIN_FEATURE(factory));
  if (plugin != nullptr) {
    print_plugin_info(plugin);
    mwf_object_unref(plugin);
  }
  // print_hierarchy works through this variable as it recurses from level 0; its final value is
  // not needed here.
  gint maxlevel = 0;
  print_hierarchy(type, 0, &maxlevel);
  print_interfaces(type);
  print_object_properties_info(tracer, G_OBJECT_GET_CLASS(tracer), "Tracer Properties");
  printf("\n%sNOTE: those properties can be set using the `MWF_TRACERS` environment variable as "
         "follow:%s\n\n    $ %sMWF_TRACERS%s=\"%s%s%s(%sproperty1-name%s=value1,%sproperty2-name%s="
         "value2));....\"",
         HEADING_COLOR, RESET_COLOR, DATATYPE_COLOR, RESET_COLOR, HEADING_COLOR, name, RESET_COLOR,
         PROP_NAME_COLOR, RESET_COLOR, PROP_NAME_COLOR, RESET_COLOR);
  // The tracer goes first and the factory last, after the note above has used the factory's name.
  g_object_unref(tracer);
  mwf_object_unref(factory);
  return true;
}

} // namespace

// Features take precedence over plugins unless plugin_only is set. Installer hints are printed for
// plugins only, so print_aii has no effect once a feature has been shown.
int print_feature_or_plugin(const gchar *arg, gboolean plugin_only, gboolean print_aii) {
  MwfRegistry *registry = mwf_registry_get();
  if (!plugin_only) {
    MwfPluginFeature *feature = mwf_registry_find_feature(registry, arg, MWF_TYPE_ELEMENT_FACTORY);
    // tried stops the search at the first kind that has the name, shown tells whether its report
    // succeeded. An element that fails to load gives tried true and shown false: type finders and
    // tracers are skipped, and the name is looked up as a plugin next.
    bool shown = false, tried = feature != nullptr;
    if (feature != nullptr) {
      shown = print_element_info(MWF_ELEMENT_FACTORY(feature), FALSE) == 0;
      mwf_object_unref(feature);
    }
    if (!tried && (feature = mwf_registry_find_feature(registry, arg,
                                                       MWF_TYPE_TYPE_FIND_FACTORY)) != nullptr) {
      tried = true;
      shown = print_typefind_info(MWF_TYPE_FIND_FACTORY(feature));
      mwf_object_unref(feature);
    }
    if (!tried &&
        (feature = mwf_registry_find_feature(registry, arg, MWF_TYPE_TRACER_FACTORY)) != nullptr) {
      shown = print_tracer_info(MWF_TRACER_FACTORY(feature));
      mwf_object_unref(feature);
    }
    if (shown)
      return 0;
  }

  MwfPlugin *plugin = mwf_registry_find_plugin(registry, arg);
  // The registry goes first, so a file in the current directory cannot take the place of a known
  // plugin with the same name.
  if (plugin == nullptr && g_file_test(arg, G_FILE_TEST_EXISTS)) {
    GError *error = nullptr;
    plugin = mwf_plugin_load_file(arg, &error);
    if (plugin == nullptr) {
      // The error is read before it is cleared, and may be unset, in which case the message ends
      // after the colon.
      fprintf(stderr, _("Could not load plugin file: %s\n"),
              error != nullptr ? error->message : "");
      g_clear_error(&error);
      return -1;
    }
  }
  if (plugin == nullptr) {
    fprintf(stderr, _("No such element or plugin '%s'\n"), arg);
    return -1;
  }
  if (print_aii) {
    print_plugin_automatic_install_info(plugin);
  } else {
    print_plugin_info(plugin);
    print_plugin_status(plugin);
    print_plugin_features(plugin);
  }
  // Both the registry lookup and loading from a file leave a reference to release here.
  mwf_object_unref(plugin);
  return 0;
}
