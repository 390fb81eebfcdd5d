// markprobe: option handling, the run driver, the per-document pipeline, the
// stream reader mode and the SAX-mode processing of one file.

#include "markprobe/markprobe.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/c14n.h>
#include <libxml/catalog.h>
#include <libxml/debugXML.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xinclude.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "markprobe/sax.h"
#include "markprobe/shell.h"

namespace {

// Runs the command line tool: options fill one markprobeState, schemas for the tree and SAX runs
// are compiled up front, and then each file argument goes to the stream reader, the tree pipeline
// or the SAX run. The outcome is kept in progresult, which later steps may overwrite, and the
// driver returns it after releasing what the state owns. Memory hooks must be in place before the
// library allocates, and schemas must be compiled before parser contexts are made, because that
// step still adds parse options.
constexpr int kHtmlBufSize = 50000;
constexpr int kMaxElementNames = 256;
// Push mode reads and feeds the parser blocks of this size, with cuts falling anywhere, even
// inside a tag. A 10000-byte file arrives as 4096, 4096 and 1808 bytes, followed by an empty
// closing chunk.
constexpr int kPushChunk = 4096;
constexpr const char *kDefaultCatalog = "file:///etc/xml/catalog";
constexpr const char *kHomePage = "https://gitlab.gnome.org/GNOME/libxml2";

}  // namespace

// The limit the memory hooks enforce, and whether they refused a block.
int markprobeMaxmem;
int markprobeMaxmemReached;
// Allocations refused so far; a parse that failed while this grew ran out of
// memory even when the parser reported a later error last.
static unsigned long markprobeRefusals;

namespace {

// Passing null to a %s conversion is undefined, so optional names go through this before printing;
// the generated document, for one, has no file name.
const char *nameOrNull(const char *s) { return s != nullptr ? s : "(null)"; }

/* ---------------------------------------------------------------- memory */

bool overLimit(size_t used, size_t size) {
    // The limit is inclusive: with a limit of 1000 and 900 bytes in use, a request for 100 passes
    // and one for 101 is refused. Option parsing keeps markprobeMaxmem between 0 and INT_MAX, so
    // widening it through unsigned to size_t keeps its value.
    return used + size > static_cast<size_t>(static_cast<unsigned>(markprobeMaxmem));
}

void myFreeFunc(void *mem) {
    // The record is dropped before the block goes back, because the same address may be handed out
    // again by a later allocation and must then carry a fresh size.
    compatMemForget(mem);
    xmlMemFree(mem);
}

void *myMallocFunc(size_t size) {
    // A refusal returns null as an ordinary failed malloc would, so the library takes its
    // out-of-memory path. The flag picks the closing message of the run; the counter lets
    // parseAndPrintFile tell whether its own parse was hit.
    if (overLimit(static_cast<size_t>(xmlMemUsed()), size)) {
        markprobeMaxmemReached = 1;
        markprobeRefusals++;
        return nullptr;
    }
    void *mem = xmlMemMalloc(size);
    compatMemRecord(mem, size);
    return mem;
}

void *myReallocFunc(void *mem, size_t size) {
    // The old block is taken out of the usage before the check, as it is replaced and not added
    // to. With a limit of 1000, 900 in use and an old size of 200, growing to 300 gives 700 + 300
    // and passes; 301 is refused.
    size_t used = static_cast<size_t>(xmlMemUsed());
    size_t old = compatMemSize(mem);
    if (overLimit(used > old ? used - old : 0, size)) {
        markprobeMaxmemReached = 1;
        markprobeRefusals++;
        return nullptr;  // the old block stays valid
    }
    void *moved = xmlMemRealloc(mem, size);
    // The records change only after a successful move. Forgetting comes first because the block
    // may stay at the same address, where the other order would erase the new entry.
    if (moved != nullptr) {
        compatMemForget(mem);
        compatMemRecord(moved, size);
    }
    return moved;
}

char *myStrdupFunc(const char *str) {
    if (str == nullptr)
        return nullptr;
    size_t size = strlen(str) + 1;
    if (overLimit(static_cast<size_t>(xmlMemUsed()), size)) {
        markprobeMaxmemReached = 1;
        markprobeRefusals++;
        return nullptr;
    }
    auto *copy = static_cast<char *>(xmlMemMalloc(size));
    if (copy == nullptr)
        return nullptr;
    compatMemRecord(copy, size);
    memcpy(copy, str, size);
    return copy;
}

/* ------------------------------------------------------------- usage etc */

void usage(FILE *f, const char *name) {
    // Plain text with no link to the option chain in markprobeParseOptions or to takesValue, so an
    // option added or renamed there has to be edited here by hand.
    fprintf(f, "Usage : %s [options] XMLfiles ...\n", name);
    fprintf(f, "\tParse the XML files and output the result of the parsing\n");
    fprintf(f, "\t--version : display the version of the XML library used\n");
    fprintf(f, "\t--shell : run a navigating shell\n");
    fprintf(f, "\t--debug : dump a debug tree of the in-memory document\n");
    fprintf(f, "\t--debugent : debug the entities defined in the document\n");
    fprintf(f, "\t--copy : used to test the internal copy implementation\n");
    fprintf(f, "\t--recover : output what was parsable on broken XML documents\n");
    fprintf(f, "\t--huge : remove any internal arbitrary parser limits\n");
    fprintf(f, "\t--noent : substitute entity references by their value\n");
    fprintf(f, "\t--noenc : ignore any encoding specified inside the document\n");
    fprintf(f, "\t--noout : don't output the result tree\n");
    fprintf(f, "\t--path 'paths': provide a set of paths for resources\n");
    fprintf(f, "\t--load-trace : print trace of all external entities loaded\n");
    fprintf(f, "\t--nonet : refuse to fetch DTDs or entities over network\n");
    fprintf(f, "\t--nocompact : do not generate compact text nodes\n");
    fprintf(f, "\t--htmlout : output results as HTML\n");
    fprintf(f, "\t--nowrap : do not put HTML doc wrapper\n");
    fprintf(f, "\t--valid : validate the document in addition to std well-formed check\n");
    fprintf(f, "\t--postvalid : do a posteriori validation, i.e after parsing\n");
    fprintf(f, "\t--dtdvalid URL : do a posteriori validation against a given DTD\n");
    fprintf(f, "\t--dtdvalidfpi FPI : same but name the DTD with a Public Identifier\n");
    fprintf(f, "\t--insert : ad-hoc test for valid insertions\n");
    fprintf(f, "\t--quiet : be quiet when succeeded\n");
    fprintf(f, "\t--timing : print some timings\n");
    fprintf(f, "\t--repeat : repeat 100 times, for timing or profiling\n");
    fprintf(f, "\t--dropdtd : remove the DOCTYPE of the input docs\n");
    fprintf(f, "\t--html : use the HTML parser\n");
    fprintf(f, "\t--xmlout : force to use the XML serializer when using --html\n");
    fprintf(f, "\t--nodefdtd : do not default HTML doctype\n");
    fprintf(f, "\t--push : use the push mode of the parser\n");
    fprintf(f, "\t--maxmem nbbytes : limits memory allocation to nbbytes bytes\n");
    fprintf(f, "\t--nowarning : do not emit warnings from parser/validator\n");
    fprintf(f, "\t--noblanks : drop (ignorable?) blanks spaces\n");
    fprintf(f, "\t--nocdata : replace cdata section with text nodes\n");
    fprintf(f, "\t--nodict : create document without dictionary\n");
    fprintf(f, "\t--pedantic : enable additional warnings\n");
    fprintf(f, "\t--output file or -o file: save to a given file\n");
    fprintf(f, "\t--format : reformat/reindent the output\n");
    fprintf(f, "\t--encode encoding : output in the given encoding\n");
    fprintf(f, "\t--pretty STYLE : pretty-print in a particular style\n");
    fprintf(f, "\t                 0 Do not pretty print\n");
    fprintf(f, "\t                 1 Format the XML content, as --format\n");
    fprintf(f, "\t                 2 Add whitespace inside tags, preserving content\n");
    fprintf(f, "\t--compress : turn on gzip compression of output\n");
    fprintf(f, "\t--c14n : save in W3C canonical format v1.0 (with comments)\n");
    fprintf(f, "\t--c14n11 : save in W3C canonical format v1.1 (with comments)\n");
    fprintf(f, "\t--exc-c14n : save in W3C exclusive canonical format (with comments)\n");
    fprintf(f, "\t--nsclean : remove redundant namespace declarations\n");
    fprintf(f, "\t--testIO : test user I/O support\n");
    fprintf(f, "\t--catalogs : use SGML catalogs from $SGML_CATALOG_FILES\n");
    fprintf(f, "\t             otherwise XML Catalogs starting from \n");
    fprintf(f, "\t         %s are activated by default\n", kDefaultCatalog);
    fprintf(f, "\t--nocatalogs: deactivate all catalogs\n");
    fprintf(f, "\t--auto : generate a small doc on the fly\n");
    fprintf(f, "\t--xinclude : do XInclude processing\n");
    fprintf(f, "\t--noxincludenode : same but do not generate XInclude nodes\n");
    fprintf(f, "\t--nofixup-base-uris : do not fixup xml:base uris\n");
    fprintf(f, "\t--loaddtd : fetch external DTD\n");
    fprintf(f, "\t--dtdattr : loaddtd + populate the tree with inherited attributes \n");
    fprintf(f, "\t--stream : use the streaming interface to process very large files\n");
    fprintf(f, "\t--walker : create a reader and walk though the resulting doc\n");
    fprintf(f, "\t--pattern pattern_value : test the pattern support\n");
    fprintf(f, "\t--relaxng schema : do RelaxNG validation against the schema\n");
    fprintf(f, "\t--schema schema : do validation against the WXS schema\n");
    fprintf(f, "\t--schematron schema : do validation against a schematron\n");
    fprintf(f, "\t--sax1: use the old SAX1 interfaces for processing\n");
    fprintf(f, "\t--sax: do not build a tree but work just at the SAX level\n");
    fprintf(f, "\t--oldxml10: use XML-1.0 parsing rules before the 5th edition\n");
    fprintf(f, "\t--xpath expr: evaluate the XPath expression, imply --noout\n");
    fprintf(f, "\t--max-ampl value: set maximum amplification factor\n");
    fprintf(f, "\nLibxml project home page: %s\n", kHomePage);
}

void showVersion(FILE *errStream, const char *name) {
    fprintf(errStream, "%s: using libxml version %s\n", name, xmlParserVersion);
    fprintf(errStream, "   compiled with: ");
    static const struct {
        xmlFeature feature;
        const char *word;
    } features[] = {
        {XML_WITH_THREAD, "Threads"},     {XML_WITH_TREE, "Tree"},
        {XML_WITH_OUTPUT, "Output"},      {XML_WITH_PUSH, "Push"},
        {XML_WITH_READER, "Reader"},      {XML_WITH_PATTERN, "Patterns"},
        {XML_WITH_WRITER, "Writer"},      {XML_WITH_SAX1, "SAXv1"},
        {XML_WITH_HTTP, "HTTP"},          {XML_WITH_VALID, "DTDValid"},
        {XML_WITH_HTML, "HTML"},          {XML_WITH_LEGACY, "Legacy"},
        {XML_WITH_C14N, "C14N"},          {XML_WITH_CATALOG, "Catalog"},
        {XML_WITH_XPATH, "XPath"},        {XML_WITH_XPTR, "XPointer"},
        {XML_WITH_XINCLUDE, "XInclude"},  {XML_WITH_ICONV, "Iconv"},
        {XML_WITH_ICU, "ICU"},            {XML_WITH_ISO8859X, "ISO8859X"},
        {XML_WITH_UNICODE, "Unicode"},    {XML_WITH_REGEXP, "Regexps"},
        {XML_WITH_AUTOMATA, "Automata"},  {XML_WITH_EXPR, "Expr"},
        {kFeatureRelaxng, "RelaxNG"},    {XML_WITH_SCHEMAS, "Schemas"},
        {XML_WITH_SCHEMATRON, "Schematron"}, {XML_WITH_MODULES, "Modules"},
        {XML_WITH_DEBUG, "Debug"},        {XML_WITH_ZLIB, "Zlib"},
        {XML_WITH_LZMA, "Lzma"},
    };
    // xmlHasFeature asks the library loaded at run time, so the words describe that library and
    // not the headers this program was built with. Absent features are left out without a note.
    for (const auto &f : features)
        if (xmlHasFeature(f.feature))
            fprintf(errStream, "%s ", f.word);
    fprintf(errStream, "\n");
}

// A numeric option value; a bad value ends the process at once.
unsigned long parseInteger(FILE *errStream, const char *ctxt, const char *str,
                           unsigned long min, unsigned long max) {
    // strtoul stops at the first character it cannot use and leaves end there, so "12k" is
    // rejected as invalid. A minus sign is accepted and wraps: "-1" becomes the largest unsigned
    // long and fails the range test instead. Both exits end the process directly, without
    // markprobeCleanup.
    char *end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so a stale value
    // has to be wiped first.
    errno = 0;
    unsigned long val = strtoul(str, &end, 10);
    if (errno == EINVAL || *end != 0) {
        fprintf(errStream, "%s: invalid integer: %s\n", ctxt, str);
        exit(MARKPROBE_ERR_UNCLASS);
    }
    if (errno != 0 || val < min || val > max) {
        fprintf(errStream, "%s: integer out of range: %s\n", ctxt, str);
        exit(MARKPROBE_ERR_UNCLASS);
    }
    return val;
}

void parsePath(markprobeState *state, const char *path) {
    // Cuts the argument at spaces and semicolons and appends copies to the table, so repeated
    // --path options add up. "a; b;" yields "a" and "b"; the next round skips the last semicolon
    // and returns at the terminator.
    for (;;) {
        // Separators first: trailing ones after the last name are no name.
        while (*path == ' ' || *path == ';')
            path++;
        if (*path == 0)
            return;
        // Checked once a further name has been seen, so a list that exactly fills the table
        // passes. Past that, the names already stored stay in use and option parsing goes on with
        // the error result recorded.
        if (state->nbpaths >= MAX_PATHS) {
            fprintf(state->errStream, "MAX_PATHS reached: too many paths\n");
            state->progresult = MARKPROBE_ERR_UNCLASS;
            return;
        }
        const char *start = path;
        while (*path != 0 && *path != ' ' && *path != ';')
            path++;
        if (path > start) {
            // strndup allocates with malloc, outside libxml2's hooks, so markprobeCleanup must
            // release these with free and not xmlFree.
            char *copy = strndup(start, path - start);
            if (copy != nullptr)
                state->paths[state->nbpaths++] = copy;
        }
    }
}

/* ---------------------------------------------------------------- timer */

void now(xmlTime *t) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    t->sec = ts.tv_sec;
    // Whole milliseconds are kept in microsecond units: 123456789 ns becomes 123 and is stored as
    // 123000, so endTimer can divide by 1000 without loss.
    t->usec = static_cast<int>(ts.tv_nsec / 1000000) * 1000;  // millisecond clock
}

// With --repeat the driver measures the whole loop of a file using the same begin field, so steps
// guarded by this test leave that field alone.
bool stepTiming(const markprobeState *state) { return state->timing && state->repeat == 1; }

}  // namespace

void startTimer(markprobeState *state) { now(&state->begin); }

void endTimer(markprobeState *state, const char *fmt, ...) {
    now(&state->end);
    // The microsecond part may be negative and corrects the seconds: from 10 s 900000 to 12 s
    // 100000 gives 2000 - 800 = 1200 ms.
    int32_t msec = static_cast<int32_t>((state->end.sec - state->begin.sec) * 1000);
    msec += (state->end.usec - state->begin.usec) / 1000;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(state->errStream, fmt, ap);
    va_end(ap);
    fprintf(state->errStream, " took %ld ms\n", static_cast<long>(msec));
}

/* -------------------------------------------------------- resource loader */

int markprobeResourceLoader(void *ctxt, const char *URL, const char *ID, xmlResourceType type,
                            xmlParserInputFlags flags, xmlParserInputPtr *out) {
    auto *state = static_cast<markprobeState *>(ctxt);
    const char *lastsegment = URL;
    // Search directories are joined with the bare file name, so the directories of the original
    // URL are lost: "x/y/b.dtd" is looked up as "dtds/b.dtd" for the path "dtds". A URL without a
    // slash is used whole.
    if (state->nbpaths > 0 && URL != nullptr) {
        const char *slash = strrchr(URL, '/');
        if (slash != nullptr)
            lastsegment = slash + 1;
    }
    auto attempt = [&](const char *url) {
        if (state->defaultResourceLoader != nullptr)
            return state->defaultResourceLoader(nullptr, url, ID, type, flags, out);
        return compatNewInputFromUrl(url, ID, flags, out);
    };
    int ret = attempt(URL);
    if (ret == kIoEnoent && state->nbpaths > 0) {
        for (int i = 0; i < state->nbpaths; i++) {
            std::string candidate = std::string(state->paths[i]) + "/" + lastsegment;
            ret = attempt(candidate.c_str());
            // The first directory whose answer is not kIoEnoent decides, even when that answer is
            // an error, and later directories are not tried. The trace names the candidate that
            // was opened, not the URL asked for.
            if (ret != kIoEnoent) {
                if (state->load_trace && ret == 0)
                    fprintf(state->errStream, "Loaded URL=\"%s\" ID=\"%s\"\n", candidate.c_str(),
                            nameOrNull(ID));
                return ret;
            }
        }
        return kIoEnoent;
    }
    if (state->load_trace && ret == 0)
        fprintf(state->errStream, "Loaded URL=\"%s\" ID=\"%s\"\n", nameOrNull(URL),
                nameOrNull(ID));
    return ret;
}

/* ------------------------------------------------------ HTML error output */

namespace {

// Has the signature of a libxml2 generic error function, so the library's own print routines can
// append here piece by piece until xmlHTMLEncodeSend sends the collected text. The state pointer
// arrives as the error context.
void xmlHTMLBufCat(void *data, const char *msg, ...) {
    auto *state = static_cast<markprobeState *>(data);
    va_list ap;
    va_start(ap, msg);
    int n = vsnprintf(state->htmlBuf + state->htmlBufLen, kHtmlBufSize - state->htmlBufLen,
                      msg, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the text wanted, not what it stored. With 49990 bytes held
        // and a 100-byte message the sum is 50090, which is pulled back to 49999, the place of the
        // terminator.
        state->htmlBufLen += n;
        if (state->htmlBufLen > kHtmlBufSize - 1)
            state->htmlBufLen = kHtmlBufSize - 1;
    }
}

// Sends what has been collected and empties the buffer, so its text appears between the tags
// xmlHTMLError writes before and after the call. The last four bytes are cleared first, which caps
// the text sent at 49996 bytes.
void xmlHTMLEncodeSend(markprobeState *state) {
    // A multi-byte character cut at the end must not run past the buffer.
    memset(state->htmlBuf + kHtmlBufSize - 4, 0, 4);
    if (state->htmlBufLen > 0) {
        // The escaped copy turns markup characters such as the less-than sign into entities, so
        // quoted document text shows up as text on the page. If the copy cannot be allocated, the
        // text is dropped and the buffer is still reset below.
        xmlChar *escaped =
            xmlEncodeEntitiesReentrant(nullptr, reinterpret_cast<xmlChar *>(state->htmlBuf));
        if (escaped != nullptr) {
            fprintf(state->errStream, "%s", reinterpret_cast<char *>(escaped));
            xmlFree(escaped);
        }
    }
    state->htmlBuf[0] = 0;
    state->htmlBufLen = 0;
}

}  // namespace

// Called by the parser for one diagnostic. Text printed by libxml2 helpers lands in the buffer
// through the redirected error function and is escaped, while the tags go straight to the stream.
// A send must therefore come before the next tag, or text would move outside its element.
// processFile must have put the state in the context's private pointer.
void xmlHTMLError(void *ctx, compatErrorPtr error) {
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *state = static_cast<markprobeState *>(ctxt->_private);
    xmlParserInputPtr input = ctxt->input;
    // An internal entity being expanded has an input with no file name. The entry one below the
    // top of the stack is then used, so the message points at where the entity was referenced;
    // with two inputs that is index 0.
    if (input != nullptr && input->filename == nullptr && ctxt->inputNr > 1)
        input = ctxt->inputTab[ctxt->inputNr - 2];

    // The generic error function is a global setting of the library, so the old pair is saved here
    // and restored at the end; otherwise unrelated messages would pile up in the buffer unseen.
    xmlGenericErrorFunc oldFunc = xmlGenericError;
    void *oldCtx = xmlGenericErrorContext;
    xmlSetGenericErrorFunc(state, xmlHTMLBufCat);

    fprintf(state->errStream, "<p>");
    xmlParserPrintFileInfo(input);
    xmlHTMLEncodeSend(state);
    bool validity = error->domain == XML_FROM_VALID || error->domain == XML_FROM_DTD;
    fprintf(state->errStream, "<b>%s%s</b>: ", validity ? "validity " : "",
            error->level == XML_ERR_WARNING ? "warning" : "error");
    // The message passes as an argument, since document text quoted in it may contain percent
    // signs that vsnprintf would take for conversions.
    xmlHTMLBufCat(state, "%s", error->message != nullptr ? error->message : "");
    xmlHTMLEncodeSend(state);
    fprintf(state->errStream, "</p>\n");
    if (input != nullptr) {
        fprintf(state->errStream, "<pre>\n");
        xmlParserPrintFileContext(input);
        xmlHTMLEncodeSend(state);
        fprintf(state->errStream, "</pre>");
    }
    xmlSetGenericErrorFunc(oldCtx, oldFunc);
}

/* ------------------------------------------------------------- reading */

namespace {

int myRead(void *stream, char *buffer, int len) {
    return static_cast<int>(fread(buffer, 1, len, static_cast<FILE *>(stream)));
}

int myClose(void *stream) {
    // Standard input was not opened here, so it is left open; a later file argument or repetition
    // may still refer to it.
    auto *f = static_cast<FILE *>(stream);
    if (f == stdin)
        return 0;
    return fclose(f);
}

bool isStdin(const char *filename) { return strcmp(filename, "-") == 0; }

// Opens the input of push and test-I/O modes.
FILE *openInput(markprobeState *state, const char *filename) {
    // The caller must close the result unless it is stdin. Binary mode hands the parser the bytes
    // unchanged. On failure the result code is set here, so callers just return null.
    FILE *f = isStdin(filename) ? stdin : fopen(filename, "rb");
    if (f == nullptr) {
        fprintf(state->errStream, "Can't open %s\n", filename);
        state->progresult = MARKPROBE_ERR_RDFILE;
    }
    return f;
}

// Options of the read calls on the context the file loop prepared.
int readOptions(const markprobeState *state) { return compatReadOptions(state->options); }

// The per-context error handler stays in force for the whole of one read.
struct ReadScope {
    explicit ReadScope(xmlParserCtxtPtr ctxt) { compatReadBegin(ctxt); }
    ~ReadScope() { compatReadEnd(); }
    // A copy would run the destructor a second time and end the same read twice.
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;
};

}  // namespace

xmlDocPtr parseHtml(markprobeState *state, const char *filename) {
    xmlParserCtxtPtr ctxt = state->ctxt;
    if (!state->push) {
        if (isStdin(filename))
            return htmlCtxtReadFd(ctxt, 0, "-", nullptr, readOptions(state));
        return htmlCtxtReadFile(ctxt, filename, nullptr, readOptions(state));
    }
    FILE *f = openInput(state, filename);
    if (f == nullptr)
        return nullptr;
    char chars[kPushChunk];
    size_t res;
    while ((res = fread(chars, 1, sizeof(chars), f)) > 0)
        htmlParseChunk(ctxt, chars, static_cast<int>(res), 0);
    // The empty chunk with the terminate flag tells the parser that input is over, so it can close
    // open elements and finish the document.
    htmlParseChunk(ctxt, chars, 0, 1);
    // The tree is taken off the context and belongs to the caller from here. Left attached, it
    // would be freed by the context reset that processFile does before the next push repetition.
    xmlDocPtr doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (f != stdin)
        fclose(f);
    return doc;
}

// Chooses among three sources: push chunks, reads through the test I/O callbacks, or reading by
// the library itself. --push is looked at first, so it wins over --testIO. On null, callers work
// out the cause from the context and the result code.
xmlDocPtr parseXml(markprobeState *state, const char *filename) {
    xmlParserCtxtPtr ctxt = state->ctxt;
    ReadScope scope(ctxt);
    if (state->push) {
        FILE *f = openInput(state, filename);
        if (f == nullptr)
            return nullptr;
        char chars[kPushChunk];
        size_t res;
        while ((res = fread(chars, 1, sizeof(chars), f)) > 0)
            xmlParseChunk(ctxt, chars, static_cast<int>(res), 0);
        xmlParseChunk(ctxt, chars, 0, 1);
        xmlDocPtr doc = ctxt->myDoc;
        ctxt->myDoc = nullptr;
        if (f != stdin)
            fclose(f);
        // The push interface can leave a tree behind even for broken input, so it is freed here
        // and null is returned. xmlFreeDoc accepts null, which covers a parse that built no tree.
        if (!ctxt->wellFormed) {
            xmlFreeDoc(doc);
            doc = nullptr;
        }
        return doc;
    }
    if (state->testIO) {
        FILE *f = openInput(state, filename);
        if (f == nullptr)
            return nullptr;
        // The stream is handed over to the library, which calls myClose on it; closing it here too
        // would close it twice.
        return xmlCtxtReadIO(ctxt, myRead, myClose, f, filename, nullptr, readOptions(state));
    }
    int options = readOptions(state) | kParseUnzip;
    if (isStdin(filename))
        return xmlCtxtReadFd(ctxt, 0, "-", nullptr, options);
    return xmlCtxtReadFile(ctxt, filename, nullptr, options);
}

namespace {

xmlDocPtr parseFile(markprobeState *state, const char *filename) {
    // A null name asks for the document of --auto, built in memory: a root named info with the
    // text abc. A failed step frees what exists so far and records the memory error itself, which
    // is why parseAndPrintFile returns without setting a result in this case.
    if (filename == nullptr) {
        xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
        if (doc == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return nullptr;
        }
        xmlNodePtr n = xmlNewDocNode(doc, nullptr, BAD_CAST "info", nullptr);
        if (n == nullptr) {
            xmlFreeDoc(doc);
            state->progresult = MARKPROBE_ERR_MEM;
            return nullptr;
        }
        xmlNodeSetContent(n, BAD_CAST "abc");
        if (n->children == nullptr) {
            // Until xmlDocSetRootElement links it, the node is not reached by xmlFreeDoc and must
            // be freed on its own.
            xmlFreeNode(n);
            xmlFreeDoc(doc);
            state->progresult = MARKPROBE_ERR_MEM;
            return nullptr;
        }
        xmlDocSetRootElement(doc, n);
        return doc;
    }
    if (state->html)
        return parseHtml(state, filename);
    return parseXml(state, filename);
}

/* --------------------------------------------------------- atomic output */

// Writes to a named file go to a temporary file beside it that replaces the
// target only when everything was written, so a failed save never leaves a
// truncated file behind. Special files (devices, pipes, links, "-") are
// written in place.
class OutputFile {
public:
    // The pointer is kept, not copied, so the target string must outlive the object. For null or
    // "-" no temporary file is made and path() returns the pointer as given.
    explicit OutputFile(const char *target) : target_(target) {
        if (target == nullptr || strcmp(target, "-") == 0)
            return;
        struct stat st;
        // lstat looks at the name itself: a symbolic link is then not a regular file and is
        // written through in place, where a rename would replace the link. A target that does not
        // exist goes on to the temporary file.
        bool exists = lstat(target, &st) == 0;
        if (exists && !S_ISREG(st.st_mode))
            return;
        // The temporary name is the target plus a suffix, so it lies in the same directory and
        // rename can swap it in as one step, which it cannot do across file systems. mkstemp
        // replaces the six X characters in the string's own storage.
        std::string tmpl = std::string(target) + ".XXXXXX";
        int fd = mkstemp(tmpl.data());
        if (fd < 0) {
            // path() turns this into null, and the callers then give up before the target is
            // touched.
            failed_ = true;
            return;
        }
        mode_t mode;
        if (exists) {
            mode = st.st_mode & 07777;
        } else {
            // The umask can be read only by setting it, so it is zeroed and put back at once. With
            // a umask of 022 a new file gets 0666 & ~022 = 0644, as a plain open would have given
            // it.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0666 & ~mask;
        }
        // mkstemp creates the file for the owner alone, so the intended mode has to be set here.
        // The descriptor is then closed because the writers open the file again by name.
        fchmod(fd, mode);
        close(fd);
        temp_ = tmpl;
    }
    ~OutputFile() {
        // A name still present means that commit() did not succeed or was not reached, so the
        // unfinished file is removed. A successful commit has emptied the name.
        if (!temp_.empty())
            unlink(temp_.c_str());
    }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The name to hand to the library's save call; null when no temporary
    // file could be made next to the target.
    const char *path() const {
        if (failed_)
            return nullptr;
        return temp_.empty() ? target_ : temp_.c_str();
    }
    // Moves the written file into place; false when that fails.
    bool commit() {
        // Nothing has to move when the target was written in place. A failed constructor also
        // gives true here, so path() must be checked first. Callers close the file before this, so
        // that write errors are known before the old content is replaced.
        if (temp_.empty())
            return true;
        bool ok = rename(temp_.c_str(), target_) == 0;
        if (ok)
            temp_.clear();
        return ok;
    }

private:
    const char *target_;
    std::string temp_;
    bool failed_ = false;
};

// fopen for the debug dump and the plain HTML dump; "wb" like the library.
FILE *openOutputStream(const char *path) { return path != nullptr ? fopen(path, "wb") : nullptr; }

// The written size of a stream closed after output, or a failure.
bool closeStream(FILE *f) {
    // Output errors can surface as late as the flush or the close, so both are checked along with
    // the stream's error flag. fclose stands first in the return expression, so the stream is
    // closed even if the flush failed. True means everything was written.
    bool ok = fflush(f) == 0 && !ferror(f);
    return fclose(f) == 0 && ok;
}

/* ------------------------------------------------------------- XPath */

void doXPathDump(markprobeState *state, xmlXPathObjectPtr cur) {
    switch (cur->type) {
    case XPATH_NODESET: {
        // A query that selects nothing sets its own result code, even with --quiet, which hides
        // just the message. The set pointer may be null for an empty set, so it is tested before
        // the count.
        if (cur->nodesetval == nullptr || cur->nodesetval->nodeNr <= 0) {
            state->progresult = MARKPROBE_ERR_XPATH_EMPTY;
            if (!state->quiet)
                fprintf(state->errStream, "XPath set is empty\n");
            break;
        }
        // Closing this buffer flushes stdout without closing it, so later prints still work. Until
        // then the nodes may sit in the buffer's own memory.
        xmlOutputBufferPtr buf = xmlOutputBufferCreateFile(stdout, nullptr);
        if (buf == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            break;
        }
        for (int i = 0; i < cur->nodesetval->nodeNr; i++) {
            xmlNodeDumpOutput(buf, nullptr, cur->nodesetval->nodeTab[i], 0, 0, nullptr);
            xmlOutputBufferWrite(buf, 1, "\n");
        }
        xmlOutputBufferClose(buf);
        break;
    }
    case XPATH_BOOLEAN:
        fprintf(stdout, cur->boolval ? "true\n" : "false\n");
        break;
    case XPATH_NUMBER:
        // Infinity and NaN are spelled out here because printf would write its own forms, such as
        // inf. xmlXPathIsInf gives 1, -1 or 0.
        switch (xmlXPathIsInf(cur->floatval)) {
        case 1:
            fprintf(stdout, "Infinity\n");
            break;
        case -1:
            fprintf(stdout, "-Infinity\n");
            break;
        default:
            // An ordinary number prints with up to six significant digits: 3.14159265 comes out as
            // 3.14159 and 1234567 as 1.23457e+06.
            if (xmlXPathIsNaN(cur->floatval))
                fprintf(stdout, "NaN\n");
            else
                fprintf(stdout, "%0g\n", cur->floatval);
        }
        break;
    case XPATH_STRING:
        fprintf(stdout, "%s\n", nameOrNull(reinterpret_cast<const char *>(cur->stringval)));
        break;
    case XPATH_UNDEFINED:
        fprintf(state->errStream, "XPath Object is uninitialized\n");
        state->progresult = MARKPROBE_ERR_XPATH;
        break;
    default:
        fprintf(state->errStream, "XPath object of unexpected type\n");
        state->progresult = MARKPROBE_ERR_XPATH;
        break;
    }
}

void doXPathQuery(markprobeState *state, xmlDocPtr doc, const char *query) {
    // Numbers the elements in document order, so that sorting node sets can compare numbers and
    // need not walk the tree.
    xmlXPathOrderDocElems(doc);
    xmlXPathContextPtr ctxt = xmlXPathNewContext(doc);
    if (ctxt == nullptr) {
        state->progresult = MARKPROBE_ERR_MEM;
        return;
    }
    // Compiling apart from evaluating lets a malformed expression be reported as such, and gives
    // --debug something to print.
    xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctxt, BAD_CAST query);
    if (comp == nullptr) {
        fprintf(state->errStream, "XPath compilation failure\n");
        state->progresult = MARKPROBE_ERR_XPATH;
        xmlXPathFreeContext(ctxt);
        return;
    }
    if (state->debug) {
        xmlXPathDebugDumpCompExpr(stdout, comp, 0);
        fprintf(stdout, "\n");
    }
    // Evaluation starts at the document node, so a relative path such as a/b begins with the root
    // element a.
    ctxt->node = reinterpret_cast<xmlNodePtr>(doc);
    xmlXPathObjectPtr res = xmlXPathCompiledEval(comp, ctxt);
    if (res == nullptr) {
        fprintf(state->errStream, "XPath evaluation failure\n");
        state->progresult = MARKPROBE_ERR_XPATH;
    } else {
        doXPathDump(state, res);
        xmlXPathFreeObject(res);
    }
    xmlXPathFreeCompExpr(comp);
    xmlXPathFreeContext(ctxt);
}

/* ------------------------------------------------------- reader modes */

void releasePatstream(markprobeState *state) {
    if (state->patstream != nullptr) {
        // Clearing the pointer switches the stream matcher off: processNode tests it before
        // pushing or popping, so after a failure the walk goes on with xmlPatternMatch alone.
        xmlFreeStreamCtxt(state->patstream);
        state->patstream = nullptr;
    }
}

void processNode(markprobeState *state, xmlTextReaderPtr reader) {
    // Handles one reader position. In debug mode it prints depth, type, name, the empty flag, the
    // has-value flag and the value. With a pattern it tests an element directly and also through
    // the stream matcher, which needs a push per element start and a pop per end to keep its depth
    // right.
    int type = xmlTextReaderNodeType(reader);
    int empty = xmlTextReaderIsEmptyElement(reader);
    if (state->debug) {
        const xmlChar *name = xmlTextReaderConstName(reader);
        if (name == nullptr)
            name = BAD_CAST "--";
        const xmlChar *value = xmlTextReaderConstValue(reader);
        printf("%d %d %s %d %d", xmlTextReaderDepth(reader), type,
               reinterpret_cast<const char *>(name), empty, xmlTextReaderHasValue(reader));
        if (value == nullptr)
            printf("\n");
        else
            printf(" %s\n", reinterpret_cast<const char *>(value));
    }
    if (state->patternc == nullptr)
        return;
    auto pop = [state]() {
        if (xmlStreamPop(state->patstream) < 0) {
            fprintf(state->errStream, "xmlStreamPop() failure\n");
            releasePatstream(state);
        }
    };
    if (type == XML_READER_TYPE_ELEMENT) {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader);
        int match = xmlPatternMatch(state->patternc, node);
        xmlChar *path = nullptr;
        if (match) {
            path = xmlGetNodePath(node);
            printf("Node %s matches pattern %s\n", nameOrNull(reinterpret_cast<char *>(path)),
                   state->pattern);
        }
        if (state->patstream != nullptr) {
            // xmlStreamPush returns 1 on a match, 0 on none and a negative value on failure, so it
            // can be compared with the direct answer.
            int ret = xmlStreamPush(state->patstream, xmlTextReaderConstLocalName(reader),
                                    xmlTextReaderConstNamespaceUri(reader));
            if (ret < 0) {
                fprintf(state->errStream, "xmlStreamPush() failure\n");
                releasePatstream(state);
            } else if (ret != match) {
                if (path == nullptr)
                    path = xmlGetNodePath(node);
                fprintf(state->errStream, "xmlPatternMatch and xmlStreamPush disagree\n");
                const xmlChar *shown = path != nullptr ? path : xmlTextReaderConstName(reader);
                fprintf(state->errStream, "  pattern %s node %s\n", state->pattern,
                        nameOrNull(reinterpret_cast<const char *>(shown)));
            }
            // The reader sends no end event for an empty element tag, so its level is popped at
            // once. The pointer is tested again because a failed push just above releases it.
            if (empty && state->patstream != nullptr)
                pop();
        }
        xmlFree(path);
    } else if (type == XML_READER_TYPE_END_ELEMENT && state->patstream != nullptr) {
        pop();
    }
}

void walkDoc(markprobeState *state, xmlDocPtr doc) {
    // The pattern is compiled per document here because its prefixes are looked up in the
    // namespaces declared on that document's root; markprobeMain skips its own compile in walker
    // mode.
    if (state->pattern != nullptr) {
        xmlNodePtr root = xmlDocGetRootElement(doc);
        if (root == nullptr) {
            fprintf(state->errStream, "Document does not have a root element");
            state->progresult = MARKPROBE_ERR_UNCLASS;
            return;
        }
        // Holds pairs of URI then prefix, closed by two nulls. The loop stops at 20 entries, so
        // ten declarations fit and the nulls land at 20 and 21 at the latest; further declarations
        // are left out.
        const xmlChar *namespaces[22];
        int i = 0;
        for (xmlNsPtr ns = root->nsDef; ns != nullptr && i < 20; ns = ns->next) {
            namespaces[i++] = ns->href;
            namespaces[i++] = ns->prefix;
        }
        namespaces[i++] = nullptr;
        namespaces[i] = nullptr;
        int ret = compatPatternCompile(BAD_CAST state->pattern, doc->dict, 0, namespaces,
                                       &state->patternc);
        if (state->patternc == nullptr) {
            if (ret < 0) {
                state->progresult = MARKPROBE_ERR_MEM;
            } else {
                fprintf(state->errStream, "Pattern %s failed to compile\n", state->pattern);
                state->progresult = MARKPROBE_ERR_SCHEMAPAT;
            }
            return;
        }
        // The stream matcher is a second way to evaluate the same pattern. It is first pushed once
        // without a name, for the document node, before elements follow.
        state->patstream = xmlPatternGetStreamCtxt(state->patternc);
        if (state->patstream == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
        } else if (xmlStreamPush(state->patstream, nullptr, nullptr) < 0) {
            fprintf(state->errStream, "xmlStreamPush() failure\n");
            state->progresult = MARKPROBE_ERR_MEM;
        } else {
            goto walk;
        }
        // Reached when the matcher could not be set up. The pattern has to go as well, since the
        // next document would compile into the same pointer.
        releasePatstream(state);
        xmlFreePattern(state->patternc);
        state->patternc = nullptr;
        return;
    }
walk:
    {
        xmlTextReaderPtr reader = xmlReaderWalker(doc);
        if (reader == nullptr) {
            fprintf(state->errStream, "Failed to create a reader from the document\n");
            state->progresult = MARKPROBE_ERR_UNCLASS;
        } else {
            if (stepTiming(state))
                startTimer(state);
            int ret;
            // The loop runs to the end even when nothing is shown, so the walk itself is exercised
            // and timed. The read call returns 1 per node, 0 at the end and a negative value on
            // error.
            while ((ret = xmlTextReaderRead(reader)) == 1)
                if (state->debug || state->patternc != nullptr)
                    processNode(state, reader);
            if (stepTiming(state))
                endTimer(state, "walking through the doc");
            xmlFreeTextReader(reader);
            if (ret != 0) {
                fprintf(state->errStream, "failed to walk through the doc\n");
                state->progresult = MARKPROBE_ERR_UNCLASS;
            }
        }
    }
    releasePatstream(state);
    if (state->patternc != nullptr) {
        xmlFreePattern(state->patternc);
        state->patternc = nullptr;
    }
}

}  // namespace

void streamFile(markprobeState *state, const char *filename) {
    FILE *errStream = state->errStream;
    int options = state->options | kParseUnzip;
    // Clears an error left by an earlier file, which the null-reader branch below could otherwise
    // mistake for this one's cause.
    xmlResetLastError();
    // The reader stays null when --nonet forbids a network address, so that case is reported as a
    // file that cannot be opened.
    xmlTextReaderPtr reader = nullptr;
    if (isStdin(filename))
        reader = xmlReaderForFd(0, "-", nullptr, options);
    else if (!((options & XML_PARSE_NONET) && compatIsNetworkUrl(filename)))
        reader = xmlReaderForFile(filename, nullptr, options);
    if (reader == nullptr) {
        const xmlError *err = xmlGetLastError();
        if (err != nullptr && err->code == XML_ERR_NO_MEMORY) {
            state->progresult = MARKPROBE_ERR_MEM;
        } else {
            fprintf(errStream, "Unable to open %s\n", filename);
            state->progresult = MARKPROBE_ERR_RDFILE;
        }
        return;
    }
    // The compiled pattern is shared by the files of the run, but the matcher holds a position and
    // is made anew per file. If it cannot be made, the file is still read and matched directly.
    if (state->patternc != nullptr) {
        state->patstream = xmlPatternGetStreamCtxt(state->patternc);
        if (state->patstream != nullptr && xmlStreamPush(state->patstream, nullptr, nullptr) < 0) {
            fprintf(errStream, "xmlStreamPush() failure\n");
            releasePatstream(state);
        }
    }
    if (state->maxAmpl != 0)
        compatReaderSetMaxAmplification(reader, state->maxAmpl);
    // In stream mode the reader compiles the schema from its name. This has to happen before the
    // first read, as validation must be attached before nodes go by.
    if (state->relaxng != nullptr) {
        if (stepTiming(state))
            startTimer(state);
        if (xmlTextReaderRelaxNGValidate(reader, state->relaxng) < 0) {
            fprintf(errStream, "Relax-NG schema %s failed to compile\n", state->relaxng);
            state->progresult = MARKPROBE_ERR_SCHEMACOMP;
            // Cleared so that no verdict is printed for a schema that was not applied. The state
            // outlives this file, so the following files go without it as well.
            state->relaxng = nullptr;
        }
        if (stepTiming(state))
            endTimer(state, "Compiling the schemas");
    }
    if (state->schema != nullptr) {
        if (stepTiming(state))
            startTimer(state);
        if (xmlTextReaderSchemaValidate(reader, state->schema) < 0) {
            fprintf(errStream, "XSD schema %s failed to compile\n", state->schema);
            state->progresult = MARKPROBE_ERR_SCHEMACOMP;
            state->schema = nullptr;
        }
        if (stepTiming(state))
            endTimer(state, "Compiling the schemas");
    }

    if (stepTiming(state))
        startTimer(state);
    if (state->xinclude)
        compatXIncludeBegin();
    int ret;
    // Pulls the document through the reader one node at a time. Parsing and validation happen
    // inside this loop, so their errors come out before the verdicts below. The last value, 0 or
    // negative, is kept for the check at the end.
    while ((ret = xmlTextReaderRead(reader)) == 1)
        if (state->debug || state->patternc != nullptr)
            processNode(state, reader);
    if (state->xinclude && compatXIncludeEnd())
        state->progresult = MARKPROBE_ERR_UNCLASS;
    if (stepTiming(state)) {
        if (state->relaxng != nullptr || (state->options & XML_PARSE_DTDVALID))
            endTimer(state, "Parsing and validating");
        else
            endTimer(state, "Parsing");
    }
    // Verdicts are asked for once reading has stopped. An answer other than 1 counts as invalid,
    // which includes an error answer.
    if (state->options & XML_PARSE_DTDVALID) {
        if (xmlTextReaderIsValid(reader) != 1) {
            fprintf(errStream, "Document %s does not validate\n", filename);
            state->progresult = MARKPROBE_ERR_VALID;
        }
    }
    if (state->relaxng != nullptr || state->schema != nullptr) {
        if (xmlTextReaderIsValid(reader) != 1) {
            fprintf(errStream, "%s fails to validate\n", filename);
            state->progresult = MARKPROBE_ERR_VALID;
        } else if (!state->quiet) {
            fprintf(errStream, "%s validates\n", filename);
        }
    }
    xmlFreeTextReader(reader);
    // Comes after the validity checks, so a file that also failed to parse ends with this code and
    // not the validation one.
    if (ret != 0) {
        fprintf(errStream, "%s : failed to parse\n", filename);
        state->progresult = MARKPROBE_ERR_UNCLASS;
    }
    releasePatstream(state);
}

/* ------------------------------------------------------------ pipeline */

namespace {

void reportSchemaOutcome(markprobeState *state, const char *filename, int ret) {
    // Shared by the three schema validators, which return 0 for valid, a positive number for
    // errors in the document and a negative one for their own failure. The last two get the same
    // result code and differ in the message. --quiet hides the success line and leaves failures
    // visible.
    if (ret == 0) {
        if (!state->quiet)
            fprintf(state->errStream, "%s validates\n", nameOrNull(filename));
    } else if (ret > 0) {
        fprintf(state->errStream, "%s fails to validate\n", nameOrNull(filename));
        state->progresult = MARKPROBE_ERR_VALID;
    } else {
        fprintf(state->errStream, "%s validation generated an internal error\n",
                nameOrNull(filename));
        state->progresult = MARKPROBE_ERR_VALID;
    }
}

bool writeAll(int fd, const xmlChar *data, int size) {
    // write may take part of the data: of 10000 bytes it may accept 4096, and the loop goes on
    // with the remaining 5904. An interrupted call is repeated. A return of 0 counts as failure,
    // as retrying it could loop for ever. Empty data succeeds without a call.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<int>(n);
    }
    return true;
}

void saveXml(markprobeState *state, xmlDocPtr doc) {
    // Canonical output comes first and ignores other settings: it goes to standard output whatever
    // --output, --format or --encode say. When several forms are asked for, 1.0 beats 1.1 and 1.1
    // beats exclusive.
    if (state->canonical || state->canonical_11 || state->exc_canonical) {
        int mode = state->canonical ? XML_C14N_1_0
                   : state->canonical_11 ? XML_C14N_1_1
                                         : XML_C14N_EXCLUSIVE_1_0;
        xmlChar *result = nullptr;
        int size = xmlC14NDocDumpMemory(doc, nullptr, mode, nullptr, 1, &result);
        if (size >= 0) {
            // The bytes go to descriptor 1 directly, so text still held in stdout, such as XPath
            // results, must go out first to keep the order.
            fflush(stdout);
            if (!writeAll(1, result, size)) {
                fprintf(state->errStream, "Can't write data\n");
                state->progresult = MARKPROBE_ERR_OUT;  // a lost output is no success
            }
            xmlFree(result);
        } else {
            fprintf(state->errStream, "Failed to canonicalize\n");
            state->progresult = MARKPROBE_ERR_OUT;
        }
        return;
    }
    // Compressed saving goes by file name and passes on neither encoding nor format. The
    // conditions run in order: a usable name, the save, then the swap, which is reached only after
    // the save succeeded.
    if (state->compress) {
        OutputFile out(state->output != nullptr ? state->output : "-");
        if (out.path() == nullptr || compatSaveFile(out.path(), doc, false) < 0 || !out.commit())
            state->progresult = MARKPROBE_ERR_OUT;
        return;
    }
    int saveOpts = 0;
    // Styles other than 1 and 2 set no flag, so --pretty 0 or an unknown number gives plain
    // output.
    if (state->format == 1)
        saveOpts |= XML_SAVE_FORMAT;
    else if (state->format == 2)
        saveOpts |= XML_SAVE_WSNONSIG;
    // A tree from the HTML parser would by default be written with HTML rules; this flag forces
    // XML syntax for it.
    if (state->xmlout)
        saveOpts |= XML_SAVE_AS_XML;
    OutputFile out(state->output);
    // Descriptor 1 doubles as the mark for standard output in the checks below, which must not
    // close it.
    int fd = 1;
    if (state->output == nullptr || strcmp(state->output, "-") == 0) {  // "-": the library's stdout
        fflush(stdout);
    } else if (out.path() == nullptr ||
               (fd = open(out.path(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) < 0) {
        state->progresult = MARKPROBE_ERR_OUT;
        return;
    }
    // Written through a descriptor of our own: the library's file streams
    // would hide write errors that only show when the stream is closed.
    xmlSaveCtxtPtr ctxt = xmlSaveToFd(fd, state->encoding, saveOpts);
    if (ctxt == nullptr) {
        if (fd != 1)
            close(fd);
        state->progresult = MARKPROBE_ERR_OUT;
        return;
    }
    bool failed = xmlSaveDoc(ctxt, doc) < 0;
    if (failed)
        fprintf(state->errStream, "failed save to %s\n",
                state->output != nullptr ? state->output : "-");
    // Closing flushes: a write error shows only here.
    if (xmlSaveClose(ctxt) < 0 && !failed) {
        fprintf(state->errStream, "failed save to %s\n",
                state->output != nullptr ? state->output : "-");
        failed = true;
    }
    // Some file systems report lost data at close, so this result counts too.
    if (fd != 1 && close(fd) != 0)
        failed = true;
    // After a failure commit() is skipped and the destructor drops the temporary file, so the old
    // target survives.
    if (failed || !out.commit())
        state->progresult = MARKPROBE_ERR_OUT;
}

void saveHtml(markprobeState *state, xmlDocPtr doc) {
    const char *target = state->output != nullptr ? state->output : "-";
    // Two routes: the library's save-by-name calls handle compression, encoding and indentation,
    // while the plain dump below writes to a stream. Style 2 is not passed on by either route.
    if (state->compress || state->encoding != nullptr || state->format == 1) {
        OutputFile out(target);
        if (out.path() == nullptr) {
            state->progresult = MARKPROBE_ERR_OUT;
            return;
        }
        int ret;
        if (state->compress)
            ret = compatSaveFile(out.path(), doc, true);
        else
            ret = htmlSaveFileFormat(out.path(), doc, state->encoding, state->format == 1);
        if (ret < 0 || !out.commit())
            state->progresult = MARKPROBE_ERR_OUT;
        return;
    }
    OutputFile out(state->output);
    FILE *f = stdout;
    if (state->output != nullptr) {
        // openOutputStream returns null for a null path, so a missing temporary file and a failed
        // open end in the same message.
        f = openOutputStream(out.path());
        if (f == nullptr) {
            fprintf(state->errStream, "failed to open %s\n", state->output);
            state->progresult = MARKPROBE_ERR_OUT;
            return;
        }
    }
    // A named file is closed whatever the dump returned, and commit() runs after that only if both
    // went well. Standard output is flushed instead; write errors there are checked at the end of
    // markprobeMain.
    bool ok = htmlDocDump(f, doc) >= 0;
    if (f != stdout)
        ok = closeStream(f) && ok && out.commit();
    else
        fflush(stdout);
    if (!ok)
        state->progresult = MARKPROBE_ERR_OUT;
}

void outputDoc(markprobeState *state, xmlDocPtr doc) {
    if (state->compress)
        xmlSetDocCompressMode(doc, 9);
    // With --debug the tree dump takes the place of the serialised document, for HTML as well, and
    // no saving time is printed.
    if (state->debug) {
        OutputFile out(state->output);
        FILE *f = stdout;
        if (state->output != nullptr) {
            f = openOutputStream(out.path());
            if (f == nullptr) {
                fprintf(state->errStream, "failed to open %s\n", state->output);
                state->progresult = MARKPROBE_ERR_OUT;
                return;
            }
        }
        xmlDebugDumpDocument(f, doc);
        if (f != stdout) {
            if (!closeStream(f) || !out.commit())
                state->progresult = MARKPROBE_ERR_OUT;
        }
        return;
    }
    if (stepTiming(state))
        startTimer(state);
    if (!state->html || state->xmlout)
        saveXml(state, doc);
    else
        saveHtml(state, doc);
    if (stepTiming(state))
        endTimer(state, "Saving");
}

void insertReport(markprobeState *state, xmlDocPtr doc) {
    // Looks along the top level for the first element that has children, passing over comments,
    // processing instructions and the doctype. An empty root has no last child to start from, so
    // nothing is reported.
    xmlNodePtr node = doc->children;
    while (node != nullptr && !(node->type == XML_ELEMENT_NODE && node->last != nullptr))
        node = node->next;
    if (node == nullptr)
        return;
    const xmlChar *list[kMaxElementNames];
    // Asks which elements may follow the root's last child, with nothing after it. At most
    // kMaxElementNames names are stored in the array, and the strings themselves are not freed
    // here.
    int nb = xmlValidGetValidElements(node->last, nullptr, list, kMaxElementNames);
    if (nb < 0) {
        fprintf(state->errStream, "could not get valid list of elements\n");
    } else if (nb == 0) {
        fprintf(state->errStream, "No element can be inserted under root\n");
    } else {
        fprintf(state->errStream, "%d element types can be inserted under root:\n", nb);
        for (int i = 0; i < nb; i++)
            fprintf(state->errStream, "%s\n", reinterpret_cast<const char *>(list[i]));
    }
}

// Step 9: DTD validation after parsing; false when the pipeline must end.
bool validateDtd(markprobeState *state, xmlDocPtr doc, const char *filename) {
    // An explicit DTD wins over --postvalid, and a URL wins over a public identifier when both are
    // given. This DTD is parsed apart from the document and is not attached to it, so it is freed
    // here.
    if (state->dtdvalid != nullptr || state->dtdvalidfpi != nullptr) {
        const char *name = state->dtdvalid != nullptr ? state->dtdvalid : state->dtdvalidfpi;
        if (stepTiming(state))
            startTimer(state);
        xmlDtdPtr dtd = state->dtdvalid != nullptr
                            ? xmlParseDTD(nullptr, BAD_CAST state->dtdvalid)
                            : xmlParseDTD(BAD_CAST state->dtdvalidfpi, nullptr);
        if (stepTiming(state))
            endTimer(state, "Parsing DTD");
        if (dtd == nullptr) {
            fprintf(state->errStream, "Could not parse DTD %s\n", name);
            state->progresult = MARKPROBE_ERR_DTD;
            // An unreadable DTD does not end the pipeline: schema validation and the remaining
            // steps still run with the error recorded.
            return true;
        }
        xmlValidCtxtPtr cvp = xmlNewValidCtxt();
        if (cvp == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            xmlFreeDtd(dtd);
            return false;
        }
        if (stepTiming(state))
            startTimer(state);
        if (!xmlValidateDtd(cvp, doc, dtd)) {
            fprintf(state->errStream, "Document %s does not validate against %s\n",
                    nameOrNull(filename), name);
            state->progresult = MARKPROBE_ERR_VALID;
        }
        if (stepTiming(state))
            endTimer(state, "Validating against DTD");
        xmlFreeValidCtxt(cvp);
        xmlFreeDtd(dtd);
    } else if (state->postvalid) {
        xmlValidCtxtPtr cvp = xmlNewValidCtxt();
        if (cvp == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        if (stepTiming(state))
            startTimer(state);
        if (!xmlValidateDocument(cvp, doc)) {
            fprintf(state->errStream, "Document %s does not validate\n", nameOrNull(filename));
            state->progresult = MARKPROBE_ERR_VALID;
        }
        if (stepTiming(state))
            endTimer(state, "Validating");
        xmlFreeValidCtxt(cvp);
    }
    return true;
}

// Steps 10 to 12; false when a validation context cannot be made.
bool validateSchemas(markprobeState *state, xmlDocPtr doc, const char *filename) {
    // The validators run in turn and an invalid document does not stop the next one; since a
    // success leaves the result code alone, an earlier failure is kept. The compiled schemas are
    // shared across files, while the validation context is made and freed per document.
    if (state->wxschematron != nullptr) {
        int flags = state->debug ? XML_SCHEMATRON_OUT_XML : XML_SCHEMATRON_OUT_TEXT;
        if (state->noout)
            flags |= XML_SCHEMATRON_OUT_QUIET;
        if (stepTiming(state))
            startTimer(state);
        xmlSchematronValidCtxtPtr ctxt = xmlSchematronNewValidCtxt(state->wxschematron, flags);
        if (ctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        reportSchemaOutcome(state, filename, xmlSchematronValidateDoc(ctxt, doc));
        xmlSchematronFreeValidCtxt(ctxt);
        if (stepTiming(state))
            endTimer(state, "Validating");
    }
    if (state->relaxngschemas != nullptr) {
        if (stepTiming(state))
            startTimer(state);
        xmlRelaxNGValidCtxtPtr ctxt = xmlRelaxNGNewValidCtxt(state->relaxngschemas);
        if (ctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        reportSchemaOutcome(state, filename, xmlRelaxNGValidateDoc(ctxt, doc));
        xmlRelaxNGFreeValidCtxt(ctxt);
        if (stepTiming(state))
            endTimer(state, "Validating");
    }
    if (state->wxschemas != nullptr) {
        if (stepTiming(state))
            startTimer(state);
        xmlSchemaValidCtxtPtr ctxt = xmlSchemaNewValidCtxt(state->wxschemas);
        if (ctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        reportSchemaOutcome(state, filename, xmlSchemaValidateDoc(ctxt, doc));
        xmlSchemaFreeValidCtxt(ctxt);
        if (stepTiming(state))
            endTimer(state, "Validating");
    }
    return true;
}

void freeDoc(markprobeState *state, xmlDocPtr doc) {
    if (stepTiming(state))
        startTimer(state);
    xmlFreeDoc(doc);
    if (stepTiming(state))
        endTimer(state, "Freeing");
}

}  // namespace

// Takes one document through the tree pipeline: parse, drop the DTD, XInclude, shell or query,
// copy, report or walk, output, validation, entity dump, free. A null name stands for the
// generated document. The document is owned here throughout, so a return after a successful parse
// must free it. A failed query, walk, save or validation is recorded and the next step still runs,
// unless a context could not be made for validating.
void parseAndPrintFile(markprobeState *state, const char *filename) {
    if (stepTiming(state))
        startTimer(state);
    // The counter covers the whole run, so it is read before the parse and compared after it; a
    // difference shows refusals during this parse.
    unsigned long refusals = markprobeRefusals;
    xmlDocPtr doc = parseFile(state, filename);
    if (doc == nullptr) {
        if (filename == nullptr)
            return;  // the generated document: result already set
        if (state->html) {
            // For HTML an earlier code, such as the one openInput sets, is kept; the XML branches
            // below set theirs in either case.
            if (state->progresult == MARKPROBE_RETURN_OK)
                state->progresult = MARKPROBE_ERR_UNCLASS;
        } else if ((state->ctxt != nullptr && state->ctxt->errNo == XML_ERR_NO_MEMORY) ||
                   markprobeRefusals != refusals) {
            state->progresult = MARKPROBE_ERR_MEM;
        } else {
            state->progresult = MARKPROBE_ERR_RDFILE;
        }
        return;
    }
    if (stepTiming(state))
        endTimer(state, "Parsing");
    if (filename != nullptr && !state->html && (state->options & XML_PARSE_DTDVALID) &&
        state->ctxt != nullptr && state->ctxt->valid == 0)
        state->progresult = MARKPROBE_ERR_VALID;

    if (state->dropdtd) {
        xmlDtdPtr dtd = xmlGetIntSubset(doc);
        if (dtd != nullptr) {
            // xmlUnlinkNode takes the DTD out of the list of children the serialiser follows and
            // also clears doc->intSubset, which is why the pointer is put back afterwards.
            xmlUnlinkNode(reinterpret_cast<xmlNodePtr>(dtd));
            doc->intSubset = dtd;  // not serialised, still freed with the document
        }
    }

    if (state->xinclude) {
        if (stepTiming(state))
            startTimer(state);
        xmlXIncludeCtxtPtr xinc = xmlXIncludeNewContext(doc);
        if (xinc == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            freeDoc(state, doc);
            return;
        }
        xmlXIncludeSetFlags(xinc, state->options);
        // A failed inclusion is recorded, yet the document goes on through the pipeline as it
        // stands. Running this early lets the query, output and validation see the included
        // content.
        if (compatXIncludeProcessNode(xinc, reinterpret_cast<xmlNodePtr>(doc)) < 0)
            state->progresult = MARKPROBE_ERR_UNCLASS;
        xmlXIncludeFreeContext(xinc);
        if (stepTiming(state))
            endTimer(state, "Xinclude processing");
    }

    if (state->shell) {
        // The shell takes the place of the remaining steps, so with it there is no query, output
        // or validation from this function.
        xmlXPathOrderDocElems(doc);
        // The shell loads what it opens itself, with libxml2's own loader.
        compatLoaderSuspend(true);
        fflush(stdout);
        markprobeShell(doc, filename, stdout);
        fflush(stdout);
        compatLoaderSuspend(false);
        freeDoc(state, doc);
        return;
    }

    if (state->xpathquery != nullptr)
        doXPathQuery(state, doc, state->xpathquery);

    if (state->copy) {
        if (state->timing)
            startTimer(state);
        // The deep copy replaces the original, so the output and checks that follow would show
        // what copying lost. The original is freed before they run, so nothing they do can lean on
        // it.
        xmlDocPtr copy = xmlCopyDoc(doc, 1);
        if (state->timing)
            endTimer(state, "Copying");
        if (copy == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            xmlFreeDoc(doc);
            return;
        }
        if (state->timing)
            startTimer(state);
        xmlFreeDoc(doc);
        if (state->timing)
            endTimer(state, "Freeing original");
        doc = copy;
    }

    if (state->insert && !state->html)
        insertReport(state, doc);
    else if (state->walker)
        walkDoc(state, doc);

    // --xpath adds to noout, so it may exceed 1; zero is the one value that prints. Output comes
    // before the validation below, so a document that fails there has still been written.
    if (state->noout == 0)
        outputDoc(state, doc);

    // False means that a validation context could not be made, with the memory error already set.
    // The document is then freed without the entity dump, and the schema step is skipped if the
    // DTD step ended that way.
    if (!validateDtd(state, doc, filename) || !validateSchemas(state, doc, filename)) {
        xmlFreeDoc(doc);
        return;
    }

    if (state->debugent && !state->html)
        xmlDebugDumpEntities(state->errStream, doc);

    freeDoc(state, doc);
}

/* ----------------------------------------------------------- SAX mode */

void testSAX(markprobeState *state, const char *filename) {
    state->callbacks = 0;
    if (state->wxschemas != nullptr) {
        // This buffer is opened by the I/O layer directly, past the entity
        // loader that enforces --nonet elsewhere.
        xmlParserInputBufferPtr buf = nullptr;
        if (isStdin(filename))
            buf = xmlParserInputBufferCreateFd(0, XML_CHAR_ENCODING_NONE);
        else if (!((state->options & XML_PARSE_NONET) && compatIsNetworkUrl(filename)))
            buf = xmlParserInputBufferCreateFilename(filename, XML_CHAR_ENCODING_NONE);
        if (buf == nullptr) {
            // An input that cannot be read is an error, as in the other modes.
            fprintf(state->errStream, "Can't open %s\n", filename);
            state->progresult = MARKPROBE_ERR_RDFILE;
            return;
        }
        xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(state->wxschemas);
        if (vctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            // The buffer has not been handed over yet, so it is freed here;
            // xmlSchemaValidateStream takes it over, and there is no free after that call.
            xmlFreeParserInputBuffer(buf);
            return;
        }
        xmlSchemaValidateSetFilename(vctxt, filename);
        // Parses and validates in one pass and forwards the events to the handler table of the
        // prepared context, with the state as user data.
        int ret = xmlSchemaValidateStream(vctxt, buf, XML_CHAR_ENCODING_NONE, state->ctxt->sax,
                                          state);
        if (state->repeat == 1) {
            if (ret > 0) {
                fprintf(state->errStream, "%s fails to validate\n", filename);
                state->progresult = MARKPROBE_ERR_VALID;
            } else if (ret < 0) {
                fprintf(state->errStream, "%s validation generated an internal error\n",
                        filename);
                state->progresult = MARKPROBE_ERR_VALID;
            } else if (!state->quiet) {
                fprintf(state->errStream, "%s validates\n", filename);
            }
        }
        xmlSchemaFreeValidCtxt(vctxt);
        return;
    }
    if (state->html) {
        xmlDocPtr doc = parseHtml(state, filename);
        xmlFreeDoc(doc);  // the tracing handler builds none; never leak one
        return;
    }
    // Remembered because parseXml may set a code itself, for instance when openInput fails; the
    // check below then leaves it alone.
    markprobeReturnCode before = state->progresult;
    xmlDocPtr doc = parseXml(state, filename);
    xmlFreeDoc(doc);
    // A document that cannot be read or is not well-formed is an error in SAX
    // mode too, unless recovery was asked for. A read call that could not
    // open its input leaves no input on the context.
    xmlParserCtxtPtr ctxt = state->ctxt;
    // Not even --recover excuses an unread input; it lifts just the well-formedness tests, which
    // also count a fatal last error.
    bool unread = ctxt->inputNr == 0;
    if (state->progresult == before &&
        (unread || (!(state->options & XML_PARSE_RECOVER) &&
                    (!ctxt->wellFormed || ctxt->lastError.level == XML_ERR_FATAL))))
        state->progresult = ctxt->errNo == XML_ERR_NO_MEMORY ? MARKPROBE_ERR_MEM
                                                              : MARKPROBE_ERR_RDFILE;
}

/* -------------------------------------------------------------- driver */

namespace {

void markprobeInit(markprobeState *state, FILE *errStream, xmlResourceLoader loader) {
    // Starts from zero bytes, so flags are off and counters 0; the lines below set the exceptions.
    // repeat must be 1, since the per-file loops run that many times and 0 would process nothing.
    memset(static_cast<void *>(state), 0, sizeof(*state));
    state->repeat = 1;
    state->options = XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
    state->errStream = errStream;
    state->defaultResourceLoader = loader;
}

// "-name" or "--name".
bool isOption(const char *arg, const char *name) {
    // One or two dashes are accepted: "-html" and "--html" both match html, while "---html" leaves
    // "-html" and does not. The whole name must match, so "--htmlout" is not taken for html.
    if (arg[0] != '-')
        return false;
    const char *rest = arg[1] == '-' ? arg + 2 : arg + 1;
    return strcmp(rest, name) == 0;
}

bool takesValue(const char *arg) {
    // Both passes over the arguments depend on this table: option parsing uses it to fetch the
    // value, and the file loop in markprobeMain to step over it. An option left out here would get
    // null, and its value would be opened as a file.
    static const char *const names[] = {"path",   "maxmem",     "output",  "encode",
                                        "pretty", "dtdvalid",   "dtdvalidfpi", "relaxng",
                                        "schema", "schematron", "pattern", "xpath",
                                        "max-ampl"};
    if (strcmp(arg, "-o") == 0)
        return true;
    for (const char *name : names)
        if (isOption(arg, name))
            return true;
    return false;
}

// Returns false when the run must end (result set).
bool markprobeParseOptions(markprobeState *state, int argc, char **argv) {
    FILE *errStream = state->errStream;
    // Handles the options wherever they stand, so one placed after a file name applies to that
    // file too. File names and a lone dash are skipped here and picked up by the second pass in
    // markprobeMain.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == 0)
            continue;
        const char *value = nullptr;
        // The next argument is taken as it is, even when it begins with a dash. An option at the
        // very end gets null; maxmem and max-ampl reject that, the others store it or skip it.
        if (takesValue(arg) && i + 1 < argc)
            value = argv[++i];
        auto is = [arg](const char *name) { return isOption(arg, name); };

        if (is("maxmem")) {
            if (value == nullptr) {
                fprintf(errStream, "maxmem: missing integer value\n");
                state->progresult = MARKPROBE_ERR_UNCLASS;
                return false;
            }
            // INT_MAX is the ceiling because the value is kept in an int. 0 is accepted and means
            // no limit, as the hooks are installed only for a non-zero value.
            state->maxmem = static_cast<int>(parseInteger(errStream, "maxmem", value, 0, INT_MAX));
        } else if (is("debug")) {
            state->debug = 1;
        } else if (is("shell")) {
            state->shell = 1;
        } else if (is("copy")) {
            state->copy = 1;
        } else if (is("recover")) {
            state->options |= XML_PARSE_RECOVER;
        } else if (is("huge")) {
            state->options |= XML_PARSE_HUGE;
        } else if (is("noent")) {
            state->options |= XML_PARSE_NOENT;
        } else if (is("noenc")) {
            state->options |= XML_PARSE_IGNORE_ENC;
        } else if (is("nsclean")) {
            state->options |= XML_PARSE_NSCLEAN;
        } else if (is("nocdata")) {
            state->options |= XML_PARSE_NOCDATA;
        } else if (is("nodict")) {
            state->options |= XML_PARSE_NODICT;
        } else if (is("version")) {
            // Printing the version does not end the run; the flag stops markprobeMain from
            // answering a call without files with the usage text.
            showVersion(errStream, argv[0]);
            state->version = 1;
        } else if (is("noout")) {
            state->noout = 1;
        } else if (is("htmlout")) {
            state->htmlout = 1;
        } else if (is("nowrap")) {
            state->nowrap = 1;
        } else if (is("html")) {
            state->html = 1;
        } else if (is("xmlout")) {
            state->xmlout = 1;
        } else if (is("nodefdtd") || is("loaddtd")) {
            // libxml2's HTML flag against a default doctype has the same bit value as
            // XML_PARSE_DTDLOAD, so one assignment serves both names.
            state->options |= XML_PARSE_DTDLOAD;
        } else if (is("dtdattr")) {
            state->options |= XML_PARSE_DTDATTR;
        } else if (is("valid")) {
            state->options |= XML_PARSE_DTDVALID;
        } else if (is("postvalid")) {
            state->postvalid = 1;
            state->options |= XML_PARSE_DTDLOAD;
        } else if (is("dtdvalid")) {
            state->dtdvalid = value;
            state->options |= XML_PARSE_DTDLOAD;
        } else if (is("dtdvalidfpi")) {
            state->dtdvalidfpi = value;
            state->options |= XML_PARSE_DTDLOAD;
        } else if (is("insert")) {
            state->insert = 1;
        } else if (is("dropdtd")) {
            state->dropdtd = 1;
        } else if (is("quiet")) {
            state->quiet = 1;
        } else if (is("timing")) {
            state->timing = 1;
        } else if (is("auto")) {
            state->generate = 1;
        } else if (is("repeat")) {
            // Repeated use multiplies: once gives 100 runs, twice 1000, three times 10000.
            state->repeat = state->repeat <= 1 ? 100 : state->repeat * 10;
        } else if (is("push")) {
            state->push = 1;
        } else if (is("testIO")) {
            state->testIO = 1;
        } else if (is("xinclude")) {
            state->options |= XML_PARSE_XINCLUDE;
            state->xinclude = 1;
        } else if (is("noxincludenode")) {
            state->options |= XML_PARSE_XINCLUDE | XML_PARSE_NOXINCNODE;
            state->xinclude = 1;
        } else if (is("nofixup-base-uris")) {
            state->options |= XML_PARSE_XINCLUDE | XML_PARSE_NOBASEFIX;
            state->xinclude = 1;
        } else if (is("nowarning")) {
            // This and --pedantic cancel each other, so the later one on the command line holds.
            state->options |= XML_PARSE_NOWARNING;
            state->options &= ~XML_PARSE_PEDANTIC;
        } else if (is("pedantic")) {
            state->options |= XML_PARSE_PEDANTIC;
            state->options &= ~XML_PARSE_NOWARNING;
        } else if (is("debugent")) {
            state->debugent = 1;
        } else if (is("c14n")) {
            state->canonical = 1;
            // Canonical XML is defined on a document with entities replaced and default attributes
            // filled in, so parsing has to supply both.
            state->options |= XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
        } else if (is("c14n11")) {
            state->canonical_11 = 1;
            state->options |= XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
        } else if (is("exc-c14n")) {
            state->exc_canonical = 1;
            state->options |= XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR;
        } else if (is("catalogs")) {
            state->catalogs = 1;
        } else if (is("nocatalogs")) {
            state->nocatalogs = 1;
        } else if (is("noblanks")) {
            state->options |= XML_PARSE_NOBLANKS;
        } else if (strcmp(arg, "-o") == 0 || is("output")) {
            state->output = value;
        } else if (is("format")) {
            state->format = 1;
            // Blank text nodes would count as content and keep the serialiser from indenting
            // around them, so they are dropped while parsing. --pretty 1 sets the same format
            // without this.
            state->options |= XML_PARSE_NOBLANKS;
        } else if (is("encode")) {
            state->encoding = value;
        } else if (is("pretty")) {
            if (value != nullptr)
                state->format = atoi(value);
        } else if (is("compress")) {
            state->compress = 1;
        } else if (is("stream")) {
            state->stream = 1;
        } else if (is("walker")) {
            state->walker = 1;
            state->noout = 1;
        } else if (is("pattern")) {
            state->pattern = value;
        } else if (is("sax1")) {
            state->options |= XML_PARSE_SAX1;
        } else if (is("sax")) {
            state->sax = 1;
        } else if (is("relaxng")) {
            state->relaxng = value;
            // Entity references are replaced so the validator sees their content and not reference
            // nodes; the two schema options below do the same.
            state->options |= XML_PARSE_NOENT;
        } else if (is("schema")) {
            state->schema = value;
            state->options |= XML_PARSE_NOENT;
        } else if (is("schematron")) {
            state->schematron = value;
            state->options |= XML_PARSE_NOENT;
        } else if (is("nonet")) {
            state->options |= XML_PARSE_NONET;
        } else if (is("nocompact")) {
            state->options &= ~XML_PARSE_COMPACT;
        } else if (is("load-trace")) {
            state->load_trace = 1;
        } else if (is("path")) {
            if (value != nullptr)
                parsePath(state, value);
        } else if (is("xpath")) {
            state->xpathquery = value;
            state->noout++;
        } else if (is("oldxml10")) {
            state->options |= XML_PARSE_OLD10;
        } else if (is("max-ampl")) {
            if (value == nullptr) {
                fprintf(errStream, "max-ampl: missing integer value\n");
                state->progresult = MARKPROBE_ERR_UNCLASS;
                return false;
            }
            // The lower bound is 1 because 0 in the state means the option was not given.
            state->maxAmpl =
                static_cast<unsigned>(parseInteger(errStream, "max-ampl", value, 1, UINT_MAX));
        } else {
            fprintf(errStream, "Unknown option %s\n", arg);
            usage(errStream, argv[0]);
            state->progresult = MARKPROBE_ERR_UNCLASS;
            return false;
        }
    }
    return true;
}

// Compiles the run's schemas; false (result set) when one fails.
bool compileSchemas(markprobeState *state) {
    FILE *errStream = state->errStream;
    // Schematron and Relax-NG are compiled here just for the tree pipeline; stream mode hands
    // Relax-NG to its reader by name. What was compiled before a failure stays in the state and is
    // freed by markprobeCleanup.
    if (state->schematron != nullptr && !state->sax && !state->stream) {
        // Added to the run's options, so the documents parsed later get it too; that is why this
        // function must run before the parser contexts are made.
        state->options |= XML_PARSE_DTDLOAD;
        if (state->timing)
            startTimer(state);
        // Schematron gets no loader of ours.
        compatLoaderSuspend(true);
        xmlSchematronParserCtxtPtr ctxt = xmlSchematronNewParserCtxt(state->schematron);
        if (ctxt == nullptr) {
            // The loader must be put back on this path as well, or later loads would bypass the
            // search paths and the trace.
            compatLoaderSuspend(false);
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        state->wxschematron = xmlSchematronParse(ctxt);
        xmlSchematronFreeParserCtxt(ctxt);
        compatLoaderSuspend(false);
        if (state->wxschematron == nullptr) {
            fprintf(errStream, "Schematron schema %s failed to compile\n", state->schematron);
            state->progresult = MARKPROBE_ERR_SCHEMACOMP;
            return false;
        }
        if (state->timing)
            endTimer(state, "Compiling the schemas");
    }
    if (state->relaxng != nullptr && !state->sax && !state->stream) {
        state->options |= XML_PARSE_DTDLOAD;
        if (state->timing)
            startTimer(state);
        xmlRelaxNGParserCtxtPtr ctxt = xmlRelaxNGNewParserCtxt(state->relaxng);
        if (ctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        state->relaxngschemas = xmlRelaxNGParse(ctxt);
        xmlRelaxNGFreeParserCtxt(ctxt);
        if (state->relaxngschemas == nullptr) {
            fprintf(errStream, "Relax-NG schema %s failed to compile\n", state->relaxng);
            state->progresult = MARKPROBE_ERR_SCHEMACOMP;
            return false;
        }
        if (state->timing)
            endTimer(state, "Compiling the schemas");
    }
    // XML Schema is compiled for SAX mode as well, since testSAX validates with it; stream mode
    // compiles through the reader. No DTD loading is added for it.
    if (state->schema != nullptr && !state->stream) {
        if (state->timing)
            startTimer(state);
        xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewParserCtxt(state->schema);
        if (ctxt == nullptr) {
            state->progresult = MARKPROBE_ERR_MEM;
            return false;
        }
        state->wxschemas = xmlSchemaParse(ctxt);
        xmlSchemaFreeParserCtxt(ctxt);
        if (state->wxschemas == nullptr) {
            fprintf(errStream, "WXS schema %s failed to compile\n", state->schema);
            state->progresult = MARKPROBE_ERR_SCHEMACOMP;
            return false;
        }
        if (state->timing)
            endTimer(state, "Compiling the schemas");
    }
    return true;
}

// One parser context serves every repetition of one file; false when none
// could be made (result 9).
bool processFile(markprobeState *state, const char *filename) {
    xmlParserCtxtPtr ctxt;
    if (state->html) {
        ctxt = state->push ? htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, filename,
                                                      XML_CHAR_ENCODING_NONE)
                           : htmlNewParserCtxt();
        if (ctxt != nullptr)
            htmlCtxtUseOptions(ctxt, state->options);
    } else {
        ctxt = state->push ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, filename)
                           : xmlNewParserCtxt();
        if (ctxt != nullptr)
            xmlCtxtUseOptions(ctxt, state->options);
    }
    if (ctxt == nullptr) {
        state->progresult = MARKPROBE_ERR_MEM;
        return false;
    }
    // The handler table is copied by value into the one the context owns, and only after the
    // options were applied, because XML_PARSE_SAX1 can edit that table. --noout selects the empty
    // handler; otherwise the SAX1 or SAX2 tracer is used. The handlers receive the state as user
    // data.
    if (state->sax) {
        const xmlSAXHandler *handler = state->noout                       ? &emptySAXHandler
                                       : (state->options & XML_PARSE_SAX1) ? &debugSAXHandler
                                                                          : &debugSAX2Handler;
        *ctxt->sax = *handler;
        ctxt->userData = state;
    }
    if (state->maxAmpl != 0)
        compatCtxtSetMaxAmplification(ctxt, state->maxAmpl);
    // xmlHTMLError finds the state through the private pointer, so that is set before the handler
    // can fire.
    if (state->htmlout) {
        ctxt->_private = state;
        compatCtxtSetErrorHandler(ctxt, xmlHTMLError, ctxt);
    }
    if (state->push)
        compatRedetectSax2(ctxt);
    state->ctxt = ctxt;
    for (int j = 0; j < state->repeat; j++) {
        // A push context keeps the finished parse, so it is reset from the second round on. In the
        // other modes the library's read calls reset the context themselves.
        if (state->push && j > 0) {
            xmlCtxtResetPush(ctxt, nullptr, 0, nullptr, nullptr);
            compatRedetectSax2(ctxt);
        }
        if (state->sax)
            testSAX(state, filename);
        else
            parseAndPrintFile(state, filename);
    }
    // parseAndPrintFile tests this pointer, and for --auto it runs after the files, when the
    // context no longer exists.
    state->ctxt = nullptr;
    if (state->htmlout)
        compatCtxtSetErrorHandler(ctxt, nullptr, nullptr);
    xmlFreeParserCtxt(ctxt);
    return true;
}

void markprobeCleanup(markprobeState *state) {
    // Runs on the early exits of markprobeMain too, after a setup that may be half done, so the
    // pointers are tested before use. Pattern streams are not handled here; the functions that
    // make them release them.
    if (state->htmlout && state->htmlBuf != nullptr)
        xmlFree(state->htmlBuf);
    if (state->wxschematron != nullptr)
        xmlSchematronFree(state->wxschematron);
    if (state->relaxngschemas != nullptr)
        xmlRelaxNGFree(state->relaxngschemas);
    if (state->wxschemas != nullptr)
        xmlSchemaFree(state->wxschemas);
    if (state->patternc != nullptr)
        xmlFreePattern(state->patternc);
    for (int i = 0; i < state->nbpaths; i++)
        free(state->paths[i]);
    // Comes last because it tears down the library's global state, which the frees above may still
    // need.
    xmlCleanupParser();
}

}  // namespace

int markprobeMain(int argc, char **argv, FILE *errStream, xmlResourceLoader loader) {
    markprobeState state;
    markprobeInit(&state, errStream, loader);
    // Declared before the first goto, since C++ forbids jumping forward over an initialised
    // variable in the same scope.
    int files = 0;

    if (argc < 2) {
        usage(errStream, argv[0]);
        state.progresult = MARKPROBE_ERR_UNCLASS;
        goto cleanup;
    }
    if (!markprobeParseOptions(&state, argc, argv))
        goto cleanup;
    // An interactive session runs once per file, whatever --repeat says.
    if (state.shell)
        state.repeat = 1;
    if (state.maxmem != 0) {
        markprobeMaxmem = state.maxmem;
        markprobeMaxmemReached = 0;
        // The hooks must be set before the library allocates its first block; a block from the old
        // allocator would later be freed through the new one. The version check that follows also
        // initialises the parser, so it has to come after this.
        xmlMemSetup(myFreeFunc, myMallocFunc, myReallocFunc, myStrdupFunc);
    }
    LIBXML_TEST_VERSION
    compatInstallLoader(markprobeResourceLoader, &state);
    compatLoaderNonet((state.options & XML_PARSE_NONET) != 0);

    // --nocatalogs wins over --catalogs. A missing variable is reported and the run goes on with
    // its result code unchanged.
    if (state.nocatalogs == 0 && state.catalogs) {
        const char *catal = getenv("SGML_CATALOG_FILES");
        if (catal != nullptr)
            compatLoadCatalogs(catal);
        else
            fprintf(errStream, "Variable $SGML_CATALOG_FILES not set\n");
    }
    if (const char *indent = getenv("MARKPROBE_INDENT"))
        compatSetTreeIndentString(indent);

    // Allocated after the memory hooks are in place, because xmlFree releases it at cleanup and
    // the pair must match. The buffer is needed even with --nowrap, which drops just the page
    // around the messages.
    if (state.htmlout) {
        state.htmlBuf = static_cast<char *>(xmlMalloc(kHtmlBufSize));
        if (state.htmlBuf == nullptr) {
            state.progresult = MARKPROBE_ERR_MEM;
            goto cleanup;
        }
        state.htmlBuf[0] = 0;
        state.htmlBufLen = 0;
        if (!state.nowrap) {
            fprintf(errStream,
                    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"\n");
            fprintf(errStream, "\t\"http://www.w3.org/TR/REC-html40/loose.dtd\">\n");
            fprintf(errStream, "<html><head><title>%s output</title></head>\n", argv[0]);
            fprintf(errStream, "<body bgcolor=\"#ffffff\"><h1 align=\"center\">%s output</h1>\n",
                    argv[0]);
        }
    }

    if (!compileSchemas(&state))
        goto cleanup;

    // Without --walker the pattern is compiled once for the run, with no namespace table; the
    // walker compiles its own per document.
    if (state.pattern != nullptr && !state.walker) {
        int res = compatPatternCompile(BAD_CAST state.pattern, nullptr, 0, nullptr,
                                       &state.patternc);
        if (state.patternc == nullptr) {
            if (res < 0) {
                state.progresult = MARKPROBE_ERR_MEM;
            } else {
                fprintf(errStream, "Pattern %s failed to compile\n", state.pattern);
                state.progresult = MARKPROBE_ERR_SCHEMAPAT;
            }
            goto cleanup;
        }
    }

    // Second pass over the arguments, for file names. Options are stepped over together with their
    // values by the same rule as in parsing, and a lone dash counts as a file.
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] == '-' && arg[1] != 0) {
            if (takesValue(arg))
                i++;
            continue;
        }
        if (state.timing && state.repeat > 1)
            startTimer(&state);
        if (state.stream) {
            for (int j = 0; j < state.repeat; j++)
                streamFile(&state, arg);
        } else if (!processFile(&state, arg)) {
            // No parser context could be made, so the remaining files, the generated document and
            // the closing HTML tags are skipped.
            goto cleanup;
        }
        if (state.timing && state.repeat > 1)
            endTimer(&state, "%d iterations", state.repeat);
        files++;
    }
    // Runs after the files and outside processFile, so there is no parser context in the state;
    // the null name makes parseFile build the document.
    if (state.generate)
        parseAndPrintFile(&state, nullptr);
    if (state.htmlout && !state.nowrap)
        fprintf(errStream, "</body></html>\n");
    // A file counts as handled even if it failed, so the usage text appears just when there was
    // nothing to do.
    if (files == 0 && !state.generate && !state.version) {
        usage(errStream, argv[0]);
        state.progresult = MARKPROBE_ERR_UNCLASS;
    }

cleanup:
    markprobeCleanup(&state);
    // Results written through standard output must have arrived.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(errStream, "Can't write data\n");
        state.progresult = MARKPROBE_ERR_OUT;
    }
    // At most one of the two messages appears: when a limit was set and hit, the limit is named
    // and the general memory message is left out. The result code is not changed by this.
    if (state.maxmem != 0 && markprobeMaxmemReached)
        fprintf(errStream, "Maximum memory exceeded (%d bytes)\n", markprobeMaxmem);
    else if (state.progresult == MARKPROBE_ERR_MEM)
        fprintf(errStream, "Out-of-memory error reported\n");
    return state.progresult;
}
