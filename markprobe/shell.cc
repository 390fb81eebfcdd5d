// SPDX-License-Identifier: LGPL-2.1-or-later
// Interactive document shell: a line-oriented navigator over one parsed
// document, driven from standard input; the commands are in shell_commands.cc.
#include "markprobe/shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include "markprobe/shell_context.h"

namespace {

// Runs a loop over one document: print a prompt, read a line, split it into a command word and an
// argument, run the table entry for that word, and repeat until input ends or a command returns
// false. Loop and commands share one markprobeShellCtxt with the current node, the document, its
// XPath context and its name, which a command may replace. The loop therefore reads the node
// afresh for each prompt, and the cleanup frees what the context holds by then, not what it
// started with.
constexpr int kPromptSize = 500;
constexpr int kLineSize = 500; // fgets reads at most kLineSize - 1 characters
constexpr int kCommandMax = 99;
constexpr int kArgumentMax = 399;

void buildPrompt(markprobeShellCtxt *ctxt, char *prompt) {
  xmlNodePtr node = ctxt->node;
  // The document has to be tested first: xmlDoc shares only its leading fields with xmlNode, and
  // ns, read by the next branch, is not among them.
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
    // A word of 120 letters puts 99 in command and the other 21 at the start of arg.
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
  const ShellCommand *found = findShellCommand(command);
  if (found == nullptr) {
    fprintf(ctxt->output, "Unknown command %s\n", command);
    return true;
  }
  return found->run(ctxt, arg);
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
    // A blank line runs nothing and prompts again.
    bool go_on = command[0] == '\0' || dispatch(ctxt, command, arg);
    free(cmdline);
    if (!go_on)
      break;
  }

  // Null after a load whose new XPath context could not be created, which also ends the loop.
  if (ctxt->pctxt != nullptr)
    xmlXPathFreeContext(ctxt->pctxt);
  // Set by the load command; a document still at 0 belongs to the caller.
  if (ctxt->loaded)
    xmlFreeDoc(ctxt->doc);
  if (ctxt->filename != nullptr)
    xmlFree(ctxt->filename);
  xmlFree(ctxt);
}
