// SPDX-License-Identifier: LGPL-2.1-or-later
#include "weftlens/plugin.h"

#include "weftlens/config.h"
#include "weftlens/output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The list in order (when names are sorted); registries mostly list things in order already,
// and one pass says so for fewer comparisons than a sort makes.
GList *sorted_if_asked(GList *list, GCompareFunc compare) {
  // Any value other than 1 leaves the registry's order alone.
  if (sort_output != 1)
    return list;
  // Equal neighbours count as in order. The first pair that is not starts the sort, which may
  // change the head of the list, so callers must go on with the returned pointer. Lists of none or
  // one pass without a comparison.
  for (GList *l = list; l != nullptr && l->next != nullptr; l = l->next)
    if (compare(l->data, l->next->data) > 0)
      return g_list_sort(list, compare);
  return list;
}

} // namespace

// The caller releases the result with mwf_plugin_list_free.
GList *get_plugin_list() {
  return sorted_if_asked(mwf_registry_get_plugin_list(mwf_registry_get()),
                         mwf_plugin_name_compare_func);
}

// The caller releases the result with mwf_plugin_feature_list_free, before or after the plugin
// list.
GList *get_feature_list_by_plugin(const gchar *plugin_name) {
  return sorted_if_asked(mwf_registry_get_feature_list_by_plugin(mwf_registry_get(), plugin_name),
                         mwf_plugin_feature_name_compare_func);
}

void sort_summaries_if_asked(MwfPluginFeatureSummary *features, guint n) {
  // Must be a strict "less than", as the standard algorithms require. g_strcmp0 accepts null names
  // and puts them first.
  auto by_name = [](const MwfPluginFeatureSummary &a, const MwfPluginFeatureSummary &b) {
    return g_strcmp0(a.name, b.name) < 0;
  };
  // The stable sort leaves features of the same name in the order the registry gave them.
  if (sort_output == 1 && !std::is_sorted(features, features + n, by_name))
    std::stable_sort(features, features + n, by_name);
}

// Picks the plugins that are not blacklisted and have at least one element factory, and hands them
// over in one call. The caller's list must stay alive throughout, because wanted borrows its
// plugins.
void open_element_plugin_modules(GList *plugins) {
  GList *wanted = nullptr;
  for (GList *p = plugins; p != nullptr; p = p->next) {
    MwfPlugin *plugin = MWF_PLUGIN(p->data);
    if (mwf_plugin_is_blacklisted(plugin))
      continue;
    // Taken straight from the registry, since the order is of no interest when only the presence
    // of an element is asked.
    GList *features =
        mwf_registry_get_feature_list_by_plugin(mwf_registry_get(), mwf_plugin_get_name(plugin));
    bool has_element = false;
    // Stops at the first element factory found.
    for (GList *f = features; f != nullptr && !has_element; f = f->next)
      has_element = MWF_IS_ELEMENT_FACTORY(f->data);
    mwf_plugin_feature_list_free(features);
    if (has_element)
      wanted = g_list_prepend(wanted, plugin);
  }
  // Prepending is cheap but builds the list backwards; this restores the caller's order.
  wanted = g_list_reverse(wanted);
  mwf_plugin_list_open_modules(wanted);
  // Frees the list cells only; the plugins still belong to the caller's list.
  g_list_free(wanted);
}

// A plugin qualifies by a source module that equals one of the configured names, or else by an
// origin that ends in the configured suffix.
gboolean plugin_has_documentation(MwfPlugin *plugin) {
  // The macro supplies string literals with a comma after each, so it can also be empty; the null
  // ends the loop below.
  static const char *const modules[] = {WEFTLENS_DOC_MODULES nullptr};
  const gchar *source = mwf_plugin_get_source(plugin);
  for (const char *const *m = modules; *m != nullptr; m++)
    if (source != nullptr && strcmp(source, *m) == 0)
      return TRUE;
  const gchar *origin = mwf_plugin_get_origin(plugin);
  // Every string ends in the empty suffix, so without this test an unset suffix would make any
  // plugin with an origin qualify.
  return origin != nullptr && WEFTLENS_COLLECTION_SUFFIX[0] != '\0' &&
         g_str_has_suffix(origin, WEFTLENS_COLLECTION_SUFFIX);
}

namespace {

// The label column is 25 wide, so "Name" is followed by 21 blanks. A null value is printed as
// "(null)".
void print_detail(const char *label, const gchar *value) {
  n_print_text(PROP_NAME_COLOR, left_in(label, 25), RESET_COLOR, RESET_COLOR, value, RESET_COLOR,
               "\n");
}

} // namespace

void print_plugin_info(MwfPlugin *plugin) {
  const gchar *filename = mwf_plugin_get_filename(plugin);
  n_print_text(HEADING_COLOR, "Plugin Details", RESET_COLOR, ":\n");
  // Indents the details by one level below the heading; the matching pop_indent must be reached on
  // every path, as the level is global.
  push_indent();
  print_detail("Name", mwf_plugin_get_name(plugin));
  print_detail("Description", mwf_plugin_get_description(plugin));
  print_detail("Filename", filename != nullptr ? filename : "(null)");
  print_detail("Version", mwf_plugin_get_version(plugin));
  print_detail("License", mwf_plugin_get_license(plugin));
  print_detail("Source module", mwf_plugin_get_source(plugin));
  if (plugin_has_documentation(plugin))
    n_print_text(PROP_NAME_COLOR, left_in("Documentation", 25), RESET_COLOR, RESET_COLOR,
                 WEFTLENS_DOC_BASE, "/", mwf_plugin_get_name(plugin), "/", RESET_COLOR, "\n");
  const gchar *release_date = mwf_plugin_get_release_date_string(plugin);
  if (release_date != nullptr) {
    // 2024-05-01T12:00Z reads 2024-05-01 12:00 (UTC)
    gchar *str = g_strdup(release_date);
    // Only a date with a time part gets the zone. The blank written over the Z is what separates
    // the time from "(UTC)"; a plain 2024-05-01 is printed unchanged and without a zone.
    const char *tz = "";
    gchar *sep = strchr(str, 'T');
    if (sep != nullptr) {
      *sep = ' ';
      gchar *z = strchr(sep + 1, 'Z');
      if (z != nullptr)
        *z = ' ';
      tz = "(UTC)";
    }
    n_print_text(PROP_NAME_COLOR, left_in("Source release date", 25), RESET_COLOR, RESET_COLOR, str,
                 tz, RESET_COLOR, "\n");
    g_free(str);
  }
  print_detail("Binary package", mwf_plugin_get_package(plugin));
  print_detail("Origin URL", mwf_plugin_get_origin(plugin));
  pop_indent();
  n_print_text("\n");
}

void print_plugin_status(MwfPlugin *plugin) {
  // The three arrays are fetched up front and belong to this function; each is freed once its
  // texts are printed. The order of the rows is the order of the report, from information to
  // errors.
  const struct {
    gchar **texts;
    const char *color, *label;
  } groups[] = {
      {mwf_plugin_get_status_infos(plugin), DATATYPE_COLOR, "Info"},
      {mwf_plugin_get_status_warnings(plugin), HEADING_COLOR, "Warning"},
      {mwf_plugin_get_status_errors(plugin), STATUS_ERROR_COLOR, "Error"},
  };
  push_indent();
  for (const auto &g : groups) {
    // A plugin without messages of a kind may give a null array, which prints nothing.
    for (gchar **t = g.texts; t != nullptr && *t != nullptr; t++)
      n_print("%s%s:%s %s\n\n", g.color, g.label, RESET_COLOR, *t);
    g_strfreev(g.texts);
  }
  pop_indent();
}

void print_plugin_features(MwfPlugin *plugin) {
  // Each feature raises exactly one of the kind counters as well as num_features, so the kinds add
  // up to the total.
  gint num_features = 0, num_elements = 0, num_tracers = 0, num_typefinders = 0,
       num_devproviders = 0, num_other = 0;
  GList *features = get_feature_list_by_plugin(mwf_plugin_get_name(plugin));
  for (GList *l = features; l != nullptr; l = l->next) {
    MwfPluginFeature *feature = MWF_PLUGIN_FEATURE(l->data);
    const gchar *name = mwf_object_get_name(MWF_OBJECT(feature));
    if (MWF_IS_ELEMENT_FACTORY(feature)) {
      n_print("  %s%s%s: %s%s%s\n", DATATYPE_COLOR, name, RESET_COLOR, RESET_COLOR,
              mwf_element_factory_get_metadata(MWF_ELEMENT_FACTORY(feature), "long-name"),
              RESET_COLOR);
      num_elements++;
    } else if (MWF_IS_TYPE_FIND_FACTORY(feature)) {
      const gchar *const *extensions =
          mwf_type_find_factory_get_extensions(MWF_TYPE_FIND_FACTORY(feature));
      if (extensions != nullptr && *extensions != nullptr) {
        // Begins the line with its indentation; the extensions and the line end follow without it.
        n_print("  %s%s%s: ", DATATYPE_COLOR, name, RESET_COLOR);
        print_typefind_extensions(extensions, RESET_COLOR);
        printf("\n");
      } else {
        n_print("  %s%s%s: %sno extensions%s\n", DATATYPE_COLOR, name, RESET_COLOR, RESET_COLOR,
                RESET_COLOR);
      }
      num_typefinders++;
    } else if (MWF_IS_DEVICE_PROVIDER_FACTORY(feature)) {
      n_print("  %s%s%s: %s%s%s\n", DATATYPE_COLOR, name, RESET_COLOR, RESET_COLOR,
              mwf_device_provider_factory_get_metadata(MWF_DEVICE_PROVIDER_FACTORY(feature),
                                                       "long-name"),
              RESET_COLOR);
      num_devproviders++;
    } else {
      n_print("  %s%s%s (%s%s%s)\n", DATATYPE_COLOR, name, RESET_COLOR, DATATYPE_COLOR,
              g_type_name(G_OBJECT_TYPE(feature)), RESET_COLOR);
      // Tracers are printed like unknown kinds, with their type name, but have a counter of their
      // own.
      if (MWF_IS_TRACER_FACTORY(feature))
        num_tracers++;
      else
        num_other++;
    }
    num_features++;
  }
  mwf_plugin_feature_list_free(features);

  n_print("\n");
  n_print("  %s%d features%s:\n", HEADING_COLOR, num_features, RESET_COLOR);
  const struct {
    gint count;
    const char *what;
  } counters[] = {{num_elements, "elements"},
                  {num_typefinders, "typefinders"},
                  {num_devproviders, "device providers"},
                  {num_tracers, "tracers"},
                  {num_other, "other objects"}};
  // Kinds that do not occur are left out: 3 elements and 2 type finders give two lines below "5
  // features".
  for (const auto &c : counters)
    if (c.count > 0)
      n_print("  %s+--%s %s%d %s%s\n", CHILD_LINK_COLOR, RESET_COLOR, PROP_NAME_COLOR, c.count,
              c.what, RESET_COLOR);
  n_print("\n");
}

// Prints one hint per line for each element of the plugin: its name, then its URI protocols, then
// the formats it decodes or encodes. Nothing is loaded or constructed for this; the factory's
// registered data is enough.
void print_plugin_automatic_install_info(MwfPlugin *plugin) {
  // These fields describe a particular stream rather than a format, so they are taken out of the
  // hint: a structure with layout, rate and channels keeps only layout.
  static const char *const strip[] = {
      "pixel-aspect-ratio", "framerate", "channels", "width", "height", "rate", "depth",
      "clock-rate"};
  const gchar *plugin_name = mwf_plugin_get_name(plugin);
  GList *features = mwf_registry_get_feature_list(mwf_registry_get(), MWF_TYPE_ELEMENT_FACTORY);
  for (GList *l = features; l != nullptr; l = l->next) {
    MwfPluginFeature *feature = MWF_PLUGIN_FEATURE(l->data);
    const gchar *owner = mwf_plugin_feature_get_plugin_name(feature);
    // The query returns the element factories of all plugins, so those of others are passed over,
    // as are those with no owner name, which strcmp could not take.
    if (owner == nullptr || strcmp(owner, plugin_name) != 0)
      continue;
    MwfElementFactory *factory = MWF_ELEMENT_FACTORY(feature);
    const gchar *name = mwf_object_get_name(MWF_OBJECT(factory));
    printf("element-%s\n", name);

    const gchar *const *protocols = mwf_element_factory_get_uri_protocols(factory);
    if (protocols != nullptr && *protocols != nullptr) {
      MwfURIType type = mwf_element_factory_get_uri_type(factory);
      for (const gchar *const *p = protocols; *p != nullptr; p++) {
        // A type that is neither sink nor source produces no line.
        if (type == MWF_URI_SINK)
          printf("urisink-%s\n", *p);
        else if (type == MWF_URI_SRC)
          printf("urisource-%s\n", *p);
      }
    }

    const gchar *klass = mwf_element_factory_get_metadata(factory, "klass");
    // The element and URI hints already printed stand; only the format hints are skipped.
    if (klass == nullptr)
      continue;
    const char *kind;
    MwfPadDirection direction;
    // The decoding side is tested first, so a klass with both Decoder and Encoder counts as a
    // decoder. Case keeps the pairs apart: "Depayloader" contains Depay but not Pay, and "Demuxer"
    // does not contain Muxer.
    if (strstr(klass, "Demuxer") || strstr(klass, "Decoder") || strstr(klass, "Decryptor") ||
        strstr(klass, "Depay") || strstr(klass, "Parser")) {
      kind = "decoder";
      // A decoder is described by what it accepts, hence its sink pads; an encoder by what it
      // produces, hence its source pads.
      direction = MWF_PAD_SINK;
    } else if (strstr(klass, "Muxer") || strstr(klass, "Encoder") || strstr(klass, "Encryptor") ||
               strstr(klass, "Pay")) {
      kind = "encoder";
      direction = MWF_PAD_SRC;
    } else {
      continue;
    }

    const MwfStaticPadTemplate *tmpl = nullptr;
    for (const GList *t = mwf_element_factory_get_static_pad_templates(factory); t != nullptr;
         t = t->next) {
      auto *st = static_cast<const MwfStaticPadTemplate *>(t->data);
      // The first template with the right direction and a caps string decides; further ones are
      // not looked at.
      if (st->direction == direction && st->static_caps.string != nullptr) {
        tmpl = st;
        break;
      }
    }
    if (tmpl == nullptr) {
      // Goes to standard error, so that standard output carries hint lines only.
      fprintf(stderr, "Couldn't find static pad template for %s '%s'\n", kind, name);
      continue;
    }
    MwfCaps *caps = mwf_static_caps_get(const_cast<MwfStaticCaps *>(&tmpl->static_caps));
    if (caps == nullptr)
      continue;
    // The fields are removed in place below, so the caps must be writable. The returned pointer
    // replaces the old one and is the one released after the loop.
    caps = mwf_caps_make_writable(caps);
    // Each structure becomes a line of its own, so caps with two structures give two hints for the
    // same element.
    for (guint i = 0; i < mwf_caps_get_size(caps); i++) {
      MwfStructure *s = mwf_caps_get_structure(caps, i);
      for (const char *field : strip)
        mwf_structure_remove_field(s, field);
      gchar *text = mwf_structure_to_string(s);
      printf("%s-%s\n", kind, text);
      g_free(text);
    }
    mwf_caps_unref(caps);
  }
  mwf_plugin_feature_list_free(features);
}
