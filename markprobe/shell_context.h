/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The shell's context and what its units share: the node displays
// (shell_nodes.cc) and the command table (shell_commands.cc).
#pragma once

#include <cstdio>

#include <libxml/tree.h>
#include <libxml/xpath.h>

struct markprobeShellCtxt {
  char *filename; // the document's name (canonical after load)
  xmlDocPtr doc;
  xmlNodePtr node; // the current node; may be null after cd to a namespace
  xmlXPathContextPtr pctxt;
  int loaded; // the shell loaded doc itself and frees it
  FILE *output;
};

constexpr int kShellPathSize = 499; // path text: at most 498 characters

// How nodes are shown (ls, dir, cat, du, pwd, xpath).
bool isDocumentNode(xmlNodePtr node);
bool incompleteNsInScope(xmlNodePtr node);
void markprobeShellPrintf(void *ctx, const char *msg, ...);
void markprobeLsOneNode(FILE *output, xmlNodePtr node);
void markprobeShellList(markprobeShellCtxt *ctxt, xmlNodePtr node);
void markprobeShellDir(markprobeShellCtxt *ctxt, xmlNodePtr node);
void markprobeShellCat(markprobeShellCtxt *ctxt, xmlNodePtr node);
void markprobeShellDu(markprobeShellCtxt *ctxt, xmlNodePtr tree);
int markprobeShellPwd(markprobeShellCtxt *ctxt, char *buffer, xmlNodePtr node);
void printPath(markprobeShellCtxt *ctxt, xmlNodePtr node);
void dumpObject(markprobeShellCtxt *ctxt, xmlXPathObjectPtr obj);

// One command: its word, what it does (false ends the shell) and its help.
struct ShellCommand {
  const char *name;
  bool (*run)(markprobeShellCtxt *ctxt, char *arg);
  const char *help;
};

// The command a word names, or null for an unknown word.
const ShellCommand *findShellCommand(const char *word);
