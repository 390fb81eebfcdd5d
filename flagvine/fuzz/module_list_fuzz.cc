// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary text to the module-list parser used by Requires, Conflicts and the command line.
#include "flagvine/options.h"
#include "flagvine/parse.h"
#include "flagvine/vercmp.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ParseOptions options;
  options.parse_strict = 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  TextArena kept;
  for (const VersionRequirement &entry : parse_module_list(kept, text.c_str(), "(fuzz)", options)) {
    comparison_to_str(entry.comparison);
    if (entry.version)
      version_test(entry.comparison, entry.name.data(), entry.version->data());
  }
  return 0;
}
