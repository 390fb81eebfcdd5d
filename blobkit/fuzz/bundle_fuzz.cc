// SPDX-License-Identifier: LGPL-2.1-or-later
// Arbitrary bytes read as a bundle file. Run with G_DEBUG=fatal-criticals: a critical inside
// GIO's reader is a crash here.
#include "blobkit/fuzz/read_bundle.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GBytes *bytes = g_bytes_new(data, size);
  read_bundle(bytes);
  g_bytes_unref(bytes);
  return 0;
}
