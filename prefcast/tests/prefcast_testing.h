/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Shared helpers of prefcast's tests: running the compiler and looking at what it left.
#pragma once

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/tools.h"

// Runs prefcast in a UTF-8 locale with untranslated messages, plus `env`.
RunResult run_prefcast(const std::vector<std::string> &args, const Env &env = {});

// A schema document around `body`.
std::string schemalist(const std::string &body, const std::string &attributes = "");

bool file_exists(const std::string &path);

// GIO's view of a cache directory; null when it cannot be opened.
GSettingsSchemaSource *open_schema_source(const std::string &dir);

// The default GIO reads from the cache in `dir`, in GVariant text form ("" when absent).
std::string gio_default(const std::string &dir, const char *schema_id, const char *key);
