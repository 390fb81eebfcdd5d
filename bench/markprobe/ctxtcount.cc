// SPDX-License-Identifier: LGPL-2.1-or-later
// Preloaded into markprobe: counts the parser contexts it creates and frees,
// and prints the counts when the process ends.
#include <dlfcn.h>

#include <cstdio>

#include <libxml/parser.h>

namespace {
int created, freed;

struct Report {
  ~Report() { fprintf(stderr, "parser contexts: %d created, %d freed\n", created, freed); }
} report;

template <typename F> F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" xmlParserCtxtPtr xmlNewParserCtxt(void) {
  static auto real = next<xmlParserCtxtPtr (*)()>("xmlNewParserCtxt");
  xmlParserCtxtPtr ctxt = real();
  created += ctxt != nullptr;
  return ctxt;
}

extern "C" void xmlFreeParserCtxt(xmlParserCtxtPtr ctxt) {
  static auto real = next<void (*)(xmlParserCtxtPtr)>("xmlFreeParserCtxt");
  freed += ctxt != nullptr;
  real(ctxt);
}
