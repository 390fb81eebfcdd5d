/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The records of one loaded package and of the entries of a module list.
#pragma once

#include "flagvine/text_arena.h"
#include "flagvine/variables.h"
#include "flagvine/vercmp.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PackageRecord;

// One entry of a module list: a package name with an optional version constraint, as views
// of the text of the list's owner, each followed by a NUL.
struct VersionRequirement {
  std::string_view name;
  VersionComparison comparison = CMP_ANY;
  std::optional<std::string_view> version;
};

// One compiler or linker flag, already shell-escaped and ready to print.
struct FlagItem {
  unsigned char type;   // one FlagClass bit
  std::string_view arg; // in the package's text
};

// The closure walk's mark for one package key, shared by every record of that key (a descriptor
// named by its path can bring a second record with a key already known).
struct KeyMark {
  unsigned visit = 0;
};

struct PackageRecord {
  // A record with room for `text_room` bytes of its text right after it, in one allocation:
  // the text starts there and grows into blocks of its own only when it outgrows the room.
  static std::unique_ptr<PackageRecord> with_text_room(size_t text_room) {
    std::unique_ptr<PackageRecord> record(new (TextRoom{text_room}) PackageRecord);
    record->text.adopt(reinterpret_cast<char *>(record.get() + 1), text_room);
    return record;
  }
  struct TextRoom {
    size_t bytes;
  };
  static void *operator new(size_t size) { return ::operator new(size); }
  static void *operator new(size_t size, TextRoom room) {
    return ::operator new(size + room.bytes);
  }
  static void operator delete(void *record) { ::operator delete(record); }
  // Used only when the constructor throws.
  static void operator delete(void *record, TextRoom) { ::operator delete(record); }

  // First, so that it goes last: the flags and variables below are views of its text.
  TextArena text;
  std::string key;
  KeyMark *key_mark = nullptr; // given on the first walk that meets the record
  // The mark of the first record of a key, beside the pointer so that a walk over a large tree
  // reads one cache line, not two.
  KeyMark own_mark;
  // Views of the package's text (or of literals): each is followed by a NUL, so its data() is
  // the field as a C string. The lists are kept in the text as well.
  std::optional<std::string_view> name;
  std::optional<std::string_view> version;
  std::optional<std::string_view> description;
  std::optional<std::string_view> url;
  ArenaList<VersionRequirement> requires_entries;
  ArenaList<PackageRecord *> requires_list; // resolved public requirements
  ArenaList<VersionRequirement> requires_private_entries;
  ArenaList<PackageRecord *> requires_private; // private, then public requirements
  ArenaList<FlagItem> libs;
  ArenaList<FlagItem> cflags;
  VariableStore vars{text};
  // For a long requirement list, the entry of each required name sorted by name (for a name
  // listed twice the private entry, else the later one); it points into the two entry lists.
  std::vector<const VersionRequirement *> required_versions;
  ArenaList<VersionRequirement> conflicts;
  bool uninstalled = false;
  int path_position = 0;
  int libs_num = 0;
  int libs_private_num = 0;
  std::optional<std::string> orig_prefix; // prefix as written, kept by prefix redefinition
};
