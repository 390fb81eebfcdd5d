/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Flag collection and ordering over the requirement closure, and the filter that drops
// directories the compiler searches anyway.
#pragma once

#include "flagvine/package.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// FLAGVINE_SYSROOT_DIR as read at start-up; none when unset.
extern std::optional<std::string> system_root;

// Removes system include and library directories from a freshly loaded package; with
// `msvc_syntax` the Microsoft compiler's variable names the include directories.
void filter_system_directories(PackageRecord *package, bool msvc_syntax);

// The package keys one closure walk has met. Marking the records is far cheaper than hashing
// their keys; walks do not overlap, and each new set starts afresh.
class VisitedSet {
public:
  VisitedSet() : generation_(++last_generation_) {}
  // False when a package of this key was visited already.
  bool insert(PackageRecord *package);

private:
  static unsigned last_generation_;
  unsigned generation_;
};

// Puts the package's closure in front of the closures walked before it, each package once. The
// list is kept from back to front: `reversed` read backwards is the list.
void recursive_fill_list(PackageRecord *package, bool include_private, VisitedSet &visited,
                         std::vector<PackageRecord *> &reversed);
int pathposcmp(const PackageRecord *a, const PackageRecord *b);
std::vector<std::string> add_env_variable_to_list(std::vector<std::string> list, const char *text);
// Appends the flag's text as printed, and a space.
void append_flag(std::string &out, const FlagItem &flag);
std::string get_multi_merged(const std::vector<PackageRecord *> &packages, unsigned classes,
                             bool in_path_order, bool include_private);
// With `static_libs` (--static) the library groups follow private requirements too.
std::string packages_get_flags(const std::vector<PackageRecord *> &packages, unsigned classes,
                               bool static_libs);
