// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry cache reader on any bytes: it accepts or refuses, never crashes, and what it
// accepts becomes plugin and feature objects and feature summaries. An odd first byte skips the
// header and its checksum, so the payload reader itself gets fuzzed.
#include "mediaweft/internal.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<MwfPluginEntry> entries;
  std::vector<MwfDirEntry> dirs;
  bool ok = size && (data[0] & 1)
                ? mwf_cache_parse_payload(data + 1, size - 1, &entries, nullptr, false)
                : mwf_cache_parse(data, size, &entries, &dirs);
  if (!ok)
    return 0;
  // What was read writes back to a cache that reads the same ...
  std::vector<const MwfPluginEntry *> views;
  for (const MwfPluginEntry &e : entries)
    views.push_back(&e);
  std::vector<MwfDirRecord> records;
  for (const MwfDirEntry &d : dirs)
    records.push_back(mwf_dir_record_of(d));
  std::string bytes = mwf_cache_serialize(views, records);
  std::vector<MwfPluginEntry> again;
  std::vector<MwfDirEntry> dirs_again;
  if (!mwf_cache_parse(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size(), &again,
                       &dirs_again) ||
      again.size() != entries.size() || dirs_again.size() != dirs.size())
    __builtin_trap();
  for (size_t i = 0; i < dirs.size(); i++)
    if (!(dirs_again[i].path == dirs[i].path.c_str()) ||
        dirs_again[i].names.count != dirs[i].names.count || dirs_again[i].ctime != dirs[i].ctime)
      __builtin_trap();
  // ... and becomes plugin and feature objects.
  // (Only entries whose names and details read: damaged ones would make the registry open
  // the module they name.)
  for (const MwfPluginEntry &e : entries) {
    std::vector<const char *> names;
    std::vector<MwfFeatureView> features;
    if (!mwf_cache_parse_names(e, &names) || !mwf_cache_parse_features(e, names, &features))
      continue;
    MwfPlugin *plugin = mwf_plugin_new_from_entry(e);
    // Summaries first (they read the details then), and one for each feature object.
    guint n = 0;
    MwfPluginFeatureSummary *summaries = mwf_plugin_get_feature_summaries(plugin, &n);
    size_t text = 0; // the summaries' strings are read, so the sanitizer sees where they lie
    for (guint i = 0; i < n; i++)
      text += strlen(summaries[i].name) + strlen(summaries[i].long_name ?: "") +
              strlen(summaries[i].klass ?: "");
    if (n && !text)
      __builtin_trap();
    if (n != g_list_length(mwf_plugin_get_features_internal(plugin)))
      __builtin_trap();
    g_free(summaries);
    for (GList *l = mwf_plugin_get_features_internal(plugin); l; l = l->next)
      if (MWF_IS_ELEMENT_FACTORY(l->data)) {
        mwf_element_factory_get_static_pad_templates(MWF_ELEMENT_FACTORY(l->data));
        mwf_element_factory_get_uri_protocols(MWF_ELEMENT_FACTORY(l->data));
        g_strfreev(mwf_element_factory_get_metadata_keys(MWF_ELEMENT_FACTORY(l->data)));
      }
    g_object_unref(plugin);
  }
  return 0;
}
