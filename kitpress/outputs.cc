// SPDX-License-Identifier: LGPL-2.1-or-later
#include "kitpress/outputs.h"

#include "common/atomic_file.h"
#include "common/holders.h"
#include "kitpress/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Turns finished resource data into text for a build: a C header, a C source that embeds the
// bundle, or a make rule. write_header and write_source need the same c_name, internal and
// manual_register options, since one declares what the other defines. Both write through
// OutputFile and succeed only if its commit does. The smaller functions supply details:
// get_compiler_id names the kind of compiler, on which the spelling of the bytes depends,
// c_name_from_manifest makes an identifier from a file name, and escape_makefile_string prepares
// the names in dependency_rule.
CompilerType get_compiler_id(const gchar *compiler) {
  std::string command;
  if (compiler != nullptr) {
    command = compiler;
  } else {
    // CC counts only where MSYSTEM is set and CC is not empty; elsewhere a null compiler means
    // msvc whatever CC holds, and write_source spells the bytes for that type as a numeric array.
    const gchar *cc = g_getenv("CC");
    if (g_getenv("MSYSTEM") != nullptr && cc != nullptr && *cc != '\0')
      command = cc;
    else
      command = "msvc";
  }
  GCharPtr base(g_path_get_basename(command.c_str()));
  // Cuts the last suffix, so /usr/bin/gcc.exe gives gcc. The comparison after that is exact:
  // gcc-12 or x86_64-linux-gnu-gcc matches nothing and comes out as unknown.
  gchar *dot = strrchr(base.get(), '.');
  if (dot != nullptr)
    *dot = '\0';
  if (strcmp(base.get(), "gcc") == 0)
    return COMPILER_GCC;
  if (strcmp(base.get(), "clang") == 0)
    return COMPILER_CLANG;
  if (strcmp(base.get(), "msvc") == 0)
    return COMPILER_MSVC;
  return COMPILER_UNKNOWN;
}

gboolean extension_in_set(const gchar *name, const gchar *const *extensions) {
  // Only the part after the last dot counts, so a.tar.PNG is looked up as PNG, with case ignored.
  const gchar *dot = strrchr(name, '.');
  if (dot == nullptr)
    return FALSE;
  for (; *extensions != nullptr; extensions++)
    if (g_ascii_strcasecmp(dot + 1, *extensions) == 0)
      return TRUE;
  return FALSE;
}

gchar *escape_makefile_string(const gchar *name) {
  GString *out = g_string_sized_new(strlen(name));
  for (const gchar *p = name; *p != '\0'; p++) {
    switch (*p) {
    case '$':
      g_string_append(out, "$$");
      break;
    case '#':
      g_string_append(out, "\\#");
      break;
    case ' ':
    case '\t': {
      // Backslashes right before a blank would escape each other, so each gets its own.
      for (const gchar *q = p; q > name && q[-1] == '\\'; q--)
        g_string_append_c(out, '\\');
      // The default case has already copied the earlier backslashes, so the loop adds as many
      // again and this adds the one for the blank: one backslash and a space become three
      // backslashes and a space.
      g_string_append_c(out, '\\');
      g_string_append_c(out, *p);
      break;
    }
    default:
      g_string_append_c(out, *p);
    }
  }
  return g_string_free(out, FALSE);
}

gchar *c_name_from_manifest(const gchar *manifest) {
  GCharPtr base(g_path_get_basename(manifest));
  // Cuts at the first dot, not the last: org.demo.app.xml gives org, and a base name that starts
  // with a dot gives an empty string.
  gchar *dot = strchr(base.get(), '.');
  if (dot != nullptr)
    *dot = '\0';
  GString *name = g_string_new(nullptr);
  // Characters without a branch here are dropped: 3d-view+.xml becomes d_view. The underscore made
  // from a hyphen counts as a first character, so -3.xml gives _3.
  for (const gchar *p = base.get(); *p != '\0'; p++) {
    if (g_ascii_isalpha(*p) || *p == '_')
      g_string_append_c(name, *p);
    else if (g_ascii_isdigit(*p)) {
      if (name->len > 0) // an identifier cannot start with a digit
        g_string_append_c(name, *p);
    } else if (*p == '-')
      g_string_append_c(name, '_');
  }
  return g_string_free(name, FALSE);
}

// Needs only the file names, so a table filled without collect_data will do. For target out.c,
// manifest m.xml and one file a.txt the rule reads out.c: m.xml a.txt. The files come in the hash
// table's order, which is not sorted.
GString *dependency_rule(const gchar *target, const gchar *manifest, GHashTable *files,
                         gboolean phony_targets) {
  GString *rule = g_string_new(nullptr);
  GCharPtr escaped(escape_makefile_string(target));
  g_string_append(rule, escaped.get());
  g_string_append_c(rule, ':');
  escaped.reset(escape_makefile_string(manifest));
  g_string_append_printf(rule, " %s", escaped.get());

  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, files);
  while (g_hash_table_iter_next(&iter, nullptr, &value)) {
    auto *data = static_cast<FileData *>(value);
    if (strcmp(data->filename, manifest) != 0) {
      escaped.reset(escape_makefile_string(data->filename));
      g_string_append_printf(rule, " %s", escaped.get());
    }
  }
  g_string_append_c(rule, '\n');

  // An empty rule per file lets make go on when a listed file has been deleted; without it make
  // stops because nothing says how to build that file. The manifest gets no such rule.
  if (phony_targets) {
    g_string_append_c(rule, '\n');
    g_hash_table_iter_init(&iter, files);
    while (g_hash_table_iter_next(&iter, nullptr, &value)) {
      auto *data = static_cast<FileData *>(value);
      if (strcmp(data->filename, manifest) != 0) {
        escaped.reset(escape_makefile_string(data->filename));
        g_string_append_printf(rule, "%s:\n\n", escaped.get());
      }
    }
  }
  return rule;
}

namespace {

// A generated file written through the kit's atomic writer, by stdio: the target only ever
// holds a complete result.
class OutputFile {
public:
  explicit OutputFile(const gchar *target) {
    AtomicError error;
    if (!file_.open(target, &error))
      return;
    // The stream gets a duplicate descriptor because fclose closes the one it owns, while file_
    // still needs its own for the commit.
    int fd = fcntl(file_.fd(), F_DUPFD_CLOEXEC, 0);
    fp_ = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fp_ == nullptr && fd >= 0)
      close(fd);
  }
  ~OutputFile() {
    if (fp_ != nullptr)
      fclose(fp_);
  }
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  FILE *stream() const { return fp_; }

  gboolean commit() {
    if (fp_ == nullptr)
      return FALSE;
    // ferror has to be asked before fclose, which ends the stream. fclose flushes the last
    // buffered bytes and may itself fail, so it runs even when ok is already false, and before the
    // commit of file_, so that the whole text has reached the file.
    bool ok = !ferror(fp_);
    ok = fclose(fp_) == 0 && ok;
    // Keeps the destructor from closing the stream again and makes a second commit return false.
    fp_ = nullptr;
    AtomicError error;
    return ok && file_.commit(&error);
  }

private:
  AtomicFile file_;
  FILE *fp_ = nullptr;
};

// GIO names its resource type GResource; the generated declarations use the kit's name.
const char blobkit_typedef[] = "#ifndef BLOBKIT_TYPE_DEFINED\n"
                               "#define BLOBKIT_TYPE_DEFINED\n"
                               "typedef GResource Blobkit;\n"
                               "#endif\n";

// Defines G_HAS_CONSTRUCTORS and G_DEFINE_CONSTRUCTOR / G_DEFINE_DESTRUCTOR for compilers
// that can run a function before main () and at exit.
const char gconstructor_code[] =
    "/*\n"
    " * Constructors and destructors for statically linked resources.\n"
    " *\n"
    " * This block is part of the output of kitpress and may be used, copied and\n"
    " * changed freely, like the rest of the generated file.\n"
    " *\n"
    " * Where the compiler can arrange for a function to run before main () and\n"
    " * another to run at exit, G_HAS_CONSTRUCTORS is defined, and\n"
    " * G_DEFINE_CONSTRUCTOR (fn) / G_DEFINE_DESTRUCTOR (fn) declare the static\n"
    " * function fn (void) as such.  Compilers that need a pragma as well define\n"
    " * G_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA / G_DEFINE_DESTRUCTOR_NEEDS_PRAGMA and\n"
    " * the pragma's arguments G_DEFINE_CONSTRUCTOR_PRAGMA_ARGS (fn) /\n"
    " * G_DEFINE_DESTRUCTOR_PRAGMA_ARGS (fn).\n"
    " */\n"
    "\n"
    "#ifndef __G_CONSTRUCTOR_H__\n"
    "#define __G_CONSTRUCTOR_H__\n"
    "\n"
    "#if __GNUC__ > 2 || (__GNUC__ == 2 && __GNUC_MINOR__ >= 7)\n"
    "\n"
    "/* GCC and compatible compilers: function attributes. */\n"
    "#define G_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define G_DEFINE_CONSTRUCTOR(_func) static void __attribute__ ((constructor)) _func (void);\n"
    "#define G_DEFINE_DESTRUCTOR(_func) static void __attribute__ ((destructor)) _func (void);\n"
    "\n"
    "#elif defined (_MSC_VER)\n"
    "\n"
    "/* Microsoft's compiler: the address of a wrapper goes into the C runtime's\n"
    " * table of start-up functions (.CRT$XCU); a linker include directive keeps\n"
    " * the otherwise unreferenced entry.  Destructors are registered with atexit ()\n"
    " * from such a wrapper. */\n"
    "#define G_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#if defined (_M_IX86)\n"
    "#define G_MSVC_SYMBOL_PREFIX \"_\"\n"
    "#else\n"
    "#define G_MSVC_SYMBOL_PREFIX \"\"\n"
    "#endif\n"
    "\n"
    "#define G_DEFINE_CONSTRUCTOR(_func) G_MSVC_CTOR (_func, G_MSVC_SYMBOL_PREFIX)\n"
    "#define G_DEFINE_DESTRUCTOR(_func) G_MSVC_DTOR (_func, G_MSVC_SYMBOL_PREFIX)\n"
    "\n"
    "#define G_MSVC_CTOR(_func, _sym_prefix) \\\n"
    "  static void _func (void); \\\n"
    "  extern int (* _func ## _startup_entry) (void); \\\n"
    "  int _func ## _startup (void); \\\n"
    "  int _func ## _startup (void) { _func (); return 0; } \\\n"
    "  __pragma (comment (linker, \"/include:\" _sym_prefix # _func \"_startup_entry\")) \\\n"
    "  __pragma (section (\".CRT$XCU\", read)) \\\n"
    "  __declspec (allocate (\".CRT$XCU\")) int (* _func ## _startup_entry) (void) = _func ## "
    "_startup;\n"
    "\n"
    "#define G_MSVC_DTOR(_func, _sym_prefix) \\\n"
    "  static void _func (void); \\\n"
    "  extern int (* _func ## _atexit_entry) (void); \\\n"
    "  int _func ## _atexit (void); \\\n"
    "  int _func ## _atexit (void) { return atexit (_func); } \\\n"
    "  __pragma (comment (linker, \"/include:\" _sym_prefix # _func \"_atexit_entry\")) \\\n"
    "  __pragma (section (\".CRT$XCU\", read)) \\\n"
    "  __declspec (allocate (\".CRT$XCU\")) int (* _func ## _atexit_entry) (void) = _func ## "
    "_atexit;\n"
    "\n"
    "#elif defined (__SUNPRO_C)\n"
    "\n"
    "/* Sun's compiler: the init and fini pragmas name the functions. */\n"
    "#define G_HAS_CONSTRUCTORS 1\n"
    "\n"
    "#define G_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA 1\n"
    "#define G_DEFINE_DESTRUCTOR_NEEDS_PRAGMA 1\n"
    "\n"
    "#define G_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(_func) init(_func)\n"
    "#define G_DEFINE_CONSTRUCTOR(_func) static void _func (void);\n"
    "#define G_DEFINE_DESTRUCTOR_PRAGMA_ARGS(_func) fini(_func)\n"
    "#define G_DEFINE_DESTRUCTOR(_func) static void _func (void);\n"
    "\n"
    "#else\n"
    "\n"
    "/* Other compilers: no constructors. */\n"
    "\n"
    "#endif\n"
    "\n"
    "#endif /* __G_CONSTRUCTOR_H__ */\n";

} // namespace

gboolean write_header(const gchar *target, const SourceOptions &options) {
  OutputFile out(target);
  FILE *fp = out.stream();
  if (fp == nullptr)
    return FALSE;
  const gchar *linkage = options.internal ? "G_GNUC_INTERNAL" : "extern";
  const gchar *c_name = options.c_name;
  // The typedef carries its own guard because the generated source repeats it, and several
  // generated headers may meet in one C file.
  fprintf(fp,
          "#ifndef __RESOURCE_%s_H__\n#define __RESOURCE_%s_H__\n\n#include <gio/gio.h>\n%s\n%s "
          "Blobkit *%s_get_resource (void);\n",
          c_name, c_name, blobkit_typedef, linkage, c_name);
  if (options.manual_register)
    fprintf(fp,
            "\n%s void %s_register_resource (void);\n%s void %s_unregister_resource (void);\n\n",
            linkage, c_name, linkage, c_name);
  fputs("#endif\n", fp);
  return out.commit();
}

gboolean write_source(const gchar *target, const SourceOptions &options, const guint8 *bundle,
                      gsize bundle_size) {
  OutputFile out(target);
  FILE *fp = out.stream();
  if (fp == nullptr)
    return FALSE;
  const gchar *export_word = options.internal ? "G_GNUC_INTERNAL" : "G_MODULE_EXPORT";
  const gchar *c_name = options.c_name;
  // Leading underscores are left out of the section name only: _demo gives section .blobkit.demo,
  // while the C names keep _demo.
  const gchar *section_name = c_name;
  while (*section_name == '_')
    section_name++;
  auto n = static_cast<unsigned>(bundle_size);

  fprintf(
      fp,
      "#include <gio/gio.h>\n%s\n#if defined (__ELF__) && ( __GNUC__ > 2 || (__GNUC__ == 2 && "
      "__GNUC_MINOR__ >= 6))\n# define SECTION __attribute__ ((section (\".blobkit.%s\"), aligned "
      "(sizeof(void *) > 8 ? sizeof(void *) : 8)))\n#else\n# define SECTION\n#endif\n\n",
      blobkit_typedef, section_name);

  // The bytes come from another object at link time, so bundle is not read here, and the array is
  // declared at the exact size, with no terminator.
  if (options.external_data) {
    fprintf(fp,
            "extern const %s SECTION union { const guint8 data[%u]; const double alignment; void * "
            "const ptr;}  %s_resource_data;\n",
            export_word, n, c_name);
  } else if (options.compiler == COMPILER_MSVC || options.compiler == COMPILER_UNKNOWN) {
    // Numeric array: string literals this long are beyond some compilers' limits.
    fprintf(fp,
            "static const SECTION union { const guint8 data[%u]; const double alignment; void * "
            "const ptr;}  %s_resource_data = { {\n",
            n + 1, c_name);
    // Each byte becomes an octal constant with a leading zero, 10 as 0012 and 255 as 0377, sixteen
    // to a line. The array has n + 1 elements, and C sets the one without a value to zero, which
    // gives the terminator.
    for (gsize i = 0; i < bundle_size; i++) {
      if (i % 16 == 0)
        fputs("  ", fp);
      fprintf(fp, "0%3.3o", bundle[i]);
      if (i + 1 < bundle_size)
        fputs(", ", fp);
      if (i % 16 == 15 || i + 1 == bundle_size)
        fputc('\n', fp);
    }
    fputs("} };\n", fp);
  } else {
    fprintf(fp,
            "static const SECTION union { const guint8 data[%u]; const double alignment; void * "
            "const ptr;}  %s_resource_data = {\n  \"",
            n + 1, c_name);
    // An octal escape takes at most three digits, so writing exactly three keeps neighbouring
    // bytes apart. Every sixteenth byte closes the literal and opens another; C joins them, and a
    // size divisible by 16 just ends in an empty literal. The joined literal's own zero byte fills
    // the extra element.
    for (gsize i = 0; i < bundle_size; i++) {
      fprintf(fp, "\\%3.3o", bundle[i]);
      if (i % 16 == 15)
        fputs("\"\n  \"", fp);
    }
    fputs("\" };\n", fp);
  }

  // The length given to GIO must not count the terminator: for a bundle of 100 bytes the embedded
  // array has 101 and one is taken off, while the external array has 100 and nothing is. The
  // prototype is written out because this source does not include the generated header.
  fprintf(fp,
          "\nstatic GStaticResource static_resource = { %s_resource_data.data, sizeof "
          "(%s_resource_data.data)%s, NULL, NULL, NULL };\n\n%s\nBlobkit *%s_get_resource "
          "(void);\nBlobkit *%s_get_resource (void)\n{\n  return g_static_resource_get_resource "
          "(&static_resource);\n}\n",
          c_name, c_name, options.external_data ? "" : " - 1 /* nul terminator */", export_word,
          c_name, c_name);

  // With manual_register no constructor is generated, so the program has to call the register
  // function itself.
  if (options.manual_register) {
    fprintf(fp,
            "\n%s\nvoid %s_unregister_resource (void);\nvoid %s_unregister_resource (void)\n{\n  "
            "g_static_resource_fini (&static_resource);\n}\n\n%s\nvoid %s_register_resource "
            "(void);\nvoid %s_register_resource (void)\n{\n  g_static_resource_init "
            "(&static_resource);\n}\n",
            export_word, c_name, c_name, export_word, c_name, c_name);
  } else {
    fputs(gconstructor_code, fp);
    // The constructor registers the data before main and the destructor releases it at exit. Where
    // the block above leaves G_HAS_CONSTRUCTORS undefined, the compiler prints a warning instead
    // and nothing calls the two static functions.
    fprintf(
        fp,
        "\n#ifdef G_HAS_CONSTRUCTORS\n\n#ifdef G_DEFINE_CONSTRUCTOR_NEEDS_PRAGMA\n#pragma "
        "G_DEFINE_CONSTRUCTOR_PRAGMA_ARGS(%sresource_constructor)\n#endif\nG_DEFINE_CONSTRUCTOR(%"
        "sresource_constructor)\n#ifdef G_DEFINE_DESTRUCTOR_NEEDS_PRAGMA\n#pragma "
        "G_DEFINE_DESTRUCTOR_PRAGMA_ARGS(%sresource_destructor)\n#endif\nG_DEFINE_DESTRUCTOR(%"
        "sresource_destructor)\n\n#else\n#warning \"Constructor not supported on this compiler, "
        "linking in resources will not work\"\n#endif\n\nstatic void %sresource_constructor "
        "(void)\n{\n  g_static_resource_init (&static_resource);\n}\n\nstatic void "
        "%sresource_destructor (void)\n{\n  g_static_resource_fini (&static_resource);\n}\n",
        c_name, c_name, c_name, c_name, c_name, c_name);
  }
  return out.commit();
}
