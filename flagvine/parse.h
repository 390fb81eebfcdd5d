/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The descriptor (.vine) reader and parser, and the module-list syntax shared with the
// command line.
#pragma once

#include "common/holders.h"
#include "common/paths.h"
#include "flagvine/options.h"
#include "flagvine/package.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads and parses a descriptor; none when the file cannot be opened or read. A caller that
// has already opened the file passes its descriptor (closed here) and whether it is known to
// be a regular file. In strict mode a descriptor error throws FatalDescriptorError (after its
// message); otherwise the offending line or entry is dropped.
std::unique_ptr<PackageRecord> parse_package_file(const char *key, const char *path,
                                                  const ParseOptions &options, int fd = -1,
                                                  bool regular = false);
// The same on descriptor bytes already in memory; path names the source and its directory.
std::unique_ptr<PackageRecord> parse_package_data(const char *key, const char *path,
                                                  std::string_view data,
                                                  const ParseOptions &options);

// The shell-style split of a value without quotes, backslashes or comment marks, which is a
// split at spaces, tabs and line feeds, into views of the value; false for any other value or
// one without words. `escaped`, when given, tells whether a word holds a byte that a printed
// flag escapes.
bool split_plain_words(std::string_view value, std::vector<std::string_view> &words,
                       bool *escaped = nullptr);

std::vector<std::string> split_module_list(const char *text, const char *path);
// The entries of a module list, kept with their names and versions in `text`.
ArenaList<VersionRequirement> parse_module_list(TextArena &text, const char *list, const char *path,
                                                const ParseOptions &options);

// The value with surrounding whitespace removed and variables expanded, into `out`; false
// (after the error) when it would grow beyond the size limit. `name` is the variable or field
// being read.
bool trim_and_sub(PackageRecord *package, std::string_view text, const char *path,
                  std::string_view name, const ParseOptions &options, std::string &out);
std::optional<std::string> parse_package_variable(PackageRecord *package, const char *name);

std::string trim_string(std::string_view text);
std::string strdup_escape_shell(std::string_view text);
std::string escape_whitespace(std::string_view text);
