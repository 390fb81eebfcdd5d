/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The resource sections of an ELF executable or shared library: the sections named
// ".blobkit." and a C name, where kitpress's generated C source places its bundle.
#pragma once

#include "common/holders.h"

#include <glib.h>

#include <string>
#include <vector>

struct ElfSection {
  std::string name;
  GBytesPtr bytes; // the section's contents, a slice of the file's bytes
};

// True when `bytes` begin like an ELF file.
bool is_elf_file(GBytes *bytes);

// Appends the ".blobkit.*" sections of the ELF image in `bytes`, in section order. False with
// `error` set when the image is damaged.
bool elf_resource_sections(GBytes *bytes, std::vector<ElfSection> &sections, GError **error);
