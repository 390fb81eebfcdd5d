// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry cache reader on any bytes: it accepts or refuses, never crashes, and what it
// accepts becomes plugin and feature objects. An odd first byte skips the header and its
// checksum, so the payload reader itself gets fuzzed.
#include "mediaweft/internal.h"

#include <cstdint>

bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records,
                             gsize *index_size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<MwfPluginRecord> records;
  bool ok = size && (data[0] & 1) ? mwf_cache_parse_payload(data + 1, size - 1, &records, nullptr)
                                  : mwf_cache_parse(data, size, &records);
  if (!ok)
    return 0;
  // What was read writes back to a cache that reads the same ...
  std::vector<const MwfPluginRecord *> views;
  for (const MwfPluginRecord &r : records)
    views.push_back(&r);
  std::string bytes = mwf_cache_serialize(views);
  std::vector<MwfPluginRecord> again;
  if (!mwf_cache_parse(reinterpret_cast<const guint8 *>(bytes.data()), bytes.size(), &again) ||
      again.size() != records.size())
    __builtin_trap();
  // ... and becomes plugin and feature objects.
  // (Only records whose details read: damaged ones would make the registry open the module
  // they name.)
  for (MwfPluginRecord &r : records) {
    if (!mwf_cache_parse_features(&r))
      continue;
    MwfPlugin *plugin = mwf_plugin_new_from_record(std::move(r));
    mwf_plugin_get_features_internal(plugin);
    g_object_unref(plugin);
  }
  return 0;
}
