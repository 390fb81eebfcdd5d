// SPDX-License-Identifier: LGPL-2.1-or-later
// The resource loader: every DTD, entity, XInclude target and schema part
// comes through here, for the --path search and the --load-trace lines.
#include <cstring>
#include <string>

#include "markprobe/markprobe.h"

// Resolves one resource for the parser: the URL is tried as given, and if that reports kIoEnoent,
// the part after its last slash is tried under the search directories in turn. With the path
// "dtds", a missing "x/y/b.dtd" becomes "dtds/b.dtd". A result other than kIoEnoent, success or
// failure, ends the search. Both rounds share one callback, which prefers the caller's loader over
// the built-in opening, and successes are traced when asked for.
int markprobeResourceLoader(void *ctxt, const char *URL, const char *ID, xmlResourceType type,
                            xmlParserInputFlags flags, xmlParserInputPtr *out) {
  auto *state = static_cast<markprobeState *>(ctxt);
  const markprobeOptions &opt = state->opt;
  const char *lastsegment = URL;
  if (opt.nbpaths > 0 && URL != nullptr) {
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
  if (ret == kIoEnoent && opt.nbpaths > 0) {
    for (int i = 0; i < opt.nbpaths; i++) {
      std::string candidate = std::string(opt.paths[i]) + "/" + lastsegment;
      ret = attempt(candidate.c_str());
      if (ret != kIoEnoent) {
        if (opt.load_trace && ret == 0)
          fprintf(state->errStream, "Loaded URL=\"%s\" ID=\"%s\"\n", candidate.c_str(),
                  nameOrNull(ID));
        return ret;
      }
    }
    return kIoEnoent;
  }
  if (opt.load_trace && ret == 0)
    fprintf(state->errStream, "Loaded URL=\"%s\" ID=\"%s\"\n", nameOrNull(URL), nameOrNull(ID));
  return ret;
}
