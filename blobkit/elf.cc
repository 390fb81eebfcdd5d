// SPDX-License-Identifier: LGPL-2.1-or-later
#include "blobkit/elf.h"

#include <gelf.h>
#include <libelf.h>

#include <cstring>

namespace {

constexpr char kSectionPrefix[] = ".blobkit.";

void set_elf_error(GError **error, const char *what) {
  int code = elf_errno();
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "damaged elf file: %s%s%s", what,
              code != 0 ? ": " : "", code != 0 ? elf_errmsg(code) : "");
}

} // namespace

bool is_elf_file(GBytes *bytes) {
  gsize size = 0;
  const void *data = g_bytes_get_data(bytes, &size);
  return size >= SELFMAG && memcmp(data, ELFMAG, SELFMAG) == 0;
}

bool elf_resource_sections(GBytes *bytes, std::vector<ElfSection> &sections, GError **error) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    set_elf_error(error, "libelf is too old");
    return false;
  }
  gsize size = 0;
  const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
  // A memory image is only read.
  Elf *elf = elf_memory(const_cast<char *>(data), size);
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF) {
    set_elf_error(error, "no valid elf header");
    elf_end(elf);
    return false;
  }
  bool ok = true;
  // libelf answers a file cut short before its section headers as one without sections, so
  // the header's own count is checked against the file. A count of 0 with headers present
  // means the count is in the first header.
  GElf_Ehdr file_header;
  if (gelf_getehdr(elf, &file_header) == nullptr) {
    set_elf_error(error, "unreadable elf header");
    ok = false;
  } else {
    guint64 count = file_header.e_shnum;
    if (count == 0 && file_header.e_shoff != 0)
      count = 1;
    guint64 entry = MAX(file_header.e_shentsize, 1);
    if (count > 0 && (file_header.e_shoff > size || (size - file_header.e_shoff) / entry < count)) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                  "damaged elf file: the section headers lie outside the file");
      ok = false;
    }
  }
  size_t names_index = 0;
  if (ok && elf_getshdrstrndx(elf, &names_index) != 0) {
    set_elf_error(error, "no section names");
    ok = false;
  }
  elf_errno(); // clears what the checks above may have left
  for (Elf_Scn *scn = nullptr; ok && (scn = elf_nextscn(elf, scn)) != nullptr;) {
    GElf_Shdr header;
    if (gelf_getshdr(scn, &header) == nullptr) {
      set_elf_error(error, "unreadable section header");
      ok = false;
      break;
    }
    const char *name = elf_strptr(elf, names_index, header.sh_name);
    if (name == nullptr) {
      set_elf_error(error, "a section name lies outside the names");
      ok = false;
      break;
    }
    if (strncmp(name, kSectionPrefix, sizeof kSectionPrefix - 1) != 0)
      continue;
    // Sections without contents in the file (NOBITS) come out empty, so they hold no bundle.
    guint64 offset = header.sh_offset, length = header.sh_type == SHT_NOBITS ? 0 : header.sh_size;
    if (offset > size || length > size - offset) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                  "damaged elf file: section %s lies outside the file", name);
      ok = false;
      break;
    }
    if (length == 0)
      offset = 0;
    sections.push_back(ElfSection{name, GBytesPtr(g_bytes_new_from_bytes(bytes, offset, length))});
  }
  if (ok && elf_errno() != 0) {
    set_elf_error(error, "unreadable section headers");
    ok = false;
  }
  elf_end(elf);
  return ok;
}
