// Interactive document shell: a line-oriented navigator over one parsed
// document, driven from standard input.

#include "markprobe/shell.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/debugXML.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

struct markprobeShellCtxt {
  char *filename;
  xmlDocPtr doc;
  xmlNodePtr node;
  xmlXPathContextPtr pctxt;
  int loaded;
  FILE *output;
};

namespace {

constexpr int kPromptSize = 500;
constexpr int kLineSize = 500; // fgets reads at most kLineSize - 1 characters
constexpr int kCommandMax = 99;
constexpr int kArgumentMax = 399;
constexpr int kPathSize = 499; // path text: at most 498 characters

bool isDocumentNode(xmlNodePtr node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
}

// Entities expanded in a default namespace can leave a namespace
// declaration without a namespace name. libxml2's debug dumper reports it
// as an error against the node, reading fields an xmlNs does not have.
bool incompleteNs(xmlNodePtr node) {
  return node != nullptr && node->type == XML_NAMESPACE_DECL &&
         reinterpret_cast<xmlNsPtr>(node)->href == nullptr;
}

// The fragment parser dereferences the namespace name of every declaration
// in scope.
bool incompleteNsInScope(xmlNodePtr node) {
  for (xmlNodePtr cur = node; cur != nullptr && cur->type == XML_ELEMENT_NODE; cur = cur->parent)
    for (xmlNsPtr ns = cur->nsDef; ns != nullptr; ns = ns->next)
      if (ns->href == nullptr)
        return true;
  return false;
}

int countChildren(xmlNodePtr node) {
  int n = 0;
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
    n++;
  return n;
}

// A namespace declaration shown with an empty namespace name.
struct CompletedNs {
  xmlNs ns;
  xmlNodePtr node() { return reinterpret_cast<xmlNodePtr>(&ns); }
};

CompletedNs completedNs(xmlNodePtr node) {
  CompletedNs c{*reinterpret_cast<xmlNsPtr>(node)};
  c.ns.href = reinterpret_cast<const xmlChar *>("");
  return c;
}

} // namespace

// Error and warning sink of the validation contexts made inside the shell.
void markprobeShellPrintf(void *ctx, const char *msg, ...) {
  auto *sctxt = static_cast<markprobeShellCtxt *>(ctx);
  va_list args;
  va_start(args, msg);
  vfprintf(sctxt->output, msg, args);
  va_end(args);
}

void markprobeLsOneNode(FILE *output, xmlNodePtr node) {
  if (output == nullptr || node == nullptr)
    return;
  switch (node->type) {
  case XML_ELEMENT_NODE:
    fputc('-', output);
    break;
  case XML_ATTRIBUTE_NODE:
    fputc('a', output);
    break;
  case XML_TEXT_NODE:
    fputc('t', output);
    break;
  case XML_CDATA_SECTION_NODE:
    fputc('C', output);
    break;
  case XML_ENTITY_REF_NODE:
    fputc('e', output);
    break;
  case XML_ENTITY_NODE:
    fputc('E', output);
    break;
  case XML_PI_NODE:
    fputc('p', output);
    break;
  case XML_COMMENT_NODE:
    fputc('c', output);
    break;
  case XML_DOCUMENT_NODE:
    fputc('d', output);
    break;
  case XML_DOCUMENT_TYPE_NODE:
    fputc('T', output);
    break;
  case XML_DOCUMENT_FRAG_NODE:
    fputc('F', output);
    break;
  case XML_NOTATION_NODE:
    fputc('N', output);
    break;
  case XML_HTML_DOCUMENT_NODE:
    fputc('h', output);
    break;
  case XML_NAMESPACE_DECL:
    fputc('n', output);
    break;
  default:
    fputc('?', output);
    break;
  }

  // A namespace declaration is an xmlNs, not an xmlNode: only its own
  // fields may be read.
  if (node->type == XML_NAMESPACE_DECL) {
    auto *ns = reinterpret_cast<xmlNsPtr>(node);
    fprintf(output, " %8d ", 1);
    if (ns->prefix != nullptr)
      fprintf(output, "%s -> %s", reinterpret_cast<const char *>(ns->prefix),
              reinterpret_cast<const char *>(ns->href));
    else
      fprintf(output, "default -> %s", reinterpret_cast<const char *>(ns->href));
    fputc('\n', output);
    return;
  }

  bool element = node->type == XML_ELEMENT_NODE;
  fputc(element && node->properties != nullptr ? 'a' : '-', output);
  fputc(element && node->nsDef != nullptr ? 'n' : '-', output);

  int size = 0;
  switch (node->type) {
  case XML_ELEMENT_NODE:
  case XML_ATTRIBUTE_NODE:
  case XML_DOCUMENT_NODE:
  case XML_HTML_DOCUMENT_NODE:
    size = countChildren(node);
    break;
  case XML_TEXT_NODE:
  case XML_CDATA_SECTION_NODE:
  case XML_PI_NODE:
  case XML_COMMENT_NODE:
    size = node->content != nullptr ? xmlStrlen(node->content) : 0;
    break;
  case XML_ENTITY_REF_NODE:
  case XML_ENTITY_NODE:
  case XML_DOCUMENT_TYPE_NODE:
  case XML_DOCUMENT_FRAG_NODE:
  case XML_NOTATION_NODE:
  case XML_DTD_NODE:
  case XML_ELEMENT_DECL:
  case XML_ATTRIBUTE_DECL:
  case XML_ENTITY_DECL:
  case XML_XINCLUDE_START:
  case XML_XINCLUDE_END:
    size = 1;
    break;
  default:
    size = 0;
    break;
  }
  fprintf(output, " %8d ", size);

  switch (node->type) {
  case XML_ELEMENT_NODE:
    if (node->ns != nullptr && node->ns->prefix != nullptr)
      fprintf(output, "%s:", reinterpret_cast<const char *>(node->ns->prefix));
    fprintf(output, "%s", reinterpret_cast<const char *>(node->name));
    break;
  case XML_TEXT_NODE:
    if (node->content != nullptr)
      xmlDebugDumpString(output, node->content);
    break;
  case XML_CDATA_SECTION_NODE:
  case XML_COMMENT_NODE:
  case XML_DOCUMENT_NODE:
  case XML_HTML_DOCUMENT_NODE:
  case XML_DOCUMENT_TYPE_NODE:
  case XML_DOCUMENT_FRAG_NODE:
  case XML_NOTATION_NODE:
    break;
  default:
    if (node->name != nullptr)
      fprintf(output, "%s", reinterpret_cast<const char *>(node->name));
    break;
  }
  fputc('\n', output);
}

void markprobeShellList(markprobeShellCtxt *ctxt, xmlNodePtr node) {
  if (node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return;
  }
  if (isDocumentNode(node)) {
    for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
      markprobeLsOneNode(ctxt->output, c);
    return;
  }
  if (node->type == XML_NAMESPACE_DECL || node->children == nullptr) {
    markprobeLsOneNode(ctxt->output, node);
    return;
  }
  for (xmlNodePtr c = node->children; c != nullptr; c = c->next)
    markprobeLsOneNode(ctxt->output, c);
}

void markprobeShellDir(markprobeShellCtxt *ctxt, xmlNodePtr node) {
  if (node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return;
  }
  if (isDocumentNode(node))
    xmlDebugDumpDocumentHead(ctxt->output, reinterpret_cast<xmlDocPtr>(node));
  else if (node->type == XML_ATTRIBUTE_NODE)
    xmlDebugDumpAttr(ctxt->output, reinterpret_cast<xmlAttrPtr>(node), 0);
  else if (incompleteNs(node))
    xmlDebugDumpOneNode(ctxt->output, completedNs(node).node(), 0);
  else
    xmlDebugDumpOneNode(ctxt->output, node, 0);
}

void markprobeShellCat(markprobeShellCtxt *ctxt, xmlNodePtr node) {
  if (node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return;
  }
  if (ctxt->doc->type == XML_HTML_DOCUMENT_NODE) {
    if (node->type == XML_HTML_DOCUMENT_NODE)
      htmlDocDump(ctxt->output, reinterpret_cast<xmlDocPtr>(node));
    else
      htmlNodeDumpFile(ctxt->output, ctxt->doc, node);
  } else if (node->type == XML_DOCUMENT_NODE) {
    xmlDocDump(ctxt->output, reinterpret_cast<xmlDocPtr>(node));
  } else {
    xmlElemDump(ctxt->output, ctxt->doc, node);
  }
  fputc('\n', ctxt->output);
}

void markprobeShellDu(markprobeShellCtxt *ctxt, xmlNodePtr tree) {
  if (tree == nullptr)
    return;
  FILE *out = ctxt->output;
  xmlNodePtr node = tree;
  // The document sits one level above its top-level nodes, which print at
  // depth 0; a start element prints at depth 0.
  int depth = isDocumentNode(tree) ? -1 : 0;
  while (node != nullptr) {
    if (isDocumentNode(node)) {
      fprintf(out, "/\n");
    } else if (node->type == XML_ELEMENT_NODE) {
      for (int i = 0; i < depth; i++)
        fprintf(out, "  ");
      if (node->ns != nullptr && node->ns->prefix != nullptr)
        fprintf(out, "%s:", reinterpret_cast<const char *>(node->ns->prefix));
      fprintf(out, "%s\n", reinterpret_cast<const char *>(node->name));
    }

    // Namespace declarations have no child or sibling links of the node
    // kind, and entity references point at the shared declaration.
    if (node->type == XML_NAMESPACE_DECL)
      break;
    if (node->type != XML_ENTITY_REF_NODE && node->children != nullptr) {
      node = node->children;
      depth++;
      continue;
    }
    if (node == tree)
      break;
    if (node->next != nullptr) {
      node = node->next;
      continue;
    }
    // Climb to the nearest ancestor with a following sibling, but never
    // past the start node.
    while (true) {
      node = node->parent;
      depth--;
      if (node == nullptr || node == tree) {
        node = nullptr;
        break;
      }
      if (node->next != nullptr) {
        node = node->next;
        break;
      }
    }
  }
}

int markprobeShellPwd(markprobeShellCtxt * /*ctxt*/, char *buffer, xmlNodePtr node) {
  if (node == nullptr || buffer == nullptr)
    return -1;
  xmlChar *path = xmlGetNodePath(node);
  if (path == nullptr)
    return -1;
  snprintf(buffer, kPathSize, "%s", reinterpret_cast<const char *>(path));
  xmlFree(path);
  return 0;
}

namespace {

// Writes target through writer without ever leaving a half-written file in
// its place: the bytes go to a sibling temporary file that replaces the
// target only once complete. Names that are not plain files (devices,
// directories) are written directly, and so are names that libxml2's savers
// (uriName) read as URI references rather than paths: standard output "-",
// URLs, and names with "%XX" escapes, which they decode before opening, so
// the temporary file would not be the file they write. Returns the writer's
// result, or -1 when the temporary file cannot be made or moved into place.
int writeReplacing(const char *target, bool uriName,
                   const std::function<int(const char *)> &writer) {
  std::string name = target;
  struct stat st;
  bool exists = false;
  if (uriName &&
      (name == "-" || name.find("://") != std::string::npos || name.find('%') != std::string::npos))
    return writer(target);
  if (lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace what the link points at and keep the link itself.
    char resolved[PATH_MAX];
    if (realpath(target, resolved) == nullptr)
      return writer(target);
    name = resolved;
  }
  if (stat(name.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return writer(target);
    exists = true;
  }

  std::string tmp = name + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0)
    return -1;
  close(fd);
  int ret = writer(tmp.c_str());
  if (ret < 0) {
    unlink(tmp.c_str());
    return ret;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (chmod(tmp.c_str(), mode) != 0 || rename(tmp.c_str(), name.c_str()) != 0) {
    unlink(tmp.c_str());
    return -1;
  }
  return ret;
}

// What cd, ls and the other path commands say when an expression gives no node set.
void describeNonNodeSet(markprobeShellCtxt *ctxt, const char *arg, xmlXPathObjectType type) {
  switch (type) {
  case XPATH_UNDEFINED:
    fprintf(ctxt->output, "%s: no such node\n", arg);
    break;
  case XPATH_BOOLEAN:
    fprintf(ctxt->output, "%s is a Boolean\n", arg);
    break;
  case XPATH_NUMBER:
    fprintf(ctxt->output, "%s is a number\n", arg);
    break;
  case XPATH_STRING:
    fprintf(ctxt->output, "%s is a string\n", arg);
    break;
  case XPATH_USERS:
    fprintf(ctxt->output, "%s is user-defined\n", arg);
    break;
  case XPATH_XSLT_TREE:
    fprintf(ctxt->output, "%s is an XSLT value tree\n", arg);
    break;
  default:
    break;
  }
}

// Evaluates arg from the current node and hands each selected node to
// action; other result kinds get their one-line description.
void withSelectedNodes(markprobeShellCtxt *ctxt, const char *arg,
                       const std::function<void(xmlNodePtr)> &action) {
  ctxt->pctxt->node = ctxt->node;
  xmlXPathObjectPtr list = xmlXPathEval(reinterpret_cast<const xmlChar *>(arg), ctxt->pctxt);
  if (list == nullptr) {
    fprintf(ctxt->output, "%s: no such node\n", arg);
  } else {
    switch (list->type) {
    case XPATH_NODESET:
      if (list->nodesetval != nullptr) {
        for (int i = 0; i < list->nodesetval->nodeNr; i++)
          action(list->nodesetval->nodeTab[i]);
      }
      break;
    default:
      describeNonNodeSet(ctxt, arg, list->type);
      break;
    }
    xmlXPathFreeObject(list);
  }
  ctxt->pctxt->node = nullptr;
}

void printPath(markprobeShellCtxt *ctxt, xmlNodePtr node) {
  char dir[kPathSize + 1];
  if (markprobeShellPwd(ctxt, dir, node) == 0)
    fprintf(ctxt->output, "%s\n", dir);
}

void cmdHelp(markprobeShellCtxt *ctxt) {
  static const char *const lines[] = {
      "\tbase         display XML base of the node\n",
      "\tsetbase URI  change the XML base of the node\n",
      "\tbye          leave shell\n",
      "\tcat [node]   display node or current node\n",
      "\tcd [path]    change directory to path or to root\n",
      "\tdir [path]   dumps information about the node (namespace, attributes, content)\n",
      "\tdu [path]    show the structure of the subtree under path or the current node\n",
      "\texit         leave shell\n",
      "\thelp         display this help\n",
      "\tfree         display memory usage\n",
      "\tload [name]  load a new document with name\n",
      "\tls [path]    list contents of path or the current directory\n",
      "\tset xml_fragment replace the current node content with the fragment parsed in context\n",
      "\txpath expr   evaluate the XPath expression in that context and print the result\n",
      "\tsetns nsreg  register a namespace to a prefix in the XPath evaluation context\n",
      "\t             format for nsreg is: prefix=[nsuri] (i.e. prefix= unsets a prefix)\n",
      "\tsetrootns    register all namespace found on the root element\n",
      "\t             the default namespace if any uses 'defaultns' prefix\n",
      "\tpwd          display current working directory\n",
      "\twhereis      display absolute path of [path] or current working directory\n",
      "\tquit         leave shell\n",
      "\tsave [name]  save this document to name or the original name\n",
      "\twrite [name] write the current node to the filename\n",
      "\tvalidate     check the document for errors\n",
      "\trelaxng rng  validate the document against the Relax-NG schemas\n",
      "\tgrep string  search for a string in the subtree\n",
  };
  for (const char *line : lines)
    fputs(line, ctxt->output);
}

void cmdValidate(markprobeShellCtxt *ctxt, const char *dtd) {
  if (ctxt->doc == nullptr)
    return;
  xmlValidCtxtPtr vctxt = xmlNewValidCtxt();
  if (vctxt == nullptr)
    return;
  vctxt->userData = ctxt;
  vctxt->error = markprobeShellPrintf;
  vctxt->warning = markprobeShellPrintf;
  if (dtd == nullptr || dtd[0] == '\0') {
    xmlValidateDocument(vctxt, ctxt->doc);
  } else {
    xmlDtdPtr subset = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar *>(dtd));
    if (subset != nullptr) {
      xmlValidateDtd(vctxt, ctxt->doc, subset);
      xmlFreeDtd(subset);
    }
  }
  xmlFreeValidCtxt(vctxt);
}

// Returns false when the shell cannot go on (no XPath context on the new
// document).
bool cmdLoad(markprobeShellCtxt *ctxt, const char *filename) {
  xmlDocPtr doc;
  if (ctxt->doc != nullptr && ctxt->doc->type == XML_HTML_DOCUMENT_NODE)
    doc = htmlParseFile(filename, nullptr);
  else
    doc = xmlReadFile(filename, nullptr, 0);
  if (doc == nullptr)
    return true;
  if (ctxt->loaded == 1)
    xmlFreeDoc(ctxt->doc);
  xmlXPathFreeContext(ctxt->pctxt);
  ctxt->loaded = 1;
  xmlFree(ctxt->filename);
  ctxt->doc = doc;
  ctxt->node = reinterpret_cast<xmlNodePtr>(doc);
  ctxt->pctxt = xmlXPathNewContext(doc);
  ctxt->filename =
      reinterpret_cast<char *>(xmlCanonicPath(reinterpret_cast<const xmlChar *>(filename)));
  return ctxt->pctxt != nullptr;
}

void cmdRelaxNG(markprobeShellCtxt *ctxt, const char *schemas) {
  xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewParserCtxt(schemas);
  xmlRelaxNGPtr relaxngschemas = nullptr;
  if (parser != nullptr) {
    xmlRelaxNGSetParserErrors(parser, markprobeShellPrintf, markprobeShellPrintf, ctxt);
    relaxngschemas = xmlRelaxNGParse(parser);
    xmlRelaxNGFreeParserCtxt(parser);
  }
  if (relaxngschemas == nullptr) {
    fprintf(ctxt->output, "Relax-NG schema %s failed to compile\n", schemas);
    return;
  }
  xmlRelaxNGValidCtxtPtr vctxt = xmlRelaxNGNewValidCtxt(relaxngschemas);
  if (vctxt != nullptr) {
    xmlRelaxNGSetValidErrors(vctxt, markprobeShellPrintf, markprobeShellPrintf, ctxt);
    int ret = xmlRelaxNGValidateDoc(vctxt, ctxt->doc);
    const char *name = ctxt->filename != nullptr ? ctxt->filename : "(null)";
    if (ret == 0)
      fprintf(ctxt->output, "%s validates\n", name);
    else if (ret > 0)
      fprintf(ctxt->output, "%s fails to validate\n", name);
    else
      fprintf(ctxt->output, "%s validation generated an internal error\n", name);
    xmlRelaxNGFreeValidCtxt(vctxt);
  }
  xmlRelaxNGFree(relaxngschemas);
}

void cmdSave(markprobeShellCtxt *ctxt, const char *arg) {
  if (ctxt->doc == nullptr)
    return;
  const char *filename = (arg != nullptr && arg[0] != '\0') ? arg : ctxt->filename;
  if (filename == nullptr)
    return;
  xmlDocPtr doc = ctxt->doc;
  switch (doc->type) {
  case XML_DOCUMENT_NODE:
    if (writeReplacing(filename, true, [doc](const char *f) { return xmlSaveFile(f, doc); }) < 0)
      fprintf(ctxt->output, "Failed to save to %s\n", filename);
    break;
  case XML_HTML_DOCUMENT_NODE:
    if (writeReplacing(filename, true, [doc](const char *f) { return htmlSaveFile(f, doc); }) < 0)
      fprintf(ctxt->output, "Failed to save to %s\n", filename);
    break;
  default:
    fprintf(ctxt->output, "To save to subparts of a document use the 'write' command\n");
    break;
  }
}

void cmdWrite(markprobeShellCtxt *ctxt, const char *filename) {
  if (filename == nullptr || filename[0] == '\0') {
    fprintf(ctxt->output, "Write command requires a filename argument\n");
    return;
  }
  xmlNodePtr node = ctxt->node;
  if (node == nullptr)
    return;
  xmlDocPtr doc = ctxt->doc;
  int ret;
  if (node->type == XML_DOCUMENT_NODE) {
    ret = writeReplacing(filename, true, [doc](const char *f) { return xmlSaveFile(f, doc); });
  } else if (node->type == XML_HTML_DOCUMENT_NODE) {
    ret = writeReplacing(filename, true, [doc](const char *f) { return htmlSaveFile(f, doc); });
  } else {
    ret = writeReplacing(filename, false, [doc, node](const char *f) {
      FILE *fp = fopen(f, "wb");
      if (fp == nullptr)
        return -1;
      xmlElemDump(fp, doc, node);
      bool bad = ferror(fp) != 0;
      if (fclose(fp) != 0)
        bad = true;
      return bad ? -1 : 0;
    });
  }
  if (ret < 0)
    fprintf(ctxt->output, "Failed to write to %s\n", filename);
}

void cmdGrep(markprobeShellCtxt *ctxt, const char *arg) {
  xmlNodePtr node = ctxt->node;
  const xmlChar *text = reinterpret_cast<const xmlChar *>(arg);
  char dir[kPathSize + 1];
  while (node != nullptr) {
    if (node->type == XML_COMMENT_NODE) {
      if (xmlStrstr(node->content, text) != nullptr) {
        dir[0] = '\0';
        markprobeShellPwd(ctxt, dir, node);
        fprintf(ctxt->output, "%s : ", dir);
        markprobeShellList(ctxt, node);
      }
    } else if (node->type == XML_TEXT_NODE) {
      if (xmlStrstr(node->content, text) != nullptr) {
        dir[0] = '\0';
        markprobeShellPwd(ctxt, dir, node->parent);
        fprintf(ctxt->output, "%s : ", dir);
        markprobeShellList(ctxt, node->parent);
      }
    }

    // Depth-first through the rest of the document.
    if (isDocumentNode(node)) {
      node = node->children;
    } else if (node->children != nullptr && node->type != XML_ENTITY_REF_NODE) {
      node = node->children;
    } else if (node->next != nullptr) {
      node = node->next;
    } else {
      do {
        node = node->parent;
      } while (node != nullptr && node->next == nullptr);
      if (node != nullptr)
        node = node->next;
    }
  }
}

void cmdBase(markprobeShellCtxt *ctxt) {
  if (ctxt->node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return;
  }
  xmlChar *base = xmlNodeGetBase(ctxt->node->doc, ctxt->node);
  if (base == nullptr) {
    fprintf(ctxt->output, " No base found !!!\n");
  } else {
    fprintf(ctxt->output, "%s\n", reinterpret_cast<const char *>(base));
    xmlFree(base);
  }
}

void cmdSet(markprobeShellCtxt *ctxt, const char *value) {
  xmlNodePtr node = ctxt->node;
  if (node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return;
  }
  if (incompleteNsInScope(node)) {
    fprintf(ctxt->output, "failed to parse content\n");
    return;
  }
  xmlNodePtr results = nullptr;
  xmlParserErrors ret =
      xmlParseInNodeContext(node, value, static_cast<int>(strlen(value)), 0, &results);
  if (ret != XML_ERR_OK) {
    if (results != nullptr)
      xmlFreeNodeList(results);
    fprintf(ctxt->output, "failed to parse content\n");
    return;
  }
  // Unlink each child first so the document forgets its document type
  // and other back references before the node is freed.
  while (node->children != nullptr) {
    xmlNodePtr child = node->children;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
  }
  node->children = nullptr;
  node->last = nullptr;
  if (results != nullptr)
    xmlAddChildList(node, results);
}

void cmdSetns(markprobeShellCtxt *ctxt, const char *arg) {
  if (arg[0] == '\0') {
    fprintf(ctxt->output, "setns: prefix=[nsuri] required\n");
    return;
  }
  std::string copy = arg;
  char *next = copy.data();
  while (next != nullptr && *next != '\0') {
    char *prefix = next;
    char *eq = strchr(next, '=');
    if (eq == nullptr) {
      fprintf(ctxt->output, "setns: prefix=[nsuri] required\n");
      return;
    }
    *eq = '\0';
    char *href = eq + 1;
    char *blank = strchr(href, ' ');
    if (blank != nullptr) {
      *blank = '\0';
      next = blank + 1;
    } else {
      next = nullptr;
    }
    if (xmlXPathRegisterNs(ctxt->pctxt, reinterpret_cast<const xmlChar *>(prefix),
                           reinterpret_cast<const xmlChar *>(href)) != 0) {
      fprintf(ctxt->output, "Error: unable to register NS with prefix=\"%s\" and href=\"%s\"\n",
              prefix, href);
      return;
    }
  }
}

void cmdSetrootns(markprobeShellCtxt *ctxt) {
  xmlNodePtr root = xmlDocGetRootElement(ctxt->doc);
  if (root == nullptr)
    return;
  for (xmlNsPtr ns = root->nsDef; ns != nullptr; ns = ns->next) {
    const xmlChar *prefix =
        ns->prefix != nullptr ? ns->prefix : reinterpret_cast<const xmlChar *>("defaultns");
    xmlXPathRegisterNs(ctxt->pctxt, prefix, ns->href);
  }
}

// xmlXPathDebugDumpObject, with incomplete namespace declarations of a node
// set shown completed (in a view: the set itself is left as it is).
void dumpObject(markprobeShellCtxt *ctxt, xmlXPathObjectPtr obj) {
  xmlNodeSetPtr set = obj != nullptr && obj->type == XPATH_NODESET ? obj->nodesetval : nullptr;
  bool incomplete = false;
  for (int i = 0; set != nullptr && i < set->nodeNr; i++)
    incomplete = incomplete || incompleteNs(set->nodeTab[i]);
  if (!incomplete) {
    xmlXPathDebugDumpObject(ctxt->output, obj, 0);
    return;
  }
  std::vector<CompletedNs> completed;
  completed.reserve(set->nodeNr);
  std::vector<xmlNodePtr> nodes(set->nodeTab, set->nodeTab + set->nodeNr);
  for (xmlNodePtr &n : nodes) {
    if (incompleteNs(n)) {
      completed.push_back(completedNs(n));
      n = completed.back().node();
    }
  }
  xmlNodeSet viewSet = *set;
  viewSet.nodeTab = nodes.data();
  xmlXPathObject view = *obj;
  view.nodesetval = &viewSet;
  xmlXPathDebugDumpObject(ctxt->output, &view, 0);
}

void cmdXpath(markprobeShellCtxt *ctxt, const char *arg) {
  if (arg[0] == '\0') {
    fprintf(ctxt->output, "xpath: expression required\n");
    return;
  }
  ctxt->pctxt->node = ctxt->node;
  xmlXPathObjectPtr list = xmlXPathEval(reinterpret_cast<const xmlChar *>(arg), ctxt->pctxt);
  dumpObject(ctxt, list);
  xmlXPathFreeObject(list);
  ctxt->pctxt->node = nullptr;
}

void cmdCd(markprobeShellCtxt *ctxt, char *arg) {
  if (arg[0] == '\0') {
    ctxt->node = reinterpret_cast<xmlNodePtr>(ctxt->doc);
    return;
  }
  size_t len = strlen(arg);
  if (len > 1 && arg[len - 1] == '/')
    arg[len - 1] = '\0';
  ctxt->pctxt->node = ctxt->node;
  xmlXPathObjectPtr list = xmlXPathEval(reinterpret_cast<const xmlChar *>(arg), ctxt->pctxt);
  if (list == nullptr) {
    fprintf(ctxt->output, "%s: no such node\n", arg);
  } else {
    switch (list->type) {
    case XPATH_NODESET:
      if (list->nodesetval == nullptr) {
        fprintf(ctxt->output, "%s is an empty Node Set\n", arg);
      } else if (list->nodesetval->nodeNr == 1) {
        xmlNodePtr target = list->nodesetval->nodeTab[0];
        // Namespace nodes of a node set are copies freed with it.
        if (target != nullptr && target->type == XML_NAMESPACE_DECL) {
          fprintf(ctxt->output, "cannot cd to namespace\n");
          ctxt->node = nullptr;
        } else {
          ctxt->node = target;
        }
      } else {
        fprintf(ctxt->output, "%s is a %d Node Set\n", arg, list->nodesetval->nodeNr);
      }
      break;
    default:
      describeNonNodeSet(ctxt, arg, list->type);
      break;
    }
    xmlXPathFreeObject(list);
  }
  ctxt->pctxt->node = nullptr;
}

void buildPrompt(markprobeShellCtxt *ctxt, char *prompt) {
  xmlNodePtr node = ctxt->node;
  if (node != nullptr && node == reinterpret_cast<xmlNodePtr>(ctxt->doc))
    snprintf(prompt, kPromptSize, "/ > ");
  else if (node != nullptr && node->name != nullptr && node->ns != nullptr &&
           node->ns->prefix != nullptr)
    snprintf(prompt, kPromptSize, "%s:%s > ", reinterpret_cast<const char *>(node->ns->prefix),
             reinterpret_cast<const char *>(node->name));
  else if (node != nullptr && node->name != nullptr)
    snprintf(prompt, kPromptSize, "%s > ", reinterpret_cast<const char *>(node->name));
  else
    snprintf(prompt, kPromptSize, "? > ");
}

// Splits a line into its command word and argument, within their fixed
// sizes. A word longer than the command buffer spills into the argument.
void splitLine(const char *cur, char *command, char *arg) {
  while (*cur == ' ' || *cur == '\t')
    cur++;
  int i = 0;
  while (*cur != ' ' && *cur != '\t' && *cur != '\n' && *cur != '\r' && *cur != '\0') {
    if (i == kCommandMax)
      break;
    command[i++] = *cur++;
  }
  command[i] = '\0';
  while (*cur == ' ' || *cur == '\t')
    cur++;
  i = 0;
  while (*cur != '\n' && *cur != '\r' && *cur != '\0') {
    if (i == kArgumentMax)
      break;
    arg[i++] = *cur++;
  }
  arg[i] = '\0';
}

// Runs one command; returns false when the shell should end.
bool dispatch(markprobeShellCtxt *ctxt, const char *command, char *arg) {
  if (strcmp(command, "exit") == 0 || strcmp(command, "quit") == 0 || strcmp(command, "bye") == 0) {
    return false;
  } else if (strcmp(command, "help") == 0) {
    cmdHelp(ctxt);
  } else if (strcmp(command, "validate") == 0) {
    cmdValidate(ctxt, arg);
  } else if (strcmp(command, "load") == 0) {
    return cmdLoad(ctxt, arg);
  } else if (strcmp(command, "relaxng") == 0) {
    cmdRelaxNG(ctxt, arg);
  } else if (strcmp(command, "save") == 0) {
    cmdSave(ctxt, arg);
  } else if (strcmp(command, "write") == 0) {
    cmdWrite(ctxt, arg);
  } else if (strcmp(command, "grep") == 0) {
    cmdGrep(ctxt, arg);
  } else if (strcmp(command, "pwd") == 0) {
    printPath(ctxt, ctxt->node);
  } else if (strcmp(command, "du") == 0) {
    if (ctxt->node == nullptr)
      return true;
    if (arg[0] == '\0') {
      markprobeShellDu(ctxt, ctxt->node);
    } else {
      withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) {
        if (n != nullptr)
          markprobeShellDu(ctxt, n);
      });
    }
  } else if (strcmp(command, "base") == 0) {
    cmdBase(ctxt);
  } else if (strcmp(command, "set") == 0) {
    cmdSet(ctxt, arg);
  } else if (strcmp(command, "setns") == 0) {
    cmdSetns(ctxt, arg);
  } else if (strcmp(command, "setrootns") == 0) {
    cmdSetrootns(ctxt);
  } else if (strcmp(command, "xpath") == 0) {
    cmdXpath(ctxt, arg);
  } else if (strcmp(command, "setbase") == 0) {
    if (ctxt->node != nullptr)
      xmlNodeSetBase(ctxt->node, reinterpret_cast<const xmlChar *>(arg));
  } else if (strcmp(command, "ls") == 0) {
    if (arg[0] == '\0')
      markprobeShellList(ctxt, ctxt->node);
    else
      withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) { markprobeShellList(ctxt, n); });
  } else if (strcmp(command, "dir") == 0) {
    if (arg[0] == '\0')
      markprobeShellDir(ctxt, ctxt->node);
    else
      withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) { markprobeShellDir(ctxt, n); });
  } else if (strcmp(command, "whereis") == 0) {
    if (arg[0] == '\0')
      printPath(ctxt, ctxt->node);
    else
      withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) { printPath(ctxt, n); });
  } else if (strcmp(command, "cd") == 0) {
    cmdCd(ctxt, arg);
  } else if (strcmp(command, "cat") == 0) {
    if (arg[0] == '\0') {
      markprobeShellCat(ctxt, ctxt->node);
    } else {
      withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) {
        fprintf(ctxt->output, " -------\n");
        markprobeShellCat(ctxt, n);
      });
    }
  } else {
    fprintf(ctxt->output, "Unknown command %s\n", command);
  }
  return true;
}

} // namespace

void markprobeShell(xmlDocPtr doc, const char *filename, FILE *output) {
  markprobeShellFrom(doc, filename, stdin, output);
}

void markprobeShellFrom(xmlDocPtr doc, const char *filename, FILE *input, FILE *output) {
  if (doc == nullptr || filename == nullptr)
    return;
  if (output == nullptr)
    output = stdout;

  auto *ctxt = static_cast<markprobeShellCtxt *>(xmlMalloc(sizeof(markprobeShellCtxt)));
  if (ctxt == nullptr)
    return;
  ctxt->loaded = 0;
  ctxt->doc = doc;
  ctxt->output = output;
  ctxt->filename = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(filename)));
  ctxt->node = reinterpret_cast<xmlNodePtr>(doc);
  ctxt->pctxt = xmlXPathNewContext(doc);
  if (ctxt->pctxt == nullptr) {
    xmlFree(ctxt->filename);
    xmlFree(ctxt);
    return;
  }

  char prompt[kPromptSize];
  char buffer[kLineSize + 1];
  char command[kCommandMax + 1];
  char arg[kArgumentMax + 1];
  while (true) {
    buildPrompt(ctxt, prompt);
    printf("%s", prompt);
    fflush(stdout);

    if (fgets(buffer, kLineSize, input) == nullptr)
      break;
    buffer[kLineSize] = '\0';
    char *cmdline = strdup(buffer);
    if (cmdline == nullptr)
      break;

    splitLine(cmdline, command, arg);
    bool go_on = command[0] == '\0' || dispatch(ctxt, command, arg);
    free(cmdline);
    if (!go_on)
      break;
  }

  if (ctxt->pctxt != nullptr)
    xmlXPathFreeContext(ctxt->pctxt);
  if (ctxt->loaded)
    xmlFreeDoc(ctxt->doc);
  if (ctxt->filename != nullptr)
    xmlFree(ctxt->filename);
  xmlFree(ctxt);
}
