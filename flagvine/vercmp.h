/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Version strings: ordering and the comparison operators of module lists.
#pragma once

enum VersionComparison {
  CMP_LESS,
  CMP_GREATER,
  CMP_LESS_EQUAL,
  CMP_GREATER_EQUAL,
  CMP_EQUAL,
  CMP_NOT_EQUAL,
  CMP_ANY,
};

// -1 when a is older than b, 0 when they count as equal, 1 when a is newer.
int rpmvercmp(const char *a, const char *b);
int compare_versions(const char *a, const char *b);
// True when the package version satisfies the comparison against the required one.
bool version_test(VersionComparison comparison, const char *package_version,
                  const char *required_version);
const char *comparison_to_str(VersionComparison comparison);
