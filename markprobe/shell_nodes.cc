// SPDX-License-Identifier: LGPL-2.1-or-later
// How the shell shows nodes: the one-line listing of ls, the debug dumps of
// dir and xpath, the serialisations of cat, the outline of du, the paths of
// pwd and whereis.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <libxml/HTMLtree.h>
#include <libxml/debugXML.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "markprobe/shell_context.h"

namespace {

// Entities expanded in a default namespace can leave a namespace
// declaration without a namespace name. libxml2's debug dumper reports it
// as an error against the node, reading fields an xmlNs does not have.
bool incompleteNs(xmlNodePtr node) {
  return node != nullptr && node->type == XML_NAMESPACE_DECL &&
         reinterpret_cast<xmlNsPtr>(node)->href == nullptr;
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

bool isDocumentNode(xmlNodePtr node) {
  return node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE;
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
  snprintf(buffer, kShellPathSize, "%s", reinterpret_cast<const char *>(path));
  xmlFree(path);
  return 0;
}

void printPath(markprobeShellCtxt *ctxt, xmlNodePtr node) {
  char dir[kShellPathSize + 1];
  if (markprobeShellPwd(ctxt, dir, node) == 0)
    fprintf(ctxt->output, "%s\n", dir);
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
