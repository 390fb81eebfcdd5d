// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry cache reader on any bytes: it accepts or refuses, never crashes, and what it
// accepts becomes plugin and feature objects and feature summaries. An odd first byte skips the
// header and its checksum, so the payload reader itself gets fuzzed. The directory listings
// file beside the cache is read here too (a first byte 2: its payload alone).
#include "mediaweft/internal.h"

#include <cstdint>
#include <cstring>

namespace {
// The directory listings file: what it accepts writes back to a file that reads the same.
int listings(const uint8_t *data, size_t size, bool payload) {
  std::vector<MwfDirEntry> dirs;
  if (!(payload ? mwf_listings_parse_payload(data, size, &dirs)
                : mwf_listings_parse(data, size, &dirs)))
    return 0;
  std::vector<MwfDirRecord> records;
  for (const MwfDirEntry &d : dirs)
    records.push_back(mwf_dir_record_of(d));
  std::string bytes = mwf_listings_serialize(records);
  std::vector<MwfDirEntry> again;
  if (!mwf_listings_parse(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size(), &again) ||
      again.size() != dirs.size())
    __builtin_trap();
  for (size_t i = 0; i < dirs.size(); i++) {
    std::vector<const char *> a = mwf_text_list_get(dirs[i].names),
                              b = mwf_text_list_get(again[i].names);
    if (!(again[i].path == dirs[i].path.c_str()) || again[i].dev != dirs[i].dev ||
        again[i].ino != dirs[i].ino || again[i].mtime != dirs[i].mtime ||
        again[i].ctime != dirs[i].ctime || again[i].read_at != dirs[i].read_at ||
        again[i].settled != dirs[i].settled || a.size() != b.size())
      __builtin_trap();
    for (size_t n = 0; n < a.size(); n++)
      if (strcmp(a[n], b[n]) != 0)
        __builtin_trap();
  }
  return 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A first byte 2 makes the rest a listings payload; the listings file's magic, a listings file.
  if (size && data[0] == 2)
    return listings(data + 1, size - 1, true);
  if (size >= 8 && memcmp(data, "MWFDIRS\n", 8) == 0)
    return listings(data, size, false);
  std::vector<MwfPluginEntry> entries;
  bool ok = size && (data[0] & 1)
                ? mwf_cache_parse_payload(data + 1, size - 1, &entries, nullptr, false)
                : mwf_cache_parse(data, size, &entries);
  if (!ok)
    return 0;
  // What was read writes back to a cache that reads the same ...
  std::vector<const MwfPluginEntry *> views;
  for (const MwfPluginEntry &e : entries)
    views.push_back(&e);
  std::string bytes = mwf_cache_serialize(views);
  std::vector<MwfPluginEntry> again;
  if (!mwf_cache_parse(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size(), &again) ||
      again.size() != entries.size())
    __builtin_trap();
  // ... and becomes plugin and feature objects.
  // (Only entries whose names and details read: damaged ones would make the registry open
  // the module they name.)
  // Every entry's descriptor strings and statuses, read where they lie, came back the same.
  for (size_t e = 0; e < entries.size(); e++) {
    for (int i = MWF_STR_DESCRIPTION; i <= MWF_STR_RELEASE; i++)
      if (g_strcmp0(mwf_entry_str(entries[e], i), mwf_entry_str(again[e], i)) != 0)
        __builtin_trap();
    for (int kind = 0; kind < 3; kind++) {
      std::vector<const char *> a = mwf_text_list_get(mwf_entry_statuses(entries[e], kind)),
                                b = mwf_text_list_get(mwf_entry_statuses(again[e], kind));
      for (size_t i = 0; i < a.size(); i++)
        if (a.size() != b.size() || strcmp(a[i], b[i]) != 0)
          __builtin_trap();
    }
  }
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
