/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The outputs besides the bundle itself: make rules, C header and C source.
#pragma once

#include <glib.h>

enum CompilerType { COMPILER_GCC = 0, COMPILER_CLANG = 1, COMPILER_MSVC = 2, COMPILER_UNKNOWN = 3 };

// The compiler family of `compiler`, or of CC (only under MSYSTEM), else MSVC.
CompilerType get_compiler_id(const gchar *compiler);

// True when the text after the last "." of `name` is one of `extensions` (ASCII, any case).
gboolean extension_in_set(const gchar *name, const gchar *const *extensions);

// `name` escaped for a make rule: "$" doubled, "#" and blanks backslash-escaped.
gchar *escape_makefile_string(const gchar *name);

// The C identifier stem derived from a manifest path.
gchar *c_name_from_manifest(const gchar *manifest);

// The dependency rule text for `target` built from `manifest` and the records of `files`.
GString *dependency_rule(const gchar *target, const gchar *manifest, GHashTable *files,
                         gboolean phony_targets);

struct SourceOptions {
  const gchar *c_name;
  gboolean manual_register;
  gboolean internal;
  gboolean external_data;
  CompilerType compiler;
};

// Write the header / the source embedding `bundle` to `target`; false if it cannot be written.
gboolean write_header(const gchar *target, const SourceOptions &options);
gboolean write_source(const gchar *target, const SourceOptions &options, const guint8 *bundle,
                      gsize bundle_size);
