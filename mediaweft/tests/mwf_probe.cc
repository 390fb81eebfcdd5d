// SPDX-License-Identifier: LGPL-2.1-or-later
// A small host for the tests: starts the framework like any program and reports what it
// sees, one fact per line, so tests can run it in fresh processes with their own
// environment.
#include <mediaweft/mediaweft.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Parses the framework's options, then runs the one command named by the first remaining argument,
// or "list" when there is none. The commands query the registry, load plugins and features, or
// build a small pipeline, and print plain lines. Recognised commands end with a line of statistics
// and return their status; bad options and unknown commands return 2 before that line. Lists and
// objects obtained from the framework are released by the command that asked for them.
const char *kind_of(gpointer feature) {
  if (MWF_IS_ELEMENT_FACTORY(feature))
    return "element";
  if (MWF_IS_TYPE_FIND_FACTORY(feature))
    return "typefind";
  if (MWF_IS_DEVICE_PROVIDER_FACTORY(feature))
    return "deviceprovider";
  if (MWF_IS_TRACER_FACTORY(feature))
    return "tracer";
  return "other";
}

// Takes ownership of the array and frees it; a null array prints nothing.
void print_strv(const char *label, gchar **v) {
  for (gchar **p = v; p && *p; p++)
    printf("  %s: %s\n", label, *p);
  g_strfreev(v);
}

// Plugin modules (files ending in .so below a plugin directory) mapped into this process.
int mapped_plugin_modules() {
  gchar *maps = nullptr;
  // -1 marks a map that could not be read, as distinct from 0 for no modules.
  if (!g_file_get_contents("/proc/self/maps", &maps, nullptr, nullptr))
    return -1;
  // A shared object is usually mapped in several pieces, each with its own line, so paths go into
  // a set to count each module once. The set owns its copies because the split lines are freed
  // first.
  GHashTable *seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  // The second half of the condition does the cleanup: at the closing NULL it frees the array and
  // then yields false, which ends the loop.
  for (gchar **line = g_strsplit(maps, "\n", -1), **l = line; *l || (g_strfreev(line), false);
       l++) {
    const char *path = strchr(*l, '/');
    // The path starts at the first slash of the line. The framework's own library is left out by
    // name, because its directory could match the tests that follow.
    if (path && g_str_has_suffix(path, ".so") && !strstr(path, "libmediaweft") &&
        (strstr(path, "plugin") || strstr(path, "mediaweft-1.0")))
      g_hash_table_add(seen, g_strdup(path));
  }
  int n = g_hash_table_size(seen);
  g_hash_table_unref(seen);
  g_free(maps);
  return n;
}

void list_registry() {
  MwfRegistry *registry = mwf_registry_get();
  GList *plugins = mwf_registry_get_plugin_list(registry);
  for (GList *l = plugins; l; l = l->next) {
    MwfPlugin *p = MWF_PLUGIN(l->data);
    // Missing fields are replaced before printing, since passing NULL for %s is undefined.
    printf("plugin %s flags=0x%x version=%s source=%s release=%s\n", mwf_plugin_get_name(p),
           mwf_object_get_flags(MWF_OBJECT(p)), mwf_plugin_get_version(p) ?: "(null)",
           mwf_plugin_get_source(p) ?: "(null)", mwf_plugin_get_release_date_string(p) ?: "(null)");
    print_strv("info", mwf_plugin_get_status_infos(p));
    print_strv("warning", mwf_plugin_get_status_warnings(p));
    print_strv("error", mwf_plugin_get_status_errors(p));
    GList *features = mwf_registry_get_feature_list_by_plugin(registry, mwf_plugin_get_name(p));
    for (GList *f = features; f; f = f->next)
      printf("  %s %s rank=%u\n", kind_of(f->data), mwf_object_get_name(MWF_OBJECT(f->data)),
             mwf_plugin_feature_get_rank(MWF_PLUGIN_FEATURE(f->data)));
    mwf_plugin_feature_list_free(features);
  }
  mwf_plugin_list_free(plugins);
}

// Every plugin's feature summaries (taken first, before any feature object is made) against
// its feature objects: one line per field that differs, then the count.
void check_summaries() {
  MwfRegistry *registry = mwf_registry_get();
  GList *plugins = mwf_registry_get_plugin_list(registry);
  // Entries follow the order of the plugin list, so the second pass finds a plugin's summaries by
  // position. Both passes must walk the same, unchanged list.
  std::vector<std::pair<MwfPluginFeatureSummary *, guint>> all;
  for (GList *l = plugins; l; l = l->next) {
    guint n = 0;
    MwfPluginFeatureSummary *s = mwf_plugin_get_feature_summaries(MWF_PLUGIN(l->data), &n);
    all.emplace_back(s, n);
  }
  int features = 0, differ = 0;
  auto check = [&](const char *what, const char *plugin, const char *a, const char *b) {
    // g_strcmp0 accepts NULL and counts two NULLs as equal, so a field missing on both sides is no
    // difference, while NULL against an empty string is one.
    if (g_strcmp0(a, b) != 0) {
      printf("%s %s: summary %s, object %s\n", plugin, what, a ?: "(null)", b ?: "(null)");
      differ++;
    }
  };
  size_t i = 0;
  for (GList *l = plugins; l; l = l->next, i++) {
    const char *name = mwf_plugin_get_name(MWF_PLUGIN(l->data));
    GList *list = mwf_registry_get_feature_list_by_plugin(registry, name);
    guint n = all[i].second, k = 0;
    for (GList *f = list; f; f = f->next, k++) {
      features++;
      // Summaries and objects are matched by position. With 3 summaries and 5 objects, the last
      // two objects are each reported with a null summary; the loop further down reports the
      // opposite case.
      if (k >= n) {
        check("feature", name, nullptr, mwf_object_get_name(MWF_OBJECT(f->data)));
        continue;
      }
      const MwfPluginFeatureSummary &s = all[i].first[k];
      check("name", name, s.name, mwf_object_get_name(MWF_OBJECT(f->data)));
      check("type", name, g_type_name(s.type), G_OBJECT_TYPE_NAME(f->data));
      check("rank", name, std::to_string(s.rank).c_str(),
            std::to_string(mwf_plugin_feature_get_rank(MWF_PLUGIN_FEATURE(f->data))).c_str());
      // Only element factories have a long name and a class string. For other kinds the object
      // side is NULL, so the summary must be NULL there too.
      bool element = MWF_IS_ELEMENT_FACTORY(f->data);
      auto *factory = element ? MWF_ELEMENT_FACTORY(f->data) : nullptr;
      check("long-name", name, s.long_name,
            element ? mwf_element_factory_get_metadata(factory, "long-name") : nullptr);
      check("klass", name, s.klass,
            element ? mwf_element_factory_get_metadata(factory, "klass") : nullptr);
    }
    for (; k < n; k++)
      check("feature", name, all[i].first[k].name, nullptr);
    mwf_plugin_feature_list_free(list);
    // The summaries are kept until here because the checks above read strings through their
    // entries.
    g_free(all[i].first);
  }
  mwf_plugin_list_free(plugins);
  printf("summaries: %d features, %d differ\n", features, differ);
}

void print_stats() {
  MwfRegistry *registry = mwf_registry_get();
  printf("modules-opened=%u mapped=%d cache-read=%d cache-written=%d\n",
         mwf_registry_get_module_open_count(registry), mapped_plugin_modules(),
         mwf_registry_cache_was_read(registry), mwf_registry_cache_was_written(registry));
}

// element FACTORY [name=value]... : create, set each property from text, print all readable.
int show_element(int argc, char **argv) {
  MwfElement *element = mwf_element_factory_make(argv[0], nullptr);
  if (!element) {
    printf("cannot create %s\n", argv[0]);
    return 1;
  }
  g_object_ref_sink(element);
  for (int i = 1; i < argc; i++) {
    // The split stops after the first equals sign, so "a=b=c" sets a to "b=c". An argument without
    // one has no second part and is reported as not settable.
    gchar **kv = g_strsplit(argv[i], "=", 2);
    GParamSpec *pspec =
        kv[1] ? g_object_class_find_property(G_OBJECT_GET_CLASS(element), kv[0]) : nullptr;
    // The element already exists, so a construct-only property can't be set any more; it is
    // treated like a read-only or unknown one.
    if (pspec && (!(pspec->flags & G_PARAM_WRITABLE) || (pspec->flags & G_PARAM_CONSTRUCT_ONLY)))
      pspec = nullptr;
    GValue v = G_VALUE_INIT;
    if (pspec)
      g_value_init(&v, pspec->value_type);
    // The order matters: the value is initialised only when a usable property was found, and this
    // test keeps the parser away from it otherwise. The check before g_value_unset covers the same
    // case.
    if (!pspec || !mwf_value_deserialize(&v, kv[1]))
      printf("cannot set %s\n", argv[i]);
    else
      g_object_set_property(G_OBJECT(element), kv[0], &v);
    if (G_IS_VALUE(&v))
      g_value_unset(&v);
    g_strfreev(kv);
  }
  guint n;
  GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &n);
  for (guint i = 0; i < n; i++) {
    // Write-only properties have no value to fetch, so they are skipped.
    if (!(specs[i]->flags & G_PARAM_READABLE))
      continue;
    GValue v = G_VALUE_INIT;
    g_value_init(&v, specs[i]->value_type);
    g_object_get_property(G_OBJECT(element), specs[i]->name, &v);
    gchar *text = mwf_value_serialize(&v);
    printf("%s=%s\n", specs[i]->name, text ?: "(no text)");
    g_free(text);
    g_value_unset(&v);
  }
  g_free(specs);
  g_object_unref(element);
  return 0;
}

// Runs weftsrc ! [FILTER...] ! weftsink and prints what the sink counted.
int run_pipeline(int argc, char **argv) {
  MwfElement *bin = mwf_bin_new("pipeline");
  g_object_ref_sink(bin);
  MwfElement *prev = mwf_element_factory_make("weftsrc", "src");
  if (!prev) {
    printf("no weftsrc\n");
    return 1;
  }
  // Asks for five buffers of ten bytes, 50 bytes in all, which are the figures to compare the
  // sink's counts with when the filters change nothing.
  g_object_set(prev, "num-buffers", 5, "buffer-size", 10, nullptr);
  mwf_bin_add(MWF_BIN(bin), prev);
  for (int i = 0; i < argc; i++) {
    MwfElement *e = mwf_element_factory_make(argv[i], nullptr);
    if (!e) {
      printf("no %s\n", argv[i]);
      return 1;
    }
    // Each element joins the bin before it is linked, then becomes the upstream end for the next.
    // With no filters the loop does nothing and the source is linked straight to the sink.
    mwf_bin_add(MWF_BIN(bin), e);
    if (!mwf_element_link(prev, e)) {
      printf("cannot link to %s\n", argv[i]);
      return 1;
    }
    prev = e;
  }
  MwfElement *sink = mwf_element_factory_make("weftsink", "sink");
  mwf_bin_add(MWF_BIN(bin), sink);
  if (!mwf_element_link(prev, sink)) {
    printf("cannot link to the sink\n");
    return 1;
  }
  mwf_element_set_state(bin, MWF_STATE_PLAYING);
  // The counters are read before the bin goes back to the NULL state and is released. The sink is
  // a borrowed pointer kept alive by the bin, so it can't be used after the unref.
  guint64 buffers, bytes;
  guint sum;
  g_object_get(sink, "buffers", &buffers, "bytes", &bytes, "sum", &sum, nullptr);
  printf("buffers=%" G_GUINT64_FORMAT " bytes=%" G_GUINT64_FORMAT " sum=%u\n", buffers, bytes, sum);
  mwf_element_set_state(bin, MWF_STATE_NULL);
  g_object_unref(bin);
  return 0;
}

int show_tracers() {
  GList *tracers = mwf_tracing_get_active_tracers();
  for (GList *l = tracers; l; l = l->next) {
    gchar *params = nullptr;
    g_object_get(l->data, "params", &params, nullptr);
    printf("tracer %s %s params=%s\n", mwf_object_get_name(MWF_OBJECT(l->data)),
           G_OBJECT_TYPE_NAME(l->data), params ?: "(null)");
    g_free(params);
    guint n;
    GParamSpec **specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(l->data), &n);
    for (guint i = 0; i < n; i++) {
      // Skips properties declared by the tracer base class or its ancestors. The arguments are in
      // this order because the question is whether the base is a kind of the owner, which leaves
      // what the concrete tracer adds.
      if (g_type_is_a(MWF_TYPE_TRACER, specs[i]->owner_type))
        continue;
      GValue v = G_VALUE_INIT;
      g_value_init(&v, specs[i]->value_type);
      g_object_get_property(G_OBJECT(l->data), specs[i]->name, &v);
      gchar *text = mwf_value_serialize(&v);
      printf("  %s=%s\n", specs[i]->name, text);
      g_free(text);
      g_value_unset(&v);
    }
    g_free(specs);
  }
  g_list_free_full(tracers, g_object_unref);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  GError *error = nullptr;
  GOptionContext *ctx = g_option_context_new("COMMAND [ARGS]");
  // With this group in the context, parsing handles the framework's options and removes them from
  // argv, so the command is found at argv[1] afterwards.
  g_option_context_add_group(ctx, mwf_init_get_option_group());
  if (!g_option_context_parse(ctx, &argc, &argv, &error)) {
    printf("error: %s\n", error->message);
    g_error_free(error);
    g_option_context_free(ctx);
    return 2;
  }
  g_option_context_free(ctx);
  std::string cmd = argc > 1 ? argv[1] : "list";
  int status = 0;
  if (cmd == "list") {
    list_registry();
  } else if (cmd == "summaries") {
    check_summaries();
  } else if (cmd == "element" && argc > 2) {
    status = show_element(argc - 2, argv + 2);
  } else if (cmd == "pipeline") {
    status = run_pipeline(argc - 2, argv + 2);
  } else if (cmd == "tracers") {
    status = show_tracers();
    // The pipeline runs after the tracers are listed, with no filters, and a failure there still
    // reaches the exit status.
    status |= run_pipeline(0, nullptr);
  } else if (cmd == "find" && argc > 2) {
    // find NAME [TYPE]: the lookups by name and by feature type
    MwfRegistry *r = mwf_registry_get();
    MwfPluginFeature *any = mwf_registry_lookup_feature(r, argv[2]);
    // An unregistered type name gives G_TYPE_INVALID here, and the typed lookup is still made with
    // it; without a third argument it is skipped.
    GType type = argc > 3 ? g_type_from_name(argv[3]) : G_TYPE_INVALID;
    MwfPluginFeature *typed = argc > 3 ? mwf_registry_find_feature(r, argv[2], type) : nullptr;
    MwfPlugin *plugin = mwf_registry_find_plugin(r, argv[2]);
    printf("feature=%s typed=%s plugin=%s\n", any ? kind_of(any) : "none",
           typed ? kind_of(typed) : "none", plugin ? mwf_plugin_get_name(plugin) : "none");
    if (any) {
      // Loading returns a reference separate from the lookup's, so each is released on its own.
      MwfPluginFeature *loaded = mwf_plugin_feature_load(any);
      printf("loaded=%s\n", loaded ? "yes" : "no");
      if (loaded)
        g_object_unref(loaded);
      g_object_unref(any);
    }
    if (typed)
      g_object_unref(typed);
    if (plugin)
      g_object_unref(plugin);
  } else if (cmd == "loadfile" && argc > 2) {
    MwfPlugin *plugin = mwf_plugin_load_file(argv[2], &error);
    if (plugin)
      printf("loaded %s\n", mwf_plugin_get_name(plugin));
    else
      printf("failed: %s\n", error->message);
    g_clear_error(&error);
    // The outcome is kept as the exit status and the statistics line is still printed.
    status = plugin ? 0 : 1;
    if (plugin)
      g_object_unref(plugin);
  } else if (cmd == "open-ahead") {
    // every module opened ahead, then every feature loaded
    GList *plugins = mwf_registry_get_plugin_list(mwf_registry_get());
    mwf_plugin_list_open_modules(plugins);
    mwf_plugin_list_open_modules(plugins); // opens nothing more
    auto count_loaded = [plugins] {
      int n = 0;
      // The gboolean is added as a number, so each loaded plugin counts one.
      for (GList *l = plugins; l; l = l->next)
        n += mwf_plugin_is_loaded(MWF_PLUGIN(l->data));
      return n;
    };
    printf("plugins loaded=%d\n", count_loaded());
    // Printed here and again at the end, so the number of modules opened can be compared before
    // and after the features are loaded.
    print_stats();
    GList *features = mwf_registry_get_feature_list(mwf_registry_get(), G_TYPE_INVALID);
    int loaded = 0, failed = 0;
    for (GList *l = features; l; l = l->next) {
      MwfPluginFeature *f = mwf_plugin_feature_load(MWF_PLUGIN_FEATURE(l->data));
      (f ? loaded : failed)++;
      if (f)
        g_object_unref(f);
    }
    mwf_plugin_feature_list_free(features);
    printf("features loaded=%d failed=%d plugins loaded=%d\n", loaded, failed, count_loaded());
    mwf_plugin_list_free(plugins);
  } else if (cmd == "types") {
    // feature lists by type, in registry order
    const char *names[] = {"MwfElementFactory", "MwfTypeFindFactory", "MwfDeviceProviderFactory",
                           "MwfTracerFactory"};
    for (const char *name : names) {
      GList *list = mwf_registry_get_feature_list(mwf_registry_get(), g_type_from_name(name));
      printf("%s:", name);
      for (GList *l = list; l; l = l->next)
        printf(" %s", mwf_object_get_name(MWF_OBJECT(l->data)));
      printf("\n");
      mwf_plugin_feature_list_free(list);
    }
  } else {
    printf("unknown command %s\n", cmd.c_str());
    return 2;
  }
  print_stats();
  return status;
}
