// SPDX-License-Identifier: LGPL-2.1-or-later
// The shell's commands and their table: the dispatch and the help text read
// the same entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "markprobe/output_file.h"
#include "markprobe/shell_context.h"

namespace {

// Writes target through writer without ever leaving a half-written file in
// its place (output_file.h). Names that libxml2's savers (uriName) read as URI
// references rather than paths are handed to them as they are: standard
// output "-", URLs, and names with "%XX" escapes, which they decode before
// opening. Returns the writer's result, or -1 when the file cannot be opened
// or put in place.
int writeReplacing(const char *target, bool uriName,
                   const std::function<int(const char *)> &writer) {
  std::string name = target;
  if (uriName &&
      (name == "-" || name.find("://") != std::string::npos || name.find('%') != std::string::npos))
    return writer(target);
  OutputFile out;
  if (!out.open(target))
    return -1;
  int ret = writer(out.path());
  // Returning before commit() keeps incomplete output out of the target's place. A commit that
  // fails also comes back as a negative result.
  if (ret < 0)
    return ret;
  return out.commit() ? ret : -1;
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
  // Relative expressions start from this node, which has to be set before each evaluation because
  // it is cleared again at the end. With the shell at /a, the argument b selects /a/b.
  ctxt->pctxt->node = ctxt->node;
  xmlXPathObjectPtr list = xmlXPathEval(reinterpret_cast<const xmlChar *>(arg), ctxt->pctxt);
  if (list == nullptr) {
    fprintf(ctxt->output, "%s: no such node\n", arg);
  } else {
    switch (list->type) {
    case XPATH_NODESET:
      if (list->nodesetval != nullptr) {
        // Namespace nodes in the set are copies freed with list, so action must not keep a pointer
        // to one. An empty set calls nothing and prints nothing.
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

// Without an argument the document is checked against its own DTD, otherwise against the external
// DTD that dtd names. The outcome shows only in the messages sent to the callbacks; the return
// value just keeps the shell running.
bool cmdValidate(markprobeShellCtxt *ctxt, char *dtd) {
  if (ctxt->doc == nullptr)
    return true;
  xmlValidCtxtPtr vctxt = xmlNewValidCtxt();
  if (vctxt == nullptr)
    return true;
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
  return true;
}

// Returns false when the shell cannot go on (no XPath context on the new
// document).
bool cmdLoad(markprobeShellCtxt *ctxt, char *filename) {
  xmlDocPtr doc;
  // The current document picks the parser, not the new name: after an HTML document, the next file
  // is read as HTML too.
  if (ctxt->doc != nullptr && ctxt->doc->type == XML_HTML_DOCUMENT_NODE)
    doc = htmlParseFile(filename, nullptr);
  else
    doc = xmlReadFile(filename, nullptr, 0);
  // Tested before anything is released, so a failed load leaves the shell on its old document.
  if (doc == nullptr)
    return true;
  // A document from the caller has loaded at 0 and stays the caller's to free. From here on loaded
  // is 1, so the new document is freed by the next successful load or when the shell ends.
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
  // On null the false result ends the shell, whose cleanup accepts the missing context and frees
  // the new document because loaded is set.
  return ctxt->pctxt != nullptr;
}

bool cmdRelaxNG(markprobeShellCtxt *ctxt, char *schemas) {
  xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewParserCtxt(schemas);
  xmlRelaxNGPtr relaxngschemas = nullptr;
  if (parser != nullptr) {
    xmlRelaxNGSetParserErrors(parser, markprobeShellPrintf, markprobeShellPrintf, ctxt);
    relaxngschemas = xmlRelaxNGParse(parser);
    // Freed before the null test below, so the path for a schema that fails to compile has nothing
    // left to release.
    xmlRelaxNGFreeParserCtxt(parser);
  }
  if (relaxngschemas == nullptr) {
    fprintf(ctxt->output, "Relax-NG schema %s failed to compile\n", schemas);
    return true;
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
  return true;
}

bool cmdSave(markprobeShellCtxt *ctxt, char *arg) {
  if (ctxt->doc == nullptr)
    return true;
  // Without an argument the shell's own name is used, which load changes to that of the loaded
  // file. It can be null when copying the name failed, and then nothing is saved.
  const char *filename = (arg != nullptr && arg[0] != '\0') ? arg : ctxt->filename;
  if (filename == nullptr)
    return true;
  xmlDocPtr doc = ctxt->doc;
  // HTML needs its own serializer, since XML output would write an element such as br in XML form.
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
  return true;
}

bool cmdWrite(markprobeShellCtxt *ctxt, char *filename) {
  if (filename == nullptr || filename[0] == '\0') {
    fprintf(ctxt->output, "Write command requires a filename argument\n");
    return true;
  }
  xmlNodePtr node = ctxt->node;
  if (node == nullptr)
    return true;
  xmlDocPtr doc = ctxt->doc;
  int ret;
  if (node->type == XML_DOCUMENT_NODE) {
    ret = writeReplacing(filename, true, [doc](const char *f) { return xmlSaveFile(f, doc); });
  } else if (node->type == XML_HTML_DOCUMENT_NODE) {
    ret = writeReplacing(filename, true, [doc](const char *f) { return htmlSaveFile(f, doc); });
  } else {
    // Here the name reaches fopen as a plain path, so uriName is false: the name - makes a file
    // called that, and a%20b keeps its percent sign.
    ret = writeReplacing(filename, false, [doc, node](const char *f) {
      FILE *fp = fopen(f, "wb");
      if (fp == nullptr)
        return -1;
      xmlElemDump(fp, doc, node);
      // xmlElemDump returns nothing, so errors are read from the stream. Buffered bytes may not be
      // written until fclose, so a full disk can show up only there; either failure keeps the
      // output from being committed.
      bool bad = ferror(fp) != 0;
      if (fclose(fp) != 0)
        bad = true;
      return bad ? -1 : 0;
    });
  }
  if (ret < 0)
    fprintf(ctxt->output, "Failed to write to %s\n", filename);
  return true;
}

// Walks from the current node on to the end of the document, past its own subtree, and reports
// comment and text nodes that contain arg as a literal, case-sensitive substring. It needs no
// stack, because the child, sibling and parent links give the next node. CDATA sections and
// attribute values are not searched.
bool cmdGrep(markprobeShellCtxt *ctxt, char *arg) {
  xmlNodePtr node = ctxt->node;
  const xmlChar *text = reinterpret_cast<const xmlChar *>(arg);
  char dir[kShellPathSize + 1];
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
      // The child of an entity reference is the entity's declaration, which lies outside this
      // branch; going down there would make the climb below continue from the declaration and not
      // from the reference.
      node = node->children;
    } else if (node->next != nullptr) {
      node = node->next;
    } else {
      // Climbs until an ancestor has a next sibling. If a holds b and d, and b holds c, the walk
      // goes from c up to b and across to d. From d it climbs past a and the document to null,
      // which ends the outer loop.
      do {
        node = node->parent;
      } while (node != nullptr && node->next == nullptr);
      if (node != nullptr)
        node = node->next;
    }
  }
  return true;
}

bool cmdBase(markprobeShellCtxt *ctxt, char * /*arg*/) {
  if (ctxt->node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return true;
  }
  xmlChar *base = xmlNodeGetBase(ctxt->node->doc, ctxt->node);
  if (base == nullptr) {
    fprintf(ctxt->output, " No base found !!!\n");
  } else {
    fprintf(ctxt->output, "%s\n", reinterpret_cast<const char *>(base));
    xmlFree(base);
  }
  return true;
}

bool cmdSet(markprobeShellCtxt *ctxt, char *value) {
  xmlNodePtr node = ctxt->node;
  if (node == nullptr) {
    fprintf(ctxt->output, "NULL\n");
    return true;
  }
  if (incompleteNsInScope(node)) {
    fprintf(ctxt->output, "failed to parse content\n");
    return true;
  }
  xmlNodePtr results = nullptr;
  // The fragment is parsed in the context of node, so prefixes in scope there can be used. This
  // happens before the old content is touched: on a syntax error the node keeps its children, and
  // any partial result is freed because nothing links to it.
  xmlParserErrors ret =
      xmlParseInNodeContext(node, value, static_cast<int>(strlen(value)), 0, &results);
  if (ret != XML_ERR_OK) {
    if (results != nullptr)
      xmlFreeNodeList(results);
    fprintf(ctxt->output, "failed to parse content\n");
    return true;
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
  return true;
}

bool cmdSetns(markprobeShellCtxt *ctxt, char *arg) {
  if (arg[0] == '\0') {
    fprintf(ctxt->output, "setns: prefix=[nsuri] required\n");
    return true;
  }
  // The loop writes terminators over the = and the blank, so it works on a copy. With a=urn:x
  // b=urn:y the first turn registers a and leaves next at b; the second finds no blank and sets
  // next to null, which ends the loop.
  std::string copy = arg;
  char *next = copy.data();
  while (next != nullptr && *next != '\0') {
    char *prefix = next;
    char *eq = strchr(next, '=');
    // Pairs are registered as they are read: for a=urn:x b the first stays registered although the
    // second is rejected.
    if (eq == nullptr) {
      fprintf(ctxt->output, "setns: prefix=[nsuri] required\n");
      return true;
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
      return true;
    }
  }
  return true;
}

bool cmdSetrootns(markprobeShellCtxt *ctxt, char * /*arg*/) {
  xmlNodePtr root = xmlDocGetRootElement(ctxt->doc);
  if (root == nullptr)
    return true;
  // nsDef lists the declarations on the root element itself, not those made deeper down. In XPath
  // 1.0 an unprefixed name means no namespace, so the default one needs a prefix: its elements are
  // reached as defaultns:item.
  for (xmlNsPtr ns = root->nsDef; ns != nullptr; ns = ns->next) {
    const xmlChar *prefix =
        ns->prefix != nullptr ? ns->prefix : reinterpret_cast<const xmlChar *>("defaultns");
    xmlXPathRegisterNs(ctxt->pctxt, prefix, ns->href);
  }
  return true;
}

bool cmdXpath(markprobeShellCtxt *ctxt, char *arg) {
  if (arg[0] == '\0') {
    fprintf(ctxt->output, "xpath: expression required\n");
    return true;
  }
  ctxt->pctxt->node = ctxt->node;
  xmlXPathObjectPtr list = xmlXPathEval(reinterpret_cast<const xmlChar *>(arg), ctxt->pctxt);
  dumpObject(ctxt, list);
  xmlXPathFreeObject(list);
  ctxt->pctxt->node = nullptr;
  return true;
}

// Moves to a node only when the expression selects exactly one; two matches print a message with
// the count 2 and leave the shell where it was. An empty argument goes back to the document.
bool cmdCd(markprobeShellCtxt *ctxt, char *arg) {
  if (arg[0] == '\0') {
    ctxt->node = reinterpret_cast<xmlNodePtr>(ctxt->doc);
    return true;
  }
  size_t len = strlen(arg);
  // XPath allows no slash after the last step, so /a/b/ is cut to /a/b. The length test keeps a
  // lone /, which selects the document.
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
          // Keeping target would leave a dangling pointer once list is freed. With a null node the
          // prompt shows a question mark, and commands have to allow for it; cd without an
          // argument returns to the document.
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
  return true;
}

// False is what stops the shell loop. The table uses this function for bye, exit and quit.
bool cmdExit(markprobeShellCtxt *, char *) {
  return false;
}

bool cmdPwd(markprobeShellCtxt *ctxt, char *) {
  printPath(ctxt, ctxt->node);
  return true;
}

bool cmdDu(markprobeShellCtxt *ctxt, char *arg) {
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
  return true;
}

bool cmdSetbase(markprobeShellCtxt *ctxt, char *arg) {
  if (ctxt->node != nullptr)
    xmlNodeSetBase(ctxt->node, reinterpret_cast<const xmlChar *>(arg));
  return true;
}

// The commands that act on the current node without an argument, else on each node it selects.
bool onCurrentOrSelected(markprobeShellCtxt *ctxt, const char *arg,
                         void (*action)(markprobeShellCtxt *, xmlNodePtr)) {
  if (arg[0] == '\0')
    action(ctxt, ctxt->node);
  else
    withSelectedNodes(ctxt, arg, [ctxt, action](xmlNodePtr n) { action(ctxt, n); });
  return true;
}

bool cmdLs(markprobeShellCtxt *ctxt, char *arg) {
  return onCurrentOrSelected(ctxt, arg, markprobeShellList);
}

bool cmdDir(markprobeShellCtxt *ctxt, char *arg) {
  return onCurrentOrSelected(ctxt, arg, markprobeShellDir);
}

bool cmdWhereis(markprobeShellCtxt *ctxt, char *arg) {
  return onCurrentOrSelected(ctxt, arg, printPath);
}

// The separator goes before each selected node, so several results can be told apart; the current
// node prints without one.
bool cmdCat(markprobeShellCtxt *ctxt, char *arg) {
  if (arg[0] == '\0') {
    markprobeShellCat(ctxt, ctxt->node);
  } else {
    withSelectedNodes(ctxt, arg, [ctxt](xmlNodePtr n) {
      fprintf(ctxt->output, " -------\n");
      markprobeShellCat(ctxt, n);
    });
  }
  return true;
}

// Declared ahead because the table needs its address, while its body loops over the finished
// table.
bool cmdHelp(markprobeShellCtxt *ctxt, char *);

// In the order of the help text. free is listed but there is no such
// command.
const ShellCommand kCommands[] = {
    {"base", cmdBase, "\tbase         display XML base of the node\n"},
    {"setbase", cmdSetbase, "\tsetbase URI  change the XML base of the node\n"},
    {"bye", cmdExit, "\tbye          leave shell\n"},
    {"cat", cmdCat, "\tcat [node]   display node or current node\n"},
    {"cd", cmdCd, "\tcd [path]    change directory to path or to root\n"},
    {"dir", cmdDir,
     "\tdir [path]   dumps information about the node (namespace, attributes, content)\n"},
    {"du", cmdDu,
     "\tdu [path]    show the structure of the subtree under path or the current node\n"},
    {"exit", cmdExit, "\texit         leave shell\n"},
    {"help", cmdHelp, "\thelp         display this help\n"},
    {"free", nullptr, "\tfree         display memory usage\n"},
    {"load", cmdLoad, "\tload [name]  load a new document with name\n"},
    {"ls", cmdLs, "\tls [path]    list contents of path or the current directory\n"},
    {"set", cmdSet,
     "\tset xml_fragment replace the current node content with the fragment parsed in "
     "context\n"},
    {"xpath", cmdXpath,
     "\txpath expr   evaluate the XPath expression in that context and print the result\n"},
    {"setns", cmdSetns,
     "\tsetns nsreg  register a namespace to a prefix in the XPath evaluation context\n"
     "\t             format for nsreg is: prefix=[nsuri] (i.e. prefix= unsets a prefix)\n"},
    {"setrootns", cmdSetrootns,
     "\tsetrootns    register all namespace found on the root element\n"
     "\t             the default namespace if any uses 'defaultns' prefix\n"},
    {"pwd", cmdPwd, "\tpwd          display current working directory\n"},
    {"whereis", cmdWhereis,
     "\twhereis      display absolute path of [path] or current working directory\n"},
    {"quit", cmdExit, "\tquit         leave shell\n"},
    {"save", cmdSave, "\tsave [name]  save this document to name or the original name\n"},
    {"write", cmdWrite, "\twrite [name] write the current node to the filename\n"},
    {"validate", cmdValidate, "\tvalidate     check the document for errors\n"},
    {"relaxng", cmdRelaxNG, "\trelaxng rng  validate the document against the Relax-NG schemas\n"},
    {"grep", cmdGrep, "\tgrep string  search for a string in the subtree\n"},
};

// Prints the free entry too, since the loop does not look at run.
bool cmdHelp(markprobeShellCtxt *ctxt, char *) {
  for (const ShellCommand &command : kCommands)
    fputs(command.help, ctxt->output);
  return true;
}

} // namespace

// The match is exact and case-sensitive, with no abbreviations. Entries with a null run are passed
// over, so the word free gives null here and the unknown command message in dispatch. The result
// points into the static table and is not to be freed.
const ShellCommand *findShellCommand(const char *word) {
  for (const ShellCommand &command : kCommands)
    if (command.run != nullptr && strcmp(command.name, word) == 0)
      return &command;
  return nullptr;
}
