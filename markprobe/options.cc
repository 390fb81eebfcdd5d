// SPDX-License-Identifier: LGPL-2.1-or-later
// The option table and everything that reads it: the parser, the file loop's
// value lookup and the usage text. Adding an option is one entry.
#include "markprobe/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include "markprobe/compat.h"

namespace {

// Turns the command line into a markprobeOptions by looking dash arguments up in one table, which
// also supplies the usage text. A row can raise a flag, store a value, change parser bits and call
// a handler, and markprobeParseOptions applies these in that order, going left to right along
// argv. Handlers get an OptionCall and return an OptionsOutcome; anything but ok ends the parse at
// once, leaving the options read so far in place. File names are passed over here, and
// optionTakesValue lets the file loop tell them from option values by the same table.
#define MARKPROBE_DEFAULT_CATALOG "file:///etc/xml/catalog"
constexpr const char *kHomePage = "https://gitlab.gnome.org/GNOME/libxml2";

using O = markprobeOptions;

// What one option found on the command line works with.
struct OptionCall {
  markprobeOptions *opts;
  const char *value; // the next argument, or null
  FILE *errStream;
  const char *program;
  markprobeReturnCode *result;
};

// One row of the table. Its effects are independent and combine: postvalid raises its flag and
// also adds XML_PARSE_DTDLOAD. A field left out keeps its default, which means no effect. The rows
// use designated initializers, which C++ wants in declaration order, so moving a field here means
// reordering the rows too.
struct OptionSpec {
  const char *name;                                  // spelled -name and --name
  // A handler that needs call.value must have this set in its row, otherwise it is handed null.
  bool value = false;                                // takes the next argument as its value
  int O::*flag = nullptr;                            // set to 1
  const char *O::*text = nullptr;                    // set to the value
  int addBits = 0;                                   // parser option bits set
  int clearBits = 0;                                 // and cleared
  OptionsOutcome (*special)(OptionCall &) = nullptr; // anything else
  const char *help = "";                             // its lines of the usage text
  bool singleDash = false;                           // no double-dash spelling
};

// A numeric option value; a bad one ends the process (the caller exits).
bool parseInteger(FILE *errStream, const char *ctxt, const char *str, unsigned long min,
                  unsigned long max, unsigned long *out) {
  char *end = nullptr;
  // strtoul reports overflow through errno and does not clear it on success, so a stale error
  // would make a good value look bad.
  errno = 0;
  unsigned long val = strtoul(str, &end, 10);
  // Text left after the digits is refused: for 12k, end stops at the k. This test comes first, so
  // such text is reported as invalid even when the digits overflow.
  if (errno == EINVAL || *end != 0) {
    fprintf(errStream, "%s: invalid integer: %s\n", ctxt, str);
    return false;
  }
  // Overflow lands here through ERANGE, since end still reached the terminator. Both bounds are
  // inclusive: with a min of 1, 0 is refused and 1 accepted.
  if (errno != 0 || val < min || val > max) {
    fprintf(errStream, "%s: integer out of range: %s\n", ctxt, str);
    return false;
  }
  *out = val;
  return true;
}

// An integer option that must have its value.
OptionsOutcome integerValue(OptionCall &call, const char *name, unsigned long min,
                            unsigned long max, unsigned long *out) {
  // The value is null when the option ends the command line. That sets the result and stops the
  // parse, while a malformed number yields exitNow and leaves the result alone.
  if (call.value == nullptr) {
    fprintf(call.errStream, "%s: missing integer value\n", name);
    *call.result = MARKPROBE_ERR_UNCLASS;
    return OptionsOutcome::stop;
  }
  if (!parseInteger(call.errStream, name, call.value, min, max, out))
    return OptionsOutcome::exitNow;
  return OptionsOutcome::ok;
}

// The INT_MAX ceiling makes the cast lossless. The field is stored even when integerValue fails; v
// is then still 0, and the outcome passed back ends the parse.
OptionsOutcome setMaxmem(OptionCall &call) {
  unsigned long v = 0;
  OptionsOutcome outcome = integerValue(call, "maxmem", 0, INT_MAX, &v);
  call.opts->maxmem = static_cast<int>(v);
  return outcome;
}

// With a minimum of 1, an accepted value can't be confused with 0, the field's default. The
// UINT_MAX ceiling keeps the cast lossless where unsigned long is wider.
OptionsOutcome setMaxAmpl(OptionCall &call) {
  unsigned long v = 0;
  OptionsOutcome outcome = integerValue(call, "max-ampl", 1, UINT_MAX, &v);
  call.opts->maxAmpl = static_cast<unsigned>(v);
  return outcome;
}

// Returns ok, so the arguments after --version are still parsed. The version flag, raised before
// this handler runs, tells the caller that the option was seen.
OptionsOutcome reportVersion(OptionCall &call) {
  showVersion(call.errStream, call.program);
  return OptionsOutcome::ok;
}

// Grows with repetition: from the default of 1, one --repeat gives 100, a second 1000 and a third
// 10000. A repeat other than 1 also turns off the per-step timings, because stepTiming asks for
// exactly 1.
OptionsOutcome multiplyRepeat(OptionCall &call) {
  call.opts->repeat = call.opts->repeat <= 1 ? 100 : call.opts->repeat * 10;
  return OptionsOutcome::ok;
}

// atoi gives 0 for text that doesn't start with a number, and no range is checked here. Without a
// next argument the format stays as earlier options left it. Unlike --format, this doesn't add
// XML_PARSE_NOBLANKS.
OptionsOutcome setPretty(OptionCall &call) {
  if (call.value != nullptr)
    call.opts->format = atoi(call.value);
  return OptionsOutcome::ok;
}

// Serves --walker, whose single flag slot is taken by walker itself, so noout has to be set from a
// handler.
OptionsOutcome setNoout(OptionCall &call) {
  call.opts->noout = 1;
  return OptionsOutcome::ok;
}

// Serves --xpath and adds to noout instead of assigning it: --noout --xpath e gives 2, while
// --xpath e --noout ends at 1. Code reading noout has to allow for values above 1.
OptionsOutcome raiseNoout(OptionCall &call) {
  call.opts->noout++;
  return OptionsOutcome::ok;
}

// Directory names cut at blanks and ';', appended to the search list.
OptionsOutcome parsePath(OptionCall &call) {
  const char *path = call.value;
  if (path == nullptr)
    return OptionsOutcome::ok;
  markprobeOptions *opts = call.opts;
  for (;;) {
    // Separators first: trailing ones after the last name are no name.
    while (*path == ' ' || *path == ';')
      path++;
    // For "a; b;" the loop stores a, then b, skips the last separator and ends here. A second
    // --path appends to the names already held.
    if (*path == 0)
      return OptionsOutcome::ok;
    // The array has MAX_PATHS + 1 slots and this check keeps the last one null, so a null always
    // follows the names. A 65th name sets the result and drops the rest of this list, but the ok
    // lets later options still be parsed.
    if (opts->nbpaths >= MAX_PATHS) {
      fprintf(call.errStream, "MAX_PATHS reached: too many paths\n");
      *call.result = MARKPROBE_ERR_UNCLASS;
      return OptionsOutcome::ok;
    }
    const char *start = path;
    while (*path != 0 && *path != ' ' && *path != ';')
      path++;
    // A copy is needed because names inside the argument have no terminator of their own. The
    // count moves only once a copy exists, so no null gets in among the names.
    char *copy = strndup(start, path - start);
    if (copy != nullptr)
      opts->paths[opts->nbpaths++] = copy;
  }
}

// Canonical XML has entity references replaced and default attributes filled in, so the c14n
// options make the parser substitute entities and load the DTD with its attribute defaults.
constexpr int kC14nBits = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;

// In the order of the usage text.
const OptionSpec kOptions[] = {
    {.name = "version",
     .flag = &O::version,
     .special = reportVersion,
     .help = "\t--version : display the version of the XML library used\n"},
    {.name = "shell", .flag = &O::shell, .help = "\t--shell : run a navigating shell\n"},
    {.name = "debug",
     .flag = &O::debug,
     .help = "\t--debug : dump a debug tree of the in-memory document\n"},
    {.name = "debugent",
     .flag = &O::debugent,
     .help = "\t--debugent : debug the entities defined in the document\n"},
    {.name = "copy",
     .flag = &O::copy,
     .help = "\t--copy : used to test the internal copy implementation\n"},
    {.name = "recover",
     .addBits = XML_PARSE_RECOVER,
     .help = "\t--recover : output what was parsable on broken XML documents\n"},
    {.name = "huge",
     .addBits = XML_PARSE_HUGE,
     .help = "\t--huge : remove any internal arbitrary parser limits\n"},
    {.name = "noent",
     .addBits = XML_PARSE_NOENT,
     .help = "\t--noent : substitute entity references by their value\n"},
    {.name = "noenc",
     .addBits = XML_PARSE_IGNORE_ENC,
     .help = "\t--noenc : ignore any encoding specified inside the document\n"},
    {.name = "noout", .flag = &O::noout, .help = "\t--noout : don't output the result tree\n"},
    {.name = "path",
     .value = true,
     .special = parsePath,
     .help = "\t--path 'paths': provide a set of paths for resources\n"},
    {.name = "load-trace",
     .flag = &O::load_trace,
     .help = "\t--load-trace : print trace of all external entities loaded\n"},
    {.name = "nonet",
     .addBits = XML_PARSE_NONET,
     .help = "\t--nonet : refuse to fetch DTDs or entities over network\n"},
    {.name = "nocompact",
     .clearBits = XML_PARSE_COMPACT,
     .help = "\t--nocompact : do not generate compact text nodes\n"},
    {.name = "htmlout", .flag = &O::htmlout, .help = "\t--htmlout : output results as HTML\n"},
    {.name = "nowrap", .flag = &O::nowrap, .help = "\t--nowrap : do not put HTML doc wrapper\n"},
    {.name = "valid",
     .addBits = XML_PARSE_DTDVALID,
     .help = "\t--valid : validate the document in addition to std well-formed check\n"},
    {.name = "postvalid",
     .flag = &O::postvalid,
     .addBits = XML_PARSE_DTDLOAD,
     .help = "\t--postvalid : do a posteriori validation, i.e after parsing\n"},
    {.name = "dtdvalid",
     .value = true,
     .text = &O::dtdvalid,
     .addBits = XML_PARSE_DTDLOAD,
     .help = "\t--dtdvalid URL : do a posteriori validation against a given DTD\n"},
    {.name = "dtdvalidfpi",
     .value = true,
     .text = &O::dtdvalidfpi,
     .addBits = XML_PARSE_DTDLOAD,
     .help = "\t--dtdvalidfpi FPI : same but name the DTD with a Public Identifier\n"},
    {.name = "insert",
     .flag = &O::insert,
     .help = "\t--insert : ad-hoc test for valid insertions\n"},
    {.name = "quiet", .flag = &O::quiet, .help = "\t--quiet : be quiet when succeeded\n"},
    {.name = "timing", .flag = &O::timing, .help = "\t--timing : print some timings\n"},
    {.name = "repeat",
     .special = multiplyRepeat,
     .help = "\t--repeat : repeat 100 times, for timing or profiling\n"},
    {.name = "dropdtd",
     .flag = &O::dropdtd,
     .help = "\t--dropdtd : remove the DOCTYPE of the input docs\n"},
    {.name = "html", .flag = &O::html, .help = "\t--html : use the HTML parser\n"},
    {.name = "xmlout",
     .flag = &O::xmlout,
     .help = "\t--xmlout : force to use the XML serializer when using --html\n"},
    // The HTML parser reads this bit as "no default doctype".
    {.name = "nodefdtd",
     .addBits = XML_PARSE_DTDLOAD,
     .help = "\t--nodefdtd : do not default HTML doctype\n"},
    {.name = "push", .flag = &O::push, .help = "\t--push : use the push mode of the parser\n"},
    {.name = "maxmem",
     .value = true,
     .special = setMaxmem,
     .help = "\t--maxmem nbbytes : limits memory allocation to nbbytes bytes\n"},
    {.name = "nowarning",
     .addBits = XML_PARSE_NOWARNING,
     .clearBits = XML_PARSE_PEDANTIC,
     .help = "\t--nowarning : do not emit warnings from parser/validator\n"},
    {.name = "noblanks",
     .addBits = XML_PARSE_NOBLANKS,
     .help = "\t--noblanks : drop (ignorable?) blanks spaces\n"},
    {.name = "nocdata",
     .addBits = XML_PARSE_NOCDATA,
     .help = "\t--nocdata : replace cdata section with text nodes\n"},
    {.name = "nodict",
     .addBits = XML_PARSE_NODICT,
     .help = "\t--nodict : create document without dictionary\n"},
    {.name = "pedantic",
     .addBits = XML_PARSE_PEDANTIC,
     .clearBits = XML_PARSE_NOWARNING,
     .help = "\t--pedantic : enable additional warnings\n"},
    {.name = "output",
     .value = true,
     .text = &O::output,
     .help = "\t--output file or -o file: save to a given file\n"},
    {.name = "o", .value = true, .text = &O::output, .singleDash = true},
    {.name = "format",
     .flag = &O::format,
     .addBits = XML_PARSE_NOBLANKS,
     .help = "\t--format : reformat/reindent the output\n"},
    {.name = "encode",
     .value = true,
     .text = &O::encoding,
     .help = "\t--encode encoding : output in the given encoding\n"},
    {.name = "pretty",
     .value = true,
     .special = setPretty,
     .help = "\t--pretty STYLE : pretty-print in a particular style\n"
             "\t                 0 Do not pretty print\n"
             "\t                 1 Format the XML content, as --format\n"
             "\t                 2 Add whitespace inside tags, preserving content\n"},
    {.name = "compress",
     .flag = &O::compress,
     .help = "\t--compress : turn on gzip compression of output\n"},
    {.name = "c14n",
     .flag = &O::canonical,
     .addBits = kC14nBits,
     .help = "\t--c14n : save in W3C canonical format v1.0 (with comments)\n"},
    {.name = "c14n11",
     .flag = &O::canonical_11,
     .addBits = kC14nBits,
     .help = "\t--c14n11 : save in W3C canonical format v1.1 (with comments)\n"},
    {.name = "exc-c14n",
     .flag = &O::exc_canonical,
     .addBits = kC14nBits,
     .help = "\t--exc-c14n : save in W3C exclusive canonical format (with comments)\n"},
    {.name = "nsclean",
     .addBits = XML_PARSE_NSCLEAN,
     .help = "\t--nsclean : remove redundant namespace declarations\n"},
    {.name = "testIO", .flag = &O::testIO, .help = "\t--testIO : test user I/O support\n"},
    {.name = "catalogs",
     .flag = &O::catalogs,
     .help = "\t--catalogs : use SGML catalogs from $SGML_CATALOG_FILES\n"
             "\t             otherwise XML Catalogs starting from \n"
             "\t         " MARKPROBE_DEFAULT_CATALOG " are activated by default\n"},
    {.name = "nocatalogs",
     .flag = &O::nocatalogs,
     .help = "\t--nocatalogs: deactivate all catalogs\n"},
    {.name = "auto", .flag = &O::generate, .help = "\t--auto : generate a small doc on the fly\n"},
    {.name = "xinclude",
     .flag = &O::xinclude,
     .addBits = XML_PARSE_XINCLUDE,
     .help = "\t--xinclude : do XInclude processing\n"},
    {.name = "noxincludenode",
     .flag = &O::xinclude,
     .addBits = XML_PARSE_XINCLUDE | XML_PARSE_NOXINCNODE,
     .help = "\t--noxincludenode : same but do not generate XInclude nodes\n"},
    {.name = "nofixup-base-uris",
     .flag = &O::xinclude,
     .addBits = XML_PARSE_XINCLUDE | XML_PARSE_NOBASEFIX,
     .help = "\t--nofixup-base-uris : do not fixup xml:base uris\n"},
    {.name = "loaddtd", .addBits = XML_PARSE_DTDLOAD, .help = "\t--loaddtd : fetch external DTD\n"},
    {.name = "dtdattr",
     .addBits = XML_PARSE_DTDATTR,
     .help = "\t--dtdattr : loaddtd + populate the tree with inherited attributes \n"},
    {.name = "stream",
     .flag = &O::stream,
     .help = "\t--stream : use the streaming interface to process very large files\n"},
    {.name = "walker",
     .flag = &O::walker,
     .special = setNoout,
     .help = "\t--walker : create a reader and walk though the resulting doc\n"},
    {.name = "pattern",
     .value = true,
     .text = &O::pattern,
     .help = "\t--pattern pattern_value : test the pattern support\n"},
    {.name = "relaxng",
     .value = true,
     .text = &O::relaxng,
     .addBits = XML_PARSE_NOENT,
     .help = "\t--relaxng schema : do RelaxNG validation against the schema\n"},
    {.name = "schema",
     .value = true,
     .text = &O::schema,
     .addBits = XML_PARSE_NOENT,
     .help = "\t--schema schema : do validation against the WXS schema\n"},
    {.name = "schematron",
     .value = true,
     .text = &O::schematron,
     .addBits = XML_PARSE_NOENT,
     .help = "\t--schematron schema : do validation against a schematron\n"},
    {.name = "sax1",
     .addBits = XML_PARSE_SAX1,
     .help = "\t--sax1: use the old SAX1 interfaces for processing\n"},
    {.name = "sax",
     .flag = &O::sax,
     .help = "\t--sax: do not build a tree but work just at the SAX level\n"},
    {.name = "oldxml10",
     .addBits = XML_PARSE_OLD10,
     .help = "\t--oldxml10: use XML-1.0 parsing rules before the 5th edition\n"},
    {.name = "xpath",
     .value = true,
     .text = &O::xpathquery,
     .special = raiseNoout,
     .help = "\t--xpath expr: evaluate the XPath expression, imply --noout\n"},
    {.name = "max-ampl",
     .value = true,
     .special = setMaxAmpl,
     .help = "\t--max-ampl value: set maximum amplification factor\n"},
};

// The entry arg spells ("-name", or "--name" unless single-dash), or null.
const OptionSpec *findOption(const char *arg) {
  if (arg[0] != '-')
    return nullptr;
  // Names must match in full, so --val is not --valid. For -o, rest is "o" and the single-dash row
  // matches; for --o that row is skipped and the result is null, which the parser reports as an
  // unknown option.
  bool doubleDash = arg[1] == '-';
  const char *rest = doubleDash ? arg + 2 : arg + 1;
  for (const OptionSpec &spec : kOptions)
    if (strcmp(rest, spec.name) == 0 && !(doubleDash && spec.singleDash))
      return &spec;
  return nullptr;
}

} // namespace

// Must agree with what the parser consumes: after --output x, a second walk over argv has to step
// over x, or it would take x for a document. An argument that isn't in the table gives false.
bool optionTakesValue(const char *arg) {
  const OptionSpec *spec = findOption(arg);
  return spec != nullptr && spec->value;
}

// Starts at 1 because argv[0] is the program name. When an option that stores a value is repeated,
// the last one wins, except that --path accumulates.
OptionsOutcome markprobeParseOptions(markprobeOptions *opts, int argc, char **argv, FILE *errStream,
                                     markprobeReturnCode *result) {
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (arg[0] != '-' || arg[1] == 0)
      continue; // a file, for the file loop
    const OptionSpec *spec = findOption(arg);
    if (spec == nullptr) {
      fprintf(errStream, "Unknown option %s\n", arg);
      usage(errStream, argv[0]);
      *result = MARKPROBE_ERR_UNCLASS;
      return OptionsOutcome::stop;
    }
    const char *value = nullptr;
    // The next argument is taken whatever it looks like: --output --html sets output to "--html",
    // and the html option is not seen.
    if (spec->value && i + 1 < argc)
      value = argv[++i];
    if (spec->flag != nullptr)
      opts->*spec->flag = 1;
    // A null is stored as well, so a --schema that ends the command line resets schema to unset.
    if (spec->text != nullptr)
      opts->*spec->text = value;
    // Works on the bits gathered so far, so order matters: --pedantic --nowarning keeps only
    // XML_PARSE_NOWARNING of the two, and the reverse order only XML_PARSE_PEDANTIC.
    opts->options = (opts->options | spec->addBits) & ~spec->clearBits;
    // Runs last, with the flag, value and bits already applied.
    if (spec->special != nullptr) {
      OptionCall call{opts, value, errStream, argv[0], result};
      OptionsOutcome outcome = spec->special(call);
      if (outcome != OptionsOutcome::ok)
        return outcome;
    }
  }
  return OptionsOutcome::ok;
}

// Walks the table, so a new row shows up here by itself. The row for -o has no help and prints
// nothing, as the text of --output covers both spellings.
void usage(FILE *f, const char *name) {
  fprintf(f, "Usage : %s [options] XMLfiles ...\n", name);
  fputs("\tParse the XML files and output the result of the parsing\n", f);
  for (const OptionSpec &spec : kOptions)
    fputs(spec.help, f);
  fprintf(f, "\nLibxml project home page: %s\n", kHomePage);
}

// Both xmlParserVersion and xmlHasFeature answer for the libxml2 in use at run time, so the report
// describes that library and not the headers this program was built with.
void showVersion(FILE *errStream, const char *name) {
  fprintf(errStream, "%s: using libxml version %s\n", name, xmlParserVersion);
  fprintf(errStream, "   compiled with: ");
  static const struct {
    xmlFeature feature;
    const char *word;
  } features[] = {
      {XML_WITH_THREAD, "Threads"},
      {XML_WITH_TREE, "Tree"},
      {XML_WITH_OUTPUT, "Output"},
      {XML_WITH_PUSH, "Push"},
      {XML_WITH_READER, "Reader"},
      {XML_WITH_PATTERN, "Patterns"},
      {XML_WITH_WRITER, "Writer"},
      {XML_WITH_SAX1, "SAXv1"},
      {XML_WITH_HTTP, "HTTP"},
      {XML_WITH_VALID, "DTDValid"},
      {XML_WITH_HTML, "HTML"},
      {XML_WITH_LEGACY, "Legacy"},
      {XML_WITH_C14N, "C14N"},
      {XML_WITH_CATALOG, "Catalog"},
      {XML_WITH_XPATH, "XPath"},
      {XML_WITH_XPTR, "XPointer"},
      {XML_WITH_XINCLUDE, "XInclude"},
      {XML_WITH_ICONV, "Iconv"},
      {XML_WITH_ICU, "ICU"},
      {XML_WITH_ISO8859X, "ISO8859X"},
      {XML_WITH_UNICODE, "Unicode"},
      {XML_WITH_REGEXP, "Regexps"},
      {XML_WITH_AUTOMATA, "Automata"},
      {XML_WITH_EXPR, "Expr"},
      {kFeatureRelaxng, "RelaxNG"},
      {XML_WITH_SCHEMAS, "Schemas"},
      {XML_WITH_SCHEMATRON, "Schematron"},
      {XML_WITH_MODULES, "Modules"},
      {XML_WITH_DEBUG, "Debug"},
      {XML_WITH_ZLIB, "Zlib"},
      {XML_WITH_LZMA, "Lzma"},
  };
  for (const auto &f : features)
    if (xmlHasFeature(f.feature))
      fprintf(errStream, "%s ", f.word);
  fprintf(errStream, "\n");
}
