/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The package database: search path, descriptor lookup, requirement resolution, variables.
#pragma once

#include "flagvine/options.h"
#include "flagvine/package.h"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern std::vector<std::string> search_dirs;
// Computed once at start-up; also the self package's vine_path.
extern std::optional<std::string> default_search_path;
extern bool disable_uninstalled;

// The installation root of the running executable: the directory above its bin or lib
// directory, else the executable's own directory; none when the executable is unknown.
std::optional<std::string> find_installation_root(const std::string &executable);
// "<root>/lib/flagvine;<root>/share/flagvine", or none without a root.
std::optional<std::string> compute_default_search_path();

void add_search_dir(const char *path);
void add_search_dirs(const char *path, const char *separator);

// Starts the database for the query, which must outlive it: with --list-all every search
// directory is read, otherwise the self package is registered. The lookups below throw
// FatalDescriptorError (after its message) on an error that ends the run.
void package_init(const QueryOptions &options);
// Key -> PackageRecord*, in g_str_hash order (the order --list-all prints).
GHashTable *package_table();

PackageRecord *get_package(const char *name);
PackageRecord *get_package_quiet(const char *name);
PackageRecord *internal_get_package(const char *name, bool warn);

// False (after the message) when the name is already defined globally.
bool define_global_variable(const char *name, const char *value);
std::string var_to_env_var(const char *key, const char *name);
std::optional<std::string> package_get_var(PackageRecord *package, const char *name);
// The same without a copy: the value stays valid until a variable is defined.
std::optional<std::string_view> package_var_view(PackageRecord *package, std::string_view name);
std::string packages_get_var(const std::vector<PackageRecord *> &packages, const char *name);

// The package's requirement entry for a name (the private one where both lists name it), or none.
const VersionRequirement *required_version(const PackageRecord *package, std::string_view name);

// True when the package or anything reachable through public requirements is uninstalled.
bool package_is_uninstalled_dependent(PackageRecord *package);
