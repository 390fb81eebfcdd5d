// SPDX-License-Identifier: LGPL-2.1-or-later
// Arbitrary bytes read as an ELF file: its resource sections are found through libelf and each
// is read as a bundle. Seeded with small objects and libraries built from kitpress's C.
#include "blobkit/elf.h"
#include "blobkit/fuzz/read_bundle.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GBytes *bytes = g_bytes_new(data, size);
  std::vector<ElfSection> sections;
  GError *error = nullptr;
  if (is_elf_file(bytes) && elf_resource_sections(bytes, sections, &error)) {
    for (const ElfSection &section : sections)
      read_bundle(section.bytes.get());
  }
  g_clear_error(&error);
  g_bytes_unref(bytes);
  return 0;
}
