// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/vercmp.h"

#include <glib.h>

#include <cstring>
#include <string_view>

namespace {
// ASCII only: every byte from 128 up separates segments, whatever the locale says.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) {
  return is_digit(c) || is_alpha(c);
}
} // namespace

// Compares run by run, each run all digits or all letters, and the first difference decides. For
// "1.10" and "1.9" the ones tie, then "10" has more digits than "9", giving 1.
int rpmvercmp(const char *a, const char *b) {
  if (std::strcmp(a, b) == 0)
    return 0;
  const char *one = a;
  const char *two = b;
  while (*one && *two) {
    while (*one && !is_alnum(*one))
      one++;
    while (*two && !is_alnum(*two))
      two++;
    // Only separators were left on at least one side: "1.0." and "1.0-" both end here and count as
    // equal.
    if (!*one || !*two)
      break;
    const char *end1 = one;
    const char *end2 = two;
    // The first string's run sets the kind for both, so the second's run is empty when its kind
    // differs.
    const bool numeric = is_digit(*one);
    if (numeric) {
      while (is_digit(*end1))
        end1++;
      while (is_digit(*end2))
        end2++;
    } else {
      while (is_alpha(*end1))
        end1++;
      while (is_alpha(*end2))
        end2++;
    }
    if (end1 == one)
      return -1;
    if (end2 == two)
      return numeric ? 1 : -1; // a number is newer than a word at the same place
    std::string_view seg1(one, end1 - one);
    std::string_view seg2(two, end2 - two);
    // Without leading zeros the longer number is the larger, so no conversion can overflow: "010"
    // beats "9" by length. "0" and "00" both become empty and tie.
    if (numeric) {
      while (!seg1.empty() && seg1.front() == '0')
        seg1.remove_prefix(1);
      while (!seg2.empty() && seg2.front() == '0')
        seg2.remove_prefix(1);
      if (seg1.size() != seg2.size())
        return seg1.size() > seg2.size() ? 1 : -1;
    }
    // Numbers of equal length order correctly byte by byte. For words, capitals sort before small
    // letters and "a" before "ab".
    const int cmp = seg1.compare(seg2);
    if (cmp != 0)
      return cmp < 0 ? -1 : 1;
    one = end1;
    two = end2;
  }
  if (!*one && !*two)
    return 0;
  // Whichever string has text left is newer, even if that is a lone separator: "1.0" is older than
  // "1.0.1" and than "1.0.".
  return !*one ? -1 : 1;
}

int compare_versions(const char *a, const char *b) {
  return rpmvercmp(a, b);
}

bool version_test(VersionComparison comparison, const char *package_version,
                  const char *required_version) {
  if (comparison == CMP_ANY)
    return true;
  // A missing version compares as the empty string rather than crashing the comparison.
  const char *a = package_version ? package_version : "";
  // The empty string is older than any other version, and two missing versions are equal.
  const char *b = required_version ? required_version : "";
  const int cmp = compare_versions(a, b);
  switch (comparison) {
  case CMP_LESS:
    return cmp < 0;
  case CMP_GREATER:
    return cmp > 0;
  case CMP_LESS_EQUAL:
    return cmp <= 0;
  case CMP_GREATER_EQUAL:
    return cmp >= 0;
  case CMP_EQUAL:
    return cmp == 0;
  case CMP_NOT_EQUAL:
    return cmp != 0;
  case CMP_ANY:
    break;
  }
  // g_error aborts the program, so no return value is needed here.
  g_error("version_test: unknown comparison %d", static_cast<int>(comparison));
}

const char *comparison_to_str(VersionComparison comparison) {
  switch (comparison) {
  case CMP_LESS:
    return "<";
  case CMP_GREATER:
    return ">";
  case CMP_LESS_EQUAL:
    return "<=";
  case CMP_GREATER_EQUAL:
    return ">=";
  case CMP_EQUAL:
    return "=";
  case CMP_NOT_EQUAL:
    return "!=";
  case CMP_ANY:
    return "(any)";
  }
  g_error("comparison_to_str: unknown comparison %d", static_cast<int>(comparison));
}
